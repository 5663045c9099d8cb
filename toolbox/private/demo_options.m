function [outdir, opts] = demo_options(name, own, args)
%DEMO_OPTIONS  The folder and options of a demo: its own and those of its runs.
%   [OUTDIR, OPTS] = DEMO_OPTIONS(NAME, OWN, ARGS) takes the arguments ARGS
%   of a demo, {OUTDIR, NAME, VALUE, ...}: OUTDIR ([] when ARGS is empty)
%   and the options from the name/value pairs (see PARSE_OPTIONS) with the
%   defaults of the struct OWN and those every demo has (see DEMO_DENOISE):
%   'lift' 'coarse' (TV_DENOISE's: the lifting on the coarse manifold of
%   the kind; 'given' lifts on the demo's manifold), 'maxiter' 20000 (the
%   lifting's limit: the runs stop when converged), 'tol' [] (the
%   lifting's KKT tolerance, TV_DENOISE's 1e-2 when empty), 'refine_tol'
%   [] and 'refine_maxiter' [] (the refinement's, TV_DENOISE's 1e-4 and
%   20000 when empty), 'chunk' 50, 'threads' [] (the program's threads,
%   TV_DENOISE's default when empty), 'pictures' true and 'verbose' true.
%   An unknown name is an error of NAME.

% SPDX-License-Identifier: GPL-3.0-or-later

outdir = [];
if ~isempty(args)
  outdir = args{1};
  args = args(2:end);
end
defaults = own;
shared = struct('lift', 'coarse', 'maxiter', 20000, 'tol', [], 'refine_tol', [], ...
                'refine_maxiter', [], 'chunk', 50, 'threads', [], 'pictures', true, 'verbose', true);
for field = fieldnames(shared)'
  defaults.(field{1}) = shared.(field{1});
end
opts = parse_options(defaults, args, name);
if ~ischar(opts.lift) || ~any(strcmp(opts.lift, {'coarse', 'given'}))
  error('%s: lift must be ''coarse'' or ''given''', name);
end
