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
if ~isnumeric(na) || ~isscalar(na) || na ~= round(na) || na < 3
  error('moebius_manifold: na must be a whole number of at least 3');
end
if ~isnumeric(nb) || ~isscalar(nb) || nb ~= round(nb) || nb < 2
  error('moebius_manifold: nb must be a whole number of at least 2');
end
if ~isnumeric(halfwidth) || ~isscalar(halfwidth) || ~(halfwidth > 0) || ~isfinite(halfwidth)
  error('moebius_manifold: halfwidth must be a positive number');
end
na = double(na); nb = double(nb); halfwidth = double(halfwidth);
a = 2 * pi * (0:na - 1) / na;
j = 0:nb - 1;
bcoord = halfwidth * (2 * j - (nb - 1)) / (nb - 1);   % symmetric: b(nb-j) = -b(j+1)
[bb, aa] = ndgrid(bcoord, a);
V = [aa(:)'; bb(:)'];
id = @(i, j) j + 1 + nb * i;                 % grid vertex (i, j), i < na
T = zeros(3, 0);
X = zeros(2, 3, 0);
for i = 0:na - 1
  for jj = 0:nb - 2
    % corners of the square; the column i + 1 = na is column 0 flipped
    c00 = [id(i, jj); a(i + 1); bcoord(jj + 1)];
    c01 = [id(i, jj + 1); a(i + 1); bcoord(jj + 2)];
    if i + 1 < na
      c10 = [id(i + 1, jj); a(i + 2); bcoord(jj + 1)];
      c11 = [id(i + 1, jj + 1); a(i + 2); bcoord(jj + 2)];
    else
      c10 = [id(0, nb - 1 - jj); 2 * pi; bcoord(jj + 1)];
      c11 = [id(0, nb - 2 - jj); 2 * pi; bcoord(jj + 2)];
    end
    T(:, end + 1) = [c00(1); c10(1); c11(1)];                 %#ok<AGROW>
    X(:, :, end + 1) = [c00(2:3), c10(2:3), c11(2:3)];        %#ok<AGROW>
    T(:, end + 1) = [c00(1); c11(1); c01(1)];                 %#ok<AGROW>
    X(:, :, end + 1) = [c00(2:3), c11(2:3), c01(2:3)];        %#ok<AGROW>
  end
end
manifold = assemble_manifold('moebius', V, T, X, opts.weights, 'moebius_manifold');
