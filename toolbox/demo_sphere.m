function out = demo_sphere(varargin)
%DEMO_SPHERE  Denoising a sphere-valued image (unit normals of a surface).
%   DEMO_SPHERE builds a synthetic 64 x 64 image of unit vectors, the
%   normals of a smooth surface with a few bumps, disturbs every pixel by a
%   random tangent perturbation (standard deviation 0.3 rad in each
%   tangent direction) and denoises it with TV_DENOISE on the 162-vertex
%   sphere twice: with the data term at the vertices ('points' 0, which
%   puts results at or next to the vertices) and with the data points one
%   subdivision finer (642 points, TV_DENOISE's default).  It writes PNG
%   pictures (clean | noisy | data at the vertices | data points side by
%   side, directions shown as colours, (v + 1)/2 as red, green, blue) to a
%   new folder under the current directory, with convergence.png beside
%   them (the KKT error, gap and residuals of both runs per check, see
%   PLOT_CONVERGENCE).  It prints the progress, the mean angular errors to
%   the clean image of the noisy image and of both results, and the run
%   time.
%
%   DEMO_SPHERE(OUTDIR) writes the pictures to OUTDIR (created when
%   missing; never a folder inside the toolbox).
%   DEMO_SPHERE(OUTDIR, NAME, VALUE, ...) sets options:
%     'size'     image size N (N x N pixels, default 64)
%     'level'    subdivision level of the sphere (default 2: 162 vertices)
%     'points'   level of the data points of the second run (default 1)
%     'noise'    standard deviation of the perturbation in rad (0.3)
%     'lambda'   regularisation weight of both runs (default 0.8, the best
%                of a small grid, measured in docs/demos.md)
%     'maxiter'  iteration limit (default 20000; the runs stop when converged)
%     'tol'      tolerance of TV_SOLVE (default 1e-3)
%     'chunk'    iterations per progress line (default 50)
%     'seed'     seed of the noise (default 1)
%     'pictures' write the PNG files (default true)
%     'verbose'  print progress (default true)
%   OUT = DEMO_SPHERE(...) returns a struct with the errors (rad) of the
%   noisy image (error_before), of the data at the vertices
%   (error_vertices) and of the data points (error_after), the iterations
%   and the time (s) of both runs, the folder, the images (clean, noisy,
%   result_vertices, result: 3 x N x N), the INFO of TV_SOLVE of each run
%   (info_vertices, info) and the file name of the convergence plot
%   (convergence; '' without pictures).
%
%   Example:
%     demo_sphere('sphere_pictures');
%     out = demo_sphere([], 'size', 16, 'pictures', false, 'verbose', false);
%
%   See also DEMO_PHASE, DEMO_PHOTOGRAPH, TV_DENOISE, SPHERE_MANIFOLD,
%   DIRECTION_IMAGE, PLOT_CONVERGENCE.

% SPDX-License-Identifier: GPL-3.0-or-later

[outdir, opts] = demo_options('demo_sphere', struct('size', 64, 'level', 2, 'noise', 0.3, ...
                                                     'lambda', 0.8, 'seed', 1), varargin);
n = opts.size;

% the clean image: normals of z = h(x, y), a sum of three bumps
[x, y] = ndgrid(linspace(-1, 1, n));
bumps = [-0.4 -0.3 0.5 0.35; 0.45 -0.35 0.6 0.3; 0.0 0.55 -0.5 0.25];
hx = zeros(n); hy = zeros(n);
for k = 1:size(bumps, 1)
  c = bumps(k, :);
  e = c(3) * exp(-((x - c(1)) .^ 2 + (y - c(2)) .^ 2) / (2 * c(4) ^ 2));
  hx = hx - e .* (x - c(1)) / c(4) ^ 2;
  hy = hy - e .* (y - c(2)) / c(4) ^ 2;
end
clean = [-hx(:)'; -hy(:)'; ones(1, n * n)];
clean = clean ./ repmat(sqrt(sum(clean .^ 2, 1)), 3, 1);

% the noise: a Gaussian tangent vector at every pixel, then exp of it
z = seeded_normal(opts.seed, 2, n * n) * opts.noise;
noisy = sphere_noise(clean, z);

[M, V] = sphere_manifold(opts.level, 'weights', 'ones');
report(opts.verbose, 'demo_sphere: %d x %d image, %d-vertex sphere, noise %.2f rad, lambda %.2f\n', ...
    n, n, size(V, 2), opts.noise, opts.lambda);
runs = demo_denoise(M, noisy, [n n], opts.lambda, opts, [0, opts.points]);

errors = [angular_error(noisy, clean), angular_error(runs(1).result, clean), ...
          angular_error(runs(2).result, clean)];
out = demo_finish('demo_sphere', outdir, opts, errors, runs, ...
                  {clean, noisy, runs(1).result, runs(2).result}, [3 n n], 'sphere');

function err = angular_error(a, b)
a = a ./ repmat(sqrt(sum(a .^ 2, 1)), 3, 1);
err = mean(acos(min(1, max(-1, sum(a .* b, 1)))));
