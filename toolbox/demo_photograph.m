function out = demo_photograph(varargin)
%DEMO_PHOTOGRAPH  Denoising the colours of a photograph on the sphere and the circle.
%   DEMO_PHOTOGRAPH reads a colour photograph (astronaut.png, a NASA
%   photograph in the public domain that Debian's package python3-skimage
%   installs; it is looked for at run time and never copied), scales it
%   down to about 128 x 128 pixels by averaging over areas, and splits it
%   into brightness and chromaticity, the unit vector RGB/|RGB| of every
%   pixel (RGB_TO_CHROMATICITY).  It disturbs every chromaticity by a
%   random tangent perturbation (standard deviation 0.25 rad in each
%   tangent direction) and denoises it with TV_DENOISE on the 162-vertex
%   sphere twice: with the data term at the vertices ('points' 0) and with
%   the data points one subdivision finer (642 points, TV_DENOISE's
%   default); then it does the same for the hue, an angle on the circle
%   (RGB_TO_HUE), with 0.25 rad of noise on the circle of 32 vertices (64
%   points).  It prints the progress, the mean angular errors to the clean
%   values (of the noisy image, of a normalised 3 x 3 box filter of it and
%   of both results), a checkerboard index (the mean norm of the mixed
%   second difference f(i+1,j+1) - f(i+1,j) - f(i,j+1) + f(i,j)) of the
%   clean image and of the results, and the run time, and writes PNG
%   pictures (clean | noisy | data at the vertices | data points side by
%   side) to a new folder under the current directory:
%     side_by_side.png      the photograph: clean brightness times the
%                           four chromaticities
%     clean.png, noisy.png, result_vertices.png, result.png   its tiles
%     chromaticity.png      the chromaticities as directions, (v + 1)/2
%     hue.png               the hues on the colour wheel
%     hue_photograph.png    the photograph from the clean saturation and
%                           value and the four hues
%     convergence.png       the KKT error, gap and residuals per check of
%                           the four runs (PLOT_CONVERGENCE)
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
%     'level'      subdivision level of the sphere (default 2: 162 vertices)
%     'vertices'   vertices of the circle (default 32)
%     'points'     level of the data points of the second runs (default 1)
%     'noise'      standard deviation of the perturbations in rad (0.25)
%     'lambda'     regularisation weight of the chromaticity (default 0.4;
%                  at convergence on a 64 x 64 crop, 'crop', [1 33 64 64],
%                  with the data points 0.4, 0.6 and 0.9 gave 0.0844,
%                  0.0841 and 0.0886 rad, 0.6 in twice the iterations of
%                  0.4 for the same error; with the data at the vertices
%                  0.161, 0.167 and 0.179 rad)
%     'hue_lambda' regularisation weight of the hue (default 0.3, the best
%                  of 0.2, 0.3, 0.4, 0.5, 1 and 1.5 there with the data
%                  points: 0.1077, 0.0957, 0.0972, 0.1018, 0.1436 and
%                  0.1829 rad; with the data at the vertices 0.5 was the
%                  best of 0.5, 1 and 1.5: 0.130, 0.178 and 0.210 rad)
%     'maxiter'    iteration limit of each run (default 20000; they stop
%                  when converged)
%     'tol'        tolerance of TV_SOLVE (default 1e-3)
%     'chunk'      iterations per progress line (default 50)
%     'seed'       seed of the noise (default 3; the hue's is SEED + 1)
%     'pictures'   write the PNG files (default true)
%     'verbose'    print progress (default true)
%   OUT = DEMO_PHOTOGRAPH(...) returns a struct with, for the chromaticity,
%   the errors (rad) of the noisy image (error_before), of the box filter
%   (error_box), of the data at the vertices (error_vertices) and of the
%   data points (error_after), the checkerboard indices of the clean
%   image and of the results (checkerboard_clean, checkerboard_vertices,
%   checkerboard_after), the INFO of TV_SOLVE of both runs (info_vertices,
%   info), the images (clean, noisy, result_vertices, result: 3 x N0 x N1;
%   brightness: N0 x N1), the picture file, the folder and the
%   convergence plot (convergence; '' without pictures); OUT.hue holds the
%   same for the hue (clean, noisy, result_vertices, result: 1 x N0 x N1
%   angles; saturation and value: N0 x N1) with its iterations and time.
%   OUT.iterations and OUT.time count all four runs.
%
%   Example:
%     % a 16 x 16 window of the face, in a few seconds, no pictures (50
%     % iterations of each run: unfinished):
%     out = demo_photograph([], 'crop', [9 49 16 16], 'maxiter', 50, ...
%                           'pictures', false, 'verbose', false);
%     fprintf('%.3f -> %.3f rad\n', out.error_before, out.error_after);
%     % the whole demo (a few minutes): demo_photograph('photograph_pictures')
%
%   See also DEMO_SPHERE, DEMO_PHASE, TV_DENOISE, RGB_TO_CHROMATICITY,
%   RGB_TO_HUE, WRITE_MANIFOLD_IMAGE, PLOT_CONVERGENCE.

% SPDX-License-Identifier: GPL-3.0-or-later

own = struct('file', [], 'size', 128, 'crop', [], 'level', 2, 'vertices', 32, ...
             'noise', 0.25, 'lambda', 0.4, 'hue_lambda', 0.3, 'seed', 3);
[outdir, opts] = demo_options('demo_photograph', own, varargin);
if ~isnumeric(opts.size) || ~isscalar(opts.size) || opts.size < 1 || opts.size ~= round(opts.size)
  error('demo_photograph: size must be a whole number of at least 1');
end

% the clean photograph, its chromaticity and hue
[rgb, file] = clean_photograph(opts);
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

% the runs, both models each: the chromaticity on the sphere, the hue on the circle
grid = [n0 n1];
[name, ext] = file_name(file);
[M, V] = sphere_manifold(opts.level, 'weights', 'ones');
report(opts.verbose, 'demo_photograph: %d x %d photograph (%s%s), chromaticity on the %d-vertex sphere, noise %.2f rad, lambda %.2f\n', ...
       n0, n1, name, ext, size(V, 2), opts.noise, opts.lambda);
models = [0, opts.points];
runs = demo_denoise(M, noisy, grid, opts.lambda, opts, models);
[Mc, Vc] = circle_manifold(opts.vertices, 'weights', 'ones');
report(opts.verbose, 'demo_photograph: hue of the photograph on the %d-vertex circle, noise %.2f rad, lambda %.2f\n', ...
       size(Vc, 2), opts.noise, opts.hue_lambda);
hruns = demo_denoise(Mc, noisy_hue, grid, opts.hue_lambda, opts, models);
for k = 1:2
  hruns(k).result = mod(hruns(k).result, 2 * pi);
end

% the figures: angular errors to the clean values, checkerboard indices
out = figures(clean, noisy, runs, grid);
out = with_runs(out, opts.lambda, runs, {clean, noisy}, [3 n0 n1]);
out.brightness = brightness;
out.file = file;
out.folder = '';
out.convergence = '';
hv = @(a) [cos(a); sin(a)];
vectors = hruns;
for k = 1:2
  vectors(k).result = hv(hruns(k).result);
end
h = figures(hv(hue), hv(noisy_hue), vectors, grid);
h = with_runs(h, opts.hue_lambda, hruns, {hue, noisy_hue}, [1 n0 n1]);
h.saturation = saturation;
h.value = value;
out.hue = h;

report_figures('chromaticity', out, opts.verbose);
report_figures('hue', h, opts.verbose);
out.iterations = out.iterations + h.iterations;      % all four runs
out.time = out.time + h.time;
demo_summary('demo_photograph', out, opts.verbose);
if opts.pictures
  out = write_pictures(out, outdir, opts.verbose);
end

function out = write_pictures(out, outdir, verbose)
% The photograph with the clean, noisy and denoised chromaticity (the data
% at the vertices and the data points), its tiles, the chromaticities and
% hues as colours, the photograph with the hues, and the convergence of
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
    {'chromaticity, data at the vertices: kkt, gap and residuals per check', ...
     'chromaticity, data points: kkt, gap and residuals per check', ...
     'hue, data at the vertices: kkt, gap and residuals per check', ...
     'hue, data points: kkt, gap and residuals per check'}, 'demo_photograph', verbose);
