% The demos of the global reach at each method's best weights: outliers and winding defects.
%   octave-cli --no-history bench/reach_bench.m MEXDIR [OPTIONS] [IMAGES...]
% Runs the comparisons of toolbox/demo_outliers.m and toolbox/demo_winding.m
% (their own images, noise and runs, by their options 'images', 'methods'
% and the weights) over a grid of each method's weights and keeps, per
% image and method, the run of least mean angle to the clean image:
%   outliers (sphere, photograph: 30 % of the pixels uniform directions)
%     ours            tv_denoise, the truncated data term, over lambda and
%                     the scale delta
%     peer squared, peer distance   cppa_denoise with rho that term, over
%                     alpha
%     oracle          tv_denoise with the squared distance and the outliers
%                     masked (what knowing them would give), over lambda
%   winding (pair, quad, disc: 2, 4 and 4 defects; vortex on request)
%     ours            tv_denoise's default over lambda
%     peer            cppa_denoise (squared distance) over alpha
% Every run prints a line (weights, error, defects, seconds, convergence);
% a Markdown table of the bests closes the run, with each image's noisy
% error and clean defects, ours' part below the peer's best, the machine
% and its load.  The seconds are of the calls; tv_denoise runs on THREADS
% threads, cppa_denoise on one.
%
% Options:
%   --only=outliers|winding    one of the two (default both)
%   --threads=N                tv_denoise's threads (default 6)
%   --lambdas=L1,L2,...        ours' lambdas on every image (default: per image)
%   --scales=D1,D2,...         ours' deltas on the outlier images
%   --alphas=A1,A2,...         the peer's alphas on every image (both terms)
%   --no-oracle                leave the oracle out
% IMAGES: names of the two demos' images (sphere, photograph, pair, quad,
% disc, vortex); default sphere photograph pair quad disc.

% SPDX-License-Identifier: GPL-3.0-or-later

1;

function row = run_row(method, weight, scale, error, defects, seconds, converged)
row = struct('method', method, 'weight', weight, 'scale', scale, 'error', error, ...
             'defects', defects, 'seconds', seconds, 'converged', converged);
end

function text = finite_text(format, v)
% V in FORMAT, or '' for a figure a method does not have (NaN).
text = '';
if isfinite(v)
  text = sprintf(format, v);
end
end

function print_row(row)
printf('  %-14s weight %-5g%s error %.4f%s  %6.2f s%s  load %s\n', row.method, row.weight, ...
       finite_text(' delta %-5g', row.scale), row.error, finite_text('  defects %d', row.defects), ...
       row.seconds, ifelse(row.converged, '', '  (NOT at its tolerance)'), load_text());
end

function best = grid_best(points, run_one)
% RUN_ONE at every column of POINTS, each row printed; the row of the least
% error.
best = [];
for w = points
  row = run_one(w);
  print_row(row);
  if isempty(best) || row.error < best.error
    best = row;
  end
end
end

function row = outlier_ours(q, w)
r = demo_outliers([], q{:}, 'methods', {'ours'}, 'lambda', w(1), 'scale', w(2)).images;
row = run_row('ours', w(1), w(2), r.error_ours, NaN, r.seconds_ours, r.converged_ours);
end

function row = outlier_peer(q, rho, alpha)
r = demo_outliers([], q{:}, 'methods', {['peer_' rho]}, ['alpha_' rho], alpha).images;
row = run_row(['peer ' rho], alpha, NaN, r.(['error_peer_' rho]), NaN, r.(['seconds_peer_' rho]), ...
              r.converged_peer);
end

function row = oracle(im, lambda, threads)
% The squared distance with the outliers masked.
started = tic;
[x, info] = tv_denoise(im.noisy, sphere_manifold(2, 'weights', 'ones'), lambda, ...
                       'mask', ~im.outliers, 'verbose', false, 'threads', threads);
row = run_row('oracle', lambda, NaN, mean_angle(x, im.clean), NaN, toc(started), ...
              info.converged && info.refine.converged);
end

function bests = outlier_runs(name, grids, opts)
% Ours, the peer's two terms and the oracle on one outlier image.
q = {'images', {name}, 'pictures', false, 'verbose', false, 'threads', opts.threads};
o = demo_outliers([], q{:}, 'methods', {});
im = o.images;
printf('\n%s: %d x %d, 30 %% outliers; noisy error %.4f; load %s\n', name, size(im.clean, 2), ...
       size(im.clean, 3), im.error_noisy, load_text());
pairs = [kron(grids.lambdas, ones(1, numel(grids.scales))); repmat(grids.scales, 1, numel(grids.lambdas))];
bests = {grid_best(pairs, @(w) outlier_ours(q, w))};
for rho = {'squared', 'distance'}
  bests{end + 1} = grid_best(grids.(['alphas_' rho{1}]), @(a) outlier_peer(q, rho{1}, a)); %#ok<AGROW>
end
if opts.oracle
  bests{end + 1} = grid_best(grids.oracle, @(l) oracle(im, l, opts.threads));
end
bests = struct('name', name, 'noisy', im.error_noisy, 'clean_defects', NaN, 'bests', {bests});
end

function row = winding_ours(q, lambda)
r = demo_winding([], q{:}, 'methods', {'ours'}, 'lambda', lambda).images;
row = run_row('ours', lambda, NaN, r.error_ours, r.defects_ours, r.seconds_ours, r.converged_ours);
end

