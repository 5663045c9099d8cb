function [outdir, opts] = demo_options(name, own, args)
%DEMO_OPTIONS  The folder and options of a demo: its own and those of its runs.
%   [OUTDIR, OPTS] = DEMO_OPTIONS(NAME, OWN, ARGS) takes the arguments ARGS
%   of a demo, {OUTDIR, NAME, VALUE, ...}: OUTDIR ([] when ARGS is empty)
%   and the options from the name/value pairs (see PARSE_OPTIONS) with the
%   defaults of the struct OWN and those every demo has: 'maxiter' 20000
%   (the runs stop when converged), 'tol' 1e-3, 'chunk' 50, 'points' 1
%   (the level of the data points of the new model, see DEMO_DENOISE),
%   'pictures' true and 'verbose' true.  An unknown name is an error of
%   NAME.

% SPDX-License-Identifier: GPL-3.0-or-later

outdir = [];
if ~isempty(args)
  outdir = args{1};
  args = args(2:end);
end
defaults = own;
shared = struct('maxiter', 20000, 'tol', 1e-3, 'chunk', 50, 'points', 1, 'pictures', true, ...
                'verbose', true);
for field = fieldnames(shared)'
  defaults.(field{1}) = shared.(field{1});
end
opts = parse_options(defaults, args, name);