picture = fullfile(out.folder, 'side_by_side.png');
write_manifold_image(picture, chroma, [], 'sphere', 'scale', scale, 'brightness', out.brightness);
report(verbose, 'demo_photograph: pictures (clean | noisy | data at the vertices | data points) in %s\n', ...
       picture);

function fig = figures(clean, noisy, runs, grid)
% The mean angles to the clean values of the noisy image, of its 3 x 3
% box filter and of the results of both models (the data at the vertices,
% RUNS(1), and the data points, RUNS(2)), and the checkerboard indices of
% the clean image and of the results (all as unit vectors, values x
% pixels).
fig.error_before = mean_angle(noisy, clean);
fig.error_box = mean_angle(box_filter(noisy, grid), clean);
fig.error_vertices = mean_angle(runs(1).result, clean);
fig.error_after = mean_angle(runs(2).result, clean);
fig.checkerboard_clean = checkerboard(clean, grid);
fig.checkerboard_vertices = checkerboard(runs(1).result, grid);
fig.checkerboard_after = checkerboard(runs(2).result, grid);

function part = with_runs(part, lambda, runs, images, shape)
% The weight, iterations and time of both runs, the INFO of each, and the
% clean, noisy and denoised images in SHAPE.
part.lambda = lambda;
part.iterations = runs(1).info.iterations + runs(2).info.iterations;
part.time = runs(1).seconds + runs(2).seconds;
part.info_vertices = runs(1).info;
part.info = runs(2).info;
part.clean = reshape(images{1}, shape);
part.noisy = reshape(images{2}, shape);
part.result_vertices = reshape(runs(1).result, shape);
part.result = reshape(runs(2).result, shape);

