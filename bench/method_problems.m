% Writes the problem files of the method benchmark (bench/method_bench.sh):
%   octave-cli --no-history bench/method_problems.m MEXDIR OUTDIR
% the 64 x 64 sphere demo problem and a 32 x 32 image of the same noisy
% unit normals, both over the 162-vertex sphere with lambda 0.8, each with
% tv_solve's plain steps (ratio 0.1, sigma tau |K|^2 = 0.99) and its
% standard start (u = 1/sum(b), everything else 0).

% SPDX-License-Identifier: GPL-3.0-or-later

args = argv ();
here = fileparts (mfilename ('fullpath'));
addpath (args{1}, fullfile (here, '..', 'toolbox'), here);  % the modules before their help texts
out = args{2};
for n = [64 32]
  d = demo_sphere ([], 'size', n, 'maxiter', 0, 'pictures', false, 'verbose', false);
  M = sphere_manifold (2);
  s = data_cost (M, reshape (d.noisy, 3, []));
  write_start_file (fullfile (out, sprintf ('demo%d.mtv', n)), [n n], M, s, 0.8, 1000000, ...
                    'method', 'plain', 'gradient', 'cell');
end
