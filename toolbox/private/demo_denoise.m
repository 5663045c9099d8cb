function runs = demo_denoise(manifold, noisy, grid, lambda, opts, levels, varargin)
%DEMO_DENOISE  The runs of TV_DENOISE in a demo, one per model.
%   RUNS = DEMO_DENOISE(MANIFOLD, NOISY, GRID, LAMBDA, OPTS, LEVELS)
%   regularises the image NOISY (values x pixels) of size GRID with
%   TV_DENOISE and the demo's options maxiter, tol, chunk and verbose, once
%   for every level of data points in LEVELS (0: the data term at the
%   vertices, the model without data points).  RUNS(k) has the fields
%   result (values x pixels, as NOISY), info (of TV_SOLVE), seconds (of
%   TV_DENOISE) and level.
%   RUNS = DEMO_DENOISE(..., NAME, VALUE, ...) passes further options of
%   TV_DENOISE to every run ('mask').

% SPDX-License-Identifier: GPL-3.0-or-later

runs = struct('result', {}, 'info', {}, 'seconds', {}, 'level', {});
for k = 1:numel(levels)
  if levels(k) == 0
    report(opts.verbose, '-- the data term at the vertices\n');
  else
    report(opts.verbose, '-- the data term at the data points of level %d\n', levels(k));
  end
  started = tic;
  [result, info] = tv_denoise(noisy, manifold, lambda, 'size', grid, 'points', levels(k), ...
                              'maxiter', opts.maxiter, 'tol', opts.tol, 'chunk', opts.chunk, ...
                              'verbose', opts.verbose, varargin{:});
  runs(k) = struct('result', result, 'info', info, 'seconds', toc(started), 'level', levels(k));
end
