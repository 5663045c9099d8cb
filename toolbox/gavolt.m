function varargout = gavolt(varargin)
%GAVOLT  Weighted Riemannian means on the unit sphere.
%   M = GAVOLT(V) returns the Riemannian (Karcher) mean of the points V on
%   the unit sphere of R^d with equal weights.
%   M = GAVOLT(V, W) returns one mean per column of W.
%   M = GAVOLT(V, W, MAX_ITER) runs MAX_ITER iterations (default 200).
%
%   Each mean starts at the point of largest weight (the first of equal
%   ones; a NaN weight is never chosen) and repeats MAX_ITER times: map
%   every point to the tangent space at the estimate (logarithm map; a
%   point within 2^-48 of the antipode is left out of that iteration),
%   average the tangents with the weights, map back (exponential map,
%   renormalised to unit length).  There is no convergence test.
%
%   Arguments (real dense doubles; of complex ones the real part is used):
%     V         d x n, column i point i (used as given, not normalised)
%     W         n x k, column j the weights of mean j (any sign); without
%               it k = 1 and all weights are 1
%     MAX_ITER  scalar, truncated toward zero; 0 or less (or NaN) runs no
%               iteration and returns the start point
%
%   Output:
%     M   d x k, column j the mean of weight vector j; all NaN when the
%         weights used in an iteration sum to zero
%
%   With no argument the usage text is printed.  Arguments after the
%   third are ignored.
%
%   Errors: "v must be double", "v must be dense", "v must have dimension
%   2", "need at least one dimension", "need at least one vector", "w must
%   be double", "w must be dense", "w must have dimension 2", "v must have
%   same number of columns as w has number of weights", "max_iter must be
%   dense", "max_iter must be a scalar".
%
%   Example:
%     gavolt([1 0; 0 1; 0 0])          % [1; 1; 0] / sqrt(2)
%
%   See also DESSARN, QUELMOR, LIFTED_MEAN.

% SPDX-License-Identifier: GPL-3.0-or-later

error('gavolt:notBuilt', ['gavolt: the compiled module is missing; ' ...
      'run build_modules first']);
