function [A, B, volume] = simplex_geometry(X, caller)
%SIMPLEX_GEOMETRY  Gradient matrices and volumes of embedded simplices.
%   [A, B, VOLUME] = SIMPLEX_GEOMETRY(X, CALLER) takes the corner
%   coordinates X (n x points x gradients: corner t of simplex s is
%   X(:, t, s)) of simplices of dimension d = points - 1 <= n and returns
%
%     A       d x d x gradients, the factor R of the thin QR factorisation
%             E = Q*R of the edge matrix E = [x1 - x0, ..., xd - x0]
%             (n x d), with a positive diagonal;
%     B       points x d x gradients, [-1 ... -1; eye(d)] for every simplex;
%     VOLUME  1 x gradients, the d-dimensional volume of every simplex,
%             prod(diag(R)) / d!.
%
%   Why A = R: the linear interpolant of vertex values p0..pd has the
%   gradient G = E*inv(E'*E)*dp in R^n, dp = [p1 - p0; ...; pd - p0] = B'*p.
%   In the orthonormal basis Q of the simplex's plane its coordinates are
%   g = Q'*G = R*inv(R'*R)*dp = inv(R')*dp, so A'*g = B'*p says exactly
%   that g is that gradient.  Its Euclidean norm is basis-independent, so
%   the sign convention of the factorisation does not matter; a positive
%   diagonal is used here.
%
%   R is formed by Gram-Schmidt with a second orthogonalisation pass,
%   vectorised over the simplices.  A simplex whose edges are (nearly)
%   linearly dependent, |R(k,k)| <= 1e-10 times its longest edge, is
%   degenerate and refused with an error that names CALLER and the simplex.

% SPDX-License-Identifier: GPL-3.0-or-later

[n, points, gradients] = size(X);
d = points - 1;
if d < 1
  error('%s: every simplex needs at least 2 vertices', caller);
end
if d > n
  error('%s: simplices of dimension %d cannot be embedded in R^%d', caller, d, n);
end
E = X(:, 2:points, :) - repmat(X(:, 1, :), [1, d, 1]);
scale = reshape(max(sqrt(sum(E .^ 2, 1)), [], 2), 1, 1, gradients);
A = zeros(d, d, gradients);
Q = zeros(n, d, gradients);
for k = 1:d
  v = E(:, k, :);
  for pass = 1:2
    for i = 1:k - 1
      r = sum(Q(:, i, :) .* v, 1);
      A(i, k, :) = A(i, k, :) + r;
      v = v - Q(:, i, :) .* repmat(r, [n, 1, 1]);
    end
  end
  nrm = sqrt(sum(v .^ 2, 1));
  bad = find(~(nrm > 1e-10 * scale), 1);
  if ~isempty(bad)
    error('%s: simplex %d is degenerate (its vertices are affinely dependent)', caller, bad);
  end
  A(k, k, :) = nrm;
  Q(:, k, :) = v ./ repmat(nrm, [n, 1, 1]);
end
B = repmat([-ones(1, d); eye(d)], [1, 1, gradients]);
volume = ones(1, gradients);
for k = 1:d
  volume = volume .* reshape(A(k, k, :), 1, gradients);
end
volume = volume / factorial(d);
