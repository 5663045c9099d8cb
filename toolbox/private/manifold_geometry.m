function geometry = manifold_geometry(kind, caller)
%MANIFOLD_GEOMETRY  The geometry of a manifold's kind: its values, distances, means and charts.
%   GEOMETRY = MANIFOLD_GEOMETRY(KIND, CALLER) returns the geometry of the
%   manifolds of kind KIND (the field kind that every builder sets and data
%   points keep), a struct of function handles:
%     values(F)          the values F as given (rows x count) in the
%                        coordinates of the vertices: a row of angles on the
%                        circle becomes unit vectors of R^2, anything else
%                        stays as it is
%     given(R, ROWS)     points R in the coordinates of the vertices back in
%                        the form of values given with ROWS rows (on the
%                        circle one row: angles in (-pi, pi])
%     degenerate(F)      the first column of F (coordinates of the vertices)
%                        that stands for no point of the manifold, [] for
%                        none: a zero vector has no direction on the sphere,
%                        the circle and the lines
%     distance(V, F)     the geodesic distances from the columns of F to the
%                        vertices V, vecs x count
%     mean(V, W, ITER)   at every column of W the weighted mean of the
%                        vertices V with those weights (ITER steps of the
%                        mean iteration where there is one)
%     chart(X, ALPHA)    the points with barycentric coordinates ALPHA
%                        (corners x count) in simplices whose corners are X
%                        (n x corners x count, as the vertices hold them),
%                        on the manifold, in the coordinates of the vertices
%     coarse(M)          the lifting that finds the basin of the refinement
%                        on the true energy: a coarse manifold of the kind
%                        (the sphere's and the lines' icosahedron, a circle
%                        of at most 32 vertices, a strip of 12 x 3), or M
%                        itself where it is no coarser or of no builder
%     maps               the kind's maps in the solver program's observed
%                        part (1 the sphere, the circle too, 2 lines, 3 the
%                        Moebius strip, 4 Euclidean space): the refinement
%                        on the true energy runs on them
%   TABLE = MANIFOLD_GEOMETRY() returns every kind's geometry, a struct of
%   one field per kind.  This table is the one place that tells the kinds
%   apart; an unknown KIND is an error of CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

table.sphere = row(@unchanged, @as_given, @zero_column, @angle_distance, @gavolt, @direction_chart, ...
                   @(M) coarser(M, @() sphere_manifold(0)), 1);
table.circle = row(@from_angles, @to_angles, @zero_column, @angle_distance, @gavolt, @direction_chart, ...
                   @(M) coarser(M, @() circle_manifold(32)), 1);
table.lines = row(@unchanged, @as_given, @zero_column, @line_distance, @dessarn, @line_chart, ...
                  @(M) coarser(M, @() lines_manifold(0)), 2);
table.moebius = row(@unchanged, @as_given, @no_column, @strip_distance, @quelmor, @strip_chart, ...
                    @(M) coarser(M, @() moebius_manifold(12, 3, max(abs(M.vertices(2, :))))), 3);
table.euclidean = row(@unchanged, @as_given, @no_column, @flat_distance, @flat_mean, @combination, ...
                      @(M) M, 4);
if nargin == 0
  geometry = table;
  return;
end
if ~ischar(kind) || ~isfield(table, kind)
  error('%s: unknown manifold kind ''%s''', caller, char(kind));
end
geometry = table.(kind);

function g = row(values, given, degenerate, distance, mean, chart, coarse, maps)
g = struct('values', values, 'given', given, 'degenerate', degenerate, 'distance', distance, ...
           'mean', mean, 'chart', chart, 'coarse', coarse, 'maps', maps);

function C = coarser(M, build)
% The coarse manifold BUILD makes, unless M has no more vertices.
C = build();
if size(M.vertices, 2) <= size(C.vertices, 2)
  C = M;
end

function f = unchanged(f)

function r = as_given(r, rows) %#ok<INUSD>

function f = from_angles(f)
% One row of angles in radians: the unit vectors at those angles.
if size(f, 1) == 1
  f = [cos(f(:)'); sin(f(:)')];
end

function r = to_angles(r, rows)
if rows == 1
  r = atan2(r(2, :), r(1, :));
end

function k = zero_column(f)
% A direction is needed: a zero vector has none (its angle is not defined).
k = find(all(f == 0, 1), 1);

function k = no_column(f) %#ok<INUSD>
k = [];

function d = angle_distance(V, f)
% The angle between unit vectors, acos of their inner product (clamped to
% [-1, 1] against rounding).
d = acos(clamp(V' * unit_columns(f)));

function d = line_distance(V, f)
% The angle between lines, whichever of its two unit vectors stands for
% each: acos(|v'f|) <= pi/2.
d = acos(clamp(abs(V' * unit_columns(f))));

function d = strip_distance(V, f)
% The flat distance on the strip: to the nearest of the representatives
% (a + 2*pi*k, (-1)^k * b), k = -1, 0, 1, of every vertex, after a is
% brought into [0, 2*pi) with the strip's sign rule.
f = wrap_strip(f);
d = inf(size(V, 2), size(f, 2));
for k = -1:1
  da = repmat(V(1, :)' + 2 * pi * k, 1, size(f, 2)) - repmat(f(1, :), size(V, 2), 1);
  db = repmat((-1) ^ k * V(2, :)', 1, size(f, 2)) - repmat(f(2, :), size(V, 2), 1);
  d = min(d, sqrt(da .^ 2 + db .^ 2));
end

function d = flat_distance(V, f)
% |v - f| from |v|^2 - 2 v'f + |f|^2; rounding may leave a tiny negative
% square, which is 0.
d = sqrt(max(0, repmat(sum(V .^ 2, 1)', 1, size(f, 2)) - 2 * (V' * f) + ...
             repmat(sum(f .^ 2, 1), size(V, 2), 1)));

function m = flat_mean(V, W, iterations) %#ok<INUSD>
% The weighted average of the coordinates: the mean of a flat space needs
% no iteration.
m = (V * W) ./ repmat(sum(W, 1), size(V, 1), 1);

function Y = direction_chart(X, alpha)
% The combination of the corners, scaled to unit length: the point of the
% sphere (or circle) in the direction of the flat simplex's point.
Y = unit_columns(combination(X, alpha));

function Y = line_chart(X, alpha)
% A line's two unit vectors: every corner is taken on the first corner's
% side before the combination is scaled to unit length.
first = repmat(X(:, 1, :), [1, size(X, 2), 1]);
flip = reshape(sum(X .* first, 1), 1, []) < 0;
X(:, flip) = -X(:, flip);
Y = unit_columns(combination(X, alpha));

function Y = strip_chart(X, alpha)
% A corner more than half a period away in a from the first corner lies
% across the seam: (a -/+ 2*pi, -b) is the same point of the strip.  The
% combination is then brought onto the strip (a in [0, 2*pi)).
first = repmat(X(:, 1, :), [1, size(X, 2), 1]);
jump = reshape(X(1, :, :) - first(1, :, :), 1, []);
across = abs(jump) > pi;
X(1, across) = X(1, across) - 2 * pi * sign(jump(across));
X(2, across) = -X(2, across);
Y = wrap_strip(combination(X, alpha));

function Y = combination(X, alpha)
% sum(alpha .* X) over the corners of every simplex: n x count.
[n, corners, count] = size(X);
Y = reshape(sum(X .* repmat(reshape(alpha, 1, corners, count), [n, 1, 1]), 2), n, count);

function x = clamp(x)
x = min(1, max(-1, x));
