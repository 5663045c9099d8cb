## SPDX-License-Identifier: GPL-3.0-or-later
## The solver driver tv_solve: energy and residuals fall, a continued run
## equals a single run, progress lines, options.  Figures particular to
## the module engine are asked of it by name; the rest runs with the
## default engine.  Refusals of bad arguments: toolbox_args.tst.

%!shared M, V, s, f, n, E0
%! [M, V] = circle_manifold (12);
%! n = [10 9];
%! [x, y] = ndgrid (linspace (0, 1, n(1)), linspace (0, 1, n(2)));
%! f = 2 * (x > 0.5) + 0.4 * y + 0.25 * sin (17 * x + 29 * y);   # noisy steps
%! s = data_cost (M, f(:)');
%! E0 = sum (sum (s .* M.b)) / sum (M.b);                 # energy of the start

%!test
%! [r, u, st, info] = tv_solve (n, M, s, 0.3, "maxiter", 300, "chunk", 50, "verbose", false, ...
%!                              "tol", 0, "engine", "module");
%! assert (info.iterations, 300);
%! assert ({info.engine, info.threads, info.converged, info.stopped}, {"module", 1, false, false});
%! ## checks at the start and after every chunk
%! assert (info.iter, 0:50:300);
%! assert (info.energy(1), E0, 1e-12 * E0);
%! assert (info.energy(end) < E0);
%! assert (info.constraint(end) < info.constraint(2) / 2);
%! assert (info.normalisation(end) < info.normalisation(2));
%! assert (info.primal_residual(end) < info.primal_residual(2));
%! assert (info.dual_residual(end) < info.dual_residual(2));
%! assert (info.dual_residual(1), 0);                # p, g, q = 0: dual feasible
%! assert (info.kkt, max ([info.primal_residual; info.dual_residual; info.gap]));
%! assert (info.gap, abs (info.energy - info.bound) ./ (1 + abs (info.energy) + abs (info.bound)));
%! assert (all (info.bound < info.energy) && info.gap(end) < info.gap(1) / 10);
%! assert (isempty (info.summary) && isempty (info.program));
%! assert (all (u(:) >= 0));
%! assert (size (r), [2 n]);
%! assert (r, lifted_mean (M, u, n), 0);
%! ## the step sizes satisfy sigma*tau*|K|^2 < 1 with the default ratio
%! assert (st.sigma * st.tau * st.norm ^ 2, 0.99, 1e-12);
%! assert (st.tau / st.sigma, 0.1, 1e-12);
%! assert (st.iterations, 300);

%!test
%! ## a continued run equals a single run, bit for bit, whatever the chunks
%! [r1, u1, st1] = tv_solve (n, M, s, 0.3, "maxiter", 40, "chunk", 15, "verbose", false, "tol", 0);
%! [~, ~, sa] = tv_solve (n, M, s, 0.3, "maxiter", 25, "chunk", 7, "verbose", false, "tol", 0);
%! [r2, u2, st2] = tv_solve (n, M, s, 0.3, "maxiter", 15, "state", sa, "verbose", false, "tol", 0);
%! assert (st2.iterations, 40);
%! for name = {"u", "w", "ubar", "wbar", "p", "g", "q", "sigma", "tau", "norm"}
%!   assert (isequal (st1.(name{1}), st2.(name{1})), "%s differs", name{1});
%! endfor
%! assert (isequal (u1, u2) && isequal (r1, r2));

%!test
%! ## one progress line per chunk, with the time left; the header first
%! out = evalc ('tv_solve (n, M, s, 0.3, "maxiter", 30, "chunk", 10, "tol", 0, "engine", "module");');
%! lines = strsplit (strtrim (out), "\n");
%! assert (! isempty (strfind (lines{1}, "sigma")));
%! assert (! isempty (regexp (lines{1}, 'peak memory about [0-9.]+ MiB; engine module$', "once")), lines{1});
%! assert (! isempty (strfind (lines{2}, "left")));
%! rows_ = lines(3:end-1);
%! assert (numel (rows_), 3);
%! for k = 1:3
%!   v = sscanf (rows_{k}, "%f");
%!   assert (v(1), 10 * k);
%!   assert (! isempty (regexp (rows_{k}, '\d+\.\ds +\d+\.\ds$', "once")));
%! endfor
%! assert (! isempty (strfind (lines{end}, "stopped at the iteration limit after 30 iterations")));

%!test
%! ## the tolerance stops early; a one-dimensional image works
%! [r, u, st, info] = tv_solve (n, M, s, 0.3, "maxiter", 500, "chunk", 10, "verbose", false, ...
%!                              "tol", 1, "engine", "module");
%! assert (info.converged && info.iterations < 500);
%! g = linspace (0, 3, 30);
%! [r, u, st, info] = tv_solve (30, M, data_cost (M, g), 0.2, "maxiter", 100, "verbose", false, "tol", 0);
%! assert (size (r), [2 30]);
%! assert (info.energy(end) < sum (sum (data_cost (M, g) .* M.b)) / sum (M.b));

%!test
%! ## operator norm: power iteration, normest of castyne's matrix, or given
%! [~, ~, sp] = tv_solve (n, M, s, 0.3, "maxiter", 0, "verbose", false);
%! [~, ~, se] = tv_solve (n, M, s, 0.3, "maxiter", 0, "verbose", false, "norm", "normest");
%! T = castyne (struct ("image", n, "mimage", 2, "components", 1), M);
%! K = sparse (T(:,1), T(:,2), T(:,3));
%! L = svds (K, 1);
%! assert (sp.norm >= L && sp.norm <= 1.06 * L);
%! assert (se.norm >= L && se.norm <= 1.02 * L);
%! [~, ~, sn] = tv_solve (n, M, s, 0.3, "maxiter", 0, "verbose", false, "norm", 7, "ratio", 1);
%! assert ([sn.norm, sn.sigma, sn.tau], [7, sqrt(0.99)/7, sqrt(0.99)/7], 1e-15);
%! ## the start: u = 1/sum(b), everything else 0
%! assert (sn.u, ones (12, 90) / sum (M.b));
%! assert (isequal (sn.ubar, sn.u) && ! any (sn.w(:)) && ! any (sn.p(:)) && ! any (sn.q(:)));

%!test
%! ## every kind of manifold goes through the driver: lines (orientation
%! ## field, sign ignored), Moebius strip, the sphere, a user's manifold
%! [Ml, Vl] = lines_manifold (1, "weights", "ones");
%! [Mm, Vm] = moebius_manifold (8, 3, 1, "weights", "ones");
%! [Ms, Vs] = sphere_manifold (1);
%! Mu = simplex_manifold ([0 1 2 0 1 2; 0 0 0 1 1 1], [1 2 2 3; 2 5 3 6; 4 4 5 5]);
%! side = (1:36) > 18;
%! fl = [cos(side * 1.2); sin(side * 1.2); 0.1 * ones(1, 36)] .* (1 - 2 * mod (1:36, 2));
%! fm = [0.3 + 5.5 * side; 0.5 - side];
%! fs = [side; 1 - side; 0.2 * ones(1, 36)];
%! fu = [2 * side; 0.5 * ones(1, 36)];
%! cases = {Ml, fl; Mm, fm; Ms, fs; Mu, fu};
%! for c = 1:rows (cases)
%!   [M, f] = cases{c, :};
%!   s = data_cost (M, f);
%!   [r, u, st, info] = tv_solve ([6 6], M, s, 0.2, "maxiter", 150, "chunk", 50, ...
%!                                "verbose", false, "tol", 0);
%!   assert (size (r), [rows(f) 6 6]);
%!   assert (info.energy(end) < sum (sum (s .* M.b)) / sum (M.b), "%s: energy %.17g, the start's %.17g", ...
%!           M.kind, info.energy(end), sum (sum (s .* M.b)) / sum (M.b));
%!   assert (all (isfinite (r(:))), "%s: the result is not finite", M.kind);
%!   ## the result lies near the data where the data is constant: near a
%!   ## vertex nearest the data (on the strip and the user's manifold the
%!   ## data lies midway between two, and the result anywhere between them)
%!   d = data_cost (M, r(:, 1), "distance");
%!   df = data_cost (M, f(:, 1), "distance");
%!   nearest = find (df <= min (df) * (1 + 1e-12));
%!   assert (min (d(nearest)) < 0.5, "%s: the distance to the vertices nearest the data is %g", ...
%!           M.kind, min (d(nearest)));
%! endfor

%!function [M, s] = solve_problem ()
%!  ## the shared problem as the first test sees it
%!  M = circle_manifold (12);
%!  [x, y] = ndgrid (linspace (0, 1, 10), linspace (0, 1, 9));
%!  f = 2 * (x > 0.5) + 0.4 * y + 0.25 * sin (17 * x + 29 * y);
%!  s = data_cost (M, f(:)');
%!endfunction

%!test
%! ## the certificate: on small problems whose optimum a long run gave
%! ## (energy and bound there agree to the digits below; the sphere's to
%! ## 2e-9), the dual bound is at most the optimum at every check, and the
%! ## gap closes
%! Mc = circle_manifold (8);
%! [x, y] = ndgrid (linspace (0, 1, 6), linspace (0, 1, 5));
%! fc = 2 * (x > 0.5) + 0.4 * y + 0.25 * sin (17 * x + 29 * y);
%! Ms = sphere_manifold (1);
%! fs = [cos(1:20); sin(1:20); 1 + 0.3 * cos(7:26)];
%! Mm = moebius_manifold (6, 3, 1, "weights", "ones");
%! side = (1:12) > 6;
%! fm = [0.3 + 5.5 * side + 0.4 * sin(3 * (1:12)); 0.5 - side + 0.2 * sin(1:12)];
%! ##        name        manifold  image  cost                 lambda  optimum           gap at 3000
%! cases = {"circle",    Mc, [6 5], data_cost(Mc, fc(:)'), 0.3,    5.08351030061434, 1e-7;
%!          "sphere",    Ms, [5 4], data_cost(Ms, fs),     0.3,    4.08771415435516, 1e-2;
%!          "Moebius",   Mm, 12,    data_cost(Mm, fm),     0.5,    5.29960451345652, 1e-3};
%! for c = 1:rows (cases)
%!   [name, Mk, nk, sk, lambda, optimum, closed] = cases{c, :};
%!   [~, ~, ~, info] = tv_solve (nk, Mk, sk, lambda, "maxiter", 3000, "chunk", 250, ...
%!                               "engine", "module", "verbose", false, "tol", 0);
%!   assert (info.iter, 0:250:3000);
%!   assert (all (info.bound <= optimum * (1 + 1e-12)), "%s: the bound %.17g exceeds the optimum", ...
%!           name, max (info.bound));
%!   assert (info.gap(end) < closed && info.gap(1) > 0.5, "%s: gap %g at the start, %g at the end", ...
%!           name, info.gap(1), info.gap(end));
%!   assert (optimum - info.bound(end) < 3 * closed * optimum, "%s: the bound %.17g at the end", ...
%!           name, info.bound(end));
%!   ## the start: p = 0, so the bound is the sum of the smallest costs
%!   assert (info.bound(1), sum (min (sk, [], 1)), 1e-12 * optimum);
%! endfor
%! ## at the optimum of the circle problem the certificate is tight
%! [~, ~, ~, info] = tv_solve ([6 5], Mc, cases{1, 4}, 0.3, "maxiter", 6000, "chunk", 6000, ...
%!                             "engine", "module", "verbose", false, "tol", 0);
%! assert ([info.energy(end), info.bound(end)], [1 1] * 5.08351030061434, 1e-12);
%! assert (info.kkt(end) < 1e-12);

%!test
%! ## 'tol' stops at the first check whose kkt is at most tol; a tolerance
%! ## that the start meets runs no iteration
%! [Mt, st_] = solve_problem ();
%! [~, ~, ~, full] = tv_solve (n, Mt, st_, 0.3, "maxiter", 200, "chunk", 10, "verbose", false, ...
%!                             "tol", 0, "engine", "module");
%! tol = full.kkt(full.iter == 60);
%! stop = full.iter(find (full.kkt <= tol, 1));
%! [~, ~, st, info] = tv_solve (n, Mt, st_, 0.3, "maxiter", 200, "chunk", 10, "verbose", false, ...
%!                              "tol", tol, "engine", "module");
%! assert ({info.converged, info.iterations, st.iterations, info.iter(end)}, {true, stop, stop, stop});
%! assert (info.kkt, full.kkt(1:numel (info.kkt)));
%! [~, ~, st, info] = tv_solve (n, Mt, st_, 0.3, "maxiter", 200, "verbose", false, ...
%!                              "tol", 2 * full.kkt(1), "engine", "module");
%! assert ({info.converged, info.iterations, info.iter, st.iterations}, {true, 0, 0, 0});

%!test
%! ## both engines compute the same figures at the same checks (the
%! ## program's plain method and cell gradient); skipped, with a note,
%! ## when tv_solve cannot find the program
%! [Mt, st_] = solve_problem ();
%! try
%!   [~, ~, ~, ip] = tv_solve (n, Mt, st_, 0.3, "maxiter", 130, "chunk", 20, "verbose", false, ...
%!                             "tol", 0, "engine", "program", "method", "plain", "gradient", "cell");
%! catch err
%!   if (isempty (strfind (err.message, "which was not found")))
%!     rethrow (err);
%!   endif
%!   printf ("skipped: the solver program mtv-solve was not found (set MTV_SOLVE to run this test)\n");
%!   return;
%! end_try_catch
%! [~, ~, ~, im] = tv_solve (n, Mt, st_, 0.3, "maxiter", 130, "chunk", 20, "verbose", false, ...
%!                           "tol", 0, "engine", "module");
%! assert (ip.iter, [0:20:120, 130]);
%! assert (im.iter, ip.iter);
%! for name = {"energy", "bound", "gap", "kkt", "constraint", "normalisation", ...
%!             "primal_residual", "dual_residual"}
%!   scale = max (abs (ip.(name{1})));
%!   assert (im.(name{1}), ip.(name{1}), 1e-9 * scale);
%! endfor

%!error <tv_solve: the state turned non-finite by iteration 40; a smaller ratio> tv_solve ([6 5], circle_manifold (8), data_cost (circle_manifold (8), linspace (0, 6, 30)), 0.3, "maxiter", 400, "chunk", 20, "tol", 0, "verbose", false, "engine", "module", "norm", 1e-3)
