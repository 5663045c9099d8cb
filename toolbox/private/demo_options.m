function opts = demo_options(name, own, args)
%DEMO_OPTIONS  The options of a demo: its own and those of its runs.
%   OPTS = DEMO_OPTIONS(NAME, OWN, ARGS) reads ARGS (name/value pairs, see
%   PARSE_OPTIONS) with the defaults of the struct OWN and those every
%   demo has: 'maxiter' 20000 (the runs stop when converged), 'tol' 1e-3,
%   'chunk' 50, 'pictures' true and 'verbose' true.  An unknown name is an
%   error of NAME.

% SPDX-License-Identifier: GPL-3.0-or-later

defaults = own;
shared = struct('maxiter', 20000, 'tol', 1e-3, 'chunk', 50, 'pictures', true, 'verbose', true);
for field = fieldnames(shared)'
  defaults.(field{1}) = shared.(field{1});
end
opts = parse_options(defaults, args, name);
