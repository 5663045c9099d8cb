function out = demo_outliers(varargin)
%DEMO_OUTLIERS  Images of directions with 30 % outliers: a robust data term against the local peer.
%   DEMO_OUTLIERS takes two images of directions on the sphere,
%     'sphere'      the sphere demo's 64 x 64 unit normals with its noise
%                   (DEMO_SPHERE: 0.3 rad per tangent direction, seed 1)
%     'photograph'  the chromaticity of a 64 x 64 window of the photograph
%                   of DEMO_PHOTOGRAPH (scaled to 128 rows, from row 1,
%                   column 33) with its noise (0.25 rad, seed 3),
%   replaces 30 % of the pixels, chosen at random, by directions drawn
%   uniformly on the sphere (outliers; the others keep the demo's Gaussian
%   noise) and denoises each three times:
%     the local peer  CPPA_DENOISE from the noisy image with the squared
%                     distance and with the distance (robust to outliers),
%                     each at its best weight alpha on this image;
%     ours            TV_DENOISE with the truncated data term min(d^2,
%                     delta^2) (an outlier costs delta^2 wherever it lies
%                     and pulls no further), at a good lambda: the lifting
%                     on the icosahedron keeps the outliers from choosing
%                     the basin, the refinement takes the result to the
%                     accuracy between the labels.
%   It prints the mean angular errors to the clean image (all pixels) and
%   the seconds, and writes a picture (side_by_side.png: a row per image,
%   clean | noisy | the better of the peer's two | ours; the normals as
%   the colours (v + 1)/2, the photograph as its clean brightness times
%   the chromaticity) to a new folder under the current directory.
%
%   DEMO_OUTLIERS(OUTDIR) writes the picture to OUTDIR (created when
%   missing; never a folder inside the toolbox).
%   DEMO_OUTLIERS(OUTDIR, NAME, VALUE, ...) sets options:
%     'images'    a cell array of 'sphere' and 'photograph' (default both)
%     'fraction'  the part of the pixels replaced (default 0.3)
%     'seed'      the seed of the outliers (default 21: the pixels are the
%                 first of the order of seeded numbers, their directions
%                 from seed + 100)
%     'data'      ours' data term (default 'truncated'; see TV_DENOISE)
%     'lambda', 'scale'   ours' weight and delta, one for every image
%                 (default []: the image's own, the best of a grid at 30 %,
%                 docs/demos.md)
%     'alpha_squared', 'alpha_distance'   the peer's weights (default []:
%                 the image's own, the best of a grid)
%     'methods'   the runs, a cell array of 'peer_squared',
%                 'peer_distance' and 'ours' (default all; {} builds the
%                 images only)
%     'file'      the colour picture of 'photograph' (default: astronaut.png
%                 of python3-skimage, found at run time)
%     'lift', 'maxiter', 'tol', 'refine_tol', 'refine_maxiter', 'chunk',
%                 'threads'   TV_DENOISE's runs as in DEMO_SPHERE
%     'pictures'  write the PNG file (default true)
%     'verbose'   print progress (default true)
%   OUT = DEMO_OUTLIERS(...) returns a struct: images, one element per
%   image with name, the weights (lambda, scale, alpha_squared,
%   alpha_distance), the images clean, noisy, peer_squared, peer_distance
%   and ours (3 x 64 x 64 unit vectors), outliers (64 x 64, true where a
%   pixel was replaced), the mean angular errors to the clean image
%   (error_noisy, error_peer_squared, error_peer_distance, error_ours;
%   error_peer the better of the peer's two and peer_rho its term), gain
%   (1 - error_ours / error_peer: the part by which ours is below the
%   peer's best), the seconds of the calls (seconds_peer_squared,
%   seconds_peer_distance, seconds_ours), the peer's cycles and ours'
%   iterations of both phases (cycles_peer_squared, cycles_peer_distance,
%   iterations_lift, iterations_refine), convergence (converged_peer:
%   both of the peer's runs by its stopping rule; converged_ours: both
%   phases at their tolerances) and the INFOs (info_peer_squared,
%   info_peer_distance, info_ours); NaN, [] or false for a run left out;
%   and converged (every run at its tolerance), time (the seconds of all
%   the runs), folder and picture ('' without pictures).
%
%   Example:
%     out = demo_outliers([], 'images', {'sphere'}, 'methods', {'peer_distance'}, ...
%                         'pictures', false, 'verbose', false);
%     [out.images.error_noisy, out.images.error_peer_distance]
%
%   See also CPPA_DENOISE, TV_DENOISE, DATA_COST, DEMO_SPHERE,
%   DEMO_PHOTOGRAPH, DEMO_WINDING.

% SPDX-License-Identifier: GPL-3.0-or-later

methods = {'peer_squared', 'peer_distance', 'ours'};
own = struct('images', {{'sphere', 'photograph'}}, 'fraction', 0.3, 'seed', 21, ...
             'data', 'truncated', 'lambda', [], 'scale', [], 'alpha_squared', [], ...
             'alpha_distance', [], 'methods', {methods}, 'file', []);
[outdir, opts] = demo_options('demo_outliers', own, varargin);
known = direction_images();
opts = check_options(opts, known, methods);
M = sphere_manifold(2, 'weights', 'ones');
empty = struct('name', '', 'lambda', NaN, 'scale', NaN, 'alpha_squared', NaN, ...
               'alpha_distance', NaN, 'clean', [], 'noisy', [], 'brightness', [], ...
               'outliers', [], 'peer_squared', [], 'peer_distance', [], 'ours', [], ...
               'error_noisy', NaN, 'error_peer_squared', NaN, 'error_peer_distance', NaN, ...
               'error_peer', NaN, 'peer_rho', '', 'error_ours', NaN, 'gain', NaN, ...
               'seconds_peer_squared', NaN, 'seconds_peer_distance', NaN, 'seconds_ours', NaN, ...
               'cycles_peer_squared', NaN, 'cycles_peer_distance', NaN, 'iterations_lift', NaN, ...
               'iterations_refine', NaN, 'converged_peer', false, 'converged_ours', false, ...
               'info_peer_squared', [], 'info_peer_distance', [], 'info_ours', []);
images = repmat(empty, 1, 0);
converged = true;
time = 0;
for k = 1:numel(opts.images)
  entry = known(strcmp({known.name}, opts.images{k}));
  [clean, noisy, extra] = demo_image(entry.image, 'file', opts.file, 'outliers', opts.fraction, ...
                                     'outlier_seed', opts.seed);
  brightness = extra.brightness;
  outliers = extra.outliers;
  n0 = size(clean, 2);
  n1 = size(clean, 3);
  r = empty;
  r.name = entry.name;
  r.lambda = given_or(opts.lambda, entry.lambda);
  r.scale = given_or(opts.scale, entry.scale);
  r.alpha_squared = given_or(opts.alpha_squared, entry.alpha_squared);
  r.alpha_distance = given_or(opts.alpha_distance, entry.alpha_distance);
  r.clean = clean;
  r.noisy = noisy;
  r.brightness = brightness;
  r.outliers = outliers;
  r.error_noisy = mean_angle(noisy, clean);
  report(opts.verbose, ['demo_outliers: %s, %d x %d directions, %.0f %% of the pixels outliers: ' ...
                        '%.4f rad mean error noisy\n'], r.name, n0, n1, 100 * opts.fraction, ...
         r.error_noisy);
  r.converged_peer = true;
  ran_peer = false;
  for rho = {'squared', 'distance'}
    if ~any(strcmp(opts.methods, ['peer_' rho{1}]))
      continue;
    end
    alpha = r.(['alpha_' rho{1}]);
    started = tic;
    [x, info] = cppa_denoise(noisy, 'sphere', alpha, 'rho', rho{1});
    seconds = toc(started);
    r.(['peer_' rho{1}]) = x;
    r.(['info_peer_' rho{1}]) = info;
    r.(['seconds_peer_' rho{1}]) = seconds;
    r.(['cycles_peer_' rho{1}]) = info.cycles;
    r.(['error_peer_' rho{1}]) = mean_angle(x, clean);
    r.converged_peer = r.converged_peer && info.converged;
    ran_peer = true;
    time = time + seconds;
    report(opts.verbose, 'demo_outliers: %s: the local peer, rho %s (alpha %g): %.4f rad, %d cycles, %.2f s%s\n', ...
           r.name, rho{1}, alpha, r.(['error_peer_' rho{1}]), info.cycles, seconds, ...
           run_text(info.converged));
    if ~(r.error_peer <= r.(['error_peer_' rho{1}]))
      r.error_peer = r.(['error_peer_' rho{1}]);
      r.peer_rho = rho{1};
    end
  end
  r.converged_peer = r.converged_peer && ran_peer;
  converged = converged && (r.converged_peer || ~ran_peer);
  if any(strcmp(opts.methods, 'ours'))
    run = demo_denoise(M, reshape(noisy, 3, []), [n0 n1], r.lambda, opts, false, ...
                       'data', opts.data, 'scale', r.scale);
    r = demo_ours(r, run, [3 n0 n1]);
    p = run.phases;
    r.error_ours = mean_angle(r.ours, clean);
    r.gain = 1 - r.error_ours / r.error_peer;
    converged = converged && r.converged_ours;
    time = time + r.seconds_ours;
    report(opts.verbose, ['demo_outliers: %s: ours (%s, delta %g, lambda %g): %.4f rad, %d + %d ' ...
                          'iterations, %.2f s%s; %.0f %% below the peer''s best\n'], r.name, ...
           opts.data, r.scale, r.lambda, r.error_ours, p.iterations_lift, p.iterations_refine, ...
           r.seconds_ours, run_text(r.converged_ours), 100 * r.gain);
  end
  images(end + 1) = r; %#ok<AGROW>
end
out = struct('images', images, 'converged', converged, 'time', time, 'folder', '', 'picture', '');
if opts.pictures && ~isempty(images)
  out.folder = demo_folder(outdir, 'demo_outliers');
  out.picture = write_picture(out.folder, images);
  report(opts.verbose, ['demo_outliers: picture (a row per image: clean | noisy | the local peer ' ...
                        '| ours) in %s\n'], out.picture);
end

function known = direction_images()
% The images (DEMO_IMAGE's, with their noise) and the weights of least error
% at 30 % outliers (docs/demos.md: bench/reach_bench.m).
known = struct('name', {'sphere', 'photograph'}, 'image', {'bumps', 'photograph'}, ...
               'lambda', {0.65, 0.55}, 'scale', {1, 0.8}, 'alpha_squared', {1.5, 8}, ...
               'alpha_distance', {0.9, 0.9});

function opts = check_options(opts, known, methods)
opts.images = demo_names(opts.images, {known.name}, 'demo_outliers', 'images');
if ~isnumeric(opts.fraction) || ~isscalar(opts.fraction) || ~(opts.fraction >= 0 && opts.fraction <= 1)
  error('demo_outliers: fraction must be a number from 0 to 1');
end
opts.methods = demo_names(opts.methods, methods, 'demo_outliers', 'methods');

function file = write_picture(folder, images)
% A row per image: clean | noisy | the better of the peer's runs | ours; a
% run left out leaves a grey tile.
rows = cell(numel(images), 1);
for k = 1:numel(images)
  r = images(k);
  grid = [size(r.clean, 2), size(r.clean, 3)];
  scale = max(1, floor(256 / grid(1)));
  peer = r.peer_squared;
  if strcmp(r.peer_rho, 'distance')
    peer = r.peer_distance;
  end
  shown = {r.clean, r.noisy, peer, r.ours};
  tiles = cell(1, 4);
  for j = 1:4
    if isempty(shown{j})
      tile = 0.5 * ones(grid(1), grid(2), 3);
    elseif isempty(r.brightness)
      tile = direction_image(shown{j}, grid, 'sphere');
    else
      tile = min(1, max(0, chromaticity_to_rgb(shown{j}, r.brightness)));
    end
    tiles{j} = tile(kron(1:grid(1), ones(1, scale)), kron(1:grid(2), ones(1, scale)), :);
  end
  rows{k} = tiles;
end
file = fullfile(folder, 'side_by_side.png');
write_png(file, tile_rows(rows), 'demo_outliers');
