% The local peer against tv_denoise: error, energy and time on the same inputs.
%   octave-cli --no-history bench/peer_bench.m MEXDIR [OPTIONS] [INPUTS...]
% For every input of bench/peer/peer_inputs.m (default: all of them;
% photo64 photo256 sphere64 lines64 vortex48 pair48 quad48 disc48), each
% method runs on the same noisy image at every weight of a small grid and
% keeps the weight of the least mean angle to the clean image (rad):
%   cppa       the cyclic proximal point method (cppa_denoise) from the
%              noisy image, anisotropic TV with weight alpha, on one thread
%   ours       tv_denoise with weight lambda (its defaults: the lifting on a
%              coarse manifold to a KKT error of 1e-2, then the refinement
%              on the true energy), on THREADS threads; its seconds are the
%              whole call's
%   cppa+ours  cppa started from the best result of ours (its seconds are
%              cppa's alone)
%   cppa@lambda  (only when asked for) cppa from the noisy image with alpha
%              = lambda_E, ours' best lambda: the peer at our weight
% Each run prints one line (weight, error, seconds, cycles or iterations,
% defects on the circle; for ours also E, the true energy of its result,
% E0, that of the lifted mean it started from, and the iterations of the
% lifting + those of the refinement); then one line per method gives its
% best weight, error, seconds, the energies of its result
% (true_energy) under our model with the forward gradient (E
% fwd, the model the lifting relaxes and the refinement minimises) and
% with the cell gradient (E cell), both at one weight lambda_E, and the
% anisotropic energy that cppa minimises (E aniso) at one weight alpha_E,
% for ours E lifted (E0 above), the cycles (cppa) or iterations (ours:
% lifting + refinement), the defects (circle
% inputs: plaquettes winding by +-2 pi; the clean image's count is in the
% input's line) and the machine's load.  lambda_E is the best lambda of
% ours when ours ran, otherwise the input's reference weight; alpha_E is
% the best alpha of cppa when it ran, otherwise lambda_E.  A Markdown table
% of the best lines closes the run.
%
% Options (before or among the inputs):
%   --methods=cppa,ours,cppa+ours   the methods to run (default those
%                           three; cppa@lambda as well when named)
%   --large                 run ours (and cppa+ours) on the large inputs too
%                           (photo256: seconds with the refinement, about 12
%                           minutes per weight with --ours=refine=false)
%   --converged=REL         run cppa to convergence instead of its stopping
%                           rule: a long run of LONG cycles from the same
%                           start (no rule), then the run to the first cycle
%                           whose energy is within REL of the long run's
%                           last (e.g. 1e-3); its error, seconds and cycles
%                           are that run's, and its line gives the long
%                           run's energy and the limit that E(k) - E(inf)
%                           ~ c / k puts on it, 2 E(LONG) - E(LONG / 2)
%   --long=CYCLES           the long run's cycles (default 10000)
%   --lambdas=L1,L2,...     ours' grid, for every input (default: the input's)
%   --alphas=A1,A2,...      cppa's grid, for every input (default: the input's)
%   --schedules=T0:Q,...    cppa's step schedules t_k = T0 / k^Q, searched
%                           with the alphas (default: cppa's, 0.5:1)
%   --cppa=NAME=VALUE       an option of cppa (tol, patience, maxcycles, rho)
%   --ours=NAME=VALUE       an option passed on to tv_denoise (repeatable;
%                           VALUE is a number when it reads as one, true and
%                           false are logical, anything else a string)
%   --threads=N             tv_denoise's threads (default 6)
%   --elambda=L             lambda_E for every input
%   --save=FILE             save every run's figures (and cppa's energy
%                           histories) and the best images to FILE (-v7)

% SPDX-License-Identifier: GPL-3.0-or-later

1;

function [inputs, opts] = parse_arguments(args)
% The input names and the runner's options from the command line.
opts = struct('methods', {{'cppa', 'ours', 'cppa+ours'}}, 'large', false, 'lambdas', [], ...
              'alphas', [], 'schedules', [], 'cppa', {{}}, 'ours', {{}}, 'threads', 6, ...
              'elambda', [], 'save', '', 'converged', 0, 'long', 10000);
