% Writes the problem files of the solver program's benchmark:
%   octave-cli --no-history bench/program_problem.m MEXDIR OUTDIR N0 N1 LEVEL...
% a N0 x N1 image of noisy unit normals over the sphere of each subdivision
% LEVEL (2: 162 vertices, 3: 642), lambda 0.8, tv_solve's plain steps
% (ratio 0.1, sigma tau |K|^2 = 0.99) and its standard start.

% SPDX-License-Identifier: GPL-3.0-or-later

args = argv ();
here = fileparts (mfilename ('fullpath'));
addpath (args{1}, fullfile (here, '..', 'toolbox'), here);  % the modules before their help texts
out = args{2};
N0 = str2double (args{3}); N1 = str2double (args{4});
for k = 5:numel (args)
  level = str2double (args{k});
  M = sphere_manifold (level);
  [x0, x1] = ndgrid (linspace (-1, 1, N0), linspace (-1, 1, N1));
  f = [x0(:)'; x1(:)'; ones(1, N0 * N1)];
  randn ('seed', 3);
  f = f + 0.3 * randn (size (f));
  f = f ./ sqrt (sum (f .^ 2, 1));
  name = fullfile (out, sprintf ('sphere%d_%dx%d.mtv', M.mdims.vecs, N0, N1));
  write_start_file (name, [N0 N1], M, data_cost (M, f), 0.8, 20);
end
