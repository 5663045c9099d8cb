function varargout = manifold_build(varargin)
%MANIFOLD_BUILD  Manifold builders, data points, data costs and lifted means.
%   The one compiled copy of the numbers behind SPHERE_MANIFOLD,
%   LINES_MANIFOLD, CIRCLE_MANIFOLD, MOEBIUS_MANIFOLD, SIMPLEX_MANIFOLD,
%   DATA_POINTS, DATA_COST and LIFTED_MEAN (and the lifted vectors of data
%   points that TV_SOLVE uses), which call it; every host of the toolbox
%   calls the same code and gets the same bits.  The first
%   argument names the operation:
%
%   [V, T, A, B, b] = MANIFOLD_BUILD('sphere', LEVEL, WEIGHTS)
%   [V, T, A, B, b] = MANIFOLD_BUILD('lines', LEVEL, WEIGHTS)
%   [V, T, A, B, b] = MANIFOLD_BUILD('circle', N, WEIGHTS)
%   [V, T, A, B, b] = MANIFOLD_BUILD('moebius', NA, NB, HALFWIDTH, WEIGHTS)
%   [V, T, A, B, b] = MANIFOLD_BUILD('simplex', V, T, KIND, WEIGHTS)
%       The builders: V the vertices (n x vecs), T the simplices in vertex
%       numbers from 1 (points x gradients), A (d x d x gradients), B
%       (points x d x gradients) and b (vecs x 1) as the modules take them.
%       WEIGHTS is 'area' or 'ones'; KIND 'sphere', 'circle', 'lines',
%       'moebius' or 'euclidean'.  A number that is not one real double,
%       and for 'simplex' a V or T that is not a real double matrix, fails
%       the check of its value.
%   [X, SIMPLEX, ALPHA] = MANIFOLD_BUILD('points', KIND, V, P, LEVEL)
%       The data points of DATA_POINTS: X their coordinates (n x count),
%       SIMPLEX (int64 1 x count, from 0), ALPHA (points x count); P the
%       simplices in vertex numbers from 0, as doubles.
%   S = MANIFOLD_BUILD('cost', KIND, V, F, POWER)
%   S = MANIFOLD_BUILD('cost', KIND, V, F, TERM, SCALE)
%       The data cost of DATA_COST: vecs x pixels; POWER 'squared' or
%       'distance'; TERM 'squared', 'distance', 'huber' or 'truncated'
%       with SCALE, the DELTA of DATA_COST (above 0 for 'huber' and
%       'truncated', unused by the others).
%   RESULT = MANIFOLD_BUILD('mean', KIND, V, B, U, MAX_ITER)
%       The mean of LIFTED_MEAN: n x pixels, with the weights B .* U (B
%       vecs x 1), or U itself for B = [] (weights over data points).
%   [ROWS, COLS, VALUES] = MANIFOLD_BUILD('lift', P, B, SIMPLEX, ALPHA)
%       The lifted vectors of data points (SIMPLEX and ALPHA of
%       DATA_POINTS, SIMPLEX as doubles) as the triplets of the sparse
%       matrix L of TV_SOLVE, rows and columns from 1: column t holds
%       ALPHA(c, t) / B(v) in row v = P(c, SIMPLEX(t) + 1) + 1 wherever
%       ALPHA(c, t) is not zero, so that B' * L is all ones.
%
%   With no argument, an unknown operation or a count of arguments that
%   does not fit, the usage text is printed.  The errors are those of the
%   toolbox functions named above, without their names.
%
%   Example:
%     [V, T, A, B, b] = manifold_build('sphere', 1, 'area');
%     s = manifold_build('cost', 'sphere', V, [0; 0; 1], 'distance');
%
%   See also SPHERE_MANIFOLD, SIMPLEX_MANIFOLD, DATA_POINTS, DATA_COST,
%   LIFTED_MEAN.

% SPDX-License-Identifier: GPL-3.0-or-later

error('manifold_build:notBuilt', ['manifold_build: the compiled module is missing; ' ...
      'run build_modules first']);