function report_figures(what, fig, verbose)
report(verbose, ['demo_photograph: %s: mean angular error %.4f rad noisy, %.4f rad 3 x 3 box filter, ' ...
                 '%.4f rad with the data at the vertices, %.4f rad with data points; checkerboard ' ...
                 'index %.4f clean, %.4f and %.4f denoised; %d iterations, %.1f s\n'], ...
       what, fig.error_before, fig.error_box, fig.error_vertices, fig.error_after, ...
       fig.checkerboard_clean, fig.checkerboard_vertices, fig.checkerboard_after, ...
       fig.iterations, fig.time);

function [rgb, file] = clean_photograph(opts)
% The photograph read, scaled down and cut to the window, and its file.
file = find_photograph(opts.file);
rgb = read_colour_picture(file);
rows = min(opts.size, size(rgb, 1));
cols = max(1, min(size(rgb, 2), round(rows * size(rgb, 2) / size(rgb, 1))));
rgb = area_downscale(rgb, rows, cols);
if ~isempty(opts.crop)
  rgb = crop_window(rgb, opts.crop);
end

function file = find_photograph(file)
% The picture given, or astronaut.png of python3-skimage wherever it lies.
if ~isempty(file)
  if ~ischar(file) || ~exist(file, 'file')
    error('demo_photograph: the picture file %s does not exist', char(file));
  end
  return;
end
known = {'/usr/lib/python3/dist-packages/skimage/data/astronaut.png', ...
         '/usr/share/python3-skimage/data/astronaut.png'};
for k = 1:numel(known)
  if exist(known{k}, 'file')
    file = known{k};
    return;
  end
end
% elsewhere (another Python, another prefix): ask the Python that has it
if isunix()
  pythons = {'/usr/bin/python3', 'python3'};
  for k = 1:numel(pythons)
    [status, text] = system([pythons{k} ' -c "import skimage.data, os; print(os.path.dirname(skimage.data.__file__))" 2>/dev/null']);
    candidate = fullfile(strtrim(text), 'astronaut.png');
    if status == 0 && exist(candidate, 'file')
      file = candidate;
      return;
    end
  end
end
error(['demo_photograph: the photograph astronaut.png was not found; it comes with ' ...
       'Debian''s package python3-skimage (apt-get install python3-skimage), ' ...
       'or give a colour picture with the option ''file''']);

function rgb = read_colour_picture(file)
% The picture as an N0 x N1 x 3 double image in [0, 1]; a grey one is
% given three equal channels.  The image library's warnings about colour
% profiles say nothing about the pixels and are silenced while it reads.
old = warning();
warning('off', 'all');
try
  [rgb, map] = imread(file);
