function [manifold, V, T] = moebius_manifold(na, nb, halfwidth, varargin)
%MOEBIUS_MANIFOLD  The Moebius strip as a triangulated flat strip.
%   [MANIFOLD, V, T] = MOEBIUS_MANIFOLD(NA, NB, HALFWIDTH) discretises the
%   Moebius strip in the coordinates (a, b) that QUELMOR uses: a has period
%   2*pi and (a + 2*pi, -b) is the point (a, b); the metric is the flat one
%   of the coordinate plane.  The vertices are the grid a = 2*pi*i/NA
%   (i = 0..NA-1, NA >= 3) times b = -HALFWIDTH..HALFWIDTH in NB >= 2 equal
%   steps; every grid square (the last column of squares closing through
%   the identification) is split into two triangles.  Defaults: NA 24,
%   NB 5, HALFWIDTH 1.
%   [...] = MOEBIUS_MANIFOLD(NA, NB, HALFWIDTH, 'weights', 'ones') sets
%   every b to 1 (default 'area').
%
%   Outputs:
%     MANIFOLD  the struct the modules take: mdims (vecs = NA*NB,
%               dmanifold 2, gradients 2*NA*(NB-1), points 3), A (2 x 2 x
%               gradients, R of the QR factorisation of the edge matrix in
%               the coordinate plane, measured across the identification
%               where a triangle closes the strip), B ([-1 -1; 1 0; 0 1]),
%               P (int64, from 0), b, kind 'moebius', vertices V
%     V         2 x vecs coordinates (a; b), a in [0, 2*pi)
%     T         3 x gradients triangles, vertex numbers from 1
%
%   Example:
%     [M, V] = moebius_manifold(24, 5, 1);
%     sum(M.b)                         % 2*pi * 2: the strip's area
%
%   See also QUELMOR, DATA_COST, TV_SOLVE.

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin < 1 || isempty(na), na = 24; end
if nargin < 2 || isempty(nb), nb = 5; end
if nargin < 3 || isempty(halfwidth), halfwidth = 1; end
opts = parse_options(struct('weights', 'area'), varargin, 'moebius_manifold');
[V, T, A, B, b] = build_call('moebius_manifold', 'moebius', as_double(na), as_double(nb), ...
                             as_double(halfwidth), opts.weights);
manifold = assemble_manifold('moebius', V, T, A, B, b);
