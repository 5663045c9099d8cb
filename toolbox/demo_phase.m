function out = demo_phase(varargin)
%DEMO_PHASE  Denoising a phase image on the circle.
%   DEMO_PHASE builds a synthetic 64 x 64 phase image (angles that wrap
%   around 2*pi several times: a smooth phase with a vortex and a ramp),
%   adds Gaussian noise of 0.3 rad to every angle, denoises it on the
%   circle of 32 vertices with TV_SOLVE and writes PNG pictures (clean,
%   noisy and result side by side, angles on the colour wheel) to a new
%   folder under the current directory, with convergence.png beside them
%   (the KKT error, gap and residuals of the run per check, see
%   PLOT_CONVERGENCE).  It prints the progress, the mean angular error to
%   the clean image before and after, and the run time.
%
%   DEMO_PHASE(OUTDIR) writes the pictures to OUTDIR (created when
%   missing; never a folder inside the toolbox).
%   DEMO_PHASE(OUTDIR, NAME, VALUE, ...) sets options:
%     'size'     image size N (N x N pixels, default 64)
%     'vertices' vertices of the circle (default 32)
%     'noise'    standard deviation of the angle noise in rad (0.3)
%     'lambda'   regularisation weight (default 1, the best of 0.5, 1 and
%                1.5 at convergence: 0.129, 0.125 and 0.129 rad)
%     'maxiter'  iteration limit (default 20000; the runs stop when converged)
%     'tol'      tolerance of TV_SOLVE (default 1e-3)
%     'chunk'    iterations per progress line (default 50)
%     'seed'     seed of the noise (default 2)
%     'pictures' write the PNG files (default true)
%     'verbose'  print progress (default true)
%   OUT = DEMO_PHASE(...) returns a struct with the error before and after
%   (rad), the iterations, the time (s), the folder, the images (clean,
%   noisy, result: N x N angles), the INFO of TV_SOLVE and the file name
%   of the convergence plot (convergence; '' without pictures).
%
%   Example:
%     demo_phase('phase_pictures');
%
%   See also DEMO_SPHERE, TV_SOLVE, CIRCLE_MANIFOLD, DIRECTION_IMAGE,
%   PLOT_CONVERGENCE.

% SPDX-License-Identifier: GPL-3.0-or-later

[outdir, opts] = demo_options('demo_phase', struct('size', 64, 'vertices', 32, 'noise', 0.3, ...
                                                    'lambda', 1.0, 'seed', 2), varargin);
n = opts.size;

% the clean phase: a vortex at (0.3, -0.2) plus a ramp, wrapped
[x, y] = ndgrid(linspace(-1, 1, n));
clean = atan2(y + 0.2, x - 0.3) + 2.5 * pi * (x + 0.5 * y) .^ 2;
clean = wrap(clean(:)');
noisy = wrap(clean + opts.noise * seeded_normal(opts.seed, 1, n * n));

[M, V] = circle_manifold(opts.vertices, 'weights', 'ones');
report(opts.verbose, 'demo_phase: %d x %d phase image, %d-vertex circle, noise %.2f rad, lambda %.2f\n', ...
       n, n, size(V, 2), opts.noise, opts.lambda);
[result, info, seconds] = demo_denoise(M, noisy, [n n], opts.lambda, opts);
result = atan2(result(2, :), result(1, :));

errors = [mean(abs(wrap(noisy - clean))), mean(abs(wrap(result - clean)))];
out = demo_finish('demo_phase', outdir, opts, errors, info, seconds, {clean, noisy, result}, ...
                  [n n], 'circle');

function a = wrap(a)
% Angles into (-pi, pi].
a = a - 2 * pi * ceil((a - pi) / (2 * pi));

