function inputs = peer_inputs(names)
%PEER_INPUTS  The comparison bench's noisy inputs, built from fixed seeds.
%   INPUTS = PEER_INPUTS(NAMES) returns a struct array, one element per
%   name in the cell array NAMES (default: all but astro1024, in this
%   order):
%     photo64    the 64 x 64 crop of bench/points_bench.m: the photograph
%                of demo_photograph (astronaut.png of python3-skimage)
%                scaled to 128 rows by area averages, the window of 64 x 64
%                pixels from row 1, column 33, its chromaticity with the
%                demo's noise (0.25 rad of tangent noise, seed 3)
%     photo256   rows 1 to 256, columns 129 to 384 of the full-size
%                photograph, chromaticity, the same noise (seed 3)
%     astro1024  the full-size photograph (512 x 512) scaled up to 1024 x
%                1024 by repeating every pixel 2 x 2, chromaticity, the
%                same noise (seed 3); only when named
%     sphere64   the sphere demo's 64 x 64 normals (demo_sphere: three
%                bumps), 0.3 rad of tangent noise (seed 1)
%     lines64    the same normals as lines through the origin: the noisy
%                normals of sphere64 with the sign of every other one at
%                random (seed 4) flipped
%     vortex48   a 48 x 48 phase with one vortex (one winding defect) and a
%                gentle ramp, 1 rad of noise (seed 11)
%     pair48     a vortex and an antivortex (two defects), 1 rad (seed 12)
%     quad48     four vortices of alternating sign (four defects), 1 rad
%                (seed 13)
%     disc48     a disc of constant phase on a ramp that wraps around 2 pi
%                across the image: where the jump at the disc's rim passes
%                pi the loops around the rim pick up defects (their count
%                on the clean image is the truth), 1 rad (seed 14)
%   Each element has name, kind ('sphere', 'circle', 'lines'), clean and
%   noisy (d x N0 x N1 unit columns, channel-first; the circle's as (cos,
%   sin)), noise (rad), seed, manifold (a handle that builds the toolbox's
%   manifold for tv_denoise, the demos' choice of vertices), lambdas (the
%   default grid of tv_denoise's weight, around the best of its refined
%   result), alphas (CPPA's, around the best of its run to convergence,
%   peer_bench's --converged), lambda_ref (the weight of the energies when
%   tv_denoise is not run), large (true: the runs of tv_denoise are left
%   out unless asked for) and defects (of the clean image; NaN off the
%   circle).

% SPDX-License-Identifier: GPL-3.0-or-later

known = {'photo64', 'photo256', 'sphere64', 'lines64', 'vortex48', 'pair48', 'quad48', 'disc48'};
if nargin < 1 || isempty(names)
  names = known;
end
known{end + 1} = 'astro1024';
if ischar(names)
  names = {names};
end
inputs = struct('name', {}, 'kind', {}, 'clean', {}, 'noisy', {}, 'noise', {}, 'seed', {}, ...
                'manifold', {}, 'lambdas', {}, 'alphas', {}, 'lambda_ref', {}, 'large', {}, ...
                'defects', {});
for k = 1:numel(names)
  switch names{k}
    case 'photo64'
      clean = photograph_chromaticity(128, [1 33 64 64]);
      in = sphere_input('photo64', clean, 0.25, 3, [0.5 0.55 0.6 0.65], [0.4 0.45 0.5 0.55 0.6], 0.6);
    case 'photo256'
      clean = photograph_chromaticity([], [1 129 256 256]);
      in = sphere_input('photo256', clean, 0.25, 3, [0.6 0.65 0.7 0.75 0.8], [0.5 0.6 0.7], 0.6);
      in.large = true;
    case 'astro1024'
      % every pixel of the full-size photograph repeated 2 x 2 (the
      % chromaticity of a repeated colour is the repeated chromaticity)
      clean = photograph_chromaticity([], [1 1 512 512]);
      twice = ceil((1:1024) / 2);
      clean = clean(:, twice, twice);
      in = sphere_input('astro1024', clean, 0.25, 3, [0.5 0.6 0.7], [0.5 0.6 0.7], 0.6);
      in.large = true;
    case 'sphere64'
      in = sphere_input('sphere64', bump_normals(64), 0.3, 1, [0.6 0.65 0.7 0.75 0.8], [0.5 0.55 0.6 0.65 0.7], 0.8);
    case 'lines64'
      in = sphere_input('lines64', bump_normals(64), 0.3, 1, [0.6 0.65 0.7 0.75 0.8], [0.5 0.55 0.6 0.65 0.7], 0.8);
      flip = bench_normal(4, 1, size(in.noisy, 2) * size(in.noisy, 3)) < 0;
      noisy = reshape(in.noisy, 3, []);
      noisy(:, flip) = -noisy(:, flip);
      in.noisy = reshape(noisy, size(in.clean));
      in.kind = 'lines';
      in.seed = [1 4];
      in.manifold = @() lines_manifold(2, 'weights', 'ones');
    case {'vortex48', 'pair48', 'quad48', 'disc48'}
      in = winding_input(names{k}, 48);
    otherwise
      error('peer_inputs: unknown input ''%s'' (known: %s)', names{k}, strjoin(known, ', '));
  end
  inputs(end + 1) = in; %#ok<AGROW>
