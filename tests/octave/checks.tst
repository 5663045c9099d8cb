## SPDX-License-Identifier: GPL-3.0-or-later
## The messages of the argument checks and readers as Octave shows them
## ("module: text", without the final line feed), and what they accept.

%!function msg = message_of (f)
%!  msg = "";
%!  try
%!    f ();
%!  catch err
%!    msg = err.message;
%!  end_try_catch
%!endfunction

%!function [u, w, s, dims, man] = valid_args ()
%!  rand ("seed", 1);
%!  [dims, man] = lifted_problem ([2 3], 3, 1, 2, 2);
%!  u = rand (3, 6); w = rand (1, 2, 2, 6); s = rand (3, 6);
%!endfunction

%!test
%! [u, w, s, dims, man] = valid_args ();
%! d = dims; m = man;
%! c = {};   # {dims, manifold, u, w, message of belquin}
%! c(end+1, :) = {1, man, u, w, "dims must be struct"};
%! c(end+1, :) = {rmfield(d, "components"), man, u, w, "dims does not contain field 'components'"};
%! c(end+1, :) = {struct([]), man, u, w, "dims does not contain field 'components'"};
%! c(end+1, :) = {repmat(d, 0, 1), man, u, w, "dims does not contain field 'components'"};
%! x = d; x.components = sparse (1);
%! c(end+1, :) = {x, man, u, w, "dims.components must be dense"};
%! x = d; x.components = int32 (1);
%! c(end+1, :) = {x, man, u, w, "dims.components must be a scalar"};
%! x = d; x.mimage = true;
%! c(end+1, :) = {x, man, u, w, "dims.mimage must be a scalar"};
%! x = d; x.mimage = [2 2];
%! c(end+1, :) = {x, man, u, w, "dims.mimage must be a scalar"};
%! x = d; x.mimage = 2i;
%! c(end+1, :) = {x, man, u, w, "dims.mimage must be a scalar"};
%! x = d; x.mimage = -1;
%! c(end+1, :) = {x, man, u, w, "dims.mimage must be a count from 0 to 2147483647"};
%! x = d; x.mimage = NaN;
%! c(end+1, :) = {x, man, u, w, "dims.mimage must be a count from 0 to 2147483647"};
%! x = rmfield (d, "image");
%! c(end+1, :) = {x, man, u, w, "dims does not contain field 'image'"};
%! x = d; x.image = single ([2 3]);
%! c(end+1, :) = {x, man, u, w, "dims.image must be double-valued"};
%! x = d; x.image = sparse ([2 3]);
%! c(end+1, :) = {x, man, u, w, "dims.image must be dense"};
%! x = d; x.image = [2; 3];
%! c(end+1, :) = {x, man, u, w, "dims.image must have dimensions 1 x 2"};
%! x = d; x.image = [2 -3];
%! c(end+1, :) = {x, man, u, w, "dims.image must hold extents from 0 to 2147483647"};
%! x = d; x.image = [65536 65536];
%! c(end+1, :) = {x, man, u, w, "dims.image must give at most 2147483647 pixels"};
%! x = d; x(2).image = [];   # element 2 is never read, element 1 is
%! y = x; y(1).image = [];
%! c(end+1, :) = {y, man, u, w, "dims.image must have dimensions 1 x 2"};
%! c(end+1, :) = {d, 1, u, w, "manifold must be struct"};
%! c(end+1, :) = {d, rmfield(m, "mdims"), u, w, "manifold does not contain field 'mdims'"};
%! x = m; x.mdims = 3;
%! c(end+1, :) = {d, x, u, w, "mdims must be struct"};
%! x = m; x.mdims = rmfield (m.mdims, "points");
%! c(end+1, :) = {d, x, u, w, "mdims does not contain field 'points'"};
%! x = m; x.mdims.vecs = sparse (3);
%! c(end+1, :) = {d, x, u, w, "mdims.vecs must be dense"};
%! x = m; x.mdims.gradients = int32 (2);
%! c(end+1, :) = {d, x, u, w, "mdims.gradients must be a scalar"};
%! x = m; x.mdims.dmanifold = -1;
%! c(end+1, :) = {d, x, u, w, "mdims.dmanifold must be a count from 0 to 2147483647"};
%! x = m; x.A = int64 (m.A);
%! c(end+1, :) = {d, x, u, w, "A must be double-valued"};
%! x = m; x.A = complex (m.A, 1);
%! c(end+1, :) = {d, x, u, w, "A must be real-valued"};
%! x = m; x.A = reshape (m.A, 1, 2);
%! c(end+1, :) = {d, x, u, w, "A must have dimension 3"};
%! x = m; x.B = zeros (1, 2, 2);
%! c(end+1, :) = {d, x, u, w, "B must have dimensions 2 x 1 x 2"};
%! x = m; x.P = double (m.P);
%! c(end+1, :) = {d, x, u, w, "P must be int64-valued"};
%! x = m; x.P = zeros (2, 2, 2, "int64");
%! c(end+1, :) = {d, x, u, w, "P must have dimension 2"};
%! x = m; x.P = m.P'; x.P(end+1, :) = 0;
%! c(end+1, :) = {d, x, u, w, "P must have dimensions 2 x 2"};
%! x = m; x.P(1, 2) = -1;
%! c(end+1, :) = {d, x, u, w, "P must hold vertex numbers from 0 to 2"};
%! x = m; x.P(2, 1) = 3; x = rmfield (x, "b");
%! c(end+1, :) = {d, x, u, w, "P must hold vertex numbers from 0 to 2"};
%! x = m; x.b = m.b';
%! c(end+1, :) = {d, x, u, w, "b must have dimensions 3 x 1"};
%! c(end+1, :) = {d, m, sparse(u), w, "u must be dense"};
%! c(end+1, :) = {d, m, u(:, 1:5), w, "u must have dimensions 3 x 6"};
%! c(end+1, :) = {d, m, u, complex(w, 1), "w must be real-valued"};
%! c(end+1, :) = {d, m, u, w(:, :), "w must have dimension 4"};
%! for k = 1:rows (c)
%!   got = message_of (@() belquin (c{k, 3}, c{k, 4}, c{k, 1}, c{k, 2}, s));
%!   assert (strcmp (got, ["belquin: " c{k, 5}]), "case %d: the message is '%s'", k, got);
%! endfor

