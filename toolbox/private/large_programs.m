function [program, launcher, ranks, threads] = large_programs(opts)
%LARGE_PROGRAMS  The solver program of TV_SOLVE_LARGE, mpirun, the ranks and threads.
%   [PROGRAM, LAUNCHER, RANKS, THREADS] = LARGE_PROGRAMS(OPTS): the solver
%   program (see FIND_SOLVER_PROGRAM); with 'ranks' the words that start it
%   under mpirun (mpirun as given or on the PATH, -np RANKS --bind-to none,
%   the host file and OPTS.mpirun_args), else '' and RANKS 0; and the
%   threads per rank: as given, else the cores of this process shared
%   among the ranks ([] with a host file: the program's own default).  A
%   program or mpirun not found is an error of tv_solve_large.

% SPDX-License-Identifier: GPL-3.0-or-later

program = find_solver_program(opts.mtv_solve, 'tv_solve_large');
if isempty(program)
  error(['tv_solve_large: the solver program mtv-solve was not found: build it (target ' ...
         'mtv-solve) and set MTV_SOLVE or the option ''mtv_solve'' to its path']);
end
[mpirun, ranks] = find_mpirun(opts);
threads = opts.threads;
% Ranks on this machine share its cores; one process alone counts the
% cores no other process keeps busy itself.
if isempty(threads) && isempty(opts.hostfile) && ranks > 0
  threads = max(1, floor(core_count() / ranks));
end
launcher = '';
if ranks > 0
  launcher = sprintf('%s -np %d --bind-to none', shell_quote(mpirun), ranks);
  if ~isempty(opts.hostfile)
    launcher = [launcher, ' --hostfile ', shell_quote(opts.hostfile)];
  end
  if ~isempty(opts.mpirun_args)
    launcher = [launcher, ' ', opts.mpirun_args];
  end
end

function [launcher, ranks] = find_mpirun(opts)
% mpirun as given, or on the PATH; no launcher without 'ranks'.
launcher = '';
ranks = 0;
if isempty(opts.ranks)
  return;
end
ranks = opts.ranks;
launcher = opts.mpirun;
if any(launcher == '/')
  found = exist(launcher, 'file') == 2;
else
  launcher = find_on_path(launcher);
  found = ~isempty(launcher);
end
if ~found
  error('tv_solve_large: ranks needs mpirun, and ''%s'' was not found (option ''mpirun'')', opts.mpirun);
end
