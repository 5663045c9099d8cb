function varargout = belquin(varargin)
%BELQUIN  Forward lifted operator.
%   [P, G, Q] = BELQUIN(U, W, DIMS, MANIFOLD, S) applies the linear
%   operator of the lifted total-variation problem to the primal pair
%   (U, W) and returns the dual-space image (P, G, Q): the derivatives of
%     <u,s> + <D u, p> + <w, A' g - B' P p> + <q, b' u - 1>
%   with respect to p, g and q:
%     P(l,j,x) = b(l) * (D u)(l,j,x) - sum over simplices and corners
%                naming vertex l of B(t,k,s) * W(k,s,j,x)
%     G(:,s,j,x) = A(:,:,s) * W(:,s,j,x)
%     Q(x) = (b' * U(:,x) - 1) / norm(b)
%   D is the forward difference along the edges of the grid cell in
%   direction j, averaged over the cell's 2^(mimage-1) parallel edges; a
%   pixel at the last index of any dimension is no cell and gets no
%   difference.
%
%   Arguments (all dense real doubles unless said otherwise):
%     U         vecs x pixels, coefficients over the vertices per pixel
%     W         dmanifold x gradients x mimage x pixels
%     DIMS      struct: image (1 x mimage extents), mimage, components
%     MANIFOLD  struct: mdims (struct with vecs, dmanifold, gradients,
%               points), A (dmanifold x dmanifold x gradients), B (points x
%               dmanifold x gradients), P (int64 points x gradients, vertex
%               numbers counted from 0), b (vecs x 1); the builders
%               SPHERE_MANIFOLD etc. make it
%     S         vecs x pixels data cost; checked, not used
%   Pixels are numbered column-major, the first image dimension fastest.
%
%   Outputs:
%     P   vecs x mimage x pixels
%     G   dmanifold x gradients x mimage x pixels
%     Q   pixels x 1 (the constant -1/norm(b) included)
%
%   With a wrong number of arguments (not 5, or more than 3 outputs) the
%   usage text is printed and nothing is returned.
%
%   Errors ("name must ..." messages; the first failing check decides):
%     dims: "dims must be struct", "dims does not contain field 'image'",
%       "dims.mimage must be a scalar", "dims.image must have dimensions
%       1 x mimage", negative or too large counts and extents
%     manifold: "manifold must be struct", "manifold does not contain
%       field 'A'", "mdims.vecs must be a scalar", "A must have dimensions
%       dmanifold x dmanifold x gradients", "B must ...", "P must be
%       int64-valued", "P must have dimensions points x gradients",
%       "P must hold vertex numbers from 0 to N" (N = vecs-1: an entry
%       outside 0..vecs-1 is refused), "b must have dimensions vecs x 1"
%     "u must have dimensions vecs x pixels", "w must have dimensions
%       dmanifold x gradients x mimage x pixels", "w must be real-valued",
%       "s must have dimensions vecs x pixels"; arrays whose element
%       counts exceed 2147483647 are refused
%
%   Example:
%     [M, V] = sphere_manifold(1);
%     dims = struct('image', [8 8], 'mimage', 2, 'components', 1);
%     u = ones(42, 64) / sum(M.b);
%     w = zeros(2, 80, 2, 64);
%     [p, g, q] = belquin(u, w, dims, M, zeros(42, 64));   % q is 0
%
%   See also MORDREL, CASTYNE, TROVASK, TV_SOLVE, SPHERE_MANIFOLD.

% SPDX-License-Identifier: GPL-3.0-or-later

error('belquin:notBuilt', ['belquin: the compiled module is missing; ' ...
      'run build_modules first']);
