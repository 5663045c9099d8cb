function [clean, noisy, extra] = demo_image(name, varargin)
%DEMO_IMAGE  The demos' test images, clean and noisy, from fixed seeds.
%   [CLEAN, NOISY] = DEMO_IMAGE(NAME) returns one of the images the demos
%   and the comparison bench denoise, channel-first (d x N0 x N1, unit
%   columns, pixels column-major, the first dimension x):
%     'bumps'       the unit normals (3 x N x N, the sphere) of z = h(x, y)
%                   on an N x N grid over [-1, 1]^2, h a sum of three
%                   Gaussian bumps (DEMO_SPHERE); N 64, 0.3 rad of noise,
%                   seed 1
%     'photograph'  the chromaticity (the sphere) of astronaut.png of
%                   python3-skimage (or OPTIONS 'file'), scaled down to
%                   'size' rows by area averages and cut to 'crop'
%                   (DEMO_PHOTOGRAPH); 128 rows, [1 33 64 64]: the 64 x 64
%                   crop of the bench, 0.25 rad of noise, seed 3
%     'vortex'      a phase (2 x N x N: cos, sin) with one vortex and a
%                   gentle ramp (1 winding defect); N 48, 1 rad, seed 11
%     'pair'        a vortex and an antivortex (2 defects), seed 12
%     'quad'        four vortices of alternating sign near the corners (4
%                   defects), seed 13
%     'disc'        a disc of constant phase on a ramp that wraps around
%                   2 pi 1.5 times across the image: where the jump at the
%                   disc's rim passes pi the loops around the rim pick up
%                   defects (4 at 48 x 48), seed 14
%   The vortex cores lie between the pixels (WINDING_DEFECTS counts them).
%   The noise on the sphere is the exponential map of a Gaussian tangent
%   vector of that standard deviation at every pixel; on the circle a
%   Gaussian angle.
%
%   [...] = DEMO_IMAGE(NAME, NAME, VALUE, ...) sets options:
%     'size'      N (the phases and the bumps) or the rows of the scaled
%                 photograph (Inf: full size); default above
%     'crop'      the photograph's window [ROW COL ROWS COLS] of the
%                 scaled picture ([]: all of it)
%     'file'      another colour picture for 'photograph'
%     'repeat'    K: every pixel of the photograph's window repeated K x K
%                 (a larger image of the same content; default 1)
%     'noise'     the noise's standard deviation (rad)
%     'seed'      the noise's seed
%     'outliers'  the part of the pixels (0 to 1, default 0) replaced after
%                 the noise by uniformly random directions (normalised
%                 Gaussian vectors), the first of a random order
%     'outlier_seed'  the seed of that order and of the directions (21)
%   [CLEAN, NOISY, EXTRA] = DEMO_IMAGE(...) also returns a struct with kind
%   ('sphere' or 'circle'), noise, seed, outliers (N0 x N1 logical, true
%   at the replaced pixels) and brightness (N0 x N1, the photograph's, for
%   CHROMATICITY_TO_RGB; [] otherwise).
%
%   Example:
%     [clean, noisy] = demo_image('pair');
%     [winding_defects(clean), winding_defects(noisy)]   % 2 and hundreds
%     [clean, noisy] = demo_image('bumps', 'outliers', 0.3);
%     mean_angle(noisy, clean)
%
%   See also DEMO_SPHERE, DEMO_PHOTOGRAPH, DEMO_WINDING, DEMO_OUTLIERS,
%   WINDING_DEFECTS, MEAN_ANGLE.

% SPDX-License-Identifier: GPL-3.0-or-later

phases = {'vortex', 'pair', 'quad', 'disc'};
names = [{'bumps', 'photograph'}, phases];
if ~ischar(name) || ~any(strcmp(names, name))
  error('demo_image: the image must be one of %s', strjoin(names, ', '));
end
own = struct('size', 64, 'crop', [], 'file', [], 'repeat', 1, 'noise', 0.3, 'seed', 1, 'outliers', 0, ...
             'outlier_seed', 21);
seed = find(strcmp(phases, name));
if strcmp(name, 'photograph')
  own.size = 128;
  own.crop = [1 33 64 64];
  own.noise = 0.25;
  own.seed = 3;
elseif ~isempty(seed)
  own.size = 48;
  own.noise = 1;
  own.seed = 10 + seed;
