function out = demo_winding(varargin)
%DEMO_WINDING  Phase images with vortices: the defects the local peer keeps and the lifting finds.
%   DEMO_WINDING builds three synthetic 48 x 48 phase images whose phase
%   winds around points between the pixels (winding defects: plaquettes of
%   four pixels whose wrapped phase differences add up to +-2 pi, see
%   WINDING_DEFECTS), adds Gaussian noise of 1 rad to every angle (which
%   makes hundreds of defects) and denoises each twice:
%     the local peer  CPPA_DENOISE (cyclic proximal points for anisotropic
%                     TV, the squared distance) from the noisy image, at its
%                     best weight alpha on this image;
%     ours            TV_DENOISE's default at a good lambda: the lifting on
%                     the circle of 32 vertices finds the basin (the
%                     topology among it), the refinement on the true energy
%                     the accuracy between the labels.
%   The images:
%     'pair'    a vortex and an antivortex (2 defects)
%     'quad'    four vortices of alternating sign near the corners (4)
%     'disc'    a disc of constant phase on a ramp that wraps around 2 pi
%               1.5 times across the image: where the jump at the disc's
%               rim passes pi the loops around the rim pick up defects (4)
%     'vortex'  one vortex and a gentle ramp (1; not run by default)
%   It counts the defects of every result, prints them with the mean
%   angular errors to the clean phase and the seconds, and writes a
%   picture (side_by_side.png: a row per image, clean | noisy | the local
%   peer | ours, angles on the colour wheel, every defect plaquette marked
%   by a square at its centre: white with a black rim for +1, black with a
%   white rim for -1) to a new folder under the current directory.
%
%   DEMO_WINDING(OUTDIR) writes the picture to OUTDIR (created when
%   missing; never a folder inside the toolbox).
%   DEMO_WINDING(OUTDIR, NAME, VALUE, ...) sets options:
%     'images'   a cell array of the names above (default {'pair', 'quad',
%                'disc'})
%     'size'     image size N (N x N pixels, default 48: the weights'
%                defaults below were measured there)
%     'noise'    standard deviation of the angle noise in rad (1); the
%                seeds are the image's (vortex 11, pair 12, quad 13, disc 14)
%     'lambda'   TV_DENOISE's weight, one for every image (default []: the
%                image's own, the best of a grid, docs/demos.md)
%     'alpha'    CPPA_DENOISE's weight, one for every image (default []:
%                the image's own, the best of a grid)
%     'methods'  the runs, a cell array of 'peer' and 'ours' (default
%                both; {} builds the images only)
%     'lift', 'maxiter', 'tol', 'refine_tol', 'refine_maxiter', 'chunk',
%                'threads'  TV_DENOISE's runs as in DEMO_PHASE
%     'pictures' write the PNG file (default true)
%     'verbose'  print progress (default true)
%   OUT = DEMO_WINDING(...) returns a struct: images, one element per
%   image with name, lambda, alpha, the images clean, noisy, peer and ours
%   (2 x N x N unit vectors, cos and sin of the phase), the defects
%   (defects_clean, defects_noisy, defects_peer, defects_ours), the mean
%   angular errors to the clean phase (error_noisy, error_peer,
%   error_ours, rad), the seconds of the calls (seconds_peer,
%   seconds_ours), the peer's cycles and ours' iterations of both phases
%   (cycles_peer, iterations_lift, iterations_refine), convergence
%   (converged_peer: its stopping rule; converged_ours: both phases at
%   their tolerances) and the INFOs (info_peer, info_ours); NaN, [] or
%   false for a run left out; and exact (ours has the clean image's count
%   on every image), converged (every run at its tolerance), time (the
%   seconds of all the runs), folder and picture ('' without pictures).
%
%   Example:
%     out = demo_winding([], 'images', {'vortex'}, 'size', 16, 'pictures', false, ...
%                        'verbose', false);
%     [out.images.defects_clean, out.images.defects_peer, out.images.defects_ours]
%
%   See also CPPA_DENOISE, TV_DENOISE, WINDING_DEFECTS, DEMO_PHASE,
%   DEMO_OUTLIERS, DIRECTION_IMAGE.

% SPDX-License-Identifier: GPL-3.0-or-later

own = struct('images', {{'pair', 'quad', 'disc'}}, 'size', 48, 'noise', 1, 'lambda', [], ...
             'alpha', [], 'methods', {{'peer', 'ours'}});
[outdir, opts] = demo_options('demo_winding', own, varargin);
known = phase_images();
opts = check_options(opts, known);
n = opts.size;
M = circle_manifold(32, 'weights', 'ones');
empty = struct('name', '', 'lambda', NaN, 'alpha', NaN, 'clean', [], 'noisy', [], 'peer', [], ...
               'ours', [], 'defects_clean', NaN, 'defects_noisy', NaN, 'defects_peer', NaN, ...
               'defects_ours', NaN, 'error_noisy', NaN, 'error_peer', NaN, 'error_ours', NaN, ...
               'seconds_peer', NaN, 'seconds_ours', NaN, 'cycles_peer', NaN, ...
               'iterations_lift', NaN, 'iterations_refine', NaN, 'converged_peer', false, ...
               'converged_ours', false, 'info_peer', [], 'info_ours', []);
