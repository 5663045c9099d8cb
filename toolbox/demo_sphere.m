function out = demo_sphere(varargin)
%DEMO_SPHERE  Denoising a sphere-valued image (unit normals of a surface).
%   DEMO_SPHERE builds a synthetic 64 x 64 image of unit vectors, the
%   normals of a smooth surface with a few bumps, disturbs every pixel by a
%   random tangent perturbation (standard deviation 0.3 rad in each
%   tangent direction) and denoises it with TV_DENOISE's default: the
%   lifting on the icosahedron (12 vertices, the data term at the
%   vertices) finds the basin, and the refinement on the true energy
%   (squared geodesic distances plus lambda times the total variation on
%   the sphere) takes its weighted means to the accuracy between the
%   labels.  The lifting alone runs first, on its own, for the picture and
%   the figures of the refinement's start.  It writes PNG pictures (clean
%   | noisy | the lifting alone | refined side by side, directions shown
%   as colours, (v + 1)/2 as red, green, blue) to a new folder under the
%   current directory, with convergence.png beside them (the KKT error,
%   gap and residuals of the lifting per check, see PLOT_CONVERGENCE).  It
%   prints the progress, the mean angular errors to the clean image of the
%   noisy image, of the lifting alone and of the refined result, the true
%   energies of the lifting's mean and of the result, and the iterations
%   and seconds of both phases.
%
%   DEMO_SPHERE(OUTDIR) writes the pictures to OUTDIR (created when
%   missing; never a folder inside the toolbox).
%   DEMO_SPHERE(OUTDIR, NAME, VALUE, ...) sets options:
%     'size'     image size N (N x N pixels, default 64)
%     'lambda'   regularisation weight (default 0.7, the best of a small
%                grid, measured in docs/demos.md)
%     'noise'    standard deviation of the perturbation in rad (0.3)
%     'lift'     'coarse' (default): the lifting on the icosahedron;
%                'given': on the sphere of 'level'
%     'level'    subdivision level of the sphere of 'lift' 'given'
%                (default 2: 162 vertices)
%     'maxiter'  the lifting's iteration limit (default 20000; the runs
%                stop when converged)
%     'tol'      the lifting's KKT tolerance (default []: TV_DENOISE's, 1e-2)
%     'refine_tol', 'refine_maxiter'  the refinement's tolerance and
%                iteration limit (default []: TV_DENOISE's, 1e-4 and 20000)
%     'chunk'    iterations per progress line (default 50)
%     'threads'  the program's threads (default []: TV_DENOISE's)
%     'seed'     seed of the noise (default 1)
%     'pictures' write the PNG files (default true)
%     'verbose'  print progress (default true)
%   OUT = DEMO_SPHERE(...) returns a struct with the errors (rad) of the
%   noisy image (error_before), of the lifting alone (error_vertices) and
%   of the refined result (error_after); the true energies of the
%   lifting's mean (energy_vertices, where the refinement starts) and of
%   the result (energy_after); the iterations and seconds of the lifting
%   alone (iterations_vertices, seconds_vertices), of the refined run's
%   lifting (iterations_lift, seconds_lift) and refinement
%   (iterations_refine, seconds_refine) and of its call (seconds_after);
%   converged (every run at its tolerance); iterations and time (of all
%   the runs); the folder; the images (clean, noisy, result_vertices,
%   result: 3 x N x N); the INFO of TV_DENOISE of the refined run (info,
%   with info.refine) and of the lifting alone (info_vertices); and the
%   file name of the convergence plot (convergence; '' without pictures).
%
%   Example:
%     demo_sphere('sphere_pictures');
%     out = demo_sphere([], 'size', 16, 'pictures', false, 'verbose', false);
%
%   See also DEMO_PHASE, DEMO_PHOTOGRAPH, TV_DENOISE, SPHERE_MANIFOLD,
%   DIRECTION_IMAGE, PLOT_CONVERGENCE.

% SPDX-License-Identifier: GPL-3.0-or-later

[outdir, opts] = demo_options('demo_sphere', struct('size', 64, 'level', 2, 'noise', 0.3, ...
                                                     'lambda', 0.7, 'seed', 1), varargin);
n = opts.size;

% the normals of a surface with three bumps, and the exponential map of a
% Gaussian tangent vector at every pixel
[clean, noisy] = demo_image('bumps', 'size', n, 'noise', opts.noise, 'seed', opts.seed);
clean = reshape(clean, 3, []);
noisy = reshape(noisy, 3, []);

[M, V] = sphere_manifold(opts.level, 'weights', 'ones');
report(opts.verbose, 'demo_sphere: %d x %d image, noise %.2f rad, lambda %.2f, the lifting on the %s\n', ...
       n, n, opts.noise, opts.lambda, lifting_text(opts.lift, size(V, 2)));
runs = demo_denoise(M, noisy, [n n], opts.lambda, opts, true);

errors = [angular_error(noisy, clean), angular_error(runs(1).result, clean), ...
          angular_error(runs(2).result, clean)];
out = demo_finish('demo_sphere', outdir, opts, errors, runs, ...
                  {clean, noisy, runs(1).result, runs(2).result}, [3 n n], 'sphere');

function text = lifting_text(lift, vertices)
if strcmp(lift, 'coarse')
  text = 'icosahedron';
else
  text = sprintf('%d-vertex sphere', vertices);
end

function err = angular_error(a, b)
a = a ./ repmat(sqrt(sum(a .^ 2, 1)), 3, 1);
err = mean(acos(min(1, max(-1, sum(a .* b, 1)))));