catch err
  warning(old);
  error('demo_photograph: cannot read the picture %s: %s', file, err.message);
end
warning(old);
if ~isempty(map)
  rgb = reshape(map(double(rgb) + 1, :), size(rgb, 1), size(rgb, 2), 3);
end
if size(rgb, 3) == 1
  rgb = repmat(rgb, [1 1 3]);
end
if size(rgb, 3) ~= 3 || isempty(rgb)
  error('demo_photograph: %s is not a colour or grey picture', file);
end
if isinteger(rgb)
  rgb = double(rgb) / double(intmax(class(rgb)));
elseif islogical(rgb)
  rgb = double(rgb);
else
  rgb = min(1, max(0, double(rgb)));
end

function rgb = area_downscale(rgb, rows, cols)
% Every new pixel is the mean of the old ones under it, partly covered
% pixels by the part they cover: down the rows first, then along the
% columns, the terms added in increasing order of the old pixel.
rgb = area_rows(rgb, rows);
rgb = permute(area_rows(permute(rgb, [2 1 3]), cols), [2 1 3]);

function y = area_rows(x, m)
n = size(x, 1);
if m == n
  y = x;
  return;
end
step = n / m;                         % old rows per new row
y = zeros(m, size(x, 2), size(x, 3));
for i = 1:m
  lo = (i - 1) * step;                % the new row covers [lo, hi] of old rows
  hi = i * step;
  acc = zeros(1, size(x, 2), size(x, 3));
  for k = floor(lo) + 1:min(n, ceil(hi))
    w = min(hi, k) - max(lo, k - 1);  % the part of old row k inside
    if w > 0
      acc = acc + w * x(k, :, :);
    end
  end
  y(i, :, :) = acc / step;
end

function rgb = crop_window(rgb, crop)
if ~isnumeric(crop) || numel(crop) ~= 4 || any(crop(:) ~= round(crop(:))) || any(crop(:) < 1) || ...
    crop(1) + crop(3) - 1 > size(rgb, 1) || crop(2) + crop(4) - 1 > size(rgb, 2)
  error('demo_photograph: crop must be [ROW COL ROWS COLS] inside the %d x %d scaled picture', ...
        size(rgb, 1), size(rgb, 2));
end
rgb = rgb(crop(1):crop(1) + crop(3) - 1, crop(2):crop(2) + crop(4) - 1, :);

function [name, ext] = file_name(file)
[~, name, ext] = fileparts(file);

function f = unit_columns(f)
f = f ./ repmat(sqrt(sum(f .^ 2, 1)), size(f, 1), 1);

function err = mean_angle(a, b)
% Mean angle between the columns of a and b (normalised here), as
% atan2(|a - (a'b) b|, a'b), accurate for small angles too.
a = unit_columns(a);
b = unit_columns(b);
d = sum(a .* b, 1);
r = a - b .* repmat(d, size(a, 1), 1);
err = mean(atan2(sqrt(sum(r .^ 2, 1)), d));

function g = box_filter(f, grid)
% The normalised sum of every pixel's 3 x 3 neighbourhood (what lies
% inside the image), the nine offsets added in a fixed order.
n = size(f, 1);
f = reshape(f, n, grid(1), grid(2));
g = zeros(size(f));
for dj = -1:1
  for di = -1:1
    ti = max(1, 1 - di):min(grid(1), grid(1) - di);
    tj = max(1, 1 - dj):min(grid(2), grid(2) - dj);
    g(:, ti, tj) = g(:, ti, tj) + f(:, ti + di, tj + dj);
  end
end
g = unit_columns(reshape(g, n, []));

function c = checkerboard(f, grid)
% Mean norm of f(i+1,j+1) - f(i+1,j) - f(i,j+1) + f(i,j) over the image:
% large where neighbouring values alternate, 0 on a plane.
n = size(f, 1);
f = reshape(unit_columns(f), n, grid(1), grid(2));
if grid(1) < 2 || grid(2) < 2
  c = 0;
  return;
end
d = f(:, 2:end, 2:end) - f(:, 2:end, 1:end - 1) - f(:, 1:end - 1, 2:end) + f(:, 1:end - 1, 1:end - 1);
c = mean(sqrt(sum(reshape(d, n, []) .^ 2, 1)));