kinds = struct('methods', 'words', 'large', 'flag', 'lambdas', 'numbers', 'alphas', 'numbers', ...
               'schedules', 'words', 'cppa', 'settings', 'ours', 'settings', 'threads', 'numbers', ...
               'elambda', 'numbers', 'save', 'text', 'converged', 'numbers', 'long', 'numbers');
[opts, inputs] = bench_args('peer_bench', args, opts, kinds);
bad = setdiff(opts.methods, {'cppa', 'ours', 'cppa+ours', 'cppa@lambda'});
if ~isempty(bad)
  error('peer_bench: unknown method %s (cppa, ours, cppa+ours, cppa@lambda)', bad{1});
end
if iscell(opts.schedules)
  % T0:Q, the steps t_k = T0 / k^Q
  parts = opts.schedules;
  opts.schedules = zeros(numel(parts), 2);
  for j = 1:numel(parts)
    pair = str2double(strsplit(parts{j}, ':'));
    if numel(pair) ~= 2 || any(isnan(pair))
      error('peer_bench: --schedules takes T0:Q pairs separated by commas, not ''%s''', parts{j});
    end
    opts.schedules(j, :) = pair;
  end
end
end

function text = defects_text(in, x)
% '  defects N' on the circle, '' elsewhere.
text = '';
if strcmp(in.kind, 'circle')
  text = sprintf('  defects %d', winding_defects(x));
end
end

function run = cppa_grid(in, opts, start, label, alphas)
% cppa at every alpha and schedule; the run of the least error.
schedules = opts.schedules;
if isempty(schedules)
  schedules = [NaN NaN];            % cppa's own defaults
end
if nargin < 5
  alphas = in.alphas;
  if ~isempty(opts.alphas)
    alphas = opts.alphas;
  end
end
run = struct('error', Inf);
runs = struct('alpha', {}, 't0', {}, 'q', {}, 'error', {}, 'seconds', {}, 'cycles', {}, ...
              'converged', {}, 'energy', {}, 'long_energy', {}, 'limit', {});
for s = 1:size(schedules, 1)
  for alpha = alphas
    extra = opts.cppa;
    if ~isnan(schedules(s, 1))
      extra = [extra, {'t0', schedules(s, 1), 'q', schedules(s, 2)}]; %#ok<AGROW>
    end
    if ~isempty(start)
      extra = [extra, {'start', start}]; %#ok<AGROW>
    end
    if opts.converged > 0
      [x, info] = cppa_converged(in, alpha, extra, opts);
      stop = sprintf('  (long run %.4f, limit %.4f)', info.long_energy, info.limit);
    else
      [x, info] = cppa_denoise(in.noisy, in.kind, alpha, extra{:});
      info.long_energy = NaN;
      info.limit = NaN;
      stop = ifelse(info.converged, '', ' (limit)');
    end
    err = mean_angle(x, in.clean, in.kind);
    printf('  %-9s alpha %-5g t0 %-4g q %-4g  error %.4f  %7.2f s  %5d cycles  E %.4f%s%s  load %s\n', ...
           label, alpha, info.t0, info.q, err, info.seconds, info.cycles, info.energy(end), stop, ...
           defects_text(in, x), load_text());
    runs(end + 1) = struct('alpha', alpha, 't0', info.t0, 'q', info.q, 'error', err, ...
                           'seconds', info.seconds, 'cycles', info.cycles, ...
                           'converged', info.converged, 'energy', info.energy, ...
                           'long_energy', info.long_energy, 'limit', info.limit); %#ok<AGROW>
    if err < run.error
      run = struct('method', label, 'weight', alpha, 'error', err, 'seconds', info.seconds, ...
                   'count', sprintf('%d', info.cycles), 'x', unit_columns(x), 't0', info.t0, 'q', info.q, ...
                   'e_lifted', NaN);
    end
  end
