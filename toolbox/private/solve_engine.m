function run = solve_engine(opts)
%SOLVE_ENGINE  The engine of TV_SOLVE, and the method, gradient and threads it runs.
%   RUN = SOLVE_ENGINE(OPTS) returns the struct RUN with engine ('program'
%   when asked for or, without 'engine', when the program is found; else
%   'module'), program (its path, '' for the module), method, gradient,
%   threads and precision.  Unless told otherwise the program runs the
%   adaptive method on the forward gradient with the cores of this process,
%   the module the plain method on the cell gradient (its only ones); a
%   run that goes on from a state keeps the state's gradient.  What the
%   module engine cannot run, and a program asked for but not found, are
%   errors of tv_solve.

% SPDX-License-Identifier: GPL-3.0-or-later

program = '';
if isempty(opts.engine) || strcmp(opts.engine, 'program')
  program = find_solver_program(opts.mtv_solve, 'tv_solve');
end
if strcmp(opts.engine, 'program') && isempty(program)
  error(['tv_solve: engine ''program'' needs the solver program mtv-solve, which was not found: ' ...
         'build it (target mtv-solve) and set MTV_SOLVE or the option ''mtv_solve'' to its path']);
end
if ~isempty(opts.points) && (strcmp(opts.engine, 'module') || isempty(program))
  if strcmp(opts.engine, 'module')
    error('tv_solve: the module engine has no data points; use ''engine'', ''program''');
  end
  error(['tv_solve: data points need the solver program mtv-solve, which was not found: ' ...
         'build it (target mtv-solve) and set MTV_SOLVE or the option ''mtv_solve'' to its path']);
end
if strcmp(opts.engine, 'module') || isempty(program)
  run = struct('engine', 'module', 'program', '', 'method', 'plain', 'gradient', 'cell', 'threads', 1);
else
  run = struct('engine', 'program', 'program', program, 'method', 'adaptive', ...
               'gradient', 'forward', 'threads', opts.threads);
  % Without a count the program chooses: the cores no other process keeps
  % busy (a thread sharing its core makes every barrier wait for it).
end
st = opts.state;
if ~isempty(st) && isstruct(st) && isfield(st, 'gradient')
  if ~isempty(opts.gradient) && ~strcmp(opts.gradient, st.gradient)
    error('tv_solve: gradient must be the state''s (''%s'') to go on from it', st.gradient);
  end
  run.gradient = st.gradient;
elseif ~isempty(opts.gradient)
  run.gradient = opts.gradient;
end
if ~isempty(opts.method)
  run.method = opts.method;
end
% The program's precision, double unless told otherwise: single halves its
% memory, but an iteration took 0.76 to 1.84 times the time of double on
% the shared machine (its sweep is then bound by computation, not memory).
run.precision = opts.precision;
if strcmp(run.engine, 'module') && ~strcmp(run.gradient, 'cell')
  error('tv_solve: the module engine has the cell gradient only; gradient ''%s'' needs engine ''program''', run.gradient);
end
if strcmp(run.engine, 'module') && ~strcmp(run.method, 'plain')
  error('tv_solve: the module engine runs the plain method only; method ''%s'' needs engine ''program''', run.method);
end
if isfield(opts, 'refine') && opts.refine && strcmp(run.engine, 'module')
  error('tv_solve: the refinement on the true energy runs in the solver program; refine needs engine ''program''');
end
if isfield(opts, 'refine') && opts.refine && isempty(opts.observed)
  error('tv_solve: refine needs the observed image and its geometry (''observed'', as tv_denoise gives it)');
end
if strcmp(run.engine, 'module') && strcmp(opts.precision, 'single')
  error('tv_solve: the module engine holds its state in double precision only; precision ''single'' needs engine ''program''');
end