images = repmat(empty, 1, 0);
converged = true;
exact = true;
time = 0;
for k = 1:numel(opts.images)
  entry = known(strcmp({known.name}, opts.images{k}));
  [clean, noisy] = demo_image(entry.name, 'size', n, 'noise', opts.noise, 'seed', entry.seed);
  r = empty;
  r.name = entry.name;
  r.lambda = given_or(opts.lambda, entry.lambda);
  r.alpha = given_or(opts.alpha, entry.alpha);
  r.clean = clean;
  r.noisy = noisy;
  r.defects_clean = winding_defects(clean);
  r.defects_noisy = winding_defects(noisy);
  r.error_noisy = mean_angle(noisy, clean, 'circle');
  report(opts.verbose, ['demo_winding: %s, %d x %d phase image, %d defects clean, %d noisy ' ...
                        '(%.2f rad of noise: %.4f rad mean error)\n'], ...
         r.name, n, n, r.defects_clean, r.defects_noisy, opts.noise, r.error_noisy);
  if any(strcmp(opts.methods, 'peer'))
    started = tic;
    [x, info] = cppa_denoise(noisy, 'circle', r.alpha);
    r.seconds_peer = toc(started);
    r.peer = x;
    r.info_peer = info;
    r.cycles_peer = info.cycles;
    r.converged_peer = info.converged;
    r.defects_peer = winding_defects(x);
    r.error_peer = mean_angle(x, clean, 'circle');
    converged = converged && info.converged;
    time = time + r.seconds_peer;
    report(opts.verbose, ['demo_winding: %s: the local peer (alpha %g): %d defects, %.4f rad, ' ...
                          '%d cycles, %.2f s%s\n'], r.name, r.alpha, r.defects_peer, r.error_peer, ...
           info.cycles, r.seconds_peer, run_text(info.converged));
  end
  if any(strcmp(opts.methods, 'ours'))
    run = demo_denoise(M, reshape(noisy, 2, []), [n n], r.lambda, opts, false);
    r = demo_ours(r, run, [2 n n]);
    p = run.phases;
    r.defects_ours = winding_defects(r.ours);
    r.error_ours = mean_angle(r.ours, clean, 'circle');
    converged = converged && r.converged_ours;
    exact = exact && r.defects_ours == r.defects_clean;
    time = time + r.seconds_ours;
    report(opts.verbose, ['demo_winding: %s: ours (lambda %g): %d defects, %.4f rad, %d + %d ' ...
                          'iterations, %.2f s%s\n'], r.name, r.lambda, r.defects_ours, r.error_ours, ...
           p.iterations_lift, p.iterations_refine, r.seconds_ours, run_text(r.converged_ours));
  else
    exact = false;
  end
  images(end + 1) = r; %#ok<AGROW>
end
out = struct('images', images, 'exact', exact, 'converged', converged, 'time', time, ...
             'folder', '', 'picture', '');
if opts.pictures && ~isempty(images)
  out.folder = demo_folder(outdir, 'demo_winding');
  out.picture = write_picture(out.folder, images, n);
  report(opts.verbose, ['demo_winding: picture (a row per image: clean | noisy | the local peer | ' ...
                        'ours, defects marked) in %s\n'], out.picture);
end

function known = phase_images()
% The images' names, their noise seeds and the weights of least error on
% them at 48 x 48 (docs/demos.md: bench/reach_bench.m).
known = struct('name', {'vortex', 'pair', 'quad', 'disc'}, 'seed', {11, 12, 13, 14}, ...
               'lambda', {2.5, 2.5, 4, 2}, 'alpha', {3, 2.2, 3, 1.7});

function opts = check_options(opts, known)
opts.images = demo_names(opts.images, {known.name}, 'demo_winding', 'images');
if ~isnumeric(opts.size) || ~isscalar(opts.size) || opts.size < 3 || opts.size ~= round(opts.size)
  error('demo_winding: size must be a whole number of at least 3');
end
if ~isnumeric(opts.noise) || ~isscalar(opts.noise) || ~(opts.noise >= 0 && isfinite(opts.noise))
  error('demo_winding: noise must be a finite number of at least 0');
end
opts.methods = demo_names(opts.methods, {'peer', 'ours'}, 'demo_winding', 'methods');

function file = write_picture(folder, images, n)
% A row per image: clean | noisy | the peer | ours, the defects marked; a
% run left out leaves a grey tile.
scale = max(1, floor(256 / n));
rows = cell(numel(images), 1);
for k = 1:numel(images)
  r = images(k);
  shown = {r.clean, r.noisy, r.peer, r.ours};
  tiles = cell(1, 4);
  for j = 1:4
    if isempty(shown{j})
      tiles{j} = 0.5 * ones(n * scale, n * scale, 3);
    else
      [~, w] = winding_defects(shown{j});
      tiles{j} = defect_marks(direction_image(shown{j}, [n n], 'circle', scale), w, scale);
    end
  end
  rows{k} = tiles;
end
file = fullfile(folder, 'side_by_side.png');
write_png(file, tile_rows(rows), 'demo_winding');
