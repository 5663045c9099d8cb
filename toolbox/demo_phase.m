function out = demo_phase(varargin)
%DEMO_PHASE  Denoising and inpainting a phase image on the circle.
%   DEMO_PHASE builds a synthetic 64 x 64 phase image (angles that wrap
%   around 2*pi several times: a smooth phase with a vortex and a ramp),
%   adds Gaussian noise of 0.3 rad to every angle and denoises it with
%   TV_DENOISE on the circle of 32 vertices twice: with the data term at
%   the vertices ('points' 0) and with the data points one subdivision
%   finer (64 points, TV_DENOISE's default).  Then it hides 30 % of the
%   pixels at random and fills them in from their neighbours (TV_DENOISE
%   with 'mask', the data points).  It writes PNG pictures to a new folder
%   under the current directory: side_by_side.png (clean | noisy | data
%   at the vertices | data points, angles on the colour wheel),
%   inpainting.png (the noisy image with the hidden pixels black | the
%   result filled in) and convergence.png (the KKT error, gap and
%   residuals of the runs per check, see PLOT_CONVERGENCE).  It prints the
%   progress, the mean angular errors to the clean image of the noisy
%   image and of both results, and those of the filled-in result at the
%   hidden and at the observed pixels, and the run time.
%
%   DEMO_PHASE(OUTDIR) writes the pictures to OUTDIR (created when
%   missing; never a folder inside the toolbox).
%   DEMO_PHASE(OUTDIR, NAME, VALUE, ...) sets options:
%     'size'     image size N (N x N pixels, default 64)
%     'vertices' vertices of the circle (default 32)
%     'points'   level of the data points (default 1)
%     'noise'    standard deviation of the angle noise in rad (0.3)
%     'lambda'   regularisation weight of every run (default 0.75, the
%                best of a small grid, measured in docs/demos.md)
%     'hidden'   the part of the pixels hidden for the inpainting (default
%                0.3; 0 leaves the inpainting out)
%     'maxiter'  iteration limit (default 20000; the runs stop when converged)
%     'tol'      tolerance of TV_SOLVE (default 1e-3)
%     'chunk'    iterations per progress line (default 50)
%     'seed'     seed of the noise (default 2; the hidden pixels' is SEED + 1)
%     'pictures' write the PNG files (default true)
%     'verbose'  print progress (default true)
%   OUT = DEMO_PHASE(...) returns a struct with the errors (rad) of the
%   noisy image (error_before), of the data at the vertices
%   (error_vertices) and of the data points (error_after), the iterations
%   and the time (s) of these two runs, the folder, the images (clean,
%   noisy, result_vertices, result: N x N angles), the INFO of TV_SOLVE of
%   each run (info_vertices, info), the file name of the convergence plot
%   (convergence; '' without pictures) and inpainting, a struct: hidden
%   (the part hidden), mask (N x N, true where observed), result (N x N
%   angles), error_hidden and error_observed (the mean errors to the clean
%   image at the hidden and at the observed pixels), iterations, time and
%   info ([] with 'hidden' 0).
%
%   Example:
%     demo_phase('phase_pictures');
%     out = demo_phase([], 'size', 16, 'pictures', false, 'verbose', false);
%
%   See also DEMO_SPHERE, DEMO_PHOTOGRAPH, TV_DENOISE, CIRCLE_MANIFOLD,
%   DIRECTION_IMAGE, PLOT_CONVERGENCE.

% SPDX-License-Identifier: GPL-3.0-or-later

[outdir, opts] = demo_options('demo_phase', struct('size', 64, 'vertices', 32, 'noise', 0.3, ...
                                                    'lambda', 0.75, 'hidden', 0.3, 'seed', 2), varargin);
if ~isnumeric(opts.hidden) || ~isscalar(opts.hidden) || ~(opts.hidden >= 0 && opts.hidden < 1)
  error('demo_phase: hidden must be a number from 0 to less than 1');
end
n = opts.size;

% the clean phase: a vortex at (0.3, -0.2) plus a ramp, wrapped
[x, y] = ndgrid(linspace(-1, 1, n));
clean = atan2(y + 0.2, x - 0.3) + 2.5 * pi * (x + 0.5 * y) .^ 2;
clean = wrap(clean(:)');
noisy = wrap(clean + opts.noise * seeded_normal(opts.seed, 1, n * n));

% the two models
[M, V] = circle_manifold(opts.vertices, 'weights', 'ones');
report(opts.verbose, 'demo_phase: %d x %d phase image, %d-vertex circle, noise %.2f rad, lambda %.2f\n', ...
       n, n, size(V, 2), opts.noise, opts.lambda);
runs = demo_denoise(M, noisy, [n n], opts.lambda, opts, [0, opts.points]);
error_of = @(result, at) mean(abs(wrap(result(at) - clean(at))));
every = true(1, n * n);
errors = [error_of(noisy, every), error_of(runs(1).result, every), error_of(runs(2).result, every)];
out = demo_finish('demo_phase', outdir, opts, errors, runs, ...
                  {clean, noisy, runs(1).result, runs(2).result}, [n n], 'circle');

% the inpainting: the pixels of the largest seeded numbers hidden
out.inpainting = struct('hidden', opts.hidden, 'mask', true(n), 'result', [], 'error_hidden', NaN, ...
                        'error_observed', NaN, 'iterations', 0, 'time', 0, 'info', []);
if opts.hidden > 0
  [~, order] = sort(seeded_normal(opts.seed + 1, 1, n * n), 'descend');
  observed = true(1, n * n);
  observed(order(1:round(opts.hidden * n * n))) = false;
  report(opts.verbose, 'demo_phase: inpainting, %.0f %% of the pixels hidden at random\n', ...
         100 * opts.hidden);
  run = demo_denoise(M, noisy, [n n], opts.lambda, opts, opts.points, 'mask', observed);
  out.inpainting = struct('hidden', opts.hidden, 'mask', reshape(observed, n, n), ...
                          'result', reshape(run.result, n, n), ...
                          'error_hidden', error_of(run.result, ~observed), ...
                          'error_observed', error_of(run.result, observed), ...
                          'iterations', run.info.iterations, 'time', run.seconds, 'info', run.info);
  report(opts.verbose, ['demo_phase: inpainting: mean angular error %.4f rad at the hidden pixels, ' ...
                        '%.4f rad at the observed ones; %d iterations, %.1f s\n'], ...
         out.inpainting.error_hidden, out.inpainting.error_observed, run.info.iterations, run.seconds);
  if opts.pictures
    file = inpainting_picture(out.folder, noisy, observed, run.result, n);
    report(opts.verbose, 'demo_phase: inpainting (noisy, hidden pixels black | filled in) in %s\n', file);
  end
end

function file = inpainting_picture(folder, noisy, observed, result, n)
% The noisy image with the hidden pixels black beside the filled-in result.
scale = max(1, floor(256 / n));
shown = direction_image(noisy, [n n], 'circle', scale);
hidden = repmat(logical(kron(reshape(~observed, n, n), ones(scale))), [1 1 3]);
shown(hidden) = 0;
filled = direction_image(result, [n n], 'circle', scale);
file = fullfile(folder, 'inpainting.png');
imwrite([shown, ones(size(shown, 1), 8, 3), filled], file);

function a = wrap(a)
% Angles into (-pi, pi].
a = a - 2 * pi * ceil((a - pi) / (2 * pi));
