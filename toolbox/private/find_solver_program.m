function program = find_solver_program(given, caller)
% The solver program mtv-solve: the option 'mtv_solve' (GIVEN), else the
% environment variable MTV_SOLVE, else the PATH, else build/bin/mtv-solve
% beside the toolbox folder; '' when none is there.  A GIVEN path or an
% MTV_SOLVE that names no file is an error of CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

if ~isempty(given)
  if exist(given, 'file') ~= 2
    error('%s: mtv_solve ''%s'' is not a file', caller, given);
  end
  program = given;
  return;
end
program = getenv('MTV_SOLVE');
if ~isempty(program)
  if exist(program, 'file') ~= 2
    error('%s: the environment variable MTV_SOLVE names ''%s'', which is not a file', caller, program);
  end
  return;
end
name = 'mtv-solve';
if ispc
  name = 'mtv-solve.exe';
end
program = find_on_path(name);
if ~isempty(program)
  return;
end
here = fileparts(fileparts(mfilename('fullpath')));   % toolbox/private -> toolbox
candidate = fullfile(fileparts(here), 'build', 'bin', name);
if exist(candidate, 'file') == 2
  program = candidate;
else
  program = '';
end