function row = winding_peer(q, alpha)
r = demo_winding([], q{:}, 'methods', {'peer'}, 'alpha', alpha).images;
row = run_row('peer', alpha, NaN, r.error_peer, r.defects_peer, r.seconds_peer, r.converged_peer);
end

function bests = winding_runs(name, grids, opts)
% Ours and the peer on one phase image.
q = {'images', {name}, 'pictures', false, 'verbose', false, 'threads', opts.threads};
im = demo_winding([], q{:}, 'methods', {}).images;
printf('\n%s: %d x %d phase, 1 rad of noise; noisy error %.4f, defects clean %d, noisy %d; load %s\n', ...
       name, size(im.clean, 2), size(im.clean, 3), im.error_noisy, im.defects_clean, ...
       im.defects_noisy, load_text());
bests = {grid_best(grids.lambdas, @(l) winding_ours(q, l)), ...
         grid_best(grids.alphas, @(a) winding_peer(q, a))};
bests = struct('name', name, 'noisy', im.error_noisy, 'clean_defects', im.defects_clean, ...
               'bests', {bests});
end

addpath(fullfile(fileparts(mfilename('fullpath')), 'peer'));
args = bench_start('reach_bench', '[OPTIONS] [IMAGES...]');
opts = struct('only', '', 'threads', 6, 'lambdas', [], 'scales', [], 'alphas', [], 'oracle', true);
kinds = struct('only', 'text', 'threads', 'number', 'lambdas', 'numbers', 'scales', 'numbers', ...
               'alphas', 'numbers', 'oracle', 'flag');
[opts, names] = bench_args('reach_bench', args, opts, kinds);
outlier_images = {'sphere', 'photograph'};
winding_images = {'pair', 'quad', 'disc', 'vortex'};
if isempty(names)
  names = {'sphere', 'photograph', 'pair', 'quad', 'disc'};
end
if strcmp(opts.only, 'outliers')
  names = intersect(names, outlier_images, 'stable');
elseif strcmp(opts.only, 'winding')
  names = intersect(names, winding_images, 'stable');
elseif ~isempty(opts.only)
  error('reach_bench: --only takes outliers or winding');
end
% the grids around the demos' defaults (their best weights)
outlier_grid = struct('lambdas', [0.45 0.5 0.55 0.6 0.65 0.7 0.8], 'scales', [0.6 0.7 0.8 0.9 1 1.2], ...
                      'alphas_squared', [1 1.5 2 3 4 6 8], ...
                      'alphas_distance', [0.6 0.7 0.8 0.9 1 1.1 1.2], 'oracle', [0.4 0.5 0.6 0.7 0.8]);
winding_grid = struct('lambdas', [1.5 2 2.5 3 4 5], 'alphas', [1.3 1.7 2.2 3 4 5]);
[~, cpu] = system('grep -m1 "model name" /proc/cpuinfo | cut -d: -f2');
printf('reach_bench: %s, %d cores, Octave %s, tv_denoise on %d threads; load %s\n', strtrim(cpu), ...
       nproc(), OCTAVE_VERSION, opts.threads, load_text());
results = {};
for k = 1:numel(names)
  if any(strcmp(names{k}, outlier_images))
    g = outlier_grid;
    g.lambdas = ifelse(isempty(opts.lambdas), g.lambdas, opts.lambdas);
    g.scales = ifelse(isempty(opts.scales), g.scales, opts.scales);
    g.alphas_squared = ifelse(isempty(opts.alphas), g.alphas_squared, opts.alphas);
    g.alphas_distance = ifelse(isempty(opts.alphas), g.alphas_distance, opts.alphas);
    results{end + 1} = outlier_runs(names{k}, g, opts); %#ok<AGROW>
  elseif any(strcmp(names{k}, winding_images))
    g = winding_grid;
    g.lambdas = ifelse(isempty(opts.lambdas), g.lambdas, opts.lambdas);
    g.alphas = ifelse(isempty(opts.alphas), g.alphas, opts.alphas);
    results{end + 1} = winding_runs(names{k}, g, opts); %#ok<AGROW>
  else
    error('reach_bench: unknown image %s (%s)', names{k}, strjoin([outlier_images, winding_images], ', '));
  end
end

printf('\n| image (noisy error; defects clean) | method | weight | delta | error (rad) | defects | seconds | ours below the peer''s best |\n');
printf('|---|---|---|---|---|---|---|---|\n');
for k = 1:numel(results)
  r = results{k};
  peer = Inf;
  for b = r.bests
    if strncmp(b{1}.method, 'peer', 4)
      peer = min(peer, b{1}.error);
    end
  end
  label = sprintf('%s (%.4f', r.name, r.noisy);
  if isfinite(r.clean_defects)
    label = sprintf('%s; %d', label, r.clean_defects);
  end
  label = [label ')'];
  for b = r.bests
    row = b{1};
    gain = '';
    if strcmp(row.method, 'ours')
      gain = sprintf('%.1f %%', 100 * (1 - row.error / peer));
    end
    printf('| %s | %s | %g | %s | %.4f | %s | %.2f%s | %s |\n', label, row.method, row.weight, ...
           finite_text('%g', row.scale), row.error, finite_text('%d', row.defects), row.seconds, ...
           ifelse(row.converged, '', ' (not converged)'), gain);
    label = '';
  end
end
printf('load %s\n', load_text());