end
opts = parse_options(own, varargin, 'demo_image');
check(opts);
brightness = [];
switch name
  case 'bumps'
    clean = bump_normals(opts.size);
  case 'photograph'
    rgb = photograph_picture(struct('file', opts.file, 'size', opts.size, 'crop', opts.crop));
    [clean, brightness] = rgb_to_chromaticity(rgb);
    % the chromaticity of a repeated colour is the repeated chromaticity
    k = opts.repeat;
    rows = ceil((1:k * size(clean, 2)) / k);
    cols = ceil((1:k * size(clean, 3)) / k);
    clean = clean(:, rows, cols);
    brightness = brightness(rows, cols);
  otherwise
    [clean, noisy] = phase_image(name, opts.size, opts.noise, opts.seed);
end
shape = size(clean);
if isempty(seed)
  flat = reshape(clean, 3, []);
  z = seeded_normal(opts.seed, 2, size(flat, 2)) * opts.noise;
  noisy = reshape(sphere_noise(flat, z), shape);
end
[noisy, outliers] = with_outliers(noisy, opts.outliers, opts.outlier_seed);
kind = 'sphere';
if ~isempty(seed)
  kind = 'circle';
end
extra = struct('kind', kind, 'noise', opts.noise, 'seed', opts.seed, ...
               'outliers', reshape(outliers, shape(2), shape(3)), 'brightness', brightness);

function check(opts)
whole = @(v) isnumeric(v) && isscalar(v) && v == round(v);
if ~isnumeric(opts.size) || ~isscalar(opts.size) || ~(opts.size >= 3) || ...
    ~(opts.size == round(opts.size) || opts.size == Inf)
  error('demo_image: size must be a whole number of at least 3');
end
if ~isnumeric(opts.noise) || ~isscalar(opts.noise) || ~(opts.noise >= 0 && isfinite(opts.noise))
  error('demo_image: noise must be a finite number of at least 0');
end
if ~whole(opts.repeat) || ~(opts.repeat >= 1)
  error('demo_image: repeat must be a whole number of at least 1');
end
if ~whole(opts.seed) || ~whole(opts.outlier_seed)
  error('demo_image: the seeds must be whole numbers');
end
if ~isnumeric(opts.outliers) || ~isscalar(opts.outliers) || ~(opts.outliers >= 0 && opts.outliers <= 1)
  error('demo_image: outliers must be a number from 0 to 1');
end

function clean = bump_normals(n)
% The normals (-h_x, -h_y, 1) / |.| of the sum of bumps
% c3 exp(-|p - (c1, c2)|^2 / (2 c4^2)).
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
clean = reshape(clean ./ repmat(sqrt(sum(clean .^ 2, 1)), 3, 1), 3, n, n);

function [clean, noisy] = phase_image(name, n, noise, seed)
[x, y] = ndgrid(linspace(-1, 1, n));
vortex = @(x0, y0) atan2(y - y0, x - x0);
switch name
  case 'vortex'
    phase = vortex(0.13, -0.08) + 0.8 * x;
  case 'pair'
    phase = vortex(-0.41, 0.03) - vortex(0.39, -0.05);
  case 'quad'
    phase = vortex(-0.43, -0.45) - vortex(0.44, -0.42) + vortex(0.41, 0.46) - vortex(-0.46, 0.43);
  case 'disc'
    phase = 3 * pi * x;
    phase((x - 0.05) .^ 2 + (y + 0.03) .^ 2 < 0.55 ^ 2) = 0.5;
end
noisy = phase + noise * reshape(seeded_normal(seed, 1, n * n), n, n);
circle = @(a) permute(cat(3, cos(a), sin(a)), [3 1 2]);
clean = circle(phase);
noisy = circle(noisy);

function [f, outliers] = with_outliers(f, fraction, seed)
shape = size(f);
f = reshape(f, shape(1), []);
n = size(f, 2);
outliers = false(1, n);
if fraction == 0
  f = reshape(f, shape);
  return;
end
[~, order] = sort(seeded_normal(seed, 1, n));
pick = order(1:round(fraction * n));
g = seeded_normal(seed + 100, shape(1), numel(pick));
f(:, pick) = g ./ repmat(sqrt(sum(g .^ 2, 1)), shape(1), 1);
f = reshape(f, shape);
outliers(pick) = true;
