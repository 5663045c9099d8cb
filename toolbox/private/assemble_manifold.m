function manifold = assemble_manifold(kind, V, T, A, B, b)
%ASSEMBLE_MANIFOLD  The manifold struct of the modules from the builder's arrays.
%   MANIFOLD = ASSEMBLE_MANIFOLD(KIND, V, T, A, B, B_WEIGHTS): V the vertex
%   coordinates (n x vecs), T the simplices in vertex numbers from 1
%   (points x gradients), A, B and b as MANIFOLD_BUILD returns them.

% SPDX-License-Identifier: GPL-3.0-or-later

[points, gradients] = size(T);
manifold.mdims = struct('vecs', size(V, 2), 'dmanifold', points - 1, ...
                        'gradients', gradients, 'points', points);
manifold.A = A;
manifold.B = B;
manifold.P = int64(T - 1);
manifold.b = b;
manifold.kind = kind;
manifold.vertices = V;
