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
%! assert (info.iter, 50:50:300);
%! assert (info.energy(end) < E0);
%! assert (info.constraint(end) < info.constraint(1) / 2);
%! assert (info.normalisation(end) < info.normalisation(1));
%! assert (info.primal_residual(end) < info.primal_residual(1));
%! assert (info.dual_residual(end) < info.dual_residual(1));
%! assert (info.kkt, max (info.primal_residual, info.dual_residual));
%! assert (isempty (info.bound) && isempty (info.gap) && isempty (info.summary) && isempty (info.program));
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
%!   assert (isequal (st1.(name{1}), st2.(name{1})), true, name{1});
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
%!   assert (info.energy(end) < sum (sum (s .* M.b)) / sum (M.b), true, M.kind);
%!   assert (all (isfinite (r(:))), true, M.kind);
%!   ## the result lies near the data where the data is constant
%!   d = data_cost (M, r(:, 1), "distance");
%!   [~, nearest] = min (data_cost (M, f(:, 1), "distance"));
%!   assert (d(nearest) < 0.5, true, M.kind);
%! endfor
