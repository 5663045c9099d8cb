function manifold = assemble_manifold(kind, V, P, X, weights, caller)
%ASSEMBLE_MANIFOLD  The manifold struct of the modules from simplices.
%   MANIFOLD = ASSEMBLE_MANIFOLD(KIND, V, P, X, WEIGHTS, CALLER): V holds
%   the vertex coordinates (n x vecs), P the vertex numbers of the corners
%   counted from 1 (points x gradients), X the coordinates of every corner
%   as the simplex sees it (n x points x gradients; it differs from
%   V(:, P) where the manifold identifies points, as on the Moebius strip).
%   WEIGHTS is 'area' (b = every vertex's share of the volumes of the
%   simplices around it, 1/points of each) or 'ones'.

% SPDX-License-Identifier: GPL-3.0-or-later

vecs = size(V, 2);
[points, gradients] = size(P);
[A, B, volume] = simplex_geometry(X, caller);
switch weights
  case 'area'
    share = repmat(volume / points, points, 1);
    b = accumarray(P(:), share(:), [vecs, 1]);
  case 'ones'
    b = ones(vecs, 1);
  otherwise
    error('%s: weights must be ''area'' or ''ones''', caller);
end
manifold.mdims = struct('vecs', vecs, 'dmanifold', points - 1, ...
                        'gradients', gradients, 'points', points);
manifold.A = A;
manifold.B = B;
manifold.P = int64(P - 1);
manifold.b = b;
manifold.kind = kind;
manifold.vertices = V;
