function [result, u, state] = solve_outputs(X, steps, run, iterations, lambda, manifold, opts, dims)
%SOLVE_OUTPUTS  The outputs RESULT, U and STATE of TV_SOLVE from its final state.
%   [RESULT, U, STATE] = SOLVE_OUTPUTS(X, STEPS, RUN, ITERATIONS, LAMBDA,
%   MANIFOLD, OPTS, DIMS): U is X.u; STATE is X with the steps, LAMBDA, the
%   total ITERATIONS, RUN's gradient and the data points of OPTS (with
%   them also the lifted u = L v, see POINTS_MATRIX); RESULT the weighted
%   means of LIFTED_MEAN (over the points with data points), [] for a
%   hand-made manifold struct without the vertices to average.

% SPDX-License-Identifier: GPL-3.0-or-later

u = X.u;
state = X;
state.sigma = steps.sigma; state.tau = steps.tau; state.theta = steps.theta;
state.norm = steps.norm; state.lambda = lambda; state.iterations = iterations;
state.gradient = run.gradient;
state.points = opts.points;
if isfield(state, 'result')
  state = rmfield(state, 'result');
end
if ~isempty(opts.points)
  % the weights over the points, and the lifted u = L v they stand for
  state.lifted = full(points_matrix(manifold, opts.points, 'tv_solve') * u);
end
if isfield(X, 'result')
  result = reshape(X.result, [size(X.result, 1), dims.image]);   % refined by the program
elseif ~isempty(opts.points)
  result = lifted_mean(opts.points, u, dims.image, opts.mean_iter);
elseif isfield(manifold, 'kind') && isfield(manifold, 'vertices')
  result = lifted_mean(manifold, u, dims.image, opts.mean_iter);
else
  result = [];   % a hand-made struct: no vertices to average
end
