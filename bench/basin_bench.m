% The lifting as the basin finder: tv_denoise's refined result from its
% default lifting against the one from a tight lifting on the input's
% manifold as given.
%   octave-cli --no-history bench/basin_bench.m MEXDIR [--threads=N] [INPUT[:LAMBDA]...]
% For every input of bench/peer/peer_inputs.m (default: all of them, each
% at the lambda of its least error in tv_denoise's defaults, the table
% below), two calls on the same noisy image:
%   default  tv_denoise's defaults: the lifting on the coarse manifold of
%            the kind, no data points, to a KKT error of 1e-2, then the
%            refinement
%   tight    'lift', 'given' on the input's manifold (the 162-vertex
%            sphere, the 81-vertex lines, the 32-vertex circle), 'points',
%            1 (one subdivision finer), 'tol', 1e-4, then the refinement
% Each prints its error (mean angle to the clean image, rad), seconds, the
% iterations of the lifting + the refinement, the true energy of the
% result (E) and of the lifted mean (E0), the defects on the circle and the
% load; then the relative differences of error and E (tight - default
% over default), the mean and the largest angle between the two results,
% and whether both differences are within 0.5 %.  A Markdown table closes
% the run.  THREADS is tv_denoise's 'threads' (default 8).

% SPDX-License-Identifier: GPL-3.0-or-later

1;

function t = mean_angle_each(a, b, kind)
% The angle between a and b at every pixel (mean_angle's, not averaged).
d = size(a, 1);
a = reshape(a, d, []);
b = reshape(b, d, []);
g = sum(a .* b, 1);
if strcmp(kind, 'lines')
  b(:, g < 0) = -b(:, g < 0);
  g = abs(g);
end
t = atan2(sqrt(sum((a - b .* g) .^ 2, 1)), g);
end

function r = denoise(in, M, lambda, threads, options)
% One call of tv_denoise and its figures.
started = tic;
[x, info] = tv_denoise(in.noisy, M, lambda, 'verbose', false, 'threads', threads, options{:});
seconds = toc(started);
x = unit_columns(x);
defects = NaN;
if strcmp(in.kind, 'circle')
  defects = winding_defects(x);
end
r = struct('x', x, 'error', mean_angle(x, in.clean, in.kind), 'seconds', seconds, ...
           'lifted', info.iterations, 'refined', info.refine.iterations, ...
           'converged', info.converged && info.refine.converged, 'energy', info.refine.energy, ...
           'e_lifted', info.refine.start_energy, 'defects', defects, 'load', load_text());
end

addpath(fullfile(fileparts(mfilename('fullpath')), 'peer'));
args = bench_start('basin_bench', '[--threads=N] [INPUT[:LAMBDA]...]');
% the lambda of the least error of tv_denoise's defaults (bench/peer_bench.m)
best = struct('photo64', 0.55, 'photo256', 0.65, 'sphere64', 0.65, 'lines64', 0.65, 'vortex48', 2.75, ...
              'pair48', 2.75, 'quad48', 3.75, 'disc48', 2);
[opts, words] = bench_args('basin_bench', args, struct('threads', 8), struct('threads', 'number'));
threads = opts.threads;
names = {};
lambdas = [];
for k = 1:numel(words)
  [name, lambda] = strtok(words{k}, ':');
  names{end + 1} = name; %#ok<AGROW>
  if isempty(lambda)
    lambdas(end + 1) = NaN; %#ok<AGROW>
  else
    lambdas(end + 1) = str2double(lambda(2:end)); %#ok<AGROW>
  end
end
if isempty(names)
  names = fieldnames(best)';
  lambdas = NaN(1, numel(names));
end
printf ('basin_bench: %d threads; load %s\n', threads, load_text ());
table = {};
for i = 1:numel(names)
  in = peer_inputs(names(i));
  lambda = lambdas(i);
  if isnan(lambda)
    lambda = best.(in.name);
  end
  M = in.manifold();
  printf ('\n%s: %s, lambda %g; the given manifold %d vertices\n', in.name, in.kind, lambda, ...
          size(M.vertices, 2));
  runs = {denoise(in, M, lambda, threads, {}), ...
          denoise(in, M, lambda, threads, {'lift', 'given', 'points', 1, 'tol', 1e-4})};
  labels = {'default', 'tight'};
  for k = 1:2
    r = runs{k};
    printf ('  %-8s error %.4f  %8.2f s  %5d + %4d iterations%s  E %.3f  E0 %.3f%s  load %s\n', ...
            labels{k}, r.error, r.seconds, r.lifted, r.refined, ...
            ifelse(r.converged, '', ' (not converged)'), r.energy, r.e_lifted, ...
            ifelse(isnan(r.defects), '', sprintf('  defects %d (%d)', r.defects, in.defects)), r.load);
  end
  [a, b] = deal(runs{:});
  d_error = (b.error - a.error) / a.error;
  d_energy = (b.energy - a.energy) / a.energy;
  apart = reshape(mean_angle_each(a.x, b.x, in.kind), 1, []);
  within = abs(d_error) <= 5e-3 && abs(d_energy) <= 5e-3;
  printf ('  tight - default: error %+.2e, E %+.2e (relative); the results %.2e rad apart on average, %.2e at most; within 0.5 %%: %s\n', ...
          d_error, d_energy, mean(apart), max(apart), ifelse(within, 'yes', 'no'));
  defects = '';
  if ~isnan(a.defects)
    defects = sprintf('%d / %d (%d)', a.defects, b.defects, in.defects);
  end
  table(end + 1, :) = {in.name, lambda, a.error, b.error, d_error, a.energy, b.energy, d_energy, ...
                       mean(apart), max(apart), defects, sprintf('%d + %d', a.lifted, a.refined), ...
                       sprintf('%d + %d', b.lifted, b.refined), a.seconds, b.seconds, ...
                       ifelse(within, 'yes', 'no'), b.load}; %#ok<AGROW>
end
printf ('\n| input | lambda | error default | error tight | d error | E default | E tight | d E | apart mean, max (rad) | defects (clean) | iterations default | iterations tight | seconds default, tight | within 0.5 %% | load |\n');
printf ('|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n');
for k = 1:size(table, 1)
  printf ('| %s | %g | %.4f | %.4f | %+.1e | %.3f | %.3f | %+.1e | %.1e, %.1e | %s | %s | %s | %.2f, %.1f | %s | %s |\n', ...
          table{k, :});
end
