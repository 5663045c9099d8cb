function [X, info] = solve_on_module(X, info, dims, manifold, s, lambda, steps, opts, total, start)
%SOLVE_ON_MODULE  The run of TV_SOLVE's module engine: TROVASK in chunks, checked.
%   [X, INFO] = SOLVE_ON_MODULE(X, INFO, DIMS, MANIFOLD, S, LAMBDA, STEPS,
%   OPTS, TOTAL, START) runs TROVASK from the state X in chunks of
%   OPTS.chunk iterations, at most OPTS.maxiter in all, with the checks of
%   the program at the same iterations and by the same formulas (see
%   CHECK_FIGURES): at the start, after every chunk and after the last.
%   Their figures go to INFO (one element per check; iter counts from
%   TOTAL, the iterations before the call) with converged, when a check's
%   kkt is at most OPTS.tol, and iterations.  With OPTS.verbose a line per
%   chunk (the time counted from the tic START).  A figure that is not
%   finite ends the run with an error, as the program's exit status 3 does.

% SPDX-License-Identifier: GPL-3.0-or-later

fixed = check_tables(manifold, s, lambda);
if opts.verbose
  fprintf('%7s %14s %14s %9s %9s %9s %9s %8s %8s\n', 'iter', 'energy', 'bound', ...
          'gap', 'kkt', '|Du-PBw|', 'max|bu-1|', 'elapsed', 'left');
end
done = 0;
iter_start = tic;
while true
  fig = check_figures(X, dims, manifold, s, fixed);
  info.iter(end + 1) = total + done;
  names = fieldnames(fig);
  for k = 1:numel(names)
    info.(names{k})(end + 1) = fig.(names{k});
  end
  if opts.verbose && done > 0
    spent = toc(iter_start);
    left = spent / done * (opts.maxiter - done);
    fprintf('%7d %14.8g %14.8g %9.2e %9.2e %9.2e %9.2e %7.1fs %7.1fs\n', total + done, ...
            fig.energy, fig.bound, fig.gap, fig.kkt, fig.constraint, fig.normalisation, ...
            toc(start), left);
  end
  % the program's rule: a figure that is not finite (the bound may be
  % -Inf) ends the run, with nothing returned
  values = struct2cell(rmfield(fig, 'bound'));
  if ~all(isfinite([values{:}])) || isnan(fig.bound)
    error('tv_solve: the state turned non-finite by iteration %d; a smaller ratio or a finite s may help', ...
          total + done);
  end
  if opts.tol > 0 && fig.kkt <= opts.tol
    info.converged = true;
    break;
  end
  if done >= opts.maxiter
    break;
  end
  n = min(opts.chunk, opts.maxiter - done);
  [X.u, X.w, X.ubar, X.wbar, X.p, X.g, X.q] = trovask(X.u, X.w, X.ubar, X.wbar, ...
      X.p, X.g, X.q, dims, manifold, s, lambda, n, steps.sigma, steps.tau, steps.theta);
  done = done + n;
end
info.iterations = done;
