function [info, ran] = run_program(call, info, caller)
%RUN_PROGRAM  One run of the solver program mtv-solve, and what it reports.
%   [INFO, RAN] = RUN_PROGRAM(CALL, INFO, CALLER) runs the command line
%     LAUNCHER PROGRAM OPTIONS... INPUT OUTPUT
%   made from the struct CALL:
%     program, input, output  the program and its two files
%     launcher  the words before the program as the shell takes them ('':
%               none; tv_solve_large puts mpirun there)
%     summary, log  the files of --summary and --log, removed beforehand
%               so that what is read afterwards is this run's
%     verbose   false: --quiet; true: the program's standard output, if
%               any, is printed (its progress goes to the standard error,
%               which passes through)
%     hint      what may help when the state turned non-finite
%   and one field for each further option of the program, given when the
%   field is there and not empty, in the order of the table below
%   (cost, threads, iterations, check_every, tol, method, gradient,
%   precision, extents, checkpoint, checkpoint_every, result, refine_tol,
%   refine_maxiter; refine true adds --refine).
%
%   The exit status: 0, and 2 (stopped by a signal, the state so far
%   written), return; so does a failing status of a run under a launcher
%   whose summary says it was interrupted (mpirun passes a signal on and
%   fails); 1, 3 and the rest are errors of CALLER.  INFO gets the
%   program's summary record (summary) and those of its iterations,
%   converged, interrupted (as stopped), threads and ranks that INFO has a
%   field for, and the figures of its log (see READ_PROGRAM_LOG).  RAN
%   holds the status (0 or 2) and the command line.

% SPDX-License-Identifier: GPL-3.0-or-later

command = command_line(call);
for old = {call.summary, call.log}
  if exist(old{1}, 'file') == 2
    delete(old{1});
  end
end
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  fflush(stdout);
end
[status, text] = system(command);
if call.verbose && ~isempty(text)
  fprintf('%s', text);
end
record = [];
if exist(call.summary, 'file') == 2
  record = jsondecode(fileread(call.summary));
end
% mpirun ends with status 1 when it was stopped by a signal, after the
% program (which received it too) wrote its state; the summary tells
if ~isempty(call.launcher) && status ~= 0 && isstruct(record) && ...
    isfield(record, 'interrupted') && logical(record.interrupted)
  status = 2;
end
check_status(status, call, command, caller);
ran = struct('status', status, 'command', command);
info.stopped = status == 2;
if isstruct(record)
  info = summary_fields(info, record);
  info.stopped = info.stopped || status == 2;
end
if exist(call.log, 'file') == 2
  info = read_program_log(call.log, info, caller);
end

function command = command_line(call)
flags = {'cost', '--cost', '%s'; 'observed', '--observed', '%s'; 'threads', '--threads', '%d'; ...
         'iterations', '--iterations', '%d'; 'check_every', '--check-every', '%d'; ...
         'tol', '--tol', '%.17g'; 'method', '--method', '%s'; 'gradient', '--gradient', '%s'; ...
         'precision', '--precision', '%s'; 'result', '--result', '%s'; ...
         'refine_tol', '--refine-tol', '%.17g'; 'refine_maxiter', '--refine-iterations', '%d'; ...
         'extents', '--extents', '%dx%d'; 'summary', '--summary', '%s'; 'log', '--log', '%s'; ...
         'checkpoint', '--checkpoint', '%s'; 'checkpoint_every', '--checkpoint-every', '%d'};
args = {};
for k = 1:size(flags, 1)
  [field, flag, form] = flags{k, :};
  if isfield(call, field) && ~isempty(call.(field))
    args = [args, {flag, sprintf(form, call.(field))}]; %#ok<AGROW>
  end
end
if isfield(call, 'refine') && call.refine
  args{end + 1} = '--refine';
end
if ~call.verbose
  args{end + 1} = '--quiet';
end
args = [args, {call.input, call.output}];
command = shell_quote(call.program);
if ~isempty(call.launcher)
  command = [call.launcher, ' ', command];
end
for k = 1:numel(args)
  command = [command, ' ', shell_quote(args{k})]; %#ok<AGROW>
end

function check_status(status, call, command, caller)
switch status
  case {0, 2}
  case 1
    error('%s: %s failed with exit status 1 (bad usage, input or I/O; its message is above)', ...
          caller, call.program);
  case 3
    error('%s: the state turned non-finite in %s (exit status 3); %s may help', ...
          caller, call.program, call.hint);
  otherwise
    if isempty(call.launcher)
      error('%s: %s ended with exit status %d (its message, if any, is above)', ...
            caller, call.program, status);
    end
    error('%s: the program ended with exit status %d (its message, if any, is above): %s', ...
          caller, status, command);
end

function info = summary_fields(info, record)
% The summary's counts and flags under INFO's names, where INFO has them.
info.summary = record;
names = {'iterations', 'iterations'; 'converged', 'converged'; 'interrupted', 'stopped'; ...
         'threads', 'threads'; 'ranks', 'ranks'};
for k = 1:size(names, 1)
  if isfield(record, names{k, 1}) && isfield(info, names{k, 2})
    info.(names{k, 2}) = double(record.(names{k, 1}));
  end
end
info.converged = logical(info.converged);
info.stopped = logical(info.stopped);
