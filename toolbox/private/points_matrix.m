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

[rows, cols, values] = build_call(caller, 'lift', double(manifold.P), double(manifold.b(:)), ...
                                  double(points.simplex(:)), as_double(points.alpha));
L = sparse(rows, cols, values, manifold.mdims.vecs, numel(points.simplex));
