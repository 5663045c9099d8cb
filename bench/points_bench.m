% The data points against the lifting over finer vertices, at convergence.
%   octave-cli --no-history bench/points_bench.m MEXDIR [ROWS [LAMBDA [TOL]]]
% On a ROWS x ROWS crop (default 64) of the photograph of demo_photograph
% (astronaut.png scaled to 128 rows, the window from row 1, column 33) with
% the demo's noise (0.25 rad of tangent noise on the chromaticity, seed 3),
% three models run with tv_solve's program engine (adaptive method, forward
% gradient) to the KKT error TOL (default 1e-4) with weight LAMBDA (default
% 0.4, the photograph demo's):
%   vertices 162   today's model on the 162-vertex sphere (sphere_manifold(2))
%   vertices 642   today's model on the 642-vertex sphere (sphere_manifold(3))
%   points 642     the 162-vertex sphere with the data term at the 642 points
%                  of one further subdivision (data_points(M, 1))
% and one line each gives the mean angular error to the clean
% chromaticity, the iterations, the seconds, the milliseconds per
% iteration and the program's peak resident memory (its --summary), and
% how far the result lies from the 162 vertices (snap: the mean angle from
% every pixel to its nearest vertex of the 162-vertex sphere, over the
% same figure of the clean image; results on the vertices give 0).  The
% 3 x 3 box filter's error and the machine's load come first.  The program
% runs with its default threads.

% SPDX-License-Identifier: GPL-3.0-or-later

args = argv ();
here = fileparts (mfilename ('fullpath'));
addpath (args{1}, fullfile (here, '..', 'toolbox'));
addpath (args{1});                       % the modules before their help files
n = 64; lambda = 0.4; tol = 1e-4;
if numel (args) >= 2, n = str2double (args{2}); end
if numel (args) >= 3, lambda = str2double (args{3}); end
if numel (args) >= 4, tol = str2double (args{4}); end

d = demo_photograph ([], 'crop', [1 33 n n], 'maxiter', 0, 'pictures', false, 'verbose', false);
clean = reshape (d.clean, 3, []);
M162 = sphere_manifold (2);
M642 = sphere_manifold (3);
unit = @(a) a ./ sqrt (sum (a .^ 2, 1));
angle = @(a, b) mean (atan2 (sqrt (sum (cross (unit (a), b) .^ 2, 1)), sum (unit (a) .* b, 1)));
off_vertex = @(f) mean (min (data_cost (M162, f, 'distance'), [], 1));
[~, load_text] = system ('cat /proc/loadavg');
printf ('%d x %d crop, lambda %g, tol %g; box filter %.4f rad, noisy %.4f rad; load %s', ...
        n, n, lambda, tol, d.error_box, d.error_before, load_text);
printf ('%-14s %9s %7s %8s %8s %9s %6s %s\n', 'model', 'error', 'iter', 'seconds', 'ms/iter', ...
        'peak MiB', 'snap', 'converged');
models = {'vertices 162', M162, []; 'vertices 642', M642, []; ...
          'points 642', M162, data_points(M162, 1)};
for k = 1:size (models, 1)
  [name, M, P] = models{k, :};
  opts = {'tol', tol, 'verbose', false};
  if isempty (P)
    s = data_cost (M, d.noisy);
  else
    s = data_cost (P, d.noisy);
    opts = [opts, {'points', P}];
  end
  [r, ~, ~, info] = tv_solve ([n n], M, s, lambda, opts{:});
  r = reshape (r, 3, []);
  sm = info.summary;
  printf ('%-14s %9.4f %7d %8.1f %8.2f %9.0f %6.3f %d\n', name, angle (r, clean), info.iterations, ...
          sm.seconds, 1000 * sm.seconds / max (sm.iterations, 1), sm.peak_rss_mib, ...
          off_vertex (r) / off_vertex (clean), info.converged);
end
