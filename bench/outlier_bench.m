% The data terms on images with outliers: tv_denoise with each term against the peer.
%   octave-cli --no-history bench/outlier_bench.m MEXDIR [OPTIONS] [INPUTS...]
% For the inputs sphere64 and photo64 of bench/peer/peer_inputs.m (or those
% named), 30 % of the pixels, chosen at random (a fixed seed), are replaced
% by directions drawn uniformly on the sphere; the others keep the input's
% noise.  Each method runs at every point of its grid and keeps the least
% mean angle to the clean image (rad, all pixels):
%   squared, distance   tv_denoise with 'data' that term, over lambda
%   huber, truncated    tv_denoise with 'data' that term, over lambda and
%                       the scale delta
%   cppa squared, cppa distance   the peer (cppa_denoise, one thread)
%                       with 'rho' that term, over alpha
%   oracle              tv_denoise (squared) with the outliers masked: what
%                       knowing them would give, over lambda
% Each run prints a line (term, weights, error, seconds, the refinement's
% iterations and whether it converged); each method's best follows, then
% a Markdown table of the bests and the machine's load.
%
% Options:
%   --fraction=F     the part of the pixels replaced (default 0.3)
%   --seed=S         the outliers' seed (default 21)
%   --threads=N      tv_denoise's threads (default 6)
%   --methods=A,B,.. of squared, distance, huber, truncated, cppa, oracle
%                    (default all)
%   --lambdas=...    every tv_denoise grid's lambdas (default: per term)
%   --deltas=...     the huber and truncated grids' deltas (default: per term)
%   --points=L       tv_denoise's 'points' (the lifting's data points, a
%                    level; default its own, 0)

% SPDX-License-Identifier: GPL-3.0-or-later

1;

function best = run_grid(label, grid, run_one)
% Runs RUN_ONE(lambda, delta) at every row [lambda delta] of GRID.
best = struct('label', label, 'err', Inf, 'lambda', NaN, 'delta', NaN, 'seconds', NaN, ...
              'iterations', NaN, 'converged', false);
for k = 1:size(grid, 1)
  [err, seconds, iterations, converged] = run_one(grid(k, 1), grid(k, 2));
  printf('  %-15s lambda %5.2f delta %5.2f: error %.4f  %6.2f s  %5d it  converged %d\n', ...
         label, grid(k, 1), grid(k, 2), err, seconds, iterations, converged);
  if err < best.err
    best = struct('label', label, 'err', err, 'lambda', grid(k, 1), 'delta', grid(k, 2), ...
                  'seconds', seconds, 'iterations', iterations, 'converged', converged);
  end
end
printf('  best %-10s lambda %5.2f delta %5.2f: error %.4f\n', label, best.lambda, best.delta, best.err);
end

function [err, seconds, iterations, converged] = ours(in, lambda, varargin)
M = in.manifold();
started = tic;
[r, info] = tv_denoise(in.noisy, M, lambda, 'verbose', false, varargin{:});
seconds = toc(started);
err = mean_angle(r, in.clean, in.kind);
iterations = info.refine.iterations;
converged = info.refine.converged;
end

function [err, seconds, iterations, converged] = peer(in, alpha, rho)
[x, info] = cppa_denoise(in.noisy, in.kind, alpha, 'rho', rho);
err = mean_angle(x, in.clean, in.kind);
seconds = info.seconds;
iterations = info.cycles;
converged = info.converged;
end

function grid = grid_of(lambdas, deltas)
[a, b] = ndgrid(lambdas, deltas);
grid = [a(:), b(:)];
end

addpath(fullfile(fileparts(mfilename('fullpath')), 'peer'));
args = bench_start('outlier_bench', '[OPTIONS] [INPUTS...]');
opts = struct('fraction', 0.3, 'seed', 21, 'threads', 6, ...
              'methods', {{'squared', 'distance', 'huber', 'truncated', 'cppa', 'oracle'}}, ...
              'lambdas', [], 'deltas', [], 'points', []);