end
run.runs = runs;
end

function [x, info] = cppa_converged(in, alpha, extra, opts)
% cppa to within opts.converged of the energy of a long run from the same
% start: the long run without the stopping rule, then the run to the
% first cycle within that share of its last energy (the iterates are the
% same bits, so the second run is the long one cut short, timed alone).
[~, long] = cppa_denoise(in.noisy, in.kind, alpha, extra{:}, 'tol', 0, 'maxcycles', opts.long);
e = long.energy;
k = find(e <= e(end) * (1 + opts.converged), 1) - 1;
[x, info] = cppa_denoise(in.noisy, in.kind, alpha, extra{:}, 'tol', 0, 'maxcycles', k);
info.converged = true;
info.long_energy = e(end);
% with steps t0 / k the energy's excess falls about as c / k (the ratio
% of the excesses at LONG / 2 and LONG cycles is then 2)
info.limit = 2 * e(end) - e(floor(opts.long / 2) + 1);
end

function run = ours_grid(in, opts)
% tv_denoise at every lambda; the run of the least error.
lambdas = in.lambdas;
if ~isempty(opts.lambdas)
  lambdas = opts.lambdas;
end
M = in.manifold();
run = struct('error', Inf);
runs = struct('lambda', {}, 'error', {}, 'seconds', {}, 'iterations', {}, 'converged', {}, ...
              'energy', {}, 'e_lifted', {}, 'refine_iterations', {}, 'refine_converged', {});
for lambda = lambdas
  started = tic;
  [x, info] = tv_denoise(in.noisy, M, lambda, 'verbose', false, 'threads', opts.threads, opts.ours{:});
  seconds = toc(started);
  x = unit_columns(x);
  err = mean_angle(x, in.clean, in.kind);
  % the refinement's figures, when it ran
  refined = isfield(info, 'refine') && info.refine.iterations > 0;
  r = struct('energy', NaN, 'start_energy', NaN, 'iterations', 0, 'converged', false);
  count = sprintf('%d', info.iterations);
  figures = '';
  if refined
    r = info.refine;
    count = sprintf('%d + %d', info.iterations, r.iterations);
    figures = sprintf('  E %.3f  E0 %.3f%s', r.energy, r.start_energy, ...
                      ifelse(r.converged, '', ' (refinement not converged)'));
  end
  printf('  %-9s lambda %-5g  error %.4f  %7.2f s  %s iterations%s%s%s  load %s\n', 'ours', lambda, ...
         err, seconds, count, ifelse(info.converged, '', ' (not converged)'), figures, ...
         defects_text(in, x), load_text());
  runs(end + 1) = struct('lambda', lambda, 'error', err, 'seconds', seconds, ...
                         'iterations', info.iterations, 'converged', info.converged, ...
                         'energy', r.energy, 'e_lifted', r.start_energy, ...
                         'refine_iterations', r.iterations, 'refine_converged', r.converged); %#ok<AGROW>
  if err < run.error
    run = struct('method', 'ours', 'weight', lambda, 'error', err, 'seconds', seconds, ...
                 'count', count, 'x', x, 't0', NaN, 'q', NaN, 'e_lifted', r.start_energy);
  end
end
run.runs = runs;
end

% the runner
addpath(fullfile(fileparts(mfilename('fullpath')), 'peer'));
args = bench_start('peer_bench', '[OPTIONS] [INPUTS...]');
[names, opts] = parse_arguments(args);
[~, cpu] = system ('grep -m1 "model name" /proc/cpuinfo | cut -d: -f2');
printf ('peer_bench: %s, %d cores, Octave %s; load %s\n', strtrim (cpu), nproc (), OCTAVE_VERSION, ...
        load_text ());
