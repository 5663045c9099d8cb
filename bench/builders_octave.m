% SPDX-License-Identifier: GPL-3.0-or-later
## Times the toolbox's builders, data points, data costs and lifted mean
## (median of REPEATS calls after one to warm up): sphere_manifold(2),
## lines_manifold(2), data_points at level 1 on the 162-vertex sphere, the
## data cost of a 64 x 64 image of directions at its 162 vertices and at
## its 642 data points, of a 64 x 64 image of angles on circle_manifold(32),
## and the lifted mean of 64 x 64 pixels over the 162 vertices.  TOOLBOX
## picks the toolbox folder, so that another copy of it (an older one, say)
## can be timed the same way.
## Usage (from the repository root, after scripts/build.sh):
##   octave-cli --no-history bench/builders_octave.m [MEX_DIR [TOOLBOX [REPEATS]]]
1;

function t = median_time (f, repeats)
  f ();
  t = zeros (1, repeats);
  for k = 1:repeats
    tic;
    f ();
    t(k) = toc;
  endfor
  t = median (t);
endfunction

args = argv ();
here = fileparts (mfilename ("fullpath"));
mexdir = fullfile (here, "..", "build", "mex");
toolbox = fullfile (here, "..", "toolbox");
repeats = 15;
if (numel (args) >= 1), mexdir = args{1}; endif
if (numel (args) >= 2), toolbox = args{2}; endif
if (numel (args) >= 3), repeats = str2double (args{3}); endif
addpath (toolbox);
addpath (mexdir);

M = sphere_manifold (2);
P = data_points (M, 1);
C = circle_manifold (32);
randn ("state", 1);
rand ("state", 1);
f = randn (3, 64, 64);
theta = randn (1, 64, 64);
u = rand (162, 64 * 64);
items = {
  "sphere_manifold(2)",            @() sphere_manifold(2)
  "lines_manifold(2)",             @() lines_manifold(2)
  "data_points(sphere(2), 1)",     @() data_points(M, 1)
  "data_cost(sphere(2), 64x64)",   @() data_cost(M, f)
  "data_cost(642 points, 64x64)",  @() data_cost(P, f)
  "data_cost(circle(32), angles)", @() data_cost(C, theta)
  "lifted_mean(sphere(2), 64x64)", @() lifted_mean(M, u)
};
[~, load] = system ("cat /proc/loadavg");
printf ("%s, %d calls each, load %s", toolbox, repeats, load);
for k = 1:rows (items)
  printf ("%-32s %9.3f ms\n", items{k, 1}, 1e3 * median_time (items{k, 2}, repeats));
endfor
