function fig = photograph_figures(clean, noisy, runs, grid)
%PHOTOGRAPH_FIGURES  The errors and checkerboard indices of DEMO_PHOTOGRAPH's runs.
%   The mean angles to the clean values of the noisy image, of its 3 x 3
%   box filter and of the results of both runs (the lifting alone,
%   RUNS(1), and refined, RUNS(2)), and the checkerboard indices of
%   the clean image and of the results (all as unit vectors, values x
%   pixels).

% SPDX-License-Identifier: GPL-3.0-or-later

fig.error_before = mean_angle(noisy, clean);
fig.error_box = mean_angle(box_filter(noisy, grid), clean);
fig.error_vertices = mean_angle(runs(1).result, clean);
fig.error_after = mean_angle(runs(2).result, clean);
fig.checkerboard_clean = checkerboard(clean, grid);
fig.checkerboard_vertices = checkerboard(runs(1).result, grid);
fig.checkerboard_after = checkerboard(runs(2).result, grid);

function err = mean_angle(a, b)
% Mean angle between the columns of a and b (normalised here), as
% atan2(|a - (a'b) b|, a'b), accurate for small angles too.
a = unit_length(a);
b = unit_length(b);
d = sum(a .* b, 1);
r = a - b .* repmat(d, size(a, 1), 1);
err = mean(atan2(sqrt(sum(r .^ 2, 1)), d));

function g = box_filter(f, grid)
% The normalised sum of every pixel's 3 x 3 neighbourhood (what lies
% inside the image), the nine offsets added in a fixed order.
n = size(f, 1);
f = reshape(f, n, grid(1), grid(2));
g = zeros(size(f));
for dj = -1:1
  for di = -1:1
    ti = max(1, 1 - di):min(grid(1), grid(1) - di);
    tj = max(1, 1 - dj):min(grid(2), grid(2) - dj);
    g(:, ti, tj) = g(:, ti, tj) + f(:, ti + di, tj + dj);
  end
end
g = unit_length(reshape(g, n, []));

function c = checkerboard(f, grid)
% Mean norm of f(i+1,j+1) - f(i+1,j) - f(i,j+1) + f(i,j) over the image:
% large where neighbouring values alternate, 0 on a plane.
n = size(f, 1);
f = reshape(unit_length(f), n, grid(1), grid(2));
if grid(1) < 2 || grid(2) < 2
  c = 0;
  return;
end
d = f(:, 2:end, 2:end) - f(:, 2:end, 1:end - 1) - f(:, 1:end - 1, 2:end) + f(:, 1:end - 1, 1:end - 1);
c = mean(sqrt(sum(reshape(d, n, []) .^ 2, 1)));

function f = unit_length(f)
% The columns of F scaled to unit length (without the prescaling of
% UNIT_COLUMNS: the demo's figures were measured so).
f = f ./ repmat(sqrt(sum(f .^ 2, 1)), size(f, 1), 1);
