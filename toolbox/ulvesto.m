function varargout = ulvesto(varargin)
%ULVESTO  Projection of the gradient matrices onto the spectral-norm ball.
%   RESULT = ULVESTO(G, DIMS, MDIMS, LAMBDA) returns a copy of G in which
%   every gradient matrix, the dmanifold x mimage matrix G(:, s, :, x) of
%   simplex s at pixel x, is projected onto the ball of radius LAMBDA of
%   the spectral norm: singular values above LAMBDA become LAMBDA, the
%   singular vectors and smaller singular values stay.  Closed form, for
%   matrices whose smaller side is 1 (a vector: scaled to length LAMBDA
%   when longer) or 2 (from the eigenvalues of the 2 x 2 Gram matrix).
%
%   Arguments:
%     G       dmanifold x gradients x mimage x pixels, real dense double
%     DIMS    struct: image (1 x mimage extents), mimage, components
%     MDIMS   struct: vecs, dmanifold, gradients, points (the mdims field
%             of a manifold struct, passed on its own)
%     LAMBDA  scalar radius
%
%   Output:
%     RESULT  the projected copy, same shape as G (G is not changed)
%
%   With a wrong number of arguments (not 4, or more than 1 output) the
%   usage text is printed and nothing is returned.
%
%   Errors: those of DIMS and MDIMS listed in BELQUIN; "g must have
%   dimensions dmanifold x gradients x mimage x pixels", "g must have
%   dimension 4", "g must be double-valued", "g must be real-valued", "g
%   must be dense"; "lambda must be dense", "lambda must be a scalar";
%   "ulvesto can only handle matrices where the smaller dimension is <= 2".
%
%   Example:
%     dims = struct('image', [2 1], 'mimage', 2, 'components', 1);
%     md = struct('vecs', 3, 'dmanifold', 2, 'gradients', 1, 'points', 3);
%     g = zeros(2, 1, 2, 2); g(:, 1, :, 1) = [3 0; 0 1];
%     r = ulvesto(g, dims, md, 2);
%     squeeze(r(:, 1, :, 1))            % [2 0; 0 1]
%
%   See also PRENNIC, TROVASK.

% SPDX-License-Identifier: GPL-3.0-or-later

error('ulvesto:notBuilt', ['ulvesto: the compiled module is missing; ' ...
      'run build_modules first']);
