function varargout = trovask(varargin)
%TROVASK  Primal-dual iterations on the lifted problem, or its export.
%   [U, W, UBAR, WBAR, P, G, Q] = TROVASK(U, W, UBAR, WBAR, P, G, Q, DIMS,
%   MANIFOLD, S, LAMBDA, MAXITER, SIGMA, TAU, THETA) runs MAXITER
%   iterations of the first-order primal-dual method on
%     min over u >= 0, w   max over |g|_spectral <= LAMBDA, p, q  of
%     <b.*s, u> + <D u - P' B w, p> + <A w, g> + <(b' u - 1)/norm(b), q>
%   (the lifted total-variation problem) and returns the new state:
%     p = p + SIGMA*(D ubar - P'B wbar);  g = proj(g + SIGMA*A wbar);
%     q = q + SIGMA*(b' ubar - 1)/norm(b);
%     u+ = max(0, u - TAU*(b.*s + D'p + b q/norm(b)));
%     w+ = w - TAU*(A'g - B'(P p));
%     ubar = u+ + THETA*(u+ - u);  wbar = w+ + THETA*(w+ - w)
%   where proj puts every dmanifold x mimage gradient matrix of g onto the
%   ball of radius LAMBDA of the spectral norm.  The outputs have the
%   shapes of the state inputs and can be passed to a further call; the
%   iterations converge when SIGMA*TAU*norm(K)^2 < 1 (K as in CASTYNE).
%   TV_SOLVE chooses the steps and runs this in chunks.
%
%   TROVASK(..., THETA, FILENAME) writes the whole problem and the state to
%   the binary file FILENAME (little-endian: a header of int32 pixels,
%   mimage, components and the image extents N0, N1 (N1 = 1 for a
%   one-dimensional image, both 0 for mimage 0), then the characters 'MTV'
%   and a byte of flags (0); the manifold block; LAMBDA, MAXITER, SIGMA,
%   TAU, THETA; then u, w, ubar, wbar, p, g, q, s, each with its element
%   count) instead of iterating, and returns nothing.  READ_PROBLEM_FILE
%   reads it back.
%
%   Arguments (dense doubles):
%     U, UBAR   vecs x pixels
%     W, WBAR   dmanifold x gradients x mimage x pixels
%     P         vecs x mimage x pixels
%     G         dmanifold x gradients x mimage x pixels
%     Q         pixels x 1
%     DIMS      struct: image (1 x mimage extents), mimage (1 or 2),
%               components
%     MANIFOLD  struct: mdims, A, B, P (int64, from 0), b, see BELQUIN
%     S         vecs x pixels data cost (unweighted: multiplied by b here)
%     LAMBDA    scalar, the regularisation weight (radius of the ball)
%     MAXITER   scalar, iterations (truncated toward zero; <= 0 runs none)
%     SIGMA     scalar, dual step;  TAU  scalar, primal step
%     THETA     scalar, over-relaxation (1 is usual)
%     FILENAME  character row, at most 1023 characters
%
%   With a wrong number of arguments (not 15 or 16, or more than 7
%   outputs) the usage text is printed and nothing is returned.
%
%   Errors:
%     those of DIMS and MANIFOLD listed in BELQUIN (including "P must hold
%       vertex numbers from 0 to N" for entries outside 0..vecs-1)
%     "only one- or two-dimensional images supported at this moment"
%     "u must have dimensions vecs x pixels" (also ubar, s), "q must have
%       dimensions pixels x 1", "w must have dimensions dmanifold x
%       gradients x mimage x pixels" (also wbar, g), "p must have
%       dimensions vecs x mimage x pixels", "must have dimension 4" (3 for
%       p), "must be double-valued", "must be real-valued", "must be dense"
%     "lambda must be a scalar" (also maxiter, sigma, tau, theta)
%     "filename must be a string"
%     problem file: "filename must have at most 1023 characters" (longer
%       names are refused), "filename must not contain a NUL character";
%       a file that cannot be created or written gives
%       an error naming the file and the reason ("filename cannot be
%       created: NAME (reason)" and the like; the file is written under a
%       temporary name beside the target and renamed at the end, so a
%       failed write leaves no partial file); arrays of 2^28 elements or
%       more do not fit the file format: "u must have at most 268435455
%       elements for the problem file" (likewise w, ubar, wbar, p, g, q, s)
%   Every check runs before anything is computed or written.
%
%   Example (see TV_SOLVE for the whole method):
%     [M, V] = circle_manifold(16);
%     dims = struct('image', 32, 'mimage', 1, 'components', 1);
%     f = linspace(0, pi, 32); s = data_cost(M, f);
%     u = ones(16, 32) / sum(M.b); w = zeros(1, 16, 1, 32);
%     p = zeros(16, 1, 32); q = zeros(32, 1);
%     [u, w, ub, wb, p, g, q] = trovask(u, w, u, w, p, w, q, dims, M, s, ...
%                                       0.1, 100, 0.5, 0.5, 1);
%
%   See also TV_SOLVE, READ_PROBLEM_FILE, BELQUIN, MORDREL, ULVESTO.

% SPDX-License-Identifier: GPL-3.0-or-later

error('trovask:notBuilt', ['trovask: the compiled module is missing; ' ...
      'run build_modules first']);
