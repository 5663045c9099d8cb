% One call of tv_denoise on one input of bench/peer/peer_inputs.m, for a
% measurement of its own process (bench/large_bench.sh runs it under
% /usr/bin/time for Octave's peak memory).
%   octave-cli --no-history bench/large_run.m MEXDIR INPUT LAMBDA [THREADS [NAME=VALUE...]]
% THREADS (default 8) goes to tv_denoise's 'threads', every NAME=VALUE
% pair to tv_denoise as an option (VALUE a number when it reads as one),
% but level=L: the lifting on SPHERE_MANIFOLD(L) as given ('lift',
% 'given') instead of the input's manifold and its coarse one.
% Prints the input, the options, the mean angle to the clean image, the
% seconds of the whole call and of the program's stages (the lifting:
% start, iterations and checks; the refinement: its iterations and checks;
% reading and writing), the iterations, the true energies of the result
% and of the lifted mean, the program's peak and state memory, and a last
% line "large_run: ..." of the same figures for the script.

% SPDX-License-Identifier: GPL-3.0-or-later

1;

function t = ifelse_text(text)
t = '';
if ~isempty(text)
  t = [' (' text ')'];
end
end

args = argv ();
if numel(args) < 3
  error('large_run: usage: octave-cli --no-history bench/large_run.m MEXDIR INPUT LAMBDA [THREADS [NAME=VALUE...]]');
end
here = fileparts (mfilename ('fullpath'));
addpath (fullfile (here, 'peer'), fullfile (here, '..', 'toolbox'));
addpath (args{1});
name = args{2};
lambda = str2double(args{3});
threads = 8;
if numel(args) >= 4
  threads = str2double(args{4});
end
options = {};
for k = 5:numel(args)
  [option, value] = strtok(args{k}, '=');
  value = value(2:end);
  if ~isnan(str2double(value))
    value = str2double(value);
  end
  options = [options, {option, value}]; %#ok<AGROW>
end

in = peer_inputs({name});
M = in.manifold();
level = find(strcmp(options(1:2:end), 'level'));
if ~isempty(level)
  L = options{2 * level};
  M = sphere_manifold(L, 'weights', 'ones');
  options(2 * level - 1:2 * level) = [];
  options = [options, {'lift', 'given'}];
  printf('the lifting on sphere_manifold(%d) as given: %d vertices\n', L, size(M.vertices, 2));
end
started = tic;
[x, info] = tv_denoise(in.noisy, M, lambda, 'verbose', false, 'threads', threads, options{:});
seconds = toc(started);
shape = size(x);
x = reshape(x, shape(1), []);
x = reshape(x ./ sqrt(sum(x .^ 2, 1)), shape);
err = mean_angle(x, in.clean, in.kind);

s = info.summary;
st = s.stage_seconds;
lifted = st.start + st.iterations + st.checks;
refined = 0;
if isfield(st, 'refine')
  refined = st.refine + st.refine_checks;
end
r = struct('iterations', 0, 'energy', NaN, 'start_energy', NaN);
if isfield(info, 'refine')
  r = info.refine;
end
[~, load] = system('cut -d" " -f1-3 /proc/loadavg');
% Octave's own peak (its VmHWM): /usr/bin/time's %M is the larger of
% Octave's and the program's, whose peak the kernel counts among
% Octave's children
[~, hwm] = system(sprintf('grep VmHWM /proc/%d/status', getpid()));
octave_mib = sscanf(strtrim(strrep(hwm, 'VmHWM:', '')), '%f') / 1024;
text = strjoin(cellfun(@num2str, options, 'UniformOutput', false), ' ');
printf('%s, lambda %g, %d threads%s: error %.4f, %.2f s (lifting %.2f s, refinement %.2f s, read %.2f s, write %.2f s)\n', ...
       name, lambda, threads, ifelse_text(text), err, seconds, lifted, refined, st.read, st.write);
printf('  iterations %d + %d, E %.3f, E0 %.3f, %s precision, peak: program %.0f MiB (state %.0f MiB), Octave %.0f MiB; load %s', ...
       info.iterations, r.iterations, r.energy, r.start_energy, s.precision, s.peak_rss_mib, ...
       s.state_mib, octave_mib, load);
printf('large_run: %s %g %d %.4f %.2f %.2f %.2f %d %d %.3f %.3f %s %.0f %.0f %.0f\n', name, lambda, threads, ...
       err, seconds, lifted, refined, info.iterations, r.iterations, r.energy, r.start_energy, s.precision, ...
       s.peak_rss_mib, s.state_mib, octave_mib);
