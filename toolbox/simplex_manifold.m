function manifold = simplex_manifold(V, T, varargin)
%SIMPLEX_MANIFOLD  A manifold from any vertex list and simplex list.
%   MANIFOLD = SIMPLEX_MANIFOLD(V, T) builds the manifold struct of the
%   modules for a user's own discretised manifold:
%     V   n x vecs vertex coordinates in R^n (real, finite)
%     T   points x gradients simplices, vertex numbers counted from 1
%         (whole numbers from 1 to vecs, distinct within a simplex); every
%         simplex has points = d + 1 vertices, its dimension d at most n
%   The vertices of a simplex must be affinely independent.
%   MANIFOLD = SIMPLEX_MANIFOLD(V, T, 'weights', 'ones') sets every b to 1
%   (default 'area': every vertex gets 1/points of the volume of each
%   simplex around it; b sums to the total volume).
%   MANIFOLD = SIMPLEX_MANIFOLD(V, T, 'kind', KIND) records KIND ('sphere',
%   'circle', 'lines', 'moebius' or 'euclidean', the default) for
%   DATA_COST, LIFTED_MEAN and TV_SOLVE.  With 'euclidean' the data cost is
%   the distance in R^n and the result image the weighted average of the
%   vertex coordinates.
%
%   Output: the struct with mdims (vecs, dmanifold = d, gradients, points),
%   A (d x d x gradients, R of the thin QR factorisation of the edge matrix
%   [x1 - x0, ..., xd - x0] of every simplex), B (points x d x gradients,
%   [-1 ... -1; eye(d)]), P (int64 points x gradients, T - 1), b (vecs x 1),
%   kind, vertices V.
%
%   Errors: non-numeric, complex or non-finite V; T not a points x
%   gradients matrix of whole numbers from 1 to vecs; a vertex repeated in
%   a simplex; a degenerate simplex (named by its column); a simplex of
%   dimension above n.
%
%   Example (a square of two triangles in the plane):
%     M = simplex_manifold([0 1 1 0; 0 0 1 1], [1 1; 2 3; 3 4]);
%
%   See also SPHERE_MANIFOLD, CIRCLE_MANIFOLD, LINES_MANIFOLD,
%   MOEBIUS_MANIFOLD, DATA_COST.

% SPDX-License-Identifier: GPL-3.0-or-later

opts = parse_options(struct('weights', 'area', 'kind', 'euclidean'), varargin, ...
                     'simplex_manifold');
[V, T, A, B, b] = build_call('simplex_manifold', 'simplex', as_double(V), as_double(T), ...
                             opts.kind, opts.weights);
manifold = assemble_manifold(opts.kind, V, T, A, B, b);