kinds = struct('fraction', 'number', 'seed', 'number', 'threads', 'number', 'points', 'number', ...
               'methods', 'words', 'lambdas', 'numbers', 'deltas', 'numbers');
[opts, names] = bench_args('outlier_bench', args, opts, kinds);
if isempty(names)
  names = {'sphere64', 'photo64'};
end
lambdas = struct('squared', [0.8 1 1.3 1.6 2 2.5 3], 'distance', [0.6 0.7 0.8 0.9 1 1.2], ...
                 'huber', [0.35 0.4 0.45 0.5 0.6], 'truncated', [0.5 0.55 0.6 0.65 0.7], ...
                 'oracle', [0.4 0.5 0.6 0.8]);
deltas = struct('huber', [0.2 0.25 0.3 0.4], 'truncated', [0.7 0.8 0.9 1]);
alphas = struct('squared', [1 1.5 2 3 4 6], 'distance', [0.7 0.8 0.9 1 1.1 1.2]);
threads = {'threads', opts.threads};
if ~isempty(opts.points)
  threads = [threads, {'points', opts.points}];
end
rows = {};
for k = 1:numel(names)
  in = peer_inputs(names{k}, 'outliers', opts.fraction, 'outlier_seed', opts.seed);
  printf('%s: %d x %d, %.0f %% outliers (seed %d), noise %.2f rad; noisy error %.4f\n', in.name, ...
         size(in.noisy, 2), size(in.noisy, 3), 100 * opts.fraction, opts.seed, in.noise, ...
         mean_angle(in.noisy, in.clean, in.kind));
  bests = {};
  for m = opts.methods
    switch m{1}
      case {'squared', 'distance'}
        L = lambdas.(m{1});
        if ~isempty(opts.lambdas), L = opts.lambdas; end
        bests{end + 1} = run_grid(m{1}, grid_of(L, 0), ...
            @(l, d) ours(in, l, threads{:}, 'data', m{1})); %#ok<AGROW>
      case {'huber', 'truncated'}
        L = lambdas.(m{1});
        D = deltas.(m{1});
        if ~isempty(opts.lambdas), L = opts.lambdas; end
        if ~isempty(opts.deltas), D = opts.deltas; end
        bests{end + 1} = run_grid(m{1}, grid_of(L, D), ...
            @(l, d) ours(in, l, threads{:}, 'data', m{1}, 'scale', d)); %#ok<AGROW>
      case 'cppa'
        for rho = {'squared', 'distance'}
          bests{end + 1} = run_grid(['cppa ' rho{1}], grid_of(alphas.(rho{1}), 0), ...
              @(a, d) peer(in, a, rho{1})); %#ok<AGROW>
        end
      case 'oracle'
        mask = reshape(~in.outliers, size(in.noisy, 2), size(in.noisy, 3));
        bests{end + 1} = run_grid('oracle', grid_of(lambdas.oracle, 0), ...
            @(l, d) ours(in, l, threads{:}, 'mask', mask)); %#ok<AGROW>
      otherwise
        error('outlier_bench: unknown method %s', m{1});
    end
  end
  rows{end + 1} = {in.name, bests}; %#ok<SAGROW>
end
loadavg = fileread('/proc/loadavg');
printf('\n| input | method | lambda (alpha) | delta | error (rad) | seconds | iterations |\n');
printf('|---|---|---|---|---|---|---|\n');
for k = 1:numel(rows)
  for b = rows{k}{2}
    r = b{1};
    delta = '';
    if isfinite(r.delta) && r.delta > 0
      delta = sprintf('%.2f', r.delta);
    end
    printf('| %s | %s | %.2f | %s | %.4f | %.2f | %d |\n', rows{k}{1}, r.label, r.lambda, delta, ...
           r.err, r.seconds, r.iterations);
  end
end
printf("load %s", loadavg);
