% SPDX-License-Identifier: GPL-3.0-or-later
## -*- texinfo -*-
## [dims, manifold] = lifted_problem (extents, vecs, dmanifold, gradients, points)
## A lifted problem for the tests: the dims and manifold structs with random
## A, B and b (from the current state of rand) and a P that cycles through
## the labels.
function [dims, manifold] = lifted_problem (extents, vecs, dm, gr, pts)
  dims = struct ("components", 1, "mimage", numel (extents),
                 "image", reshape (extents, 1, numel (extents)));
  manifold.mdims = struct ("vecs", vecs, "dmanifold", dm, "gradients", gr, "points", pts);
  manifold.A = rand (dm, dm, gr) - 0.5;
  manifold.B = rand (pts, dm, gr) - 0.5;
  manifold.P = int64 (mod (repmat (0:gr-1, pts, 1) + 7 * repmat ((0:pts-1)', 1, gr), vecs));
  manifold.b = 0.5 + rand (vecs, 1);
endfunction
