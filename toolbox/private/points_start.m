function X = points_start(dims, manifold, points, caller)
%POINTS_START  The standard start of a problem with data points.
%   X = POINTS_START(DIMS, MANIFOLD, POINTS, CALLER) returns the state
%   that the solver program starts from on a problem with data points:
%     u     count x pixels, the weights v = 1/count at every point
%     ubar  vecs x pixels, L * v (L from POINTS_MATRIX; every entry summed
%           over the points in their order)
%     w, wbar, g  zeros, dmanifold x gradients x mimage x pixels
%     p     zeros, vecs x mimage x pixels;  q  zeros, pixels x 1
%   DIMS is the struct of the modules (image, mimage); errors of
%   POINTS_MATRIX name CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

pixels = prod(dims.image);
m = dims.mimage;
md = manifold.mdims;
count = numel(points.simplex);
L = points_matrix(manifold, points, caller);
v = ones(count, 1) / count;
X.u = repmat(v, 1, pixels);
X.w = zeros(md.dmanifold, md.gradients, m, pixels);
X.ubar = repmat(full(L * v), 1, pixels);
X.wbar = X.w;
X.p = zeros(md.vecs, m, pixels);
X.g = X.w;
X.q = zeros(pixels, 1);
