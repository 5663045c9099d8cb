function varargout = quelmor(varargin)
%QUELMOR  Weighted means on the Moebius strip.
%   M = QUELMOR(V) returns the mean of the points V on the Moebius strip
%   with equal weights.  A point is (a; b): a has period 2*pi and
%   (a + 2*pi, -b) is the same point as (a, b); distances are the flat
%   ones of the coordinate plane to the nearest representative.
%   M = QUELMOR(V, W) returns one mean per column of W.
%   M = QUELMOR(V, W, MAX_ITER) runs MAX_ITER iterations (default 200).
%
%   The iteration is GAVOLT's, with the logarithm map taking of every point
%   the nearest of its representatives (a, b), (a + 2*pi, -b),
%   (a - 2*pi, -b) (a point equally near two of them, to within 2^-48, is
%   left out of that iteration), and the exponential map replaced by an
%   addition followed by the wrap of the first coordinate into [0, 2*pi].
%
%   The wrap: for ordinary values it steps one period at a time, flipping
%   the sign of b at every step.  For a first coordinate so large that
%   stepping would take too long (or no longer change it), it reduces a in
%   one remainder step and flips the sign of b by the parity of the number
%   of periods removed.  A first coordinate that is not finite (infinite,
%   which arises when the used weights sum to zero while the summed
%   tangent is not zero, or NaN) gives NaN in both coordinates.
%
%   Arguments (real dense doubles):
%     V         2 x n, column i the point (a; b); used as given (a is not
%               reduced into a period)
%     W         n x k weights (default all ones, k = 1)
%     MAX_ITER  scalar, truncated toward zero; 0 or less runs none
%
%   Output:
%     M   2 x k; after one iteration or more the first coordinate of every
%         column that is not NaN lies in [0, 2*pi]
%
%   With no argument the usage text is printed.
%
%   Errors: those of GAVOLT, with "moebius strip must be 2-dimensional" in
%   place of "need at least one dimension" (V must have 2 rows).
%
%   Example:
%     quelmor([0.1 6.2; 0.3 -0.3])     % about (0.0084, 0.3)
%     quelmor([7; 1])                  % (7 - 2*pi, -1)
%
%   See also GAVOLT, DESSARN, MOEBIUS_MANIFOLD, LIFTED_MEAN.

% SPDX-License-Identifier: GPL-3.0-or-later

error('quelmor:notBuilt', ['quelmor: the compiled module is missing; ' ...
      'run build_modules first']);
