function clean = surface_normals(n)
%SURFACE_NORMALS  The clean image of DEMO_SPHERE: unit normals of a surface with three bumps.
%   CLEAN = SURFACE_NORMALS(N) returns the unit normals (3 x N*N, pixels
%   column-major, the first dimension x) of z = h(x, y) on an N x N grid
%   over [-1, 1]^2, h a sum of three Gaussian bumps.

% SPDX-License-Identifier: GPL-3.0-or-later

[x, y] = ndgrid(linspace(-1, 1, n));
bumps = [-0.4 -0.3 0.5 0.35; 0.45 -0.35 0.6 0.3; 0.0 0.55 -0.5 0.25];
hx = zeros(n); hy = zeros(n);
for k = 1:size(bumps, 1)
  c = bumps(k, :);
  e = c(3) * exp(-((x - c(1)) .^ 2 + (y - c(2)) .^ 2) / (2 * c(4) ^ 2));
  hx = hx - e .* (x - c(1)) / c(4) ^ 2;
  hy = hy - e .* (y - c(2)) / c(4) ^ 2;
end
clean = [-hx(:)'; -hy(:)'; ones(1, n * n)];
clean = clean ./ repmat(sqrt(sum(clean .^ 2, 1)), 3, 1);
