## SPDX-License-Identifier: GPL-3.0-or-later
## Data points in the solvers: results between the vertices, the same
## weights on any number of threads and on the .npy path, the points of
## level 0 giving the problem on the vertices again; tv_denoise, its shapes
## and its mask.  The tests need the solver program and are skipped, with
## a note, when tv_solve cannot find it (see located_program).

%!test
%! ## A constant image on the circle of 8 vertices (0, pi/4, ...), its value
%! ## 5e-4 rad past the midpoint of the first edge.  On the vertices alone
%! ## the data term is linear along the edge and the result is the nearer
%! ## vertex, pi/4; with the points of one subdivision it is the midpoint,
%! ## within 1e-3 of the value.  (Exactly at the midpoint the two vertices
%! ## cost the same, every mixture of them is optimal and the symmetric
%! ## start leads to the midpoint with either model.)  Refined on the true
%! ## energy (tv_denoise's default) the result is the value itself, from
%! ## either lifting.
%! if (isempty (located_program ()))
%!   return;
%! endif
%! M = circle_manifold (8);
%! value = pi / 8 + 5e-4;
%! f = repmat (value, 1, 6);
%! q = {"verbose", false, "tol", 1e-6, "refine", false};
%! on_vertices = tv_denoise (f, M, 0.5, "points", 0, q{:});
%! with_points = tv_denoise (f, M, 0.5, q{:});
%! assert (on_vertices, repmat (pi / 4, 1, 6), 2e-3);
%! assert (with_points, f, 1e-3);
%! refined = tv_denoise (f, M, 0.5, "points", 0, "verbose", false, "tol", 1e-6, "refine_tol", 1e-8);
%! assert (refined, f, 1e-6);

%!test
%! ## tv_solve with data points on the program: the same weights v on 1
%! ## and 3 threads (the adaptive method), after a stop and a run from the
%! ## state, and on the .npy path of tv_solve_large (plain method, cell
%! ## gradient: the same steps); the outputs in their shapes
%! if (isempty (located_program ()))
%!   return;
%! endif
%! M = sphere_manifold (0);
%! P = data_points (M, 1);
%! n = [10 9];
%! [x, y] = ndgrid (linspace (-1, 1, n(1)), linspace (-1, 1, n(2)));
%! f = [x(:)'; y(:)' + 0.3 * (x(:)' > 0); ones(1, prod (n))];
%! s = data_cost (P, f);
%! q = {"verbose", false, "tol", 0, "maxiter", 120, "points", P};
%! [r1, v1, st1, i1] = tv_solve (n, M, s, 0.4, q{:}, "threads", 1);
%! [r3, v3, st3, i3] = tv_solve (n, M, s, 0.4, q{:}, "threads", 3);
%! assert ([i1.threads, i3.threads], [1 3]);
%! assert (isequal (v1, v3) && isequal (st1.p, st3.p) && isequal (r1, r3));
%! assert (size (v1), [P.count, prod(n)]);
%! assert (size (r1), [3, n]);
%! assert (st1.points, P);
%! assert (size (st1.lifted), [12, prod(n)]);
%! plain = {"verbose", false, "tol", 0, "maxiter", 40, "points", P, "method", "plain", ...
%!          "gradient", "cell"};
%! [~, v] = tv_solve (n, M, s, 0.4, plain{:});
%! ## the state carries the points: 20 iterations and 20 more from it
%! [~, ~, half] = tv_solve (n, M, s, 0.4, plain{:}, "maxiter", 20);
%! [~, v2, st2] = tv_solve (n, M, s, 0.4, "verbose", false, "tol", 0, "maxiter", 20, ...
%!                          "method", "plain", "state", half);
%! assert (isequal (v2, v) && st2.iterations == 40);
%! folder = tempname ();
%! unwind_protect
%!   [r, info] = tv_solve_large (n, M, reshape (f, 3, n(1), n(2)), 0.4, plain{:}, "workdir", folder);
%!   assert (isequal (reshape (read_npy (fullfile (folder, "u.npy")), P.count, []), v));
%!   assert (size (r), [3, n]);
%!   assert (info.iterations, 40);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%! end_unwind_protect

%!test
%! ## the points of level 0 (the vertices, L = diag (1./b)) and no points:
%! ## the same problem, so both certified energy ranges [bound, energy]
%! ## hold the one optimum; on a line of unequal edges (b not constant)
%! if (isempty (located_program ()))
%!   return;
%! endif
%! M = simplex_manifold ([0 1 3 4 7], [1 2 3 4; 2 3 4 5]);
%! f = [0.5 0.7 2.6 2.9 3.1 6 5.2 1.1 1.4 3.3 3.6 4];
%! q = {"verbose", false, "tol", 1e-5};
%! [~, ~, ~, a] = tv_solve (12, M, data_cost (M, f), 0.3, q{:});
%! P = data_points (M, 0);
%! [~, ~, ~, b] = tv_solve (12, M, data_cost (P, f), 0.3, q{:}, "points", P);
%! assert (a.converged && b.converged);
%! assert (a.bound(end) <= b.energy(end) + 1e-9 && b.bound(end) <= a.energy(end) + 1e-9);
%! assert (abs (a.energy(end) - b.energy(end)) <= 1e-4 * (1 + abs (a.energy(end))));

%!test
%! ## tv_denoise: the result in the shape of f (dim x N0 x N1; dim x pixels
%! ## with 'size'; angles on the circle), converged; a hidden pixel (mask
%! ## false, its value not read) takes the value of its neighbours
%! if (isempty (located_program ()))
%!   return;
%! endif
%! q = {"verbose", false};
%! M = sphere_manifold (1);
%! n = [8 7];
%! [x, y] = ndgrid (linspace (-0.5, 0.5, n(1)), linspace (-0.5, 0.5, n(2)));
%! f = [reshape(x, 1, n(1), n(2)); reshape(y, 1, n(1), n(2)); ones(1, n(1), n(2))];
%! [r, info] = tv_denoise (f, M, 0.2, q{:});
%! assert (size (r), size (f));
%! assert (info.converged && info.points == 162);
%! r2 = tv_denoise (reshape (f, 3, []), M, 0.2, "size", n, q{:});
%! assert (size (r2), [3, prod(n)]);
%! assert (r2, reshape (r, 3, []), 1e-12);
%! C = circle_manifold (8);
%! a = repmat (pi / 8, 6, 5);              # a data point: the first edge's midpoint
%! a(3, 4) = NaN;
%! mask = ! isnan (a);
%! [r, info] = tv_denoise (reshape (a, 1, 6, 5), C, 0.3, "mask", mask, q{:});
%! assert (size (r), [1 6 5]);
%! assert (info.converged);
%! assert (r(:), repmat (pi / 8, 30, 1), 1e-3);
