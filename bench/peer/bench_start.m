function args = bench_start(caller, usage)
%BENCH_START  A bench's start: the toolbox and the modules on the path, its arguments.
%   ARGS = BENCH_START(CALLER, USAGE) reads the command line of the bench
%   script CALLER (octave-cli --no-history bench/CALLER.m MEXDIR USAGE),
%   puts the toolbox and then MEXDIR, the built modules, on the path (the
%   modules before their help files) and returns the arguments after
%   MEXDIR.  Without MEXDIR it is an error that shows USAGE.

% SPDX-License-Identifier: GPL-3.0-or-later

args = argv();
if isempty(args)
  error('%s: usage: octave-cli --no-history bench/%s.m MEXDIR %s', caller, caller, usage);
end
addpath(fullfile(fileparts(mfilename('fullpath')), '..', '..', 'toolbox'));
addpath(args{1});
args = args(2:end);
