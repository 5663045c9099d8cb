## SPDX-License-Identifier: GPL-3.0-or-later
## mordrel: the adjoint lifted operator with the data term.

%!test
%! usage = ["Syntax: [u,w] = mordrel(p, g, q, dims, manifold, s)\n" ...
%!          "  Implements <u,s> + <D u, p> + <w, A' g - B' P p> + <q, b' u - 1>\n" ...
%!          "  Note P is 0-based!\n"];
%! assert (evalc ("mordrel (1, 2, 3, 4, 5)"), usage);
%! assert (evalc ("mordrel (1, 2, 3, 4, 5, 6, 7)"), usage);
%! out = evalc ("try, [a, b, c] = mordrel (1, 2, 3, 4, 5, 6); catch, end");
%! assert (strncmp (out, usage, numel (usage)));

%!error <^mordrel: q must have dimensions 4 x 1$>
%! rand ("seed", 1);
%! [dims, man] = lifted_problem (4, 3, 1, 2, 2);
%! mordrel (zeros (3, 1, 4), zeros (1, 2, 1, 4), zeros (1, 4), dims, man, zeros (3, 4));

%!error <^mordrel: p must have dimensions 3 x 2 x 6$>
%! rand ("seed", 1);
%! [dims, man] = lifted_problem ([2 3], 3, 1, 2, 2);
%! mordrel (zeros (3, 2, 5), zeros (1, 2, 2, 6), zeros (6, 1), dims, man, zeros (3, 6));

%!error <^mordrel: p must have dimension 3$>
%! rand ("seed", 1);
%! [dims, man] = lifted_problem ([2 3], 3, 1, 2, 2);
%! mordrel (zeros (3, 12), zeros (1, 2, 2, 6), zeros (6, 1), dims, man, zeros (3, 6));

%!error <^mordrel: p must be real-valued$>
%! rand ("seed", 1);
%! [dims, man] = lifted_problem (4, 3, 1, 2, 2);
%! mordrel (complex (zeros (3, 1, 4), 1), zeros (1, 2, 1, 4), zeros (4, 1), dims, man, zeros (3, 4));

## With p, g, q zero: u = b .* s and w = 0, all zeros positive.
%!test
%! rand ("seed", 2);
%! [dims, man] = lifted_problem ([3 2], 3, 2, 2, 2);
%! s = rand (3, 6);
%! [u, w] = mordrel (-zeros (3, 2, 6), -zeros (2, 2, 2, 6), -zeros (6, 1), dims, man, s);
%! assert (isequal (u, man.b .* s));
%! assert (size (w), [2 2 2 6]);
%! assert (all (1 ./ w(:) == Inf));

## m = 1: u(l, y) = b(l) (p(l, 0, y-1) - p(l, 0, y)), a term only where its
## pixel is a cell; p at the last pixel enters w only.
%!test
%! rand ("seed", 3);
%! [dims, man] = lifted_problem (5, 2, 1, 1, 2);
%! p = rand (2, 1, 5);
%! [u, w] = mordrel (p, zeros (1, 1, 1, 5), zeros (5, 1), dims, man, zeros (2, 5));
%! P = squeeze (p); b = man.b;
%! expected = b .* ([zeros(2, 1), P(:, 1:4)] - [P(:, 1:4), zeros(2, 1)]);
%! assert (u, expected, 1e-15);
%! assert (squeeze (w)', -squeeze (man.B)' * P(double (man.P) + 1, :), 1e-15);

## The adjoint identity with belquin, in 1 to 4 image dimensions, and the
## inputs left as they were.
%!test
%! rand ("seed", 4);
%! shapes = {{5, 3, 2, 2, 2}, {[4 3], 3, 2, 2, 3}, {[3 1], 2, 1, 2, 2}, ...
%!           {[3 2 4], 2, 2, 3, 2}, {[2 3 2 3], 2, 2, 2, 3}};
%! for k = 1:numel (shapes)
%!   [ext, V, dm, gr, pts] = shapes{k}{:};
%!   [dims, man] = lifted_problem (ext, V, dm, gr, pts);
%!   n = prod (ext); m = numel (ext);
%!   u = rand (V, n) - 0.5; w = rand (dm, gr, m, n) - 0.5;
%!   p = rand (V, m, n) - 0.5; g = rand (dm, gr, m, n) - 0.5; q = rand (n, 1) - 0.5;
%!   keep = {p, g, q, dims, man};
%!   [Kp, Kg, Kq] = belquin (u, w, dims, man, zeros (V, n));
%!   [~, ~, q0] = belquin (zeros (V, n), zeros (dm, gr, m, n), dims, man, zeros (V, n));
%!   [Ku, Kw] = mordrel (p, g, q, dims, man, zeros (V, n));
%!   assert (isequal ({p, g, q, dims, man}, keep));
%!   lhs = [Kp(:); Kg(:); Kq - q0]' * [p(:); g(:); q];
%!   rhs = [u(:); w(:)]' * [Ku(:); Kw(:)];
%!   assert (lhs, rhs, 1e-12 * max (1, abs (lhs)));
%! endfor

## A one-pixel image: p, w and g arrive without their trailing extents of 1.
%!test
%! rand ("seed", 5);
%! [dims, man] = lifted_problem ([1 1], 3, 1, 1, 2);
%! [u, w] = mordrel (rand (3, 2), rand (1, 1, 2), 2, dims, man, zeros (3, 1));
%! assert (size (u), [3 1]);
%! assert (size (w), [1 1 2]);
%! assert (u, man.b / norm (man.b) * 2, 1e-15);
