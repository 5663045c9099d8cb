## SPDX-License-Identifier: GPL-3.0-or-later
## prennic: the sum of the singular values of every gradient matrix.

%!function [dims, mdims] = problem (dmanifold, gradients, extents)
%!  dims = struct ("components", 1, "mimage", numel (extents), "image", extents);
%!  mdims = struct ("vecs", 3, "dmanifold", dmanifold, "gradients", gradients, "points", 2);
%!endfunction

%!function r = svd_sums (g)
%!  [dm, gr, mi, px] = size (g);
%!  r = zeros (gr, px);
%!  for x = 1:px
%!    for s = 1:gr
%!      r(s, x) = sum (svd (reshape (g(:, s, :, x), dm, mi)));
%!    endfor
%!  endfor
%!endfunction

%!shared usage
%! usage = ["Syntax: result = prennic(g, dims, mdims)\n" ...
%!          "  Computes spectral norms of all gradients.\n"];

## Against sum (svd (G)) on random matrices of the shapes 1 x L, L x 1,
## 2 x L, L x 2 and 2 x 2; the input stays as it was.
%!test
%! randn ("state", 5);
%! cases = {1, [2 1 3 1 2]; 6, [7]; 2, [2 3 1 2]; 5, [3 4]; 2, [4 3]; 1, [9]};
%! for k = 1:rows (cases)
%!   [dm, ext] = cases{k, :};
%!   [dims, mdims] = problem (dm, 3, ext);
%!   g = 2 * randn ([dm, 3, numel(ext), prod(ext)]);
%!   g_before = g + 0;
%!   r = prennic (g, dims, mdims);
%!   assert (size (r), [3, prod(ext)]);
%!   assert (r, svd_sums (g), 1e-12 * max (abs (g(:))));
%!   assert (isequal (g, g_before));
%! endfor

## Known sums, and what happens to values that are not numbers.
%!test
%! [dims, mdims] = problem (5, 1, [1]);
%! assert (prennic ([3; 4; 0; 0; 0], dims, mdims), 5);
%! assert (isnan (prennic ([3; NaN; 0; 0; 0], dims, mdims)));
%! [dims, mdims] = problem (1, 1, ones (1, 5));
%! assert (prennic (reshape ([3 4 0 0 0], 1, 1, 5), dims, mdims), 5);
%! [dims, mdims] = problem (2, 1, [1 1]);
%! s = @(G) prennic (reshape (G, 2, 1, 2), dims, mdims);
%! assert (s ([3 0; 0 1]), 4);
%! assert (s ([1 2; 2 4]), 5);
%! assert (1 / s (-zeros (2)), Inf);   # the sums start from +0
%! assert (s ([1 NaN; 2 3]), 0);     # the clamps turn the non-number into 0
%! [dims, mdims] = problem (1, 1, [1]);
%! assert (prennic (-2, dims, mdims), 2);

## Empty shapes.
%!test
%! [dims, mdims] = problem (2, 0, [3]);
%! assert (size (prennic (zeros (2, 0, 1, 3), dims, mdims)), [0 3]);
%! [dims, mdims] = problem (0, 2, [3 2]);
%! assert (isequal (prennic (zeros (0, 2, 2, 6), dims, mdims), zeros (2, 6)));

## Usage and the case of no requested output.
%!test
%! [dims, mdims] = problem (2, 1, [1 1]);
%! g = ones (2, 1, 2);
%! assert (evalc ("prennic ()"), usage);
%! assert (evalc ("prennic (g, dims)"), usage);
%! assert (evalc ("prennic (g, dims, mdims, 1)"), usage);
%! assert (evalc ("try, [a, b] = prennic (g, dims, mdims); catch, end"), usage);
%! assert (! exist ("a", "var"));
%! assert (evalc ("prennic (g, dims, mdims)"), "");
%!error <prennic: g must have dimensions 2 x 1 x 2 x 1>
%! [dims, mdims] = problem (2, 1, [1 1]);
%! prennic (ones (2, 1, 3), dims, mdims);

## Messages, in the order of the checks.
%!shared dims, mdims, g
%! dims = struct ("components", 1, "mimage", 2, "image", [2 2]);
%! mdims = struct ("vecs", 3, "dmanifold", 2, "gradients", 3, "points", 2);
%! g = zeros (2, 3, 2, 4);
%!error <prennic: dims must be struct> prennic (g, 1, mdims)
%!error <prennic: dims.image must have dimensions 1 x 2> prennic (g, setfield (dims, "image", 2), mdims)
%!error <prennic: mdims must be struct> prennic (g, dims, 1)
%!error <prennic: mdims does not contain field 'points'> prennic (g, dims, rmfield (mdims, "points"))
%!error <prennic: g must have at most 2147483647 elements>
%! prennic (g, dims, setfield (setfield (mdims, "dmanifold", 65536), "gradients", 65536))
%!error <prennic: result must have at most 2147483647 elements>
%! prennic (zeros (0, 2^20, 1, 2^12), struct ("components", 1, "mimage", 1, "image", 2^12), ...
%!          setfield (setfield (mdims, "dmanifold", 0), "gradients", 2^20))
%!error <prennic: g must be double-valued> prennic (int8 (g), dims, mdims)
%!error <prennic: g must be real-valued> prennic (complex (g), dims, mdims)
%!error <prennic: g must be dense> prennic (sparse (zeros (2, 24)), dims, mdims)
%!error <prennic: g must have dimension 4> prennic (zeros (2, 3, 2, 4, 2), dims, mdims)
%!error <prennic: g must have dimensions 2 x 3 x 2 x 4> prennic (zeros (2, 3, 2, 3), dims, mdims)
%!error <prennic: prennic can only handle matrices where the smaller dimension is <= 2>
%! dims3 = struct ("components", 1, "mimage", 3, "image", [2 2 1]);
%! prennic (zeros (3, 3, 3, 4), dims3, setfield (mdims, "dmanifold", 3))
%!test
%! try
%!   prennic (zeros (2, 3, 2, 3), dims, mdims);
%!   error ("no error");
%! catch err
%!   assert (err.message, "prennic: g must have dimensions 2 x 3 x 2 x 4");
%! end_try_catch
