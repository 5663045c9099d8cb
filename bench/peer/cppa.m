function [x, info] = cppa(f, kind, alpha, varargin)
%CPPA  Cyclic proximal point method for anisotropic TV of manifold values.
%   [X, INFO] = CPPA(F, KIND, ALPHA) minimises, over images X of the
%   manifold KIND ('sphere', 'circle' or 'lines', see PEER_GEOMETRY),
%     sum_p rho(dist(x_p, f_p)) + ALPHA * sum_{p ~ q} dist(x_p, x_q),
%   the pairs p ~ q the horizontal and the vertical neighbours (anisotropic
%   TV), by the cyclic proximal point method of Weinmann, Demaret and
%   Storath (SIAM J. Imaging Sci. 7(4), 2014).  F is d x N0 x N1 (unit
%   columns, channel-first, pixels column-major); X has its shape.
%
%   One cycle k applies, with the step t = T0 / k^Q, the proximal maps of
%   t times each piece of the energy in turn:
%     the data term   x_p moves toward f_p along their geodesic by the part
%                     2t / (1 + 2t) of the distance (rho = dist^2, the
%                     minimiser of t d(y, f)^2 + d(y, x)^2 / 2), or by
%                     min(t, dist) (rho = dist);
%     the pair terms  in four families, the pairs along the first dimension
%                     starting at an even and at an odd row, then those along
%                     the second starting at an even and at an odd column: in
%                     a family no two pairs share a pixel, so their maps are
%                     independent and run at once; both points of a pair
%                     move toward each other by min(t ALPHA, dist / 2) (the
%                     minimiser of t ALPHA d(y1, y2) + (d(y1, x1)^2 +
%                     d(y2, x2)^2) / 2).
%   The steps satisfy the method's conditions sum t_k = inf and sum t_k^2
%   < inf for 1/2 < Q <= 1.  After every cycle the energy is evaluated;
%   the run stops when it changed by less than TOL relative to itself in
%   PATIENCE cycles in a row, or after MAXCYCLES cycles.
%
%   Options (name/value):
%     'rho'        'squared' (default) or 'distance'
%     't0'         the first step T0 (default 0.5)
%     'q'          the exponent Q of the steps (default 1)
%     'start'      the start image (default F), of F's shape
%     'mask'       N0 x N1 logical, false where a pixel has no data term
%                  (default: every pixel observed)
%     'tol'        relative energy change of the stopping rule (1e-4)
%     'patience'   cycles in a row below TOL to stop (default 10)
%     'maxcycles'  cycle limit (default 2000)
%
%   INFO has cycles, seconds (the cycles and their energies, not the set-up),
%   energy (1 x cycles+1: at the start, then after every cycle), converged
%   (true when the stopping rule, not the limit, ended the run) and the
%   options used (alpha, rho, t0, q, tol, patience, maxcycles).
%
%   See also PEER_GEOMETRY, TRUE_ENERGY.

% SPDX-License-Identifier: GPL-3.0-or-later

opts = struct('rho', 'squared', 't0', 0.5, 'q', 1, 'start', [], 'mask', [], ...
              'tol', 1e-4, 'patience', 10, 'maxcycles', 2000);
for k = 1:2:numel(varargin)
  name = lower(varargin{k});
  if ~isfield(opts, name)
    error('cppa: unknown option ''%s''', varargin{k});
  end
  opts.(name) = varargin{k + 1};
end
shape = size(f);
if numel(shape) == 2
  shape(3) = 1;
end
n0 = shape(2);
n1 = shape(3);
geom = peer_geometry(kind);
f = reshape(double(f), shape(1), []);
x = f;
if ~isempty(opts.start)
  if numel(opts.start) ~= numel(f)
    error('cppa: start must have the shape of f');
  end
  x = reshape(double(opts.start), shape(1), []);
end
observed = true(1, n0 * n1);
if ~isempty(opts.mask)
  observed = logical(opts.mask(:))';
end
fo = f(:, observed);

% the proximal map of t rho(dist(., f)): the part of the distance moved
switch opts.rho
  case 'squared'
    data_step = @(t) @(theta) theta * (2 * t / (1 + 2 * t));
    data_energy = @(theta) sum(theta .^ 2);
  case 'distance'
    data_step = @(t) @(theta) min(t, theta);
    data_energy = @(theta) sum(theta);
  otherwise
    error('cppa: rho must be ''squared'' or ''distance''');
end

% the four families of pairs (first pixel; second pixel), column-major
% pixel numbers; a family's pairs are disjoint
id = reshape(1:n0 * n1, n0, n1);
families = cell(1, 4);
for parity = 0:1
  p = id(1 + parity:2:n0 - 1, :);
  families{1 + parity} = [p(:)'; p(:)' + 1];
  p = id(:, 1 + parity:2:n1 - 1);
  families{3 + parity} = [p(:)'; p(:)' + n0];
end
pairs = [families{:}];

energy_of = @(x) data_energy(geom.dist(x(:, observed), fo)) + ...
                 alpha * sum(geom.dist(x(:, pairs(1, :)), x(:, pairs(2, :))));
energy = zeros(1, opts.maxcycles + 1);
energy(1) = energy_of(x);
quiet = 0;
cycles = 0;
started = tic;
for k = 1:opts.maxcycles
  t = opts.t0 / k ^ opts.q;
  x(:, observed) = geom.toward(x(:, observed), fo, data_step(t));
  pair_step = @(theta) min(t * alpha, theta / 2);
  for j = 1:4
    p = families{j}(1, :);
    q = families{j}(2, :);
    a = x(:, p);
    b = x(:, q);
    x(:, p) = geom.toward(a, b, pair_step);
    x(:, q) = geom.toward(b, a, pair_step);
  end
  cycles = k;
  energy(k + 1) = energy_of(x);
  if abs(energy(k + 1) - energy(k)) < opts.tol * abs(energy(k + 1))
    quiet = quiet + 1;
  else
    quiet = 0;
  end
  if quiet >= opts.patience
    break;
  end
end
seconds = toc(started);
x = reshape(x, shape);
info = struct('cycles', cycles, 'seconds', seconds, 'energy', energy(1:cycles + 1), ...
              'converged', quiet >= opts.patience, 'alpha', alpha, 'rho', opts.rho, ...
              't0', opts.t0, 'q', opts.q, 'tol', opts.tol, 'patience', opts.patience, ...
              'maxcycles', opts.maxcycles);