## The readers speak alike in castyne, and before any array check in belquin.
%!test
%! [u, w, s, dims, man] = valid_args ();
%! x = man; x.mdims.points = NaN;
%! assert (message_of (@() castyne (dims, x)), "castyne: mdims.points must be a count from 0 to 2147483647");
%! assert (message_of (@() belquin (1, 2, dims, x, 3)), "belquin: mdims.points must be a count from 0 to 2147483647");
%! x = man; x.mdims.vecs = 2;
%! assert (message_of (@() castyne (dims, x)), "castyne: P must hold vertex numbers from 0 to 1");
%! x = dims; x.image = 2 * ones (1, 28); x.mimage = 28;
%! assert (message_of (@() castyne (x, man)), "castyne: dims.mimage must be at most 27 for an image with cells");
%! x = dims; x.image = 3 * ones (1, 15); x.mimage = 15;
%! y = man; y.mdims = struct ("vecs", 1, "dmanifold", 0, "gradients", 0, "points", 0);
%! y.A = zeros (0, 0, 0); y.B = zeros (0, 0, 0); y.P = zeros (0, 0, "int64"); y.b = 1;
%! assert (message_of (@() castyne (x, y)), "castyne: M must have at most 2147483647 rows");

## Accepted: a complex u (its real part), u and s in other shapes of the
## same sizes, a truncated mimage, a struct array read from its element 1,
## a one-pixel image and a single simplex without their trailing 1s.
%!test
%! [u, w, s, dims, man] = valid_args ();
%! [p, g, q] = belquin (u, w, dims, man, s);
%! x = dims; x.mimage = 2.9; x(2).image = "ignored";
%! [p2, g2, q2] = belquin (complex (reshape (u, 3, 2, 3), 1), w, x, man, reshape (s, 3, 3, 2));
%! assert (isequal ({p2, g2, q2}, {p, g, q}));
%! [d1, m1] = lifted_problem ([1 1], 3, 2, 1, 2);
%! assert (ndims (m1.A), 2);
%! [p, g, q] = belquin (rand (3, 1), rand (2, 1, 2), d1, m1, zeros (3, 1));
%! assert (size (g), [2 1 2]);
%! assert (message_of (@() belquin (rand (3, 1), rand (2, 2), d1, m1, zeros (3, 1))),
%!         "belquin: w must have dimension 4");
