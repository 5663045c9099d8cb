## SPDX-License-Identifier: GPL-3.0-or-later
## ulvesto: projection of every gradient matrix onto the spectral-norm ball.

%!function [dims, mdims] = problem (dmanifold, gradients, extents)
%!  dims = struct ("components", 1, "mimage", numel (extents), "image", extents);
%!  mdims = struct ("vecs", 3, "dmanifold", dmanifold, "gradients", gradients, "points", 2);
%!endfunction

## The projection by an SVD: singular values min(sigma, lambda), singular
## vectors kept.
%!function r = svd_projection (g, lambda)
%!  [dm, gr, mi, px] = size (g);
%!  r = g;
%!  for x = 1:px
%!    for s = 1:gr
%!      G = reshape (g(:, s, :, x), dm, mi);
%!      [U, S, V] = svd (G);
%!      r(:, s, :, x) = reshape (U * min (S, lambda) * V', dm, 1, mi);
%!    endfor
%!  endfor
%!endfunction

%!function n = largest_norm (g)
%!  [dm, gr, mi, px] = size (g);
%!  n = 0;
%!  for x = 1:px
%!    for s = 1:gr
%!      n = max (n, norm (reshape (g(:, s, :, x), dm, mi)));
%!    endfor
%!  endfor
%!endfunction

%!shared usage
%! usage = ["Syntax: result = ulvesto(g, dims, mdims, lambda)\n" ...
%!          "  Projects the gradients in g to the unit ball with respect to the spectral norm.\n"];

## Against the SVD on random matrices of the shapes 1 x L, L x 1, 2 x L,
## L x 2 and 2 x 2 (the matrix has dmanifold rows and one column per image
## dimension), on radii that shrink all, some or none; the input stays as it
## was.
%!test
%! randn ("state", 42);
%! cases = {1, [2 1 3 1 2];   # 1 x 5
%!          6, [7];           # 6 x 1
%!          2, [2 3 1 2];     # 2 x 4
%!          5, [3 4];         # 5 x 2
%!          2, [4 3];         # 2 x 2
%!          1, [9]};          # 1 x 1
%! for k = 1:rows (cases)
%!   [dm, ext] = cases{k, :};
%!   [dims, mdims] = problem (dm, 3, ext);
%!   g = 2 * randn ([dm, 3, numel(ext), prod(ext)]);
%!   g_before = g + 0;
%!   for lambda = [0.5, 1.5, 100]
%!     r = ulvesto (g, dims, mdims, lambda);
%!     assert (size (r), size (g));
%!     assert (r, svd_projection (g, lambda), 1e-10);
%!   endfor
%!   assert (isequal (g, g_before));
%!   assert (isequal (ulvesto (g, dims, mdims, 100), g));
%! endfor

## Projecting twice changes nothing beyond rounding, and the result lies in
## the ball.  The matrices with a side of 2 are made with sigma2 < lambda <
## sigma1: when both singular values exceed lambda the result has
## sigma1 = sigma2 = lambda, and there the closed form loses its eigenvectors
## to cancellation in the discriminant (see the last test).
%!test
%! randn ("state", 43);
%! lambda = 0.8;
%! cases = {1, [2 1 3 1 2]; 6, [7]; 2, [2 3 1 2]; 5, [3 4]; 2, [4 3]; 1, [9]};
%! for k = 1:rows (cases)
%!   [dm, ext] = cases{k, :};
%!   mi = numel (ext);
%!   [dims, mdims] = problem (dm, 3, ext);
%!   g = 2 * randn ([dm, 3, mi, prod(ext)]);
%!   if (min (dm, mi) == 2)
%!     for x = 1:prod (ext)
%!       for s = 1:3
%!         [U, ~] = qr (randn (dm, 2), 0);
%!         [V, ~] = qr (randn (mi, 2), 0);
%!         S = diag ([lambda * (1.1 + 2 * rand), lambda * 0.9 * rand]);
%!         g(:, s, :, x) = reshape (U * S * V', dm, 1, mi);
%!       endfor
%!     endfor
%!   endif
%!   r = ulvesto (g, dims, mdims, lambda);
%!   assert (largest_norm (r) <= lambda * (1 + 1e-12));
%!   assert (ulvesto (r, dims, mdims, lambda), r, 1e-12);
%! endfor

## Known results of the closed form.
%!test
%! [dims, mdims] = problem (2, 1, [1 1]);
%! p = @(G, lambda) reshape (ulvesto (reshape (G, 2, 1, 2), dims, mdims, lambda), 2, 2);
%! assert (p ([3 0; 0 1], 2), [2 0; 0 1], eps (2));
%! assert (p ([3 0; 0 1], 0.5), [0.5 0; 0 0.5], eps);
%! assert (p ([1 0; 0 3], 2), [1 0; 0 2], eps (2));
%! r = p ([1 2; 2 4], 1);
%! assert (r, [1 2; 2 4] / 5, 4 * eps);
%! assert (svd (r), [1; 0], 4 * eps);
%! assert (isequal (p ([3 0; 0 1], 3), [3 0; 0 1]));    # sigma1 == lambda
%! assert (isequal (p ([1 2; 3 4], 0), zeros (2)));
%! assert (isequal (p (zeros (2), 0), zeros (2)));
%! assert (isequaln (p ([NaN 0; 0 1], 1), [NaN 0; 0 1]));
%! assert (isequal (p ([5 6; 7 8], NaN), [5 6; 7 8]));

## The vector case: single rows and columns, and the 1 x 1 matrix.
%!test
%! [dims, mdims] = problem (5, 1, [1]);
%! assert (ulvesto ([1; 1; 1; 1; 0], dims, mdims, 1), [0.5; 0.5; 0.5; 0.5; 0]);
%! assert (isequal (ulvesto ([0.5; -0.5; 0.5; 0.5; 0], dims, mdims, 1), [0.5; -0.5; 0.5; 0.5; 0]));
%! assert (isequaln (ulvesto ([3; NaN; 0; 0; 0], dims, mdims, 1), [3; NaN; 0; 0; 0]));
%! [dims, mdims] = problem (1, 1, ones (1, 5));
%! r = ulvesto (reshape ([1 -1 1 1 0], 1, 1, 5), dims, mdims, 1);
%! assert (r(:)', [0.5 -0.5 0.5 0.5 0]);
%! [dims, mdims] = problem (1, 1, [1]);
%! assert (ulvesto (-3, dims, mdims, 1), -1);
%! assert (1 / ulvesto (-3, dims, mdims, 0), -Inf);   # -3 * 0 keeps the sign
%! assert (1 / ulvesto (0, dims, mdims, 0), Inf);

## dmanifold = mimage = 2: the columns are the two vectors; projecting the
## transpose gives the transposed result up to rounding.
%!test
%! randn ("state", 7);
%! [dims, mdims] = problem (2, 1, [1 1]);
%! for k = 1:20
%!   G = randn (2);
%!   r = reshape (ulvesto (reshape (G, 2, 1, 2), dims, mdims, 0.7), 2, 2);
%!   rt = reshape (ulvesto (reshape (G', 2, 1, 2), dims, mdims, 0.7), 2, 2);
%!   assert (r, rt', 1e-14);
%! endfor

## Empty shapes: an unchanged copy.
%!test
%! [dims, mdims] = problem (2, 0, [3]);
%! g = zeros (2, 0, 1, 3);
%! assert (size (ulvesto (g, dims, mdims, 1)), [2 0 1 3]);
%! [dims, mdims] = problem (0, 2, [3 2]);
%! g = zeros (0, 2, 2, 6);
%! assert (size (ulvesto (g, dims, mdims, 1)), [0 2 2 6]);

## Usage: the wrong number of inputs or outputs prints the text and returns.
%!test
%! [dims, mdims] = problem (2, 1, [1 1]);
%! assert (evalc ("ulvesto ()"), usage);
%! assert (evalc ("ulvesto (zeros (2, 1, 2), dims, mdims)"), usage);
%! assert (evalc ("ulvesto (zeros (2, 1, 2), dims, mdims, 1, 2)"), usage);
%! assert (evalc ("try, [a, b] = ulvesto (zeros (2, 1, 2), dims, mdims, 1); catch, end"), usage);
%! assert (! exist ("a", "var"));

## With no output requested the arguments are only checked.
%!test
%! [dims, mdims] = problem (2, 1, [1 1]);
%! assert (evalc ("ulvesto (ones (2, 1, 2), dims, mdims, 1)"), "");
%!error <ulvesto: g must have dimensions 2 x 1 x 2 x 1>
%! [dims, mdims] = problem (2, 1, [1 1]);
%! ulvesto (ones (2, 1, 3), dims, mdims, 1);

## Messages, in the order of the checks.
%!shared dims, mdims, g
%! dims = struct ("components", 1, "mimage", 2, "image", [2 2]);
%! mdims = struct ("vecs", 3, "dmanifold", 2, "gradients", 3, "points", 2);
%! g = zeros (2, 3, 2, 4);
%!error <ulvesto: dims must be struct> ulvesto (g, 1, mdims, 1)
%!error <ulvesto: dims does not contain field 'image'> ulvesto (g, rmfield (dims, "image"), mdims, 1)
%!error <ulvesto: mdims must be struct> ulvesto (g, dims, 1, 1)
%!error <ulvesto: mdims.gradients must be a scalar> ulvesto (g, dims, setfield (mdims, "gradients", [1 2]), 1)
%!error <ulvesto: g must have at most 2147483647 elements>
%! ulvesto (g, dims, setfield (setfield (mdims, "dmanifold", 65536), "gradients", 65536), 1)
%!error <ulvesto: g must be double-valued> ulvesto (single (g), dims, mdims, 1)
%!error <ulvesto: g must be real-valued> ulvesto (complex (g), dims, mdims, 1)
%!error <ulvesto: g must be dense> ulvesto (sparse (zeros (2, 24)), dims, mdims, 1)
%!error <ulvesto: g must have dimension 4> ulvesto (zeros (2, 3, 2, 4, 2), dims, mdims, 1)
%!error <ulvesto: g must have dimension 4> ulvesto (zeros (2, 3), dims, mdims, 1)
%!error <ulvesto: g must have dimensions 2 x 3 x 2 x 4> ulvesto (zeros (2, 3, 2, 5), dims, mdims, 1)
%!error <ulvesto: g must have dimensions 2 x 3 x 2 x 4> ulvesto (zeros (2, 3, 2, 5), dims, mdims, [1 2])
%!error <ulvesto: lambda must be dense> ulvesto (g, dims, mdims, sparse (1))
%!error <ulvesto: lambda must be a scalar> ulvesto (g, dims, mdims, [1 2])
%!error <ulvesto: lambda must be a scalar> ulvesto (g, dims, mdims, single (1))
%!error <ulvesto: lambda must be a scalar> ulvesto (g, dims, mdims, 1 + 2i)
%!error <ulvesto: ulvesto can only handle matrices where the smaller dimension is <= 2>
%! dims3 = struct ("components", 1, "mimage", 3, "image", [2 2 1]);
%! ulvesto (zeros (3, 3, 3, 4), dims3, setfield (mdims, "dmanifold", 3), 1)
%!error <ulvesto: lambda must be a scalar>
%! dims3 = struct ("components", 1, "mimage", 3, "image", [2 2 1]);
%! ulvesto (zeros (3, 3, 3, 4), dims3, setfield (mdims, "dmanifold", 3), "x")
%!test
%! try
%!   ulvesto (zeros (2, 3, 2, 5), dims, mdims, 1);
%!   error ("no error");
%! catch err
%!   assert (err.message, "ulvesto: g must have dimensions 2 x 3 x 2 x 4");
%! end_try_catch

## Nearly isotropic matrices: with sigma1 = sigma2 and a b of rounding size
## the closed form's discriminant cancels to 0 and both eigenvectors come out
## equal; the kernel detects the lost orthogonality and uses the accurate
## pair, so the matrix lands on the ball.  The same for a < c with a tiny b,
## where e1 - c cancels.
%!test
%! dims = struct ("components", 1, "mimage", 2, "image", [1 1]);
%! mdims = struct ("vecs", 1, "dmanifold", 2, "gradients", 1, "points", 1);
%! for G = {[0.5 1e-17; 0 0.5], [0.5 1e-9; 1e-9 0.5000000001], [1e-3 1e-20; 0 2]}
%!   r = reshape (ulvesto (reshape (G{1}, 2, 1, 2), dims, mdims, 0.4999), 2, 2);
%!   s = svd (G{1});
%!   assert (svd (r), min (s, 0.4999), 1e-12);
%! endfor
