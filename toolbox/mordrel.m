function varargout = mordrel(varargin)
%MORDREL  Adjoint lifted operator with the data term.
%   [U, W] = MORDREL(P, G, Q, DIMS, MANIFOLD, S) applies the transpose of
%   the linear operator of BELQUIN to the dual triple (P, G, Q) and adds
%   the weighted data term: the derivatives of
%     <u,s> + <D u, p> + <w, A' g - B' P p> + <q, b' u - 1>
%   with respect to u and w:
%     U = b.*(D' p) + b * Q' / norm(b) + b.*S     (per pixel, b a column)
%     W(k,s,j,x) = -sum over corners t of B(t,k,s) * P(P(t,s)+1, j, x)
%                  + sum over i of A(i,k,s) * G(i,s,j,x)
%   For any arrays, sum(belquin(u,w)-const .* (p,g,q)) equals
%   sum((u,w) .* mordrel(p,g,q) with S = 0), up to rounding.
%
%   Arguments (dense real doubles):
%     P         vecs x mimage x pixels
%     G         dmanifold x gradients x mimage x pixels
%     Q         pixels x 1
%     DIMS      struct: image (1 x mimage extents), mimage, components
%     MANIFOLD  struct: mdims, A, B, P (int64, from 0), b, see BELQUIN
%     S         vecs x pixels data cost (unweighted: multiplied by b here)
%
%   Outputs:
%     U   vecs x pixels
%     W   dmanifold x gradients x mimage x pixels
%
%   With a wrong number of arguments (not 6, or more than 2 outputs) the
%   usage text is printed and nothing is returned.
%
%   Errors: those of DIMS and MANIFOLD listed in BELQUIN (including "P must
%   hold vertex numbers from 0 to N" for entries outside 0..vecs-1), then
%   "p must have dimensions vecs x mimage x pixels", "p must have dimension
%   3", "g must have dimensions dmanifold x gradients x mimage x pixels",
%   "q must have dimensions pixels x 1", "s must have dimensions vecs x
%   pixels", and the "must be double-valued", "must be real-valued", "must
%   be dense" variants.
%
%   Example:
%     [M, V] = sphere_manifold(1);
%     dims = struct('image', [8 8], 'mimage', 2, 'components', 1);
%     [u, w] = mordrel(zeros(42, 2, 64), zeros(2, 80, 2, 64), zeros(64, 1), ...
%                      dims, M, ones(42, 64));       % u = b at every pixel
%
%   See also BELQUIN, CASTYNE, TROVASK.

% SPDX-License-Identifier: GPL-3.0-or-later

error('mordrel:notBuilt', ['mordrel: the compiled module is missing; ' ...
      'run build_modules first']);
