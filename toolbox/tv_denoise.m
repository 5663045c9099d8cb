function [result, info, state] = tv_denoise(f, manifold, lambda, varargin)
%TV_DENOISE  Total-variation denoising (or inpainting) of an image of manifold values.
%   [RESULT, INFO] = TV_DENOISE(F, MANIFOLD, LAMBDA) regularises the image
%   F of values on MANIFOLD in one call, in two phases:
%     1. the lifting finds the basin: the convex relaxation of TV_SOLVE
%        (the solver program) on a coarse discretisation of MANIFOLD's
%        kind, without data points, to a KKT error of 1e-2; its weighted
%        means are the start of
%     2. the refinement: a local primal-dual method on the true energy
%          sum over observed pixels of rho(dist(x, f)) + LAMBDA * TV(x),
%        rho the data term ('data': the squared distance unless told
%        otherwise), TV the nuclear norm of the forward differences'
%        tangent Jacobian (the model the lifting relaxes), to its
%        stationarity tolerance.
%   The lifting gives the global reach (the basin, the topology: winding
%   defects on the circle), the refinement the accuracy between the
%   labels.  RESULT has the shape of F.  The energy, the measure and the
%   defaults: docs/toolbox.md, "tv_denoise".
%
%   [...] = TV_DENOISE(..., NAME, VALUE, ...) or (..., OPTS) with a struct
%   OPTS sets options; those of TV_SOLVE pass on to it ('tol', 'maxiter',
%   'threads', 'verbose', 'method', 'state', 'refine_tol',
%   'refine_maxiter', ...; 'tol' is then the lifting's), and these are
%   its own:
%     'refine'  true (default) or false: the lifting alone, its weighted
%               means the result (the model and defaults of earlier
%               versions: the data points one subdivision finer, the KKT
%               error to 1e-3)
%     'lift'    'coarse' (default): with the refinement the lifting runs on
%               the coarse manifold of MANIFOLD's kind (the icosahedron on
%               the sphere and the lines, a circle of at most 32 vertices,
%               a strip of 12 x 3), or MANIFOLD itself where it is no
%               finer or of no builder; 'given': on MANIFOLD as it is
%     'points'  the data points of the lifting: a level, a whole number
%               from 0 to 4 (default 0 with the refinement, 1 without; 0
%               is the problem on the vertices alone), or data points from
%               DATA_POINTS (of MANIFOLD, which the lifting then keeps)
%     'mask'    a logical array of one element per pixel (N0 x N1): the
%               pixels where it is false carry no data term, so that their
%               values are filled in from their neighbours (inpainting); F
%               is not read there and may hold anything, NaN too (default
%               []: every pixel observed).  The Python package's
%               manifold_tv.denoise takes the opposite, as scikit-image
%               does: its mask is true where a pixel is MISSING
%     'size'    the image size [N0 N1] (or [N0]) when F is dim x pixels
%               (default []: from F, see below)
%     'data'    the data term rho of the distance d to the observed value,
%               in both phases (the lifting's cost is DATA_COST with it):
%                 'squared'    d^2 (default)
%                 'distance'   d
%                 'huber'      d^2 up to d = DELTA, 2*DELTA*d - DELTA^2
%                              beyond (robust to outliers, convex)
%                 'truncated'  min(d^2, DELTA^2): outliers cost DELTA^2
%                              wherever they lie and pull no further (not
%                              convex: the lifting finds the basin, the
%                              refinement a local minimum in it)
%     'scale'   DELTA of 'huber' and 'truncated', in the units of the
%               distance (rad on the sphere, the circle and the lines), a
%               finite number above 0.  Defaults (measured on images with
%               30 % outliers and 0.25 to 0.3 rad of noise per tangent
%               direction on the other pixels: docs/toolbox.md, "Data
%               terms"): 0.3 for 'huber' (about the noise), 0.8 for
%               'truncated' (about three times the noise); scale them with
%               the noise of the image
%
%   Arguments:
%     F         the image, channel-first as DATA_COST takes it: dim x N0 x
%               N1 (dim the coordinates of a value: 3 on the sphere, 2 or 1
%               (angles) on the circle, ...), or dim x pixels with 'size';
%               a dim x N array without 'size' is a one-dimensional image
%               of N pixels
%     MANIFOLD  a struct from SPHERE_MANIFOLD, CIRCLE_MANIFOLD,
%               LINES_MANIFOLD, MOEBIUS_MANIFOLD or SIMPLEX_MANIFOLD (the
%               refinement needs one of their kinds' maps)
%     LAMBDA    regularisation weight, a finite scalar >= 0
%
%   Outputs:
%     RESULT  the regularised image in the shape of F (for angles on the
%             circle, F of one row, angles in (-pi, pi]): the refined
%             image, or without the refinement the weighted mean of the
%             points at every pixel (see LIFTED_MEAN)
%     INFO    the INFO of the lifting's run (TV_SOLVE's, or TV_SOLVE_LARGE's
%             when no STATE is asked for: converged, iterations, time, the
%             figures of its checks, bound, summary, ...), points (the
%             lifting's data points, its vertices for level 0), and with
%             the refinement refine: iterations, converged, energy (the
%             true energy of RESULT), start_energy (that of the lifting's
%             mean), stationarity, tolerance and history (per check:
%             iteration, energy, stationarity, seconds)
%     STATE   the STATE of TV_SOLVE, the lifting's, to go on with 'state'
%
%   A data cost of one's own (any function of the values at the vertices
%   or data points) goes to TV_SOLVE as its S: that is the lifted phase
%   alone, as the refinement knows only the terms above.
%
%   Example:
%     n = 16;
%     [x, y] = ndgrid(linspace(-1, 1, n));
%     f = cat(1, reshape(x, 1, n, n), reshape(y, 1, n, n), ones(1, n, n));
%     randn('state', 1);
%     f = f + 0.3 * randn(size(f));             % noisy normals, 3 x n x n
%     M = sphere_manifold(1);
%     [r, info] = tv_denoise(f, M, 0.5, 'verbose', false);
%     info.refine.converged                     % true
%     mask = rand(n, n) > 0.3;                  % 30 % of the pixels hidden
%     r = tv_denoise(f, M, 0.5, 'mask', mask, 'verbose', false);
%
%   See also TV_SOLVE, TV_SOLVE_LARGE, DATA_POINTS, DATA_COST, LIFTED_MEAN,
%   DEMO_PHASE.

% SPDX-License-Identifier: GPL-3.0-or-later

[own, passed] = split_options(varargin);
if ~isstruct(manifold) || ~all(isfield(manifold, {'mdims', 'kind', 'vertices'}))
  error('tv_denoise: manifold must come from one of the manifold builders (see sphere_manifold)');
end
geometry = manifold_geometry(manifold.kind, 'tv_denoise');
term = data_term(own.data, own.scale, 'tv_denoise');
[f, imsize, shape] = check_image(f, own.size, manifold, geometry);
observed = check_mask(own.mask, imsize);
% With the refinement the lifting finds the basin: coarse labels, no data
% points and a loose tolerance unless told otherwise.
if own.refine && strcmp(own.lift, 'coarse') && ~isstruct(own.points)
  manifold = geometry.coarse(manifold);
end
if own.refine && isempty(own.points)
  own.points = 0;
end
if own.refine && ~any(strcmpi('tol', passed(1:2:end)))
  passed = [passed, {'tol', basin_tol}];
end
points = choose_points(own.points, manifold);

weights = manifold;
if ~isempty(points)
  weights = points;
  passed = [passed, {'points', points}];
end
names = lower(passed(1:2:end));
if own.refine && nargout < 3 && ~any(ismember(names, {'state', 'memory', 'engine'}))
  % No state to return: the program's .npy form, which writes no state and
  % reads none back, the cost written by blocks of rows
  [result, info] = refine_on_npy(imsize, manifold, f, observed, lambda, term, passed, names);
else
  % the data cost at the observed pixels, zero at the others; with the
  % refinement the observed values and the manifold's geometry go to the
  % program, which refines the lifted mean
  s = zeros(size(weights.vertices, 2), prod(imsize));
  s(:, observed) = data_cost(weights, f(:, observed), term.name, term.scale);
  if own.refine
    part = observed_part(manifold, points, geometry, f, observed, term);
    passed = [{'refine', true, 'observed', part}, passed];
  end
  [result, ~, state, info] = tv_solve(imsize, manifold, s, lambda, passed{:});
end
info.points = size(weights.vertices, 2);
if own.refine
  info.refine = refine_info(info.summary);
end
result = reshape(geometry.given(result, shape(1)), shape);

function [result, info] = refine_on_npy(imsize, manifold, f, observed, lambda, term, passed, names)
% The lifting and the refinement by TV_SOLVE_LARGE, with tv_solve's
% program defaults of the method and the gradient.
defaults = {'method', 'adaptive', 'gradient', 'forward'};
for k = 1:2:numel(defaults)
  if ~any(strcmp(names, defaults{k}))
    passed = [passed, defaults(k:k + 1)]; %#ok<AGROW>
  end
end
mask = [];
if ~all(observed)
  mask = observed;
end
[result, info] = tv_solve_large(imsize, manifold, f, lambda, 'refine', true, 'mask', mask, ...
                                'data', term.name, 'scale', term.scale, passed{:});

function [own, passed] = split_options(args)
% tv_denoise's own options, and the name/value pairs for tv_solve.
own = struct('points', [], 'mask', [], 'size', [], 'refine', true, 'lift', 'coarse', ...
             'data', 'squared', 'scale', []);
if numel(args) == 1 && isstruct(args{1})
  names = fieldnames(args{1})';
  args = [names; struct2cell(args{1})'];
  args = args(:)';
end
if mod(numel(args), 2) ~= 0
  error('tv_denoise: options must be a struct or name/value pairs');
end
passed = {};
for k = 1:2:numel(args)
  name = args{k};
  if ~ischar(name)
    error('tv_denoise: option names must be strings');
  end
  hit = find(strcmpi(name, fieldnames(own)), 1);
  if isempty(hit)
    passed = [passed, args(k:k + 1)]; %#ok<AGROW>
  else
    own.(lower(name)) = args{k + 1};
  end
end
if ~(isscalar(own.refine) && (islogical(own.refine) || isnumeric(own.refine)) && any(own.refine == [0 1]))
  error('tv_denoise: refine must be true or false');
end
own.refine = logical(own.refine);
if ~ischar(own.lift) || ~any(strcmp(own.lift, {'coarse', 'given'}))
  error('tv_denoise: lift must be ''coarse'' or ''given''');
end
if isempty(own.points) && ~own.refine
  own.points = 1;
end

function o = observed_part(manifold, points, geometry, f, observed, term)
% What the program's refinement needs beside the lifted problem: the
% kind's maps, the coordinates of the vertices and of the data points, the
% data term's code and scale, and the observed values (NaN where a pixel
% is not observed).
pv = zeros(size(manifold.vertices, 1), 0);
if ~isempty(points)
  pv = points.vertices;
end
values = geometry.values(f);
values(:, ~observed) = NaN;
o = struct('kind', geometry.maps, 'd', size(manifold.vertices, 1), 'vertices', manifold.vertices, ...
           'points', pv, 'term', term.code, 'scale', term.scale, 'f', values);

function r = refine_info(summary)
% The refinement's figures from the program's summary.
r = struct('iterations', 0, 'converged', false, 'energy', NaN, 'start_energy', NaN, ...
           'stationarity', NaN, 'tolerance', NaN, 'history', []);
if ~isstruct(summary) || ~isfield(summary, 'refine')
  return;
end
g = summary.refine;
r = struct('iterations', g.iterations, 'converged', logical(g.converged), 'energy', g.energy, ...
           'start_energy', g.start_energy, 'stationarity', g.stationarity, ...
           'tolerance', g.tolerance, 'history', g.history);

function [f, imsize, shape] = check_image(f, imsize, manifold, geometry)
% F as dim x pixels, the image size and the shape of F, which the result
% takes.  F's first extent is the manifold's coordinates or another form of
% its values (angles, one row, on the circle).
if ~isnumeric(f) || ~isreal(f) || isempty(f)
  error('tv_denoise: f must be a real, non-empty array of manifold values');
end
shape = size(f);
if isempty(imsize)
  if numel(shape) > 3
    error('tv_denoise: f must be dim x N0 x N1 (or dim x pixels with ''size''); it has %d dimensions', ...
          numel(shape));
  end
  imsize = shape(2:end);
  if numel(imsize) == 2 && imsize(2) == 1
    imsize = imsize(1);
  end
else
  try
    imsize = check_image_size(imsize, 'tv_denoise');
  catch
    error('tv_denoise: size must be [N0] or [N0 N1] with whole extents of at least 1');
  end
  if numel(f) ~= shape(1) * prod(imsize)
    given = sprintf(' x %d', shape);
    error('tv_denoise: f must be dim x pixels with the %d pixels of ''size''; it is %s', ...
          prod(imsize), given(4:end));
  end
end
f = reshape(double(f), shape(1), []);
dim = size(manifold.vertices, 1);
% the coordinates that values of shape(1) rows stand for (a row of angles
% on the circle: 2)
if size(geometry.values(zeros(shape(1), 0)), 1) ~= dim
  error('tv_denoise: f must have %d coordinates per pixel (its first extent) for this manifold; it has %d', ...
        dim, shape(1));
end

function observed = check_mask(mask, imsize)
% The pixels that carry a data term, as a logical row.
pixels = prod(imsize);
if isempty(mask)
  observed = true(1, pixels);
  return;
end
if ~(islogical(mask) || (isnumeric(mask) && all(mask(:) == 0 | mask(:) == 1))) || numel(mask) ~= pixels
  error('tv_denoise: mask must be a logical array of one element per pixel (%s)', ...
        strjoin(arrayfun(@(x) sprintf('%d', x), imsize, 'UniformOutput', false), ' x '));
end
observed = logical(mask(:))';

function points = choose_points(given, manifold)
% The data points: those given, or those of the level given ([] for level
% 0, the problem on the vertices).
if isstruct(given)
  points = given;
  return;
end
if ~isnumeric(given) || ~isscalar(given) || ~any(given == 0:4)
  error('tv_denoise: points must be a level (a whole number from 0 to 4) or data points from data_points');
end
points = [];
if given > 0
  points = data_points(manifold, given);
end
