function L = points_matrix(manifold, points, caller)
%POINTS_MATRIX  The lifted vectors of data points as a sparse matrix.
%   L = POINTS_MATRIX(MANIFOLD, POINTS, CALLER) returns the sparse vecs x
%   count matrix whose column t is the lifted vector ell(t) of point t of
%   POINTS (a struct from DATA_POINTS, or any struct with simplex, int64
%   1 x count from 0, and alpha, corners x count): its barycentric
%   coordinates alpha(:, t) divided by b at the corners of its simplex,
%   L(P(c, simplex(t)) + 1, t) = alpha(c, t) / b(P(c, simplex(t)) + 1),
%   so that b' * L = ones(1, count).  Entries where alpha is 0 are left
%   out.  A point that puts weight on a vertex whose b is not positive, a
%   simplex out of range or corners other than the manifold's points are
%   errors of CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

corners = manifold.mdims.points;
gradients = manifold.mdims.gradients;
vecs = manifold.mdims.vecs;
simplex = double(points.simplex(:))' + 1;
count = numel(simplex);
if size(points.alpha, 1) ~= corners || size(points.alpha, 2) ~= count
  error('%s: the points'' alpha must be %d x %d (corners x points)', caller, corners, count);
end
bad = find(simplex < 1 | simplex > gradients | simplex ~= round(simplex), 1);
if ~isempty(bad)
  error('%s: the simplex of point %d is %d, must be from 0 to %d', caller, bad, ...
        simplex(bad) - 1, gradients - 1);
end
rows = double(manifold.P(:, simplex)) + 1;      % corners x count vertex numbers
cols = repmat(1:count, corners, 1);
alpha = points.alpha;
used = alpha ~= 0;
b = manifold.b(:);
bad = find(used & ~(b(rows) > 0), 1);
if ~isempty(bad)
  error('%s: point %d has weight on vertex %d, whose b is not positive', caller, ...
        cols(bad), rows(bad));
end
L = sparse(rows(used), cols(used), alpha(used) ./ b(rows(used)), vecs, count);
