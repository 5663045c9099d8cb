function out = demo_phase(outdir, varargin)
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

if nargin < 1
  outdir = [];
end
defaults = struct('size', 64, 'vertices', 32, 'noise', 0.3, 'lambda', 1.0, ...
                  'maxiter', 20000, 'tol', 1e-3, 'chunk', 50, 'seed', 2, ...
                  'pictures', true, 'verbose', true);
opts = parse_options(defaults, varargin, 'demo_phase');
n = opts.size;

% the clean phase: a vortex at (0.3, -0.2) plus a ramp, wrapped
[x, y] = ndgrid(linspace(-1, 1, n));
clean = atan2(y + 0.2, x - 0.3) + 2.5 * pi * (x + 0.5 * y) .^ 2;
clean = wrap(clean(:)');
noisy = wrap(clean + opts.noise * seeded_normal(opts.seed, 1, n * n));

[M, V] = circle_manifold(opts.vertices, 'weights', 'ones');
report(opts.verbose, 'demo_phase: %d x %d phase image, %d-vertex circle, noise %.2f rad, lambda %.2f\n', ...
       n, n, size(V, 2), opts.noise, opts.lambda);
s = data_cost(M, noisy);
started = tic;
[result, u, state, info] = tv_solve([n n], M, s, opts.lambda, 'maxiter', opts.maxiter, ...
                                    'tol', opts.tol, 'chunk', opts.chunk, ...
                                    'verbose', opts.verbose); %#ok<ASGLU>
seconds = toc(started);
result = reshape(result, 2, []);
result = atan2(result(2, :), result(1, :));

out.error_before = mean(abs(wrap(noisy - clean)));
out.error_after = mean(abs(wrap(result - clean)));
out.iterations = info.iterations;
out.time = seconds;
out.info = info;
out.clean = reshape(clean, n, n);
out.noisy = reshape(noisy, n, n);
out.result = reshape(result, n, n);
out.folder = '';
out.convergence = '';
report(opts.verbose, 'demo_phase: mean angular error %.4f rad (%.2f deg) noisy, %.4f rad (%.2f deg) denoised\n', ...
       out.error_before, out.error_before * 180 / pi, out.error_after, out.error_after * 180 / pi);
report(opts.verbose, 'demo_phase: %d iterations, %.1f s\n', out.iterations, seconds);

if opts.pictures
  out.folder = demo_folder(outdir, 'demo_phase');
  file = demo_pictures(out.folder, {clean, noisy, result}, [n n], 'circle');
  report(opts.verbose, 'demo_phase: pictures (clean | noisy | result) in %s\n', file);
  out.convergence = demo_convergence(out.folder, info, 'demo_phase', opts.verbose);
end

function a = wrap(a)
% Angles into (-pi, pi].
a = a - 2 * pi * ceil((a - pi) / (2 * pi));

