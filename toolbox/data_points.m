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
[X, simplex, alpha] = build_call('data_points', 'points', manifold.kind, ...
                                 double(manifold.vertices), double(manifold.P), as_double(level));
points.kind = manifold.kind;
points.vertices = X;
points.simplex = simplex;
points.alpha = alpha;
points.level = double(level);
points.count = size(X, 2);
points.corners = size(manifold.P, 1);
