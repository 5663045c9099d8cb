function varargout = castyne(varargin)
%CASTYNE  Sparse triplets of the lifted operator.
%   M = CASTYNE(DIMS, MANIFOLD) returns the linear part K of the operator
%   of BELQUIN,
%     <u,s> + <D u, p> + <w, A' g - B' P p> + (1/norm(b,2)) <q, b' u - 1>,
%   as a list of 1-based (row, column, value) triplets, one row of M each:
%     K = sparse(M(:,1), M(:,2), M(:,3));
%   The columns of K are the entries of u (vecs*pixels) followed by those
%   of w (dmanifold*gradients*mimage*pixels); its rows are the entries of
%   p, then g, then q, each flattened column-major.  K*[u(:); w(:)] equals
%   [p(:); g(:); q(:)] of BELQUIN except for the constant -1/norm(b) of q.
%
%   Arguments:
%     DIMS      struct: image (1 x mimage extents), mimage, components
%     MANIFOLD  struct: mdims, A, B, P (int64, from 0), b, see BELQUIN
%
%   Output:
%     M   triplets x 3 double matrix (0 x 3 when there are none); the
%         triplets count 2*vecs*mimage*2^(mimage-1) per grid cell, plus
%         pixels*mimage*gradients*dmanifold*(points + dmanifold), plus
%         pixels*vecs
%
%   With a wrong number of arguments (not 2, or more than 1 output) the
%   usage text is printed and nothing is returned.
%
%   Errors: those of DIMS and MANIFOLD listed in BELQUIN (including "P must
%   hold vertex numbers from 0 to N" for entries outside 0..vecs-1), and
%   "M must have at most 2147483647 rows" (and the like for the row and
%   column indices) when the matrix is too large.
%
%   Example:
%     [Mf, V] = circle_manifold(8);
%     dims = struct('image', 16, 'mimage', 1, 'components', 1);
%     T = castyne(dims, Mf);
%     K = sparse(T(:,1), T(:,2), T(:,3));
%     normest(K)
%
%   See also BELQUIN, MORDREL, TV_SOLVE.

% SPDX-License-Identifier: GPL-3.0-or-later

error('castyne:notBuilt', ['castyne: the compiled module is missing; ' ...
      'run build_modules first']);
