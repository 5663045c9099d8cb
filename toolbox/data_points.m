function points = data_points(manifold, level)
%DATA_POINTS  Data points between the vertices: the lattice of a subdivision.
%   POINTS = DATA_POINTS(MANIFOLD, LEVEL) returns the points of the
%   manifold at which the data term is sampled: the lattice points of the
%   LEVEL-th regular subdivision of every simplex of MANIFOLD, those whose
%   barycentric coordinates are multiples of 1/2^LEVEL.  LEVEL 0 gives the
%   vertices themselves; LEVEL 1 adds the edge midpoints, LEVEL 2 also
%   interior points, and so on (LEVEL a whole number from 0 to 4).
%
%   Every point is listed once: a point on a face that several simplices
%   share (identified exactly, by the vertices where its coordinates are
%   nonzero and their numerators) belongs to the first simplex of MANIFOLD
%   that holds it.  The vertices come first, in vertex order, so that
%   point t is vertex t for t <= vecs; the other points follow in the order
%   of their simplex and, within it, of their numerators (descending at
%   the first corner, then at the second, ...).
%
%   Arguments:
%     MANIFOLD  a struct from SPHERE_MANIFOLD, CIRCLE_MANIFOLD,
%               LINES_MANIFOLD, MOEBIUS_MANIFOLD or SIMPLEX_MANIFOLD
%               (fields mdims, P, kind, vertices); every vertex must lie in
%               a simplex
%     LEVEL     whole number from 0 to 4
%
%   Output, a struct:
%     kind      the manifold's kind
%     vertices  n x count coordinates of the points, as the manifold's
%               vertices are given: on the sphere, the circle and the lines
%               the point sum(alpha .* corners) of the simplex scaled to
%               unit length (the corners of a simplex of lines taken with
%               the signs of its first corner); on the Moebius strip that
%               point of the simplex's chart brought onto the strip (a in
%               [0, 2*pi), as DATA_COST does); for 'euclidean' the point
%               itself
%     simplex   int64 1 x count, the simplex of every point, from 0
%     alpha     corners x count barycentric coordinates of every point in
%               its simplex, in the order of the simplex's corners (the
%               column of MANIFOLD.P); >= 0, summing to 1
%     level     LEVEL
%     count     the number of points;  corners  the manifold's points
%               (vertices per simplex)
%   DATA_COST(POINTS, F) gives the data cost at the points and
%   LIFTED_MEAN(POINTS, V) the mean of the points with the weights V.
%
%   Example:
%     M = sphere_manifold(2);          % 162 vertices
%     P = data_points(M, 1);           % 642 points: vertices and midpoints
%     s = data_cost(P, randn(3, 10));  % 642 x 10
%
%   See also DATA_COST, LIFTED_MEAN, SPHERE_MANIFOLD, SIMPLEX_MANIFOLD.

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin ~= 2
  error('data_points: call as data_points(manifold, level)');
end
if ~isstruct(manifold) || ~isscalar(manifold) || ...
   ~all(isfield(manifold, {'mdims', 'P', 'kind', 'vertices'}))
  error('data_points: manifold must come from one of the manifold builders (fields mdims, P, kind and vertices)');
end
if ~isnumeric(level) || ~isreal(level) || ~isscalar(level) || ~any(level == 0:4)
  error('data_points: level must be a whole number from 0 to 4');
end
geometry = manifold_geometry(manifold.kind, 'data_points');
level = double(level);
simplices = double(manifold.P) + 1;          % corners x gradients, from 1
[corners, gradients] = size(simplices);
vecs = size(manifold.vertices, 2);

% Every lattice point of every simplex, simplex by simplex.
N = 2 ^ level;
C = lattice(N, corners);                     % m x corners numerators
m = size(C, 1);
ids = kron(simplices', ones(m, 1));          % row (s-1)*m + i: simplex s, lattice point i
nums = repmat(C, gradients, 1);
[key, vertex] = point_keys(ids, nums, vecs, N);

row = distinct_points(key, vertex, vecs);    % the defining row of every point
simplex = floor((row - 1) / m) + 1;
alpha = nums(row, :)' / N;

% Every point from the corners of its simplex through the manifold's chart.
X = reshape(manifold.vertices(:, simplices(:, simplex)), size(manifold.vertices, 1), corners, numel(simplex));
points.kind = manifold.kind;
points.vertices = geometry.chart(X, alpha);
points.vertices(:, 1:vecs) = manifold.vertices;
points.simplex = int64(simplex - 1);
points.alpha = alpha;
points.level = level;
points.count = numel(row);
points.corners = corners;

function C = lattice(N, k)
% The k-vectors of whole numbers >= 0 summing to N, in descending order of
% the first entry, then of the second, ...
if k == 1
  C = N;
  return;
end
C = zeros(0, k);
for first = N:-1:0
  rest = lattice(N - first, k - 1);
  C = [C; repmat(first, size(rest, 1), 1), rest]; %#ok<AGROW>
end

function [key, vertex] = point_keys(ids, nums, vecs, N)
% A key that is the same for equal points of different simplices: the
% vertices where the numerator is nonzero, in increasing order, with their
% numerators (unused places hold vertex vecs + 1 and numerator 0).
% VERTEX is the vertex number of a row that is a vertex, else 0.
ids(nums == 0) = vecs + 1;
[ids, order] = sort(ids, 2);
rows = repmat((1:size(ids, 1))', 1, size(ids, 2));
nums = nums(sub2ind(size(nums), rows, order));
key = [ids, nums];
vertex = zeros(size(ids, 1), 1);
at = nums(:, 1) == N;
vertex(at) = ids(at, 1);

function row = distinct_points(key, vertex, vecs)
% Each distinct point once, as the row of its first appearance: the
% vertices at their own numbers, the others after them in the order of
% their first appearance.
[~, first] = unique(key, 'rows', 'first');
is_vertex = vertex(first) > 0;
if nnz(is_vertex) ~= vecs
  unused = find(~ismember(1:vecs, vertex(first(is_vertex))), 1);
  error('data_points: vertex %d lies in no simplex, so no point can stand for it', unused);
end
number = zeros(numel(first), 1);
number(is_vertex) = vertex(first(is_vertex));
[~, rank] = sort(first(~is_vertex));
others = find(~is_vertex);
number(others(rank)) = vecs + (1:numel(others));
row = zeros(1, numel(first));
row(number) = first;
