function [e, data, tv] = true_energy(x, f, lambda, manifold, gradient, mask)
%TRUE_ENERGY  The energy of an image of manifold values under a TV model.
%   [E, DATA, TV] = TRUE_ENERGY(X, F, LAMBDA, MANIFOLD) returns
%     E = DATA + LAMBDA * TV,   DATA = sum_p dist(x_p, f_p)^2,
%   for the images X and F of values on MANIFOLD (the sphere, the circle or
%   the lines: a struct from SPHERE_MANIFOLD, CIRCLE_MANIFOLD or
%   LINES_MANIFOLD, or the kind 'sphere', 'circle' or 'lines'), dist the
%   geodesic distance acos(clamp(a'b)) (lines: of |a'b|), log_a its log
%   map, and TV TV_DENOISE's default, the forward gradient's (below): the
%   true energy that TV_DENOISE's refinement lowers with the squared
%   distance, for comparing its results with those of other methods
%   (CPPA_DENOISE) on one model.
%   [...] = TRUE_ENERGY(X, F, LAMBDA, MANIFOLD, GRADIENT) chooses the TV:
%     'forward'      (default) at every pixel p the matrix of the columns
%                    log_{x_p}(x_{p+e_j}), j = 0, 1 those whose neighbour
%                    p + e_j exists (e_0 along the first dimension), and its
%                    nuclear norm (sum of singular values);
%     'cell'         at every cell p (p + e_0 and p + e_1 both exist), with
%                    l_k = log_{x_p}(x_{p+k}) for k = e_0, e_1, e_0 + e_1,
%                    the nuclear norm of
%                    J = 1/2 [l_e0 + l_e0e1 - l_e1, l_e1 + l_e0e1 - l_e0];
%     'anisotropic'  sum over the horizontal and vertical neighbour pairs
%                    of dist(x_p, x_q), the energy CPPA_DENOISE minimises
%                    with its default 'rho' (dist^2).
%   [...] = TRUE_ENERGY(..., MASK) leaves the pixels where the logical
%   MASK (one element per pixel, N0 x N1) is false out of DATA; F is not
%   read there.
%
%   Arguments:
%     X, F      images of one shape, channel-first: d x N0 x N1 (d = 3 on
%               the sphere and the lines, 2 on the circle, where 1 x N0 x
%               N1 angles serve too) or d x N; columns that are not of unit
%               length are normalised
%     LAMBDA    the weight of TV, a finite scalar
%
%   The nuclear norm of a d x 2 matrix [c0, c1] is the square root of its
%   singular values' squared sum, trace = |c0|^2 + |c1|^2, plus twice their
%   product, sqrt(det) = sqrt(|c0|^2 |c1|^2 - (c0'c1)^2):
%     ||[c0, c1]||_* = sqrt(|c0|^2 + |c1|^2 + 2 sqrt(|c0|^2 |c1|^2 - (c0'c1)^2)),
%   and that of one column its length.  Rounding may make the Gram
%   determinant slightly negative for (nearly) parallel columns, whose
%   product of singular values is 0: it is clamped there.  The sums run
%   over the pixels in column-major order.
%
%   Example:
%     f = reshape([1 0 0; 0 1 0; 0 0 1; 0.6 0.8 0]', [3 2 2]);
%     [e, data, tv] = true_energy(f, f, 0.5, 'sphere');   % data 0, tv 3*pi/2
%     true_energy(f, f, 0.5, sphere_manifold(1), 'anisotropic')
%
%   See also CPPA_DENOISE, TV_DENOISE, MEAN_ANGLE.

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin < 5 || isempty(gradient)
  gradient = 'forward';
end
if nargin < 6
  mask = [];
end
geom = geodesic_maps(manifold, 'true_energy');
[x, shape] = peer_image(x, geom, 'x', 'true_energy');
[f, fshape, ~, observed] = peer_image(f, geom, 'f', 'true_energy', mask, false);
if ~isequal(fshape(2:3), shape(2:3))
  error('true_energy: x and f must have the same shape');
end
if ~(isnumeric(lambda) && isreal(lambda) && isscalar(lambda) && isfinite(lambda))
  error('true_energy: lambda must be a finite scalar');
end
d = size(x, 1);
n0 = shape(2);
n1 = shape(3);
data = sum(geom.dist(x(:, observed), f(:, observed)) .^ 2);
x = reshape(x, d, n0, n1);

switch gradient
  case 'forward'
    % column 0 where p + e_0 exists (rows 1 .. n0-1), column 1 where p + e_1
    % does (columns 1 .. n1-1); the pixel's term by how many it has
    c0 = zeros(d, n0, n1);
    c1 = zeros(d, n0, n1);
    c0(:, 1:n0 - 1, :) = lg(geom, x(:, 1:n0 - 1, :), x(:, 2:n0, :));
    c1(:, :, 1:n1 - 1) = lg(geom, x(:, :, 1:n1 - 1), x(:, :, 2:n1));
    has0 = false(n0, n1);
    has0(1:n0 - 1, :) = true;
    has1 = false(n0, n1);
    has1(:, 1:n1 - 1) = true;
    term = zeros(1, n0 * n1);
    both = has0(:)' & has1(:)';
    only0 = has0(:)' & ~has1(:)';
    only1 = ~has0(:)' & has1(:)';
    c0 = reshape(c0, d, []);
    c1 = reshape(c1, d, []);
    term(both) = nuclear(c0(:, both), c1(:, both));
    term(only0) = sqrt(sum(c0(:, only0) .^ 2, 1));
    term(only1) = sqrt(sum(c1(:, only1) .^ 2, 1));
    tv = sum(term);
  case 'cell'
    p = x(:, 1:n0 - 1, 1:n1 - 1);
    l0 = lg(geom, p, x(:, 2:n0, 1:n1 - 1));
    l1 = lg(geom, p, x(:, 1:n0 - 1, 2:n1));
    l01 = lg(geom, p, x(:, 2:n0, 2:n1));
    j0 = (l0 + l01 - l1) / 2;
    j1 = (l1 + l01 - l0) / 2;
    tv = sum(nuclear(reshape(j0, d, []), reshape(j1, d, [])));
  case 'anisotropic'
    a = geom.dist(reshape(x(:, 1:n0 - 1, :), d, []), reshape(x(:, 2:n0, :), d, []));
    b = geom.dist(reshape(x(:, :, 1:n1 - 1), d, []), reshape(x(:, :, 2:n1), d, []));
    tv = sum(a) + sum(b);
  otherwise
    error('true_energy: gradient must be ''forward'', ''cell'' or ''anisotropic'', not ''%s''', ...
          char(gradient));
end
e = data + lambda * tv;

function v = lg(geom, a, b)
% log_a(b) over arrays of d x ... columns, in the shape of a.
shape = size(a);
v = reshape(geom.log(reshape(a, shape(1), []), reshape(b, shape(1), [])), shape);

function s = nuclear(c0, c1)
% The nuclear norm of [c0, c1] for every column pair (see above).
n00 = sum(c0 .^ 2, 1);
n11 = sum(c1 .^ 2, 1);
n01 = sum(c0 .* c1, 1);
s = sqrt(n00 + n11 + 2 * sqrt(max(0, n00 .* n11 - n01 .^ 2)));
