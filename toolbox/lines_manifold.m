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
[S, F] = icosphere(level, 'lines_manifold');
n = size(S, 2);
[found, antipode] = ismember(-S', S', 'rows');
if ~all(found)
  error('lines_manifold: the vertex set is not antipodally symmetric');
end
% The representative of a pair: the vertex whose last nonzero coordinate
% is positive.
sgn = sign(S(3, :));
sgn(sgn == 0) = sign(S(2, sgn == 0));
sgn(sgn == 0) = sign(S(1, sgn == 0));
keep = find(sgn > 0);
label = zeros(1, n);
label(keep) = 1:numel(keep);
label(antipode(keep)) = 1:numel(keep);
V = S(:, keep);
% Antipodal triangles carry the same labels; keep the first of each pair.
L = label(F);
[~, first] = unique(sort(L, 1)', 'rows', 'first');
first = sort(first(:))';
T = L(:, first);
X = reshape(S(:, F(:, first)), 3, 3, numel(first));
manifold = assemble_manifold('lines', V, T, X, opts.weights, 'lines_manifold');
