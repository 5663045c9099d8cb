function out = demo_phase(varargin)
%DEMO_PHASE  Denoising and inpainting a phase image on the circle.
%   DEMO_PHASE builds a synthetic 64 x 64 phase image (angles that wrap
%   around 2*pi several times: a smooth phase with a vortex and a ramp),
%   adds Gaussian noise of 0.3 rad to every angle and denoises it with
%   TV_DENOISE's default: the lifting on the circle of 32 vertices (the
%   data term at the vertices) finds the basin, the winding of the vortex
%   among it, and the refinement on the true energy takes its weighted
%   means to the accuracy between the labels.  The lifting alone runs
%   first, on its own, for the picture and the figures of the
%   refinement's start.  Then it hides 30 % of the pixels at random and
%   fills them in from their neighbours (TV_DENOISE with 'mask': lifting
%   and refinement, the data term at the observed pixels only).  It writes
%   PNG pictures to a new folder under the current directory:
%   side_by_side.png (clean | noisy | the lifting alone | refined, angles
%   on the colour wheel), inpainting.png (the noisy image with the hidden
%   pixels black | the result filled in) and convergence.png (the KKT
%   error, gap and residuals of the lifting per check, see
%   PLOT_CONVERGENCE).  It prints the progress, the mean angular errors to
%   the clean image of the noisy image, of the lifting alone and of the
%   refined result, those of the filled-in result at the hidden and at the
%   observed pixels, the true energies of the lifting's mean and of the
%   results, and the iterations and seconds of both phases.
%
%   DEMO_PHASE(OUTDIR) writes the pictures to OUTDIR (created when
%   missing; never a folder inside the toolbox).
%   DEMO_PHASE(OUTDIR, NAME, VALUE, ...) sets options:
%     'size'     image size N (N x N pixels, default 64)
%     'vertices' vertices of the circle (default 32; the lifting runs on a
%                circle of at most 32 unless 'lift' is 'given')
%     'noise'    standard deviation of the angle noise in rad (0.3)
%     'lambda'   regularisation weight of every run (default 0.9, the
%                best of a small grid, measured in docs/demos.md)
%     'hidden'   the part of the pixels hidden for the inpainting (default
%                0.3; 0 leaves the inpainting out)
%     'lift'     'coarse' (default) or 'given', as in TV_DENOISE
%     'maxiter'  the lifting's iteration limit (default 20000; the runs
%                stop when converged)
%     'tol'      the lifting's KKT tolerance (default []: TV_DENOISE's, 1e-2)
%     'refine_tol', 'refine_maxiter'  the refinement's tolerance and
%                iteration limit (default []: TV_DENOISE's, 1e-4 and 20000)
%     'chunk'    iterations per progress line (default 50)
%     'threads'  the program's threads (default []: TV_DENOISE's)
%     'seed'     seed of the noise (default 2; the hidden pixels' is SEED + 1)
%     'pictures' write the PNG files (default true)
%     'verbose'  print progress (default true)
%   OUT = DEMO_PHASE(...) returns a struct with the errors (rad) of the
%   noisy image (error_before), of the lifting alone (error_vertices) and
%   of the refined result (error_after); the true energies of the
%   lifting's mean (energy_vertices) and of the result (energy_after);
%   the iterations and seconds of the lifting alone (iterations_vertices,
%   seconds_vertices), of the refined run's lifting (iterations_lift,
%   seconds_lift) and refinement (iterations_refine, seconds_refine) and
%   of its call (seconds_after); converged (every run of the denoising at
%   its tolerance); iterations and time (of the denoising's runs); the
%   folder; the images (clean, noisy, result_vertices, result: N x N
%   angles); the INFO of TV_DENOISE of the refined run (info) and of the
%   lifting alone (info_vertices); the file name of the convergence plot
%   (convergence; '' without pictures) and inpainting, a struct: hidden
%   (the part hidden), mask (N x N, true where observed), result (N x N
%   angles), error_hidden and error_observed (the mean errors to the clean
%   image at the hidden and at the observed pixels), energy_vertices and
%   energy_after (the true energies, the data term at the observed pixels,
%   of the lifting's mean and of the result), iterations (both phases),
%   iterations_lift, iterations_refine, seconds_lift, seconds_refine,
%   converged, time (of the call) and info ([] with 'hidden' 0).
%
%   Example:
%     demo_phase('phase_pictures');
%     out = demo_phase([], 'size', 16, 'pictures', false, 'verbose', false);
%
%   See also DEMO_SPHERE, DEMO_PHOTOGRAPH, TV_DENOISE, CIRCLE_MANIFOLD,
%   DIRECTION_IMAGE, PLOT_CONVERGENCE.

% SPDX-License-Identifier: GPL-3.0-or-later

[outdir, opts] = demo_options('demo_phase', struct('size', 64, 'vertices', 32, 'noise', 0.3, ...
                                                    'lambda', 0.9, 'hidden', 0.3, 'seed', 2), varargin);
if ~isnumeric(opts.hidden) || ~isscalar(opts.hidden) || ~(opts.hidden >= 0 && opts.hidden < 1)
  error('demo_phase: hidden must be a number from 0 to less than 1');
end
n = opts.size;

% the clean phase: a vortex at (0.3, -0.2) plus a ramp, wrapped
[x, y] = ndgrid(linspace(-1, 1, n));
clean = atan2(y + 0.2, x - 0.3) + 2.5 * pi * (x + 0.5 * y) .^ 2;
clean = wrap(clean(:)');
noisy = wrap(clean + opts.noise * seeded_normal(opts.seed, 1, n * n));

% the denoising: the lifting alone, then the lifting and the refinement
[M, V] = circle_manifold(opts.vertices, 'weights', 'ones');
report(opts.verbose, 'demo_phase: %d x %d phase image, %d-vertex circle, noise %.2f rad, lambda %.2f\n', ...
       n, n, size(V, 2), opts.noise, opts.lambda);
runs = demo_denoise(M, noisy, [n n], opts.lambda, opts, true);
error_of = @(result, at) mean(abs(wrap(result(at) - clean(at))));
every = true(1, n * n);
errors = [error_of(noisy, every), error_of(runs(1).result, every), error_of(runs(2).result, every)];
out = demo_finish('demo_phase', outdir, opts, errors, runs, ...
                  {clean, noisy, runs(1).result, runs(2).result}, [n n], 'circle');

% the inpainting: the pixels of the largest seeded numbers hidden
out.inpainting = struct('hidden', opts.hidden, 'mask', true(n), 'result', [], 'error_hidden', NaN, ...
                        'error_observed', NaN, 'energy_vertices', NaN, 'energy_after', NaN, ...
                        'iterations', 0, 'iterations_lift', 0, 'iterations_refine', 0, ...
                        'seconds_lift', NaN, 'seconds_refine', NaN, 'converged', false, ...
                        'time', 0, 'info', []);
if opts.hidden > 0
  [~, order] = sort(seeded_normal(opts.seed + 1, 1, n * n), 'descend');
  observed = true(1, n * n);
  observed(order(1:round(opts.hidden * n * n))) = false;
  report(opts.verbose, 'demo_phase: inpainting, %.0f %% of the pixels hidden at random\n', ...
         100 * opts.hidden);
  run = demo_denoise(M, noisy, [n n], opts.lambda, opts, false, 'mask', observed);
  p = run.phases;
  out.inpainting = struct('hidden', opts.hidden, 'mask', reshape(observed, n, n), ...
                          'result', reshape(run.result, n, n), ...
                          'error_hidden', error_of(run.result, ~observed), ...
                          'error_observed', error_of(run.result, observed), ...
                          'energy_vertices', p.energy_start, 'energy_after', p.energy, ...
                          'iterations', p.iterations_lift + p.iterations_refine, ...
                          'iterations_lift', p.iterations_lift, ...
                          'iterations_refine', p.iterations_refine, 'seconds_lift', p.seconds_lift, ...
                          'seconds_refine', p.seconds_refine, ...
                          'converged', p.converged_lift && p.converged_refine, ...
                          'time', run.seconds, 'info', run.info);
  report(opts.verbose, ['demo_phase: inpainting: mean angular error %.4f rad at the hidden pixels, ' ...
                        '%.4f rad at the observed ones; energy %.7g of the lifting''s mean, %.7g ' ...
                        'refined; the lifting %d iterations, %.2f s, the refinement %d iterations, ' ...
                        '%.2f s (%.2f s the call)\n'], ...
         out.inpainting.error_hidden, out.inpainting.error_observed, p.energy_start, p.energy, ...
         p.iterations_lift, p.seconds_lift, p.iterations_refine, p.seconds_refine, run.seconds);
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
write_png(file, [shown, ones(size(shown, 1), 8, 3), filled], 'demo_phase');

function a = wrap(a)
% Angles into (-pi, pi].
a = a - 2 * pi * ceil((a - pi) / (2 * pi));
