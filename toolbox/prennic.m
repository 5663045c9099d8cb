function varargout = prennic(varargin)
%PRENNIC  Sums of the singular values of the gradient matrices.
%   RESULT = PRENNIC(G, DIMS, MDIMS) returns, for every gradient matrix
%   (the dmanifold x mimage matrix G(:, s, :, x) of simplex s at pixel x),
%   the sum of its singular values (its nuclear norm): the Euclidean norm
%   for a single row or column, sigma1 + sigma2 for matrices whose smaller
%   side is 2.  With G = A*w (the G output of BELQUIN) and weight lambda,
%   lambda*sum(RESULT(:)) is the regulariser of the lifted problem.
%
%   Arguments:
%     G      dmanifold x gradients x mimage x pixels, real dense double
%     DIMS   struct: image (1 x mimage extents), mimage, components
%     MDIMS  struct: vecs, dmanifold, gradients, points (passed on its own)
%
%   Output:
%     RESULT  gradients x pixels, the value of G(:, s, :, x) at (s, x)
%
%   With a wrong number of arguments (not 3, or more than 1 output) the
%   usage text is printed and nothing is returned.
%
%   Errors: those of DIMS and MDIMS listed in BELQUIN; "g must have
%   dimensions dmanifold x gradients x mimage x pixels", "g must have
%   dimension 4", "g must be double-valued", "g must be real-valued", "g
%   must be dense"; "prennic can only handle matrices where the smaller
%   dimension is <= 2".
%
%   Example:
%     dims = struct('image', [2 1], 'mimage', 2, 'components', 1);
%     md = struct('vecs', 3, 'dmanifold', 2, 'gradients', 1, 'points', 3);
%     g = zeros(2, 1, 2, 2); g(:, 1, :, 1) = [3 0; 0 1];
%     prennic(g, dims, md)              % [4 0]
%
%   See also ULVESTO, TV_SOLVE.

% SPDX-License-Identifier: GPL-3.0-or-later

error('prennic:notBuilt', ['prennic: the compiled module is missing; ' ...
      'run build_modules first']);
