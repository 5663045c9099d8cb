## SPDX-License-Identifier: GPL-3.0-or-later
## A manifold's geometry (its values, distances, means and charts) goes
## with its kind: the builders' manifolds and the same vertices and
## simplices assembled by simplex_manifold with the builder's kind give
## the same costs, data points and means, bit for bit; a kind outside the
## geometry table is refused wherever the geometry is asked for.

%!test
%! ## every kind: its builder's manifold and simplex_manifold's with its kind
%! [Ms, ~, Ts] = sphere_manifold (1, "weights", "ones");
%! [Ml, ~, Tl] = lines_manifold (1, "weights", "ones");
%! Mc = circle_manifold (9, "weights", "ones");
%! [Mm, ~, Tm] = moebius_manifold (6, 3, 1, "weights", "ones");
%! Me = simplex_manifold ([0 1 1 0; 0 0 1 1], [1 1; 2 3; 3 4], "weights", "ones");
%! randn ("state", 7);
%! rand ("state", 7);
%! ##        the builder's   its simplices         values (angles on the circle, a across the strip's seam)
%! cases = {Ms,              Ts,                   randn(3, 25);
%!          Ml,              Tl,                   randn(3, 25);
%!          Mc,              double(Mc.P) + 1,     7 * randn(1, 25);
%!          Mm,              Tm,                   [8 * randn(1, 25); randn(1, 25)];
%!          Me,              double(Me.P) + 1,     randn(2, 25)};
%! for c = 1:rows (cases)
%!   [M, T, f] = cases{c, :};
%!   U = simplex_manifold (M.vertices, T, "weights", "ones", "kind", M.kind);
%!   assert (isequal (data_cost (U, f), data_cost (M, f)), "%s: data_cost", M.kind);
%!   u = rand (M.mdims.vecs, 6);
%!   assert (isequal (lifted_mean (U, u), lifted_mean (M, u)), "%s: lifted_mean", M.kind);
%!   PU = data_points (U, 2);
%!   PM = data_points (M, 2);
%!   assert (isequal (PU, PM), "%s: data_points", M.kind);
%!   v = rand (PM.count, 4);
%!   assert (isequal (data_cost (PU, f), data_cost (PM, f)), "%s: the cost at the points", M.kind);
%!   assert (isequal (lifted_mean (PU, v), lifted_mean (PM, v)), "%s: the mean of the points", M.kind);
%! endfor

%!test
%! ## an unknown kind, on a manifold or on data points
%! M = circle_manifold (5);
%! M.kind = "torus";
%! P = data_points (circle_manifold (5), 1);
%! P.kind = "torus";
%! calls = {@() data_cost (M, [1; 0]),            "data_cost";
%!          @() data_cost (P, [1; 0]),            "data_cost";
%!          @() lifted_mean (M, ones (5, 1)),     "lifted_mean";
%!          @() lifted_mean (P, ones (10, 1)),    "lifted_mean";
%!          @() data_points (M, 1),               "data_points";
%!          @() tv_denoise ([1; 0], M, 0.1),      "tv_denoise"};
%! for k = 1:rows (calls)
%!   try
%!     calls{k, 1} ();
%!     error ("no error");
%!   catch err
%!     assert (err.message, [calls{k, 2} ": unknown manifold kind 'torus'"]);
%!   end_try_catch
%! endfor
%! fail ("simplex_manifold ([0 1], [1; 2], 'kind', 'torus')", ...
%!       "kind must be 'sphere', 'circle', 'lines', 'moebius' or 'euclidean'");
