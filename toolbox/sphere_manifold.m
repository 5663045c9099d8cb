function [manifold, V, T] = sphere_manifold(level, varargin)
%SPHERE_MANIFOLD  The unit sphere S^2 from a subdivided icosahedron.
%   [MANIFOLD, V, T] = SPHERE_MANIFOLD(LEVEL) discretises the unit sphere
%   of R^3 by an icosahedron subdivided LEVEL times (LEVEL 0 to 4: 12, 42,
%   162, 642 or 2562 vertices; 20*4^LEVEL triangles).
%   [...] = SPHERE_MANIFOLD(LEVEL, 'weights', 'ones') sets every vertex
%   weight b to 1 (default 'area').
%
%   Outputs:
%     MANIFOLD  the struct the modules take:
%       mdims  struct with vecs (vertices), dmanifold = 2, gradients
%              (triangles), points = 3
%       A      2 x 2 x gradients: per triangle the factor R of the thin QR
%              factorisation [v1 - v0, v2 - v0] = Q*R, so that A'*g = B'*p
%              makes g the gradient of the linear interpolant of the vertex
%              values p in the orthonormal basis Q of the triangle's plane
%       B      3 x 2 x gradients, [-1 -1; 1 0; 0 1] per triangle
%       P      int64 3 x gradients, the triangles' vertices counted from 0
%       b      vecs x 1, one third of the area of every triangle around
%              the vertex (they sum to the polyhedron's surface area), or
%              all ones
%       kind   'sphere' (read by DATA_COST, LIFTED_MEAN and TV_SOLVE; the
%              modules ignore it), vertices: V
%     V         3 x vecs unit vertex vectors
%     T         3 x gradients triangles, vertex numbers from 1,
%               counter-clockwise seen from outside
%
%   Example:
%     [M, V] = sphere_manifold(2);     % 162 vertices, 320 triangles
%     sum(M.b)                         % close to 4*pi
%
%   See also LINES_MANIFOLD, CIRCLE_MANIFOLD, MOEBIUS_MANIFOLD,
%   SIMPLEX_MANIFOLD, DATA_COST, TV_SOLVE.

% SPDX-License-Identifier: GPL-3.0-or-later

opts = parse_options(struct('weights', 'area'), varargin, 'sphere_manifold');
[V, T, A, B, b] = icosphere('sphere', level, opts.weights, 'sphere_manifold');
manifold = assemble_manifold('sphere', V, T, A, B, b);
