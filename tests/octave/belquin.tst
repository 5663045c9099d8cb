## SPDX-License-Identifier: GPL-3.0-or-later
## belquin: the forward lifted operator.

%!shared usage
%! usage = ["Syntax: [p,g,q] = belquin(u, w, dims, manifold, s)\n" ...
%!          "  Implements <u,s> + <D u, p> + <w, A' g - B' P p> + <q, b' u - 1>\n" ...
%!          "  Note P is 0-based!\n"];

%!test
%! out = evalc ("belquin ()");
%! assert (out, usage);

## Wrong counts print the usage and return nothing, with no error of their own.
%!test
%! rand ("seed", 1);
%! [dims, man] = lifted_problem (4, 3, 1, 2, 2);
%! u = zeros (3, 4); w = zeros (1, 2, 1, 4);
%! assert (evalc ("belquin (u, w, dims, man)"), usage);
%! assert (evalc ("belquin (u, w, dims, man, u, u)"), usage);
%! out = evalc ("try, [a, b, c, d] = belquin (u, w, dims, man, u); catch, end");
%! assert (strncmp (out, usage, numel (usage)));
%! assert (! exist ("a", "var"));

%!error <^belquin: w must have dimensions 1 x 2 x 1 x 4$>
%! rand ("seed", 1);
%! [dims, man] = lifted_problem (4, 3, 1, 2, 2);
%! belquin (zeros (3, 4), zeros (1, 2, 1, 3), dims, man, zeros (3, 4));

%!error <^belquin: u must have dimensions 3 x 4$>
%! rand ("seed", 1);
%! [dims, man] = lifted_problem (4, 3, 1, 2, 2);
%! belquin (zeros (4, 3), zeros (1, 2, 1, 3), dims, man, zeros (3, 4));

## A line of three pixels, computed by hand: two labels of weights 1.5 and 2,
## one simplex on vertices 1 and 0, A = 2, B = [0.5; -1].
%!test
%! dims = struct ("components", 1, "mimage", 1, "image", 3);
%! man = struct ("mdims", struct ("vecs", 2, "dmanifold", 1, "gradients", 1, "points", 2),
%!               "A", 2, "B", [0.5; -1], "P", int64 ([1; 0]), "b", [1.5; 2]);
%! u = [1 4 16; 2 8 32]; w = reshape ([1 -2 3], 1, 1, 1, 3);
%! [p, g, q] = belquin (u, w, dims, man, zeros (2, 3));
%! assert (size (p), [2 1 3]);
%! assert (isequal (p(:)', [5.5 11.5 16 49 3 -1.5]));
%! assert (isequal (g(:)', [2 -4 6]));
%! N = 1 / 2.5;
%! assert (isequal (q, ((N * 1.5) * u(1,:) + (N * 2) * u(2,:) - N)'));

## Zero input: p and g are positive zeros, q is -1/norm(b); s is not read.
%!test
%! rand ("seed", 2);
%! [dims, man] = lifted_problem ([3 4], 3, 2, 2, 2);
%! u = -zeros (3, 12); w = -zeros (2, 2, 2, 12);
%! [p, g, q] = belquin (u, w, dims, man, rand (3, 12));
%! assert (all (1 ./ p(:) == Inf) && all (1 ./ g(:) == Inf));
%! assert (q, repmat (-1 / sqrt (sum (man.b .^ 2)), 12, 1));

## Inputs are left as they were; fewer outputs give the same first ones.
%!test
%! rand ("seed", 3);
%! [dims, man] = lifted_problem ([3 2 2], 2, 2, 3, 2);
%! u = rand (2, 12); w = rand (2, 3, 3, 12); s = rand (2, 12);
%! keep = {u, w, dims, man, s};
%! [p, g, q] = belquin (u, w, dims, man, s);
%! p1 = belquin (u, w, dims, man, s);
%! assert (isequal ({u, w, dims, man, s}, keep));
%! assert (isequal (p1, p));
%! belquin (u, w, dims, man, s);   # no output requested: runs, returns nothing

## A one-pixel image and a single simplex reach the module without their
## trailing extents of 1, and are accepted.
%!test
%! rand ("seed", 4);
%! [dims, man] = lifted_problem ([1 1], 2, 2, 1, 2);
%! w = rand (2, 1, 2, 1);
%! assert (ndims (w), 3); assert (ndims (man.A), 2);
%! [p, g, q] = belquin (rand (2, 1), w, dims, man, zeros (2, 1));
%! assert (size (p), [2 2]);
%! assert (size (g), [2 1 2]);
%! [dims, man] = lifted_problem (1, 3, 1, 1, 2);
%! [p, g, q] = belquin (rand (3, 1), 0.5, dims, man, zeros (3, 1));
%! assert (isequal (g, man.A * 0.5));

## check_matrix takes u and s as vecs x pixels in any shape, and uses the
## real part of a complex u.
%!test
%! rand ("seed", 5);
%! [dims, man] = lifted_problem ([3 4], 2, 1, 2, 2);
%! u = rand (2, 12); w = rand (1, 2, 2, 12);
%! [p, g, q] = belquin (u, w, dims, man, zeros (2, 12));
%! [p2, g2, q2] = belquin (complex (reshape (u, 2, 3, 4), rand (2, 3, 4)), w, dims, man, zeros (2, 3, 4));
%! assert (isequal ({p2, g2, q2}, {p, g, q}));
