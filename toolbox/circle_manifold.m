function [manifold, V] = circle_manifold(n, varargin)
%CIRCLE_MANIFOLD  The unit circle S^1 as a closed polygon.
%   [MANIFOLD, V] = CIRCLE_MANIFOLD(N) discretises the unit circle by the
%   regular closed polygon of N >= 3 vertices at the angles 2*pi*k/N,
%   k = 0..N-1, for phase and angle images.  Segment k joins vertex k to
%   vertex k+1 (the last one to vertex 0).
%   [...] = CIRCLE_MANIFOLD(N, 'weights', 'ones') sets every b to 1
%   (default 'area': half of each adjacent segment, so b sums to the
%   perimeter).
%
%   Outputs:
%     MANIFOLD  the struct the modules take: mdims (vecs = N, dmanifold 1,
%               gradients N, points 2), A (1 x 1 x N, the segment length),
%               B (2 x 1 x N, [-1; 1]), P (int64 2 x N, from 0), b (N x 1),
%               kind 'circle', vertices V
%     V         2 x N unit vectors [cos; sin] of the vertex angles
%
%   Example:
%     [M, V] = circle_manifold(32);
%     theta = atan2(V(2, :), V(1, :));
%
%   See also SPHERE_MANIFOLD, DATA_COST, TV_SOLVE.

% SPDX-License-Identifier: GPL-3.0-or-later

opts = parse_options(struct('weights', 'area'), varargin, 'circle_manifold');
[V, T, A, B, b] = build_call('circle_manifold', 'circle', as_double(n), opts.weights);
manifold = assemble_manifold('circle', V, T, A, B, b);
