function varargout = dessarn(varargin)
%DESSARN  Weighted means of lines through the origin.
%   M = DESSARN(V) returns the mean line of the lines through the origin
%   and the columns of V (points of real projective space; V(:, i) and
%   -V(:, i) are the same line), with equal weights.
%   M = DESSARN(V, W) returns one mean per column of W.
%   M = DESSARN(V, W, MAX_ITER) runs MAX_ITER iterations (default 200).
%
%   The iteration is GAVOLT's, with a logarithm map that takes of every
%   point whichever of V(:, i) and -V(:, i) lies on the estimate's side; no
%   point is left out.  The result is a unit vector on the mean line; its
%   sign follows the start point (the point of largest weight).
%
%   Arguments (real dense doubles):
%     V         d x n, column i a vector on line i
%     W         n x k weights (default all ones, k = 1)
%     MAX_ITER  scalar, truncated toward zero; 0 or less runs none
%
%   Output:
%     M   d x k, column j the mean line of weight vector j (NaN when the
%         weights sum to zero)
%
%   With no argument the usage text is printed.
%
%   Errors: those of GAVOLT ("v must be double", "need at least one
%   vector", "v must have same number of columns as w has number of
%   weights", "max_iter must be a scalar", ...).
%
%   Example:
%     dessarn([1 -0.6; 0 -0.8])        % [2; 1] / sqrt(5)
%
%   See also GAVOLT, QUELMOR, LINES_MANIFOLD, LIFTED_MEAN.

% SPDX-License-Identifier: GPL-3.0-or-later

error('dessarn:notBuilt', ['dessarn: the compiled module is missing; ' ...
      'run build_modules first']);
