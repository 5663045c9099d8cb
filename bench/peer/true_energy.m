function [e, data, tv] = true_energy(x, f, lambda, kind, gradient, mask)
%TRUE_ENERGY  The energy of an image of manifold values under a TV model.
%   [E, DATA, TV] = TRUE_ENERGY(X, F, LAMBDA, KIND, GRADIENT) returns
%     E = DATA + LAMBDA * TV,   DATA = sum_p dist(x_p, f_p)^2,
%   for X and F of d x N0 x N1 unit columns (channel-first, pixels
%   column-major, first dimension fastest) on the manifold KIND ('sphere',
%   'circle' or 'lines', see PEER_GEOMETRY: dist = acos(clamp(a'b)), log_a
%   its log map), and TV one of (GRADIENT):
%     'forward'      the toolbox's default: at every pixel p the matrix of
%                    the columns log_{x_p}(x_{p+e_j}), j = 0, 1 those whose
%                    neighbour p + e_j exists (e_0 along the first
%                    dimension), and its nuclear norm (sum of singular
%                    values);
%     'cell'         at every cell p (p + e_0 and p + e_1 both exist), with
%                    l_k = log_{x_p}(x_{p+k}) for k = e_0, e_1, e_0 + e_1,
%                    the nuclear norm of
%                    J = 1/2 [l_e0 + l_e0e1 - l_e1, l_e1 + l_e0e1 - l_e0];
%     'anisotropic'  sum over the horizontal and vertical neighbour pairs
%                    of dist(x_p, x_q), the energy CPPA minimises with
%                    rho = dist^2.
%   [...] = TRUE_ENERGY(..., MASK) leaves the pixels where the N0 x N1
%   logical MASK is false out of DATA.  The columns are taken as they are:
%   normalise them first.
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
%   See also CPPA, PEER_GEOMETRY.

% SPDX-License-Identifier: GPL-3.0-or-later

shape = size(x);
if numel(shape) == 2
  shape(3) = 1;
end
d = shape(1);
n0 = shape(2);
n1 = shape(3);
if numel(f) ~= numel(x)
  error('true_energy: x and f must have the same shape');
end
geom = peer_geometry(kind);
x = reshape(double(x), d, n0, n1);
f = reshape(double(f), d, []);
observed = true(1, n0 * n1);
if nargin >= 6 && ~isempty(mask)
  observed = logical(mask(:))';
end
flat = reshape(x, d, []);
data = sum(geom.dist(flat(:, observed), f(:, observed)) .^ 2);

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
    error('true_energy: gradient must be ''forward'', ''cell'' or ''anisotropic'', not ''%s''', gradient);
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
