function [manifold, V, T] = lines_manifold(level, varargin)
%LINES_MANIFOLD  Lines through the origin of R^3 (the projective plane).
%   [MANIFOLD, V, T] = LINES_MANIFOLD(LEVEL) discretises the real
%   projective plane, the lines through the origin of R^3, for orientation
%   fields: the subdivided icosahedron of SPHERE_MANIFOLD(LEVEL) with every
%   vertex identified with its antipode, and of every antipodal pair of
%   triangles one kept.  LEVEL 0 to 4 gives 6, 21, 81, 321 or 1281
%   vertices and 10*4^LEVEL triangles.
%   [...] = LINES_MANIFOLD(LEVEL, 'weights', 'ones') sets every b to 1
%   (default 'area': one third of every triangle around the vertex, so b
%   sums to half the polyhedron's surface area).
%
%   Outputs:
%     MANIFOLD  the struct the modules take: mdims (dmanifold 2, points 3),
%               A, B as in SPHERE_MANIFOLD for the kept triangles (their
%               geometry on the sphere), P (int64, vertex numbers from 0 of
%               the identified vertices), b, kind 'lines', vertices V
%     V         3 x vecs unit vectors, one per line: of every antipodal
%               pair the one whose last nonzero coordinate is positive
%     T         3 x gradients triangles in vertex numbers from 1 (of V)
%
%   Example:
%     [M, V] = lines_manifold(2);      % 81 lines
%
%   See also SPHERE_MANIFOLD, DATA_COST, DESSARN, TV_SOLVE.

% SPDX-License-Identifier: GPL-3.0-or-later

opts = parse_options(struct('weights', 'area'), varargin, 'lines_manifold');
[V, T, A, B, b] = icosphere('lines', level, opts.weights, 'lines_manifold');
manifold = assemble_manifold('lines', V, T, A, B, b);
