function result = lifted_mean(manifold, u, imsize, iterations)
%LIFTED_MEAN  The image of manifold values that a lifted u stands for.
%   RESULT = LIFTED_MEAN(MANIFOLD, U) returns, at every pixel x, the
%   weighted mean of the vertices of MANIFOLD with the weights b.*U(:, x)
%   (the masses the lifted solution puts on the vertices), as an n x pixels
%   matrix in the coordinates of the vertices.
%   RESULT = LIFTED_MEAN(MANIFOLD, U, IMSIZE) reshapes it to n x IMSIZE.
%   RESULT = LIFTED_MEAN(MANIFOLD, U, IMSIZE, ITERATIONS) runs ITERATIONS
%   steps of the mean iteration (default 30).
%
%   The mean is the module's of the manifold's kind: GAVOLT for 'sphere'
%   and for 'circle' (the Riemannian mean on the unit circle of R^2),
%   DESSARN for 'lines', QUELMOR for 'moebius'; for 'euclidean' the
%   weighted average of the vertex coordinates.  Each starts at the vertex
%   of largest weight.  A pixel whose weights sum to zero gives NaN.
%
%   Arguments:
%     MANIFOLD  a struct from the manifold builders (kind, vertices, b)
%     U         vecs x pixels (or vecs x N0 x N1 ...) lifted coefficients
%
%   Example:
%     [M, V] = sphere_manifold(1);
%     u = zeros(42, 1); u(7) = 1 / M.b(7);
%     lifted_mean(M, u)                % V(:, 7)
%
%   See also TV_SOLVE, GAVOLT, DESSARN, QUELMOR.

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin < 4 || isempty(iterations)
  iterations = 30;
end
vecs = manifold.mdims.vecs;
u = reshape(double(u), vecs, []);
W = u .* repmat(manifold.b(:), 1, size(u, 2));
V = manifold.vertices;
switch manifold.kind
  case {'sphere', 'circle'}
    result = gavolt(V, W, iterations);
  case 'lines'
    result = dessarn(V, W, iterations);
  case 'moebius'
    result = quelmor(V, W, iterations);
  case 'euclidean'
    result = (V * W) ./ repmat(sum(W, 1), size(V, 1), 1);
  otherwise
    error('lifted_mean: unknown manifold kind ''%s''', manifold.kind);
end
if nargin >= 3 && ~isempty(imsize)
  result = reshape(result, [size(V, 1), imsize(:)']);
end
