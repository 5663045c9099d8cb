function [x, info] = cppa_denoise(f, manifold, alpha, varargin)
%CPPA_DENOISE  A local method to compare with: cyclic proximal points for anisotropic TV.
%   [X, INFO] = CPPA_DENOISE(F, MANIFOLD, ALPHA) minimises, over images X
%   of values on MANIFOLD (the sphere, the circle or the lines through the
%   origin: a struct from SPHERE_MANIFOLD, CIRCLE_MANIFOLD or
%   LINES_MANIFOLD, or the kind itself, 'sphere', 'circle' or 'lines'),
%     sum_p rho(dist(x_p, f_p)) + ALPHA * sum_{p ~ q} dist(x_p, x_q),
%   the pairs p ~ q the horizontal and the vertical neighbours (anisotropic
%   TV), by the cyclic proximal point method of Weinmann, Demaret and
%   Storath (SIAM J. Imaging Sci. 7(4), 2014).  It is the local method that
%   users compare liftings with: one thread of vectorised Octave, a few
%   milliseconds per cycle at 64 x 64 pixels, and good where the noisy
%   image lies in the right basin; it starts from the noisy image (or
%   'start') and keeps the topology its steps find there, while
%   TV_DENOISE's lifting finds the basin globally (the winding defects of
%   a phase: WINDING_DEFECTS, DEMO_WINDING; outliers: DEMO_OUTLIERS).
%   The distances are the geodesic ones: the angle on the sphere and the
%   circle, the angle between the lines (the sign of a value ignored).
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
%   [X, INFO] = CPPA_DENOISE(..., NAME, VALUE, ...) or (..., OPTS) with a
%   struct OPTS sets options:
%     'rho'        the data term: 'squared' (default, dist^2) or
%                  'distance' (dist: robust to outliers)
%     't0'         the first step T0, a finite number above 0 (default 0.5)
%     'q'          the exponent Q of the steps, above 1/2 and at most 1
%                  (default 1)
%     'start'      the start image, of F's shape (default [], F itself)
%     'mask'       a logical array of one element per pixel (N0 x N1),
%                  false where a pixel has no data term: its value is
%                  filled in from its neighbours, and F is not read there
%                  when a start is given (default []: every pixel observed)
%     'tol'        relative energy change of the stopping rule (1e-4)
%     'patience'   cycles in a row below TOL to stop (default 10)
%     'maxcycles'  the cycle limit, a whole number (default 2000)
%
%   Arguments:
%     F         the image, channel-first: d x N0 x N1 (d = 3 on the sphere
%               and the lines, 2 on the circle, where 1 x N0 x N1 angles in
%               radians serve too), or d x N for one row of N pixels;
%               columns that are not of unit length are normalised
%     MANIFOLD  a manifold of the sphere, the circle or the lines (only
%               its kind is used: the method works on the manifold itself,
%               not on its vertices), or that kind
%     ALPHA     the weight of the total variation, a finite scalar >= 0
%
%   Outputs:
%     X     the result, in F's shape and form (angles in (-pi, pi] where F
%           holds angles)
%     INFO  cycles, seconds (the cycles and their energies, not the
%           set-up), energy (1 x cycles+1: at the start, then after every
%           cycle; TRUE_ENERGY with 'anisotropic' gives the same for
%           rho = dist^2), converged (true when the stopping rule, not the
%           limit, ended the run) and the settings used (kind, alpha, rho,
%           t0, q, tol, patience, maxcycles).
%
%   The results are the same bits on every run of one host.  The weight
%   ALPHA is not TV_DENOISE's LAMBDA: the TVs differ (anisotropic here,
%   the nuclear norm of the tangent Jacobian there), and so do the best
%   weights; compare each at its own (the demos do).
%
%   Example:
%     n = 24;
%     [x, y] = ndgrid(linspace(-1, 1, n));
%     clean = atan2(y - 0.1, x + 0.05);          % one vortex
%     randn('state', 1);
%     noisy = clean + 0.5 * randn(n);             % angles, n x n
%     f = reshape(noisy, [1 n n]);
%     [g, info] = cppa_denoise(f, 'circle', 1.5);
%     info.converged                              % true
%     winding_defects(g)                          % 1, as in the clean phase
%     g2 = cppa_denoise(f, circle_manifold(32), 1.5, 'rho', 'distance');
%
%   See also TV_DENOISE, TRUE_ENERGY, WINDING_DEFECTS, MEAN_ANGLE,
%   DEMO_WINDING, DEMO_OUTLIERS.

% SPDX-License-Identifier: GPL-3.0-or-later

opts = parse_options(struct('rho', 'squared', 't0', 0.5, 'q', 1, 'start', [], 'mask', [], ...
                            'tol', 1e-4, 'patience', 10, 'maxcycles', 2000), varargin, 'cppa_denoise');
geom = geodesic_maps(manifold, 'cppa_denoise');
check_options(alpha, opts);
% f is the start where no start is given: read at every pixel then
fsize = size(f);
[f, shape, back, observed] = peer_image(f, geom, 'f', 'cppa_denoise', opts.mask, isempty(opts.start));
n0 = shape(2);
n1 = shape(3);
x = f;
if ~isempty(opts.start)
  if ~isnumeric(opts.start) || ~isequal(size(opts.start), fsize)
    error('cppa_denoise: start must have the shape of f');
  end
  x = peer_image(opts.start, geom, 'start', 'cppa_denoise');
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
x = back(x);
info = struct('cycles', cycles, 'seconds', seconds, 'energy', energy(1:cycles + 1), ...
              'converged', quiet >= opts.patience, 'kind', geom.kind, 'alpha', alpha, ...
              'rho', opts.rho, 't0', opts.t0, 'q', opts.q, 'tol', opts.tol, ...
              'patience', opts.patience, 'maxcycles', opts.maxcycles);

function check_options(alpha, opts)
% The weight and the settings, in the order of the help text.
number = @(v) isnumeric(v) && isreal(v) && isscalar(v) && isfinite(v);
whole = @(v) number(v) && v == round(v);
if ~(number(alpha) && alpha >= 0)
  error('cppa_denoise: alpha must be a finite scalar of at least 0');
end
if ~ischar(opts.rho) || ~any(strcmp(opts.rho, {'squared', 'distance'}))
  error('cppa_denoise: rho must be ''squared'' or ''distance''');
end
if ~(number(opts.t0) && opts.t0 > 0)
  error('cppa_denoise: t0 must be a finite number above 0');
end
if ~(number(opts.q) && opts.q > 0.5 && opts.q <= 1)
  error('cppa_denoise: q must be a number above 1/2 and at most 1');
end
if ~(number(opts.tol) && opts.tol >= 0)
  error('cppa_denoise: tol must be a finite number of at least 0');
end
if ~(whole(opts.patience) && opts.patience >= 1)
  error('cppa_denoise: patience must be a whole number of at least 1');
end
if ~(whole(opts.maxcycles) && opts.maxcycles >= 0)
  error('cppa_denoise: maxcycles must be a whole number of at least 0');
end
