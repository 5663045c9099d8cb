function points = large_checks(opts, manifold)
%LARGE_CHECKS  The options of TV_SOLVE_LARGE that need one another, and its data points.
%   POINTS = LARGE_CHECKS(OPTS, MANIFOLD) returns the data points of
%   OPTS.points, checked against MANIFOLD (see SOLVE_POINTS), after which
%   checkpoints and 'resume' need a 'workdir' and a host file needs
%   'ranks'.  Errors are tv_solve_large's.

% SPDX-License-Identifier: GPL-3.0-or-later

points = solve_points('tv_solve_large', opts.points, [], manifold);
if opts.checkpoint_every > 0 && isempty(opts.workdir)
  error('tv_solve_large: checkpoint_every needs a workdir to keep the checkpoint in');
end
if opts.resume && isempty(opts.workdir)
  error('tv_solve_large: resume needs the workdir of the run to go on with');
end
if ~isempty(opts.hostfile) && isempty(opts.ranks)
  error('tv_solve_large: hostfile needs ranks (the number of ranks to start)');
end
