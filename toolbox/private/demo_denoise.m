function [result, info, seconds] = demo_denoise(manifold, noisy, grid, lambda, opts)
%DEMO_DENOISE  The run of TV_SOLVE in a demo.
%   [RESULT, INFO, SECONDS] = DEMO_DENOISE(MANIFOLD, NOISY, GRID, LAMBDA,
%   OPTS) regularises the image NOISY (values x pixels) of size GRID with
%   the data cost of DATA_COST and the demo's options maxiter, tol, chunk
%   and verbose; RESULT is values x pixels, SECONDS the time of TV_SOLVE.

% SPDX-License-Identifier: GPL-3.0-or-later

s = data_cost(manifold, noisy);
started = tic;
[result, ~, ~, info] = tv_solve(grid, manifold, s, lambda, 'maxiter', opts.maxiter, ...
                                'tol', opts.tol, 'chunk', opts.chunk, 'verbose', opts.verbose);
seconds = toc(started);
result = reshape(result, size(result, 1), []);
