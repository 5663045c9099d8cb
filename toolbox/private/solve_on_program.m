function [X, info, steps] = solve_on_program(X, info, run, dims, manifold, s, lambda, steps, opts, total)
%SOLVE_ON_PROGRAM  The run of TV_SOLVE's program engine: mtv-solve on a problem file.
%   [X, INFO, STEPS] = SOLVE_ON_PROGRAM(X, INFO, RUN, DIMS, MANIFOLD, S,
%   LAMBDA, STEPS, OPTS, TOTAL) writes the problem from the state X into a
%   temporary folder, runs the program of RUN on it (see RUN_PROGRAM: its
%   summary and its log's figures go to INFO) and returns the state it
%   wrote, read back without its copy of S, and the steps it ran with (its
%   own for the forward gradient, see PROGRAM_STEPS).  INFO.iter counts
%   from TOTAL, the iterations before the call.  The folder goes however
%   the call ends: an error, Ctrl-C, or the program failing.  A program
%   stopped by a signal returns the state so far with a warning.

% SPDX-License-Identifier: GPL-3.0-or-later

[folder, cleanup] = run_folder('', 'tv_solve'); %#ok<ASGLU>
extents = [dims.image, 1];
call = struct('program', run.program, 'launcher', '', 'verbose', opts.verbose, ...
              'input', fullfile(folder, 'problem.mtv'), 'output', fullfile(folder, 'result.mtv'), ...
              'summary', fullfile(folder, 'summary.json'), 'log', fullfile(folder, 'history.csv'), ...
              'hint', 'a smaller ratio or a finite s', 'threads', run.threads, ...
              'iterations', opts.maxiter, 'check_every', opts.chunk, 'tol', opts.tol, ...
              'method', run.method, 'gradient', run.gradient, 'precision', run.precision, ...
              'extents', extents(1:2));
if opts.refine
  call.refine = true;
  call.result = fullfile(folder, 'result.npy');
  call.refine_tol = opts.refine_tol;
  call.refine_maxiter = opts.refine_maxiter;
end
write_program_input(call.input, dims, manifold, lambda, opts.maxiter, steps, X, s, opts.points, ...
                    opts.observed, 'tv_solve');
X = [];        % the state lives in the file now
[info, ran] = run_program(call, info, 'tv_solve');
if exist(call.output, 'file') ~= 2
  error('tv_solve: %s wrote no result (exit status %d)', run.program, ran.status);
end
[~, ~, params, X] = read_problem_file(call.output);
if opts.refine
  % the refined image, the lifted phase's mean refined on the true energy
  if exist(call.result, 'file') ~= 2
    error('tv_solve: %s wrote no refined image (exit status %d)', run.program, ran.status);
  end
  X.result = read_npy(call.result);
end
% the iterations that ran: the summary's count (a converged run leaves
% nothing to run in the file), else what the file says is left
if ~(isstruct(info.summary) && isfield(info.summary, 'iterations'))
  info.iterations = opts.maxiter - double(params.maxiter);
end
if ~isempty(info.iter)
  info.iter = info.iter + total;   % the program counts this run's iterations
end
steps = program_steps(steps, params.sigma, params.tau);
if info.stopped
  warning('tv_solve:stopped', ['tv_solve: %s was stopped after %d iterations; the state so far ' ...
          'is returned (pass it as ''state'' to go on)'], run.program, info.iterations);
end
