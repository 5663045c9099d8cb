function v = tangent_noise(c, z)
%TANGENT_NOISE  Unit vectors moved along tangent vectors of the sphere (the toolbox's sphere_noise).
%   V = TANGENT_NOISE(C, Z): at every column of C (unit vectors of R^3)
%   the exponential map of the tangent vector t = Z(1)*e1 + Z(2)*e2, with
%   e1, e2 unit vectors orthogonal to the column and to each other (Z is
%   2 x columns): cos|t| c + sin|t| t/|t|, a point at angle |t| from c.

% SPDX-License-Identifier: GPL-3.0-or-later

helper = repmat([1; 0; 0], 1, size(c, 2));
flip = abs(c(1, :)) > 0.9;
helper(:, flip) = repmat([0; 1; 0], 1, sum(flip));
e1 = cross(c, helper);
e1 = e1 ./ repmat(sqrt(sum(e1 .^ 2, 1)), 3, 1);
e2 = cross(c, e1);
t = e1 .* repmat(z(1, :), 3, 1) + e2 .* repmat(z(2, :), 3, 1);
len = sqrt(sum(t .^ 2, 1));
v = c .* repmat(cos(len), 3, 1) + t .* repmat(sin(len) ./ max(len, eps), 3, 1);