inputs = peer_inputs(names);
table = {};
saved = struct('name', {}, 'runs', {});
for i = 1:numel(inputs)
  in = inputs(i);
  shape = size(in.clean);
  defects = '';
  if strcmp(in.kind, 'circle')
    defects = sprintf('; defects clean %d, noisy %d', in.defects, winding_defects(in.noisy));
  end
  printf ('\n%s: %s, %d x %d, noise %g rad; noisy error %.4f%s; load %s\n', in.name, in.kind, ...
          shape(2), shape(3), in.noise, mean_angle(in.noisy, in.clean, in.kind), defects, load_text ());
  runs = {};
  if any(strcmp(opts.methods, 'cppa'))
    runs{end + 1} = cppa_grid(in, opts, [], 'cppa');
  end
  ours = [];
  if any(strcmp(opts.methods, 'ours')) || any(strcmp(opts.methods, 'cppa+ours'))
    if in.large && ~opts.large
      printf ('  ours left out on this large input (--large runs it)\n');
    else
      ours = ours_grid(in, opts);
      if any(strcmp(opts.methods, 'ours'))
        runs{end + 1} = ours;
      end
      if any(strcmp(opts.methods, 'cppa+ours'))
        runs{end + 1} = cppa_grid(in, opts, ours.x, 'cppa+ours');
      end
    end
  end

  % the energies of the best results at common weights
  lambda_e = in.lambda_ref;
  if ~isempty(ours)
    lambda_e = ours.weight;
  end
  if ~isempty(opts.elambda)
    lambda_e = opts.elambda;
  end
  alpha_e = lambda_e;
  if any(strcmp(opts.methods, 'cppa'))
    alpha_e = runs{1}.weight;
  end
  if any(strcmp(opts.methods, 'cppa@lambda'))
    runs{end + 1} = cppa_grid(in, opts, [], 'cppa@lambda', lambda_e);
  end
  printf ('  best of each (E fwd and E cell at lambda_E %g, E aniso at alpha_E %g):\n', lambda_e, alpha_e);
  printf ('  %-11s %7s %7s %8s %11s %11s %11s %11s %11s %7s  %s\n', 'method', 'weight', 'error', ...
          'seconds', 'E fwd', 'E cell', 'E aniso', 'E lifted', 'cycles/it', 'defects', 'load');
  for k = 1:numel(runs)
    r = runs{k};
    e_fwd = true_energy(r.x, in.noisy, lambda_e, in.kind, 'forward');
    e_cell = true_energy(r.x, in.noisy, lambda_e, in.kind, 'cell');
    e_aniso = true_energy(r.x, in.noisy, alpha_e, in.kind, 'anisotropic');
    defects = '';
    if strcmp(in.kind, 'circle')
      defects = sprintf('%d (%d)', winding_defects(r.x), in.defects);
    end
    lifted = '';
    if ~isnan(r.e_lifted)
      lifted = sprintf('%.2f', r.e_lifted);
    end
    printf ('  %-11s %7g %7.4f %8.2f %11.3f %11.3f %11.3f %11s %11s %7s  %s\n', r.method, r.weight, ...
            r.error, r.seconds, e_fwd, e_cell, e_aniso, lifted, r.count, defects, load_text ());
    table(end + 1, :) = {in.name, r.method, r.weight, r.error, r.seconds, e_fwd, e_cell, e_aniso, ...
                         lifted, lambda_e, alpha_e, r.count, defects, load_text()}; %#ok<AGROW>
  end
  saved(end + 1) = struct('name', in.name, 'runs', {runs}); %#ok<AGROW>
end

printf ('\n| input | method | weight | error (rad) | seconds | E fwd | E cell | E aniso | E lifted | lambda_E, alpha_E | cycles / it | defects (clean) | load |\n');
printf ('|---|---|---|---|---|---|---|---|---|---|---|---|---|\n');
for k = 1:size(table, 1)
  printf ('| %s | %s | %g | %.4f | %.2f | %.2f | %.2f | %.2f | %s | %g, %g | %s | %s | %s |\n', table{k, :});
end
if ~isempty(opts.save)
  save ('-v7', opts.save, 'saved', 'table', 'opts');
end
