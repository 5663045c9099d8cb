function [V, T] = icosphere(level, caller)
%ICOSPHERE  Subdivided icosahedron on the unit sphere.
%   [V, T] = ICOSPHERE(LEVEL, CALLER): V the unit vertices (3 x n), T the triangles
%   (3 x faces, vertex numbers from 1, counter-clockwise seen from
%   outside).  Every level splits each triangle into four at its edge
%   midpoints, which are pushed onto the sphere: 12, 42, 162, 642, 2562
%   vertices for levels 0 to 4.  The vertex set is symmetric: the negation
%   of every vertex is a vertex, exactly (the base coordinates are exact
%   negations and a midpoint of negated points is the negated midpoint).
%   A LEVEL other than 0 to 4 is an error of CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

if ~isnumeric(level) || ~isscalar(level) || ~any(level == 0:4)
  error('%s: level must be one of 0, 1, 2, 3, 4', caller);
end
level = double(level);

phi = (1 + sqrt(5)) / 2;
V = [0 0 0 0 1 1 -1 -1 phi phi -phi -phi
     1 1 -1 -1 phi -phi phi -phi 0 0 0 0
     phi -phi phi -phi 0 0 0 0 1 -1 1 -1];
% The faces are the triples of mutually adjacent vertices (edge length 2).
T = zeros(3, 0);
for i = 1:12
  for j = i + 1:12
    for k = j + 1:12
      e = [norm(V(:, i) - V(:, j)), norm(V(:, j) - V(:, k)), norm(V(:, k) - V(:, i))];
      if all(abs(e - 2) < 1e-9)
        T(:, end + 1) = [i; j; k];  %#ok<AGROW>
      end
    end
  end
end
V = V / norm(V(:, 1));
T = orient_outward(V, T);
for l = 1:level
  edges = [T([1 2], :), T([2 3], :), T([3 1], :)];
  [unique_edges, ~, which] = unique(sort(edges, 1)', 'rows');
  n = size(V, 2);
  mid = V(:, unique_edges(:, 1)) + V(:, unique_edges(:, 2));
  mid = mid ./ repmat(sqrt(sum(mid .^ 2, 1)), 3, 1);
  V = [V, mid];  %#ok<AGROW>
  faces = size(T, 2);
  which = reshape(which, faces, 3)' + n;  % midpoints of edges 12, 23, 31
  a = T(1, :); b = T(2, :); c = T(3, :);
  ab = which(1, :); bc = which(2, :); ca = which(3, :);
  T = [a, ab, ca, ab; ab, b, bc, bc; ca, bc, c, ca];
end

function T = orient_outward(V, T)
for f = 1:size(T, 2)
  x = V(:, T(:, f));
  if det(x) < 0
    T([2 3], f) = T([3 2], f);
  end
end
