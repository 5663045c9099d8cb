function out = demo_photograph(varargin)
%DEMO_PHOTOGRAPH  Denoising the colours of a photograph on the sphere and the circle.
%   DEMO_PHOTOGRAPH reads a colour photograph (astronaut.png, a NASA
%   photograph in the public domain that Debian's package python3-skimage
%   installs; it is looked for at run time and never copied), scales it
%   down to about 128 x 128 pixels by averaging over areas, and splits it
%   into brightness and chromaticity, the unit vector RGB/|RGB| of every
%   pixel (RGB_TO_CHROMATICITY).  It disturbs every chromaticity by a
%   random tangent perturbation (standard deviation 0.25 rad in each
%   tangent direction) and denoises it with TV_DENOISE's default (the
%   lifting on the icosahedron for the basin, then the refinement on the
%   true energy on the sphere); then it does the same for the hue, an
%   angle on the circle (RGB_TO_HUE), with 0.25 rad of noise (the lifting
%   on the circle of 32 vertices).  The lifting alone runs first each
%   time, on its own, for the pictures and the figures of the
%   refinement's start.  It prints the progress, the mean angular errors
%   to the clean values (of the noisy image, of a normalised 3 x 3 box
%   filter of it, of the lifting alone and of the refined result), a
%   checkerboard index (the mean norm of the mixed second difference
%   f(i+1,j+1) - f(i+1,j) - f(i,j+1) + f(i,j)) of the clean image and of
%   the results, the true energies of the lifting's mean and of the
%   result, and the iterations and seconds of both phases, and writes PNG
%   pictures (clean | noisy | the lifting alone | refined side by side) to
%   a new folder under the current directory:
%     side_by_side.png      the photograph: clean brightness times the
%                           four chromaticities
%     clean.png, noisy.png, result_vertices.png, result.png   its tiles
%                           (result_vertices: the lifting alone)
%     chromaticity.png      the chromaticities as directions, (v + 1)/2
%     hue.png               the hues on the colour wheel
%     hue_photograph.png    the photograph from the clean saturation and
%                           value and the four hues
%     convergence.png       the KKT error, gap and residuals per check of
%                           the lifting, one panel per run (the lifting
%                           alone and the lifting before the refinement,
%                           chromaticity and hue; PLOT_CONVERGENCE)
%
%   DEMO_PHOTOGRAPH(OUTDIR) writes the pictures to OUTDIR (created when
%   missing; never a folder inside the toolbox).
%   DEMO_PHOTOGRAPH(OUTDIR, NAME, VALUE, ...) sets options:
%     'file'       the colour picture to use (default: astronaut.png of
%                  python3-skimage, found at run time)
%     'size'       rows N of the scaled picture (default 128; the columns
%                  keep the aspect ratio; a smaller picture is not enlarged)
%     'crop'       [ROW COL ROWS COLS]: use only this window of the scaled
%                  picture, ROWS x COLS pixels from pixel (ROW, COL)
%                  (default []: all of it)
%     'noise'      standard deviation of the perturbations in rad (0.25)
%     'lambda'     regularisation weight of the chromaticity (default 0.55)
%     'hue_lambda' regularisation weight of the hue (default 0.35); both
%                  the best of a small grid, measured in docs/demos.md
%     'lift'       'coarse' (default): the lifting on the icosahedron and
%                  the circle of at most 32 vertices; 'given': on the
%                  sphere of 'level' and the circle of 'vertices'
%     'level'      subdivision level of the sphere of 'lift' 'given'
%                  (default 2: 162 vertices)
%     'vertices'   vertices of the circle (default 32)
%     'maxiter'    the lifting's iteration limit in each run (default
%                  20000; they stop when converged)
%     'tol'        the lifting's KKT tolerance (default []: TV_DENOISE's, 1e-2)
%     'refine_tol', 'refine_maxiter'  the refinement's tolerance and
%                  iteration limit (default []: TV_DENOISE's, 1e-4 and 20000)
%     'chunk'      iterations per progress line (default 50)
%     'threads'    the program's threads (default []: TV_DENOISE's)
%     'seed'       seed of the noise (default 3; the hue's is SEED + 1)
%     'pictures'   write the PNG files (default true)
%     'verbose'    print progress (default true)
%   OUT = DEMO_PHOTOGRAPH(...) returns a struct with, for the chromaticity,
%   the errors (rad) of the noisy image (error_before), of the box filter
%   (error_box), of the lifting alone (error_vertices) and of the refined
%   result (error_after), the checkerboard indices of the clean image and
%   of the results (checkerboard_clean, checkerboard_vertices,
%   checkerboard_after), the energies, iterations, seconds and convergence
%   of the runs and their phases as DEMO_SPHERE returns them
%   (energy_vertices, energy_after, iterations_vertices, seconds_vertices,
%   iterations_lift, seconds_lift, iterations_refine, seconds_refine,
%   seconds_after, converged), the INFO of TV_DENOISE of the refined run
%   (info) and of the lifting alone (info_vertices), the images (clean,
%   noisy, result_vertices, result: 3 x N0 x N1; brightness: N0 x N1), the
%   picture file, the folder and the convergence plot (convergence; ''
%   without pictures); OUT.hue holds the same for the hue (clean, noisy,
%   result_vertices, result: 1 x N0 x N1 angles; saturation and value: N0
%   x N1) with its iterations and time.  OUT.iterations and OUT.time count
%   all four runs, OUT.converged is true when all of them reached their
%   tolerances.
%
%   Example:
%     % a 16 x 16 window of the face, in a few seconds, no pictures (50
%     % iterations of each lifting: unfinished, then refined):
%     out = demo_photograph([], 'crop', [9 49 16 16], 'maxiter', 50, ...
%                           'pictures', false, 'verbose', false);
%     fprintf('%.3f -> %.3f rad\n', out.error_before, out.error_after);
%     % the whole demo (a few seconds more): demo_photograph('photograph_pictures')
%
%   See also DEMO_SPHERE, DEMO_PHASE, TV_DENOISE, RGB_TO_CHROMATICITY,
%   RGB_TO_HUE, WRITE_MANIFOLD_IMAGE, PLOT_CONVERGENCE.

% SPDX-License-Identifier: GPL-3.0-or-later

own = struct('file', [], 'size', 128, 'crop', [], 'level', 2, 'vertices', 32, ...
             'noise', 0.25, 'lambda', 0.55, 'hue_lambda', 0.35, 'seed', 3);
[outdir, opts] = demo_options('demo_photograph', own, varargin);
if ~isnumeric(opts.size) || ~isscalar(opts.size) || opts.size < 1 || opts.size ~= round(opts.size)
  error('demo_photograph: size must be a whole number of at least 1');
end

% the clean photograph, its chromaticity and hue
[rgb, file] = photograph_picture(opts);
n0 = size(rgb, 1);
n1 = size(rgb, 2);
pixels = n0 * n1;
[clean, brightness] = rgb_to_chromaticity(rgb);
clean = reshape(clean, 3, pixels);
[hue, saturation, value] = rgb_to_hue(rgb);
hue = reshape(hue, 1, pixels);

% the noise: a Gaussian tangent vector at every chromaticity, then exp of
% it; a Gaussian angle added to every hue
z = seeded_normal(opts.seed, 2, pixels) * opts.noise;
noisy = sphere_noise(clean, z);
noisy_hue = mod(hue + seeded_normal(opts.seed + 1, 1, pixels) * opts.noise, 2 * pi);

% the runs, the lifting alone and refined each: the chromaticity on the
% sphere, the hue on the circle
grid = [n0 n1];
[name, ext] = file_name(file);
[M, V] = sphere_manifold(opts.level, 'weights', 'ones');
lifting = 'icosahedron';
if strcmp(opts.lift, 'given')
  lifting = sprintf('%d-vertex sphere', size(V, 2));
end
report(opts.verbose, ['demo_photograph: %d x %d photograph (%s%s), chromaticity, noise %.2f rad, ' ...
                      'lambda %.2f, the lifting on the %s\n'], ...
       n0, n1, name, ext, opts.noise, opts.lambda, lifting);
runs = demo_denoise(M, noisy, grid, opts.lambda, opts, true);
[Mc, Vc] = circle_manifold(opts.vertices, 'weights', 'ones');
report(opts.verbose, 'demo_photograph: hue of the photograph on the %d-vertex circle, noise %.2f rad, lambda %.2f\n', ...
       size(Vc, 2), opts.noise, opts.hue_lambda);
hruns = demo_denoise(Mc, noisy_hue, grid, opts.hue_lambda, opts, true);
for k = 1:2
  hruns(k).result = mod(hruns(k).result, 2 * pi);
end

% the figures: angular errors to the clean values, checkerboard indices
out = photograph_figures(clean, noisy, runs, grid);
out.lambda = opts.lambda;
out = demo_with_runs(out, runs, clean, noisy, [3 n0 n1]);
out.brightness = brightness;
out.file = file;
out.folder = '';
out.convergence = '';
hv = @(a) [cos(a); sin(a)];
vectors = hruns;
for k = 1:2
  vectors(k).result = hv(hruns(k).result);
end
h = photograph_figures(hv(hue), hv(noisy_hue), vectors, grid);
h.lambda = opts.hue_lambda;
h = demo_with_runs(h, hruns, hue, noisy_hue, [1 n0 n1]);
h.saturation = saturation;
h.value = value;
out.hue = h;

report_figures('chromaticity', out, opts.verbose);
report_figures('hue', h, opts.verbose);
out.iterations = out.iterations + h.iterations;      % all four runs
out.time = out.time + h.time;
out.converged = out.converged && h.converged;
report(opts.verbose, 'demo_photograph: %d iterations, %.1f s (all four runs)\n', out.iterations, out.time);
if opts.pictures
  out = write_pictures(out, outdir, opts.verbose);
end

function out = write_pictures(out, outdir, verbose)
% The photograph with the clean, noisy and denoised chromaticity (the
% lifting alone and refined), its tiles, the chromaticities and hues as
% colours, the photograph with the hues, and the lifting's convergence in
% the four runs, one panel each.
out.folder = demo_folder(outdir, 'demo_photograph');
scale = max(1, floor(256 / size(out.clean, 2)));
chroma = {out.clean, out.noisy, out.result_vertices, out.result};
hues = {out.hue.clean, out.hue.noisy, out.hue.result_vertices, out.hue.result};
tiles = {'clean.png', 'noisy.png', 'result_vertices.png', 'result.png'};
for k = 1:4
  write_manifold_image(fullfile(out.folder, tiles{k}), chroma{k}, [], 'sphere', ...
                       'scale', scale, 'brightness', out.brightness);
end
write_manifold_image(fullfile(out.folder, 'chromaticity.png'), chroma, [], 'sphere', 'scale', scale);
write_manifold_image(fullfile(out.folder, 'hue.png'), hues, [], 'circle', 'scale', scale);
write_manifold_image(fullfile(out.folder, 'hue_photograph.png'), hues, [], 'circle', ...
                     'scale', scale, 'saturation', out.hue.saturation, 'value', out.hue.value);
out.convergence = demo_convergence(out.folder, ...
    {out.info_vertices, out.info, out.hue.info_vertices, out.hue.info}, ...
    {'chromaticity, the lifting alone: kkt, gap and residuals per check', ...
     'chromaticity, the lifting before the refinement: kkt, gap and residuals per check', ...
     'hue, the lifting alone: kkt, gap and residuals per check', ...
     'hue, the lifting before the refinement: kkt, gap and residuals per check'}, ...
    'demo_photograph', verbose);
picture = fullfile(out.folder, 'side_by_side.png');
write_manifold_image(picture, chroma, [], 'sphere', 'scale', scale, 'brightness', out.brightness);
report(verbose, 'demo_photograph: pictures (clean | noisy | the lifting alone | refined) in %s\n', ...
       picture);

function report_figures(what, fig, verbose)
report(verbose, ['demo_photograph: %s: mean angular error %.4f rad noisy, %.4f rad 3 x 3 box filter; ' ...
                 'checkerboard index %.4f clean, %.4f the lifting alone, %.4f refined\n'], ...
       what, fig.error_before, fig.error_box, fig.checkerboard_clean, fig.checkerboard_vertices, ...
       fig.checkerboard_after);
demo_summary('demo_photograph', fig, verbose, [what ': ']);

function [name, ext] = file_name(file)
[~, name, ext] = fileparts(file);
