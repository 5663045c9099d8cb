function result = lifted_mean(manifold, u, imsize, iterations)
%LIFTED_MEAN  The image of manifold values that a lifted u stands for.
%   RESULT = LIFTED_MEAN(MANIFOLD, U) returns, at every pixel x, the
%   weighted mean of the vertices of MANIFOLD with the weights b.*U(:, x)
%   (the masses the lifted solution puts on the vertices), as an n x pixels
%   matrix in the coordinates of the vertices.
%   RESULT = LIFTED_MEAN(POINTS, V) takes data points from DATA_POINTS
%   instead and returns the mean of the points with the weights V(:, x)
%   themselves (the weights over the points of a problem with data points).
%   RESULT = LIFTED_MEAN(..., IMSIZE) reshapes it to n x IMSIZE.
%   RESULT = LIFTED_MEAN(..., IMSIZE, ITERATIONS) runs ITERATIONS steps of
%   the mean iteration (default 30).
%
%   The mean is the module's of the manifold's kind: GAVOLT for 'sphere'
%   and for 'circle' (the Riemannian mean on the unit circle of R^2),
%   DESSARN for 'lines', QUELMOR for 'moebius'; for 'euclidean' the
%   weighted average of the coordinates.  Each starts at the vertex (or
%   point) of largest weight.  A pixel whose weights sum to zero gives NaN.
%
%   Arguments:
%     MANIFOLD  a struct from the manifold builders (kind, vertices, b)
%     U         vecs x pixels (or vecs x N0 x N1 ...) lifted coefficients
%     POINTS    a struct from DATA_POINTS (kind, vertices, alpha, simplex)
%     V         count x pixels (or count x N0 x N1 ...) weights over the
%               points
%
%   Example:
%     [M, V] = sphere_manifold(1);
%     u = zeros(42, 1); u(7) = 1 / M.b(7);
%     lifted_mean(M, u)                % V(:, 7)
%     P = data_points(M, 1);
%     v = zeros(P.count, 1); v([1 2]) = 0.5;
%     lifted_mean(P, v)                % the midpoint of vertices 1 and 2
%
%   See also TV_SOLVE, DATA_POINTS, GAVOLT, DESSARN, QUELMOR.

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin < 4 || isempty(iterations)
  iterations = 30;
end
if ~isstruct(manifold) || ~all(isfield(manifold, {'kind', 'vertices'}))
  error('lifted_mean: manifold must come from a manifold builder or from data_points');
end
if isfield(manifold, 'alpha') && isfield(manifold, 'simplex')
  b = [];     % data points: the weights themselves
else
  b = double(manifold.b(:));
end
result = build_call('lifted_mean', 'mean', manifold.kind, double(manifold.vertices), b, ...
                    as_double(u), iterations);
if nargin >= 3 && ~isempty(imsize)
  result = reshape(result, [size(result, 1), imsize(:)']);
end
