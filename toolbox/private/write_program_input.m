function write_program_input(name, dims, manifold, lambda, maxiter, steps, X, s, points, observed, caller)
%WRITE_PROGRAM_INPUT  The problem file that a run of the solver program starts from.
%   WRITE_PROGRAM_INPUT(NAME, DIMS, MANIFOLD, LAMBDA, MAXITER, STEPS, X, S,
%   POINTS, OBSERVED, CALLER) writes to NAME the problem of the image DIMS
%   over MANIFOLD with LAMBDA, MAXITER iterations, the steps STEPS (sigma,
%   tau, theta; see CHOOSE_STEPS), the state X (u, w, ubar, wbar, p, g, q)
%   and the data cost S: TROVASK's file without data points and without
%   an observed part, else WRITE_PROBLEM_FILE's with the points part of
%   POINTS and the observed part OBSERVED (see READ_PROBLEM_FILE).  An image of no
%   pixels (dims.image of zeros, empty arrays of the right rows) makes the
%   description of the .npy form.  Errors name CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

if isempty(points) && isempty(observed)
  trovask(X.u, X.w, X.ubar, X.wbar, X.p, X.g, X.q, dims, manifold, s, lambda, ...
          maxiter, steps.sigma, steps.tau, steps.theta, name);
else
  params = struct('lambda', lambda, 'maxiter', maxiter, 'sigma', steps.sigma, ...
                  'tau', steps.tau, 'theta', steps.theta);
  if ~isempty(observed)
    params.observed = observed;
  end
  write_problem_file(name, dims, manifold, params, X, s, points, caller);
end
