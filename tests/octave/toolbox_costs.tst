## SPDX-License-Identifier: GPL-3.0-or-later
## Data costs and the lifted mean.

%!test
%! ## sphere: the angle to every vertex; 0 at the vertex itself
%! [M, V] = sphere_manifold (1);
%! f = [V(:, 5), 2 * V(:, 9), [1; 2; -2]];          # lengths do not matter
%! s = data_cost (M, f, "distance");
%! assert (size (s), [42 3]);
%! assert (s(5, 1), 0, 1e-7);
%! assert (s(:, 3), acos (V' * [1; 2; -2] / 3), 1e-14);
%! assert (data_cost (M, f), s .^ 2, 1e-15);
%! assert (all (s(:) >= 0 & s(:) <= pi));
%! ## images with image dimensions give the same columns
%! img = reshape ([f, f], 3, 3, 2);
%! assert (data_cost (M, img), [data_cost(M, f), data_cost(M, f)]);

%!test
%! ## lines: the sign of a value is ignored; distances at most pi/2
%! [M, V] = lines_manifold (2);
%! f = randn (3, 20);
%! s = data_cost (M, f, "distance");
%! assert (s, data_cost (M, -f, "distance"), 1e-14);
%! assert (all (s(:) <= pi / 2 + 1e-15));
%! assert (s(:, 1), acos (min (1, abs (V' * f(:, 1)) / norm (f(:, 1)))), 1e-14);

%!test
%! ## circle: angles or unit vectors; the distance wraps around
%! [M, V] = circle_manifold (12);
%! theta = [0.1, -0.1, pi, 7];
%! s = data_cost (M, theta, "distance");
%! assert (s, data_cost (M, [cos(theta); sin(theta)], "distance"), 1e-14);
%! assert (s(1, 1:2), [0.1 0.1], 1e-14);            # vertex 0 at angle 0
%! assert (s(7, 3), 0, 1e-7);                        # vertex 6 at angle pi
%! assert (s(1, 4), 7 - 2 * pi, 1e-14);

%!test
%! ## Moebius strip: the nearest of the three representatives; a value
%! ## and its identified copies have one cost
%! [M, V] = moebius_manifold (8, 3, 1);
%! f = [0.2 0.2 + 2*pi 0.2 - 2*pi 0.2 + 6*pi; 0.5 -0.5 -0.5 -0.5];
%! s = data_cost (M, f, "distance");
%! assert (s(:, 2), s(:, 1), 1e-13);
%! assert (s(:, 3), s(:, 1), 1e-13);
%! assert (s(:, 4), s(:, 1), 1e-12);
%! ## vertex (7 pi / 4, 1) is near (0.2, 0.5) through the identification
%! k = find (abs (V(1,:) - 7*pi/4) < 1e-12 & V(2,:) == -1);
%! assert (s(k, 1), norm ([0.2 + 2*pi - 7*pi/4, 0.5 - 1]), 1e-14);
%! k2 = find (abs (V(1,:) - 7*pi/4) < 1e-12 & V(2,:) == 1);
%! assert (s(k2, 1), norm ([0.2 + 2*pi - 7*pi/4, 0.5 + 1]), 1e-14);

%!test
%! ## euclidean (general builder)
%! M = simplex_manifold ([0 1 1 0; 0 0 1 1], [1 1; 2 3; 3 4]);
%! s = data_cost (M, [0.5; 0.5], "distance");
%! assert (s, sqrt (0.5) * ones (4, 1), 1e-15);

%!error <f must have 3 rows> data_cost (sphere_manifold (0), ones (2, 4))
%!error <power must be 'squared' or 'distance'> data_cost (sphere_manifold (0), ones (3, 4), "cubed")
%!error <manifold must come from one of the manifold builders> data_cost (struct ("A", 1), ones (3, 1))

%!test
%! ## lifted mean: a u concentrated at one vertex gives that vertex, for
%! ## every kind; two equal masses on neighbours give their midpoint
%! [Ms, Vs] = sphere_manifold (1);
%! [Ml, Vl] = lines_manifold (1);
%! [Mc, Vc] = circle_manifold (10);
%! [Mm, Vm] = moebius_manifold (8, 3, 1);
%! cases = {Ms, Vs; Ml, Vl; Mc, Vc; Mm, Vm};
%! for c = 1:rows (cases)
%!   [M, V] = cases{c, :};
%!   n = M.mdims.vecs;
%!   u = zeros (n, 3);
%!   u(2, 1) = 1 / M.b(2); u(5, 2) = 1 / M.b(5); u(n, 3) = 1 / M.b(n);
%!   r = lifted_mean (M, u, [3 1]);
%!   assert (size (r), [rows(V) 3]);
%!   assert (r, V(:, [2 5 n]), 1e-12);
%! endfor
%! u = zeros (10, 1); u([1 2]) = 1 ./ Mc.b([1 2]) / 2;
%! assert (lifted_mean (Mc, u), [cos(pi/10); sin(pi/10)], 1e-12);
