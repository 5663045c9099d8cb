## SPDX-License-Identifier: GPL-3.0-or-later
## castyne: the linear part of the lifted operator as 1-based triplets.

%!test
%! usage = ["Syntax: M = castyne(dims, manifold)\n" ...
%!          "  Returns the linear part of <u,s> + <D u, p> + <w, A' g - B' P p> + " ...
%!          "(1/norm(b,2)) <q, b' u - 1> as a sparse matrix\n" ...
%!          "  Note P is 0-based!\n"];
%! assert (evalc ("castyne (1)"), usage);
%! assert (evalc ("castyne (1, 2, 3)"), usage);
%! out = evalc ("try, [a, b] = castyne (1, 2); catch, end");
%! assert (strncmp (out, usage, numel (usage)));

%!error <^castyne: P must hold vertex numbers from 0 to 2$>
%! rand ("seed", 1);
%! [dims, man] = lifted_problem (4, 3, 1, 2, 2);
%! man.P(2, 2) = 3;
%! castyne (dims, man);

%!error <^castyne: dims\.image must have dimensions 1 x 2$>
%! rand ("seed", 1);
%! [dims, man] = lifted_problem ([4 2], 3, 1, 2, 2);
%! dims.image = [4; 2];
%! castyne (dims, man);

## The sparse matrix built from M, applied to [u(:); w(:)], gives belquin's
## p, g and q (q without its constant -1/norm(b)), in 1 to 4 dimensions.
%!test
%! rand ("seed", 2);
%! shapes = {{5, 3, 2, 2, 2}, {[4 3], 3, 2, 2, 3}, {[2 2], 1, 1, 1, 1}, ...
%!           {[3 2 4], 2, 2, 3, 2}, {[2 3 2 3], 2, 2, 2, 3}};
%! for k = 1:numel (shapes)
%!   [ext, V, dm, gr, pts] = shapes{k}{:};
%!   [dims, man] = lifted_problem (ext, V, dm, gr, pts);
%!   n = prod (ext); m = numel (ext);
%!   u = rand (V, n); w = rand (dm, gr, m, n);
%!   keep = {dims, man};
%!   M = castyne (dims, man);
%!   assert (isequal ({dims, man}, keep));
%!   assert (columns (M), 3);
%!   rows = n * m * (V + gr * dm) + n; cols = n * V + n * m * gr * dm;
%!   assert (max (M(:, 1)), rows);
%!   assert (max (M(:, 2)), cols);
%!   K = sparse (M(:, 1), M(:, 2), M(:, 3), rows, cols);
%!   [p, g, q] = belquin (u, w, dims, man, zeros (V, n));
%!   N = 1 / norm (man.b);
%!   expected = [p(:); g(:); q + N];
%!   assert (K * [u(:); w(:)], expected, 1e-14 * max (abs (expected)));
%! endfor

## 3 labels, dmanifold 1, 2 simplices of 2 corners, 4 pixels: 54 triplets;
## each cell gives (p(l,0,x), u(l,x+1), b(l)) then (p(l,0,x), u(l,x), -b(l)).
%!test
%! rand ("seed", 3);
%! [dims, man] = lifted_problem (4, 3, 1, 2, 2);
%! M = castyne (dims, man);
%! assert (size (M), [54 3]);
%! b = man.b;
%! assert (isequal (M(1:6, :), [1 4 b(1); 1 1 -b(1); 2 5 b(2); 2 2 -b(2); 3 6 b(3); 3 3 -b(3)]));
%! assert (isequal (M(19, :), [double(man.P(1, 1)) + 1, 13, -man.B(1, 1, 1)]));

## A 2 x 2 image: only pixel 0 is a cell; its first row is (1, vecs+1, b(1)/2).
%!test
%! rand ("seed", 4);
%! [dims, man] = lifted_problem ([2 2], 2, 1, 1, 1);
%! M = castyne (dims, man);
%! h = man.b / 2;
%! assert (isequal (M(1:8, :), [1 3 h(1); 1 1 -h(1); 1 7 h(1); 1 5 -h(1);
%!                              2 4 h(2); 2 2 -h(2); 2 8 h(2); 2 6 -h(2)]));
%! assert (isequal (M(9:12, 1:2), [3 5; 3 1; 3 7; 3 3]));

## An extent of 1 leaves no cells: M starts with the B block.  A problem
## with no triplets gives a 0 x 3 matrix.
%!test
%! rand ("seed", 5);
%! [dims, man] = lifted_problem ([3 1], 2, 1, 1, 2);
%! M = castyne (dims, man);
%! assert (M(1, 2), 3 * 2 + 1);
%! assert (size (M, 1), 3 * 2 * 2 + 3 * 2 + 3 * 2);
%! dims = struct ("components", 1, "mimage", 2, "image", [0 3]);
%! assert (size (castyne (dims, man)), [0 3]);
%! castyne (dims, man);   # no output requested: nothing returned