end

function in = sphere_input(name, clean, noise, seed, lambdas, alphas, lambda_ref)
% An image of unit vectors of R^3 with tangent noise.
shape = size(clean);
pixels = shape(2) * shape(3);
z = bench_normal(seed, 2, pixels) * noise;
noisy = reshape(tangent_noise(reshape(clean, 3, pixels), z), shape);
in = struct('name', name, 'kind', 'sphere', 'clean', clean, 'noisy', noisy, 'noise', noise, ...
            'seed', seed, 'manifold', @() sphere_manifold(2, 'weights', 'ones'), ...
            'lambdas', lambdas, 'alphas', alphas, 'lambda_ref', lambda_ref, 'large', false, ...
            'defects', NaN);

function in = winding_input(name, n)
% A phase image (as unit vectors of R^2) with 1 rad of Gaussian noise on
% the angle.  The vortex cores lie between the pixels.
[x, y] = ndgrid(linspace(-1, 1, n));
vortex = @(x0, y0) atan2(y - y0, x - x0);
switch name
  case 'vortex48'
    phase = vortex(0.13, -0.08) + 0.8 * x;
    seed = 11;
    lambdas = [2.5 2.75 3 3.25];
    alphas = [2.5 3 3.5];
  case 'pair48'
    phase = vortex(-0.41, 0.03) - vortex(0.39, -0.05);
    seed = 12;
    lambdas = [2.5 2.75 3];
    alphas = [1.7 2 2.2 2.5];
  case 'quad48'
    phase = vortex(-0.43, -0.45) - vortex(0.44, -0.42) + vortex(0.41, 0.46) - vortex(-0.46, 0.43);
    seed = 13;
    lambdas = [3.5 3.75 4];
    alphas = [2.5 3 3.5];
  case 'disc48'
    phase = 3 * pi * x;
    phase((x - 0.05) .^ 2 + (y + 0.03) .^ 2 < 0.55 ^ 2) = 0.5;
    seed = 14;
    lambdas = [1.75 2 2.25];
    alphas = [1.5 1.7 2 2.2];
end
noise = 1;
noisy = phase + noise * reshape(bench_normal(seed, 1, n * n), n, n);
circle = @(a) permute(cat(3, cos(a), sin(a)), [3 1 2]);
clean = circle(phase);
in = struct('name', name, 'kind', 'circle', 'clean', clean, 'noisy', circle(noisy), ...
            'noise', noise, 'seed', seed, 'manifold', @() circle_manifold(32, 'weights', 'ones'), ...
            'lambdas', lambdas, 'alphas', alphas, 'lambda_ref', 2.5, ...
            'large', false, 'defects', winding_defects(clean));

function clean = bump_normals(n)
% The sphere demo's clean image: the unit normals of z = h(x, y), a sum of
% three Gaussian bumps (demo_sphere's construction), 3 x n x n.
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
clean = reshape(clean, 3, n, n);

function clean = photograph_chromaticity(rows, crop)
% The chromaticity (3 x ROWS x COLS) of the photograph scaled to ROWS rows
% by area averages as demo_photograph scales it ([]: full size), cut to
% CROP = [ROW COL ROWS COLS].
% the image library's warnings about colour profiles say nothing about
% the pixels
old = warning();
warning('off', 'all');
rgb = imread(photograph_file());
warning(old);
rgb = double(rgb) / double(intmax(class(rgb)));
if ~isempty(rows)
  cols = max(1, min(size(rgb, 2), round(rows * size(rgb, 2) / size(rgb, 1))));
  rgb = area_rows(rgb, rows);
  rgb = permute(area_rows(permute(rgb, [2 1 3]), cols), [2 1 3]);
end
rgb = rgb(crop(1):crop(1) + crop(3) - 1, crop(2):crop(2) + crop(4) - 1, :);
clean = rgb_to_chromaticity(rgb);

function y = area_rows(x, m)
% Every new row the mean of the old rows under it, partly covered rows by
% the part they cover, added in increasing order (demo_photograph's).
n = size(x, 1);
if m == n
  y = x;
  return;
end
step = n / m;
y = zeros(m, size(x, 2), size(x, 3));
for i = 1:m
  lo = (i - 1) * step;
  hi = i * step;
  acc = zeros(1, size(x, 2), size(x, 3));
  for k = floor(lo) + 1:min(n, ceil(hi))
    w = min(hi, k) - max(lo, k - 1);
    if w > 0
      acc = acc + w * x(k, :, :);
    end
  end
  y(i, :, :) = acc / step;
end

function file = photograph_file()
% astronaut.png of python3-skimage, where Debian puts it or where the
% Python that has the package says it is.
known = {'/usr/lib/python3/dist-packages/skimage/data/astronaut.png', ...
         '/usr/share/python3-skimage/data/astronaut.png'};
for k = 1:numel(known)
  if exist(known{k}, 'file')
    file = known{k};
    return;
  end
end
[status, text] = system(['python3 -c "import skimage.data, os; ' ...
                         'print(os.path.dirname(skimage.data.__file__))" 2>/dev/null']);
file = fullfile(strtrim(text), 'astronaut.png');
if status ~= 0 || ~exist(file, 'file')
  error('peer_inputs: astronaut.png was not found (Debian''s package python3-skimage has it)');
end
