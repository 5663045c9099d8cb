% The level of tv_denoise's data points, measured: error against time.
%   octave-cli --no-history bench/denoise_levels.m MEXDIR [ROWS [LEVELS [LAMBDAS]]]
% On a ROWS x ROWS crop (default 32) of the photograph of demo_photograph
% (astronaut.png scaled to 128 rows, the window from row 1, column 33),
% with the demo's noise (0.25 rad of tangent noise on the chromaticity,
% seed 3), tv_denoise on the 162-vertex sphere runs to its tolerance for
% every level of data points in LEVELS (default [0 1 2]) and every lambda
% in LAMBDAS (default [0.3 0.6]); one line each: the mean angular error to
% the clean chromaticity, the iterations, the seconds, whether it
% converged, and how far the result lies from the vertices (snap: the
% mean angle from every pixel to its nearest vertex, over the same figure
% of the clean image; results that snap to the vertices give 0), and the
% 3 x 3 box filter's error for comparison.  The
% program runs with its default threads (every core this process may
% use: start Octave under taskset to choose them).

% SPDX-License-Identifier: GPL-3.0-or-later

args = argv ();
here = fileparts (mfilename ('fullpath'));
addpath (args{1}, fullfile (here, '..', 'toolbox'));
addpath (args{1});                       % the modules before their help files
rows = 32; levels = [0 1 2]; lambdas = [0.3 0.6];
if numel (args) >= 2, rows = str2double (args{2}); end
if numel (args) >= 3, levels = str2num (args{3}); end   %#ok<ST2NM>
if numel (args) >= 4, lambdas = str2num (args{4}); end  %#ok<ST2NM>

d = demo_photograph ([], 'crop', [1 33 rows rows], 'maxiter', 0, 'pictures', false, 'verbose', false);
clean = reshape (d.clean, 3, []);
M = sphere_manifold (2, 'weights', 'ones');
angle = @(a, b) mean (atan2 (sqrt (sum (cross (a ./ sqrt (sum (a .^ 2, 1)), b) .^ 2, 1)), ...
                             sum ((a ./ sqrt (sum (a .^ 2, 1))) .* b, 1)));
off_vertex = @(f) mean (min (data_cost (M, f, 'distance'), [], 1));
[~, load_text] = system ('cat /proc/loadavg');
printf ('%d x %d crop, 162-vertex sphere; box filter %.4f rad, noisy %.4f rad; load %s', ...
        rows, rows, d.error_box, d.error_before, load_text);
printf ('%6s %7s %7s %9s %7s %8s %6s %s\n', 'level', 'points', 'lambda', 'error', 'iter', ...
        'seconds', 'snap', 'converged');
for level = levels
  for lambda = lambdas
    started = tic;
    [r, info] = tv_denoise (d.noisy, M, lambda, 'points', level, 'verbose', false);
    seconds = toc (started);
    r = reshape (r, 3, []);
    printf ('%6d %7d %7.2f %9.4f %7d %8.1f %6.3f %d\n', level, info.points, lambda, ...
            angle (r, clean), info.iterations, seconds, off_vertex (r) / off_vertex (clean), ...
            info.converged);
  end
end
