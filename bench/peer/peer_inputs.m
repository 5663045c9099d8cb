function inputs = peer_inputs(names, varargin)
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
%   circle) and outliers (N0 x N1, true at the pixels replaced by random
%   directions: PEER_INPUTS(NAMES, 'outliers', FRACTION, 'outlier_seed', S)
%   passes these options to DEMO_IMAGE; all false without).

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
                'defects', {}, 'outliers', {});
for k = 1:numel(names)
  switch names{k}
    case 'photo64'
      in = sphere_input('photo64', 'photograph', varargin, [0.5 0.55 0.6 0.65], [0.4 0.45 0.5 0.55 0.6], 0.6);
    case 'photo256'
      in = sphere_input('photo256', 'photograph', [{'size', Inf, 'crop', [1 129 256 256]}, varargin], ...
                        [0.6 0.65 0.7 0.75 0.8], [0.5 0.6 0.7], 0.6);
      in.large = true;
    case 'astro1024'
      in = sphere_input('astro1024', 'photograph', [{'size', Inf, 'crop', [], 'repeat', 2}, varargin], ...
                        [0.5 0.6 0.7], [0.5 0.6 0.7], 0.6);
      in.large = true;
    case 'sphere64'
      in = sphere_input('sphere64', 'bumps', varargin, [0.6 0.65 0.7 0.75 0.8], [0.5 0.55 0.6 0.65 0.7], 0.8);
    case 'lines64'
      in = sphere_input('lines64', 'bumps', varargin, [0.6 0.65 0.7 0.75 0.8], [0.5 0.55 0.6 0.65 0.7], 0.8);
      flip = bench_normal(4, 1, size(in.noisy, 2) * size(in.noisy, 3)) < 0;
      noisy = reshape(in.noisy, 3, []);
      noisy(:, flip) = -noisy(:, flip);
      in.noisy = reshape(noisy, size(in.clean));
      in.kind = 'lines';
      in.seed = [1 4];
      in.manifold = @() lines_manifold(2, 'weights', 'ones');
    case {'vortex48', 'pair48', 'quad48', 'disc48'}
      in = winding_input(names{k}, varargin);
    otherwise
      error('peer_inputs: unknown input ''%s'' (known: %s)', names{k}, strjoin(known, ', '));
  end
  inputs(end + 1) = in; %#ok<AGROW>
end

function in = sphere_input(name, image, options, lambdas, alphas, lambda_ref)
% The demos' image IMAGE (DEMO_IMAGE with OPTIONS) with its tangent noise.
[clean, noisy, extra] = demo_image(image, options{:});
in = struct('name', name, 'kind', 'sphere', 'clean', clean, 'noisy', noisy, 'noise', extra.noise, ...
            'seed', extra.seed, 'manifold', @() sphere_manifold(2, 'weights', 'ones'), ...
            'lambdas', lambdas, 'alphas', alphas, 'lambda_ref', lambda_ref, 'large', false, ...
            'defects', NaN, 'outliers', extra.outliers);

function in = winding_input(name, options)
% The demos' phase image of NAME without its size (48 x 48), 1 rad of
% Gaussian noise on the angle, and the grids around the bests there.
switch name
  case 'vortex48'
    lambdas = [2.5 2.75 3 3.25];
    alphas = [2.5 3 3.5];
  case 'pair48'
    lambdas = [2.5 2.75 3];
    alphas = [1.7 2 2.2 2.5];
  case 'quad48'
    lambdas = [3.5 3.75 4];
    alphas = [2.5 3 3.5];
  case 'disc48'
    lambdas = [1.75 2 2.25];
    alphas = [1.5 1.7 2 2.2];
end
[clean, noisy, extra] = demo_image(name(1:end - 2), options{:});
in = struct('name', name, 'kind', 'circle', 'clean', clean, 'noisy', noisy, ...
            'noise', extra.noise, 'seed', extra.seed, ...
            'manifold', @() circle_manifold(32, 'weights', 'ones'), ...
            'lambdas', lambdas, 'alphas', alphas, 'lambda_ref', 2.5, ...
            'large', false, 'defects', winding_defects(clean), 'outliers', extra.outliers);
