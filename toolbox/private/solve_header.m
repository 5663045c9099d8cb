function solve_header(run, dims, manifold, points, steps, need)
%SOLVE_HEADER  The first line of TV_SOLVE: the problem, its steps, the memory and the engine.
%   SOLVE_HEADER(RUN, DIMS, MANIFOLD, POINTS, STEPS, NEED) prints, e.g.,
%     tv_solve: 1024 pixels, 42 vertices, 80 simplices, 162 data points;
%     steps chosen by the program; peak memory about 11.3 MiB; engine
%     program (/path/mtv-solve, 8 threads, adaptive method, forward gradient)
%   ("threads on the idle cores" in place of a count the program chooses)
%   (one line) for the engine RUN (see SOLVE_ENGINE), the STEPS of
%   CHOOSE_STEPS and NEED bytes of SOLVE_MEMORY.

% SPDX-License-Identifier: GPL-3.0-or-later

if strcmp(run.engine, 'program')
  held = '';
  if strcmp(run.precision, 'single')
    held = ', single precision';
  end
  threads = 'threads on the idle cores';
  if ~isempty(run.threads)
    threads = sprintf('%d threads', run.threads);
  end
  how = sprintf('engine program (%s, %s, %s method, %s gradient%s)', ...
                run.program, threads, run.method, run.gradient, held);
else
  how = 'engine module';
end
fprintf('tv_solve: %d pixels, %s; peak memory about %s; %s\n', prod(dims.image), ...
        problem_text(manifold, points, steps), bytes_text(need), how);
