function [call, steps] = large_resume(call, folder, checkpoint, opts)
%LARGE_RESUME  The input of a run of TV_SOLVE_LARGE that goes on from its checkpoint.
%   [CALL, STEPS] = LARGE_RESUME(CALL, FOLDER, CHECKPOINT, OPTS): the
%   checkpoint CHECKPOINT with cost.npy in FOLDER, for what it has left or
%   OPTS.maxiter iterations; the program keeps its steps and method, which
%   STEPS reports (see CHOOSE_STEPS).  A missing file, or data points
%   other than the checkpoint's, are errors of tv_solve_large.

% SPDX-License-Identifier: GPL-3.0-or-later

if exist(checkpoint, 'file') ~= 2 || exist(call.cost, 'file') ~= 2
  error('tv_solve_large: ''resume'' needs checkpoint.mtv and cost.npy in the folder %s', folder);
end
[~, ~, params, ~, ~, held] = read_problem_file(checkpoint);
given = opts.points;
if isempty(held) ~= isempty(given) || (~isempty(held) && ...
    ~(isequal(held.simplex, given.simplex) && isequal(held.alpha, given.alpha)))
  error(['tv_solve_large: points must be the data points of the checkpoint (given again with ' ...
         '''resume'', as in the run that wrote it; [] for none)']);
end
steps = struct('sigma', params.sigma, 'tau', params.tau, 'theta', params.theta, ...
               'norm', sqrt(0.99 / (params.sigma * params.tau)), 'program', false);
call.input = checkpoint;
call.iterations = opts.maxiter;
