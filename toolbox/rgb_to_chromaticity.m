function [c, brightness] = rgb_to_chromaticity(rgb)
%RGB_TO_CHROMATICITY  Chromaticity on the sphere and brightness of a colour image.
%   [C, BRIGHTNESS] = RGB_TO_CHROMATICITY(RGB) splits a colour image into
%   its chromaticity, the unit vector RGB/|RGB| of every pixel (a point of
%   the sphere S^2, in the positive octant), and its brightness |RGB|, the
%   Euclidean norm of the pixel's colour.
%
%   Arguments:
%     RGB  N0 x N1 x 3 colour image as IMREAD returns it: uint8 or uint16
%          (scaled to [0, 1] by the largest value of the class), or double
%          or single with values of at least 0 (taken as they are)
%
%   Outputs:
%     C           3 x N0 x N1 unit vectors, channel first (the layout of
%                 DATA_COST and TV_SOLVE: pixel (i, j) is C(:, i, j))
%     BRIGHTNESS  N0 x N1 brightness, from 0 to sqrt(3) for values in [0, 1]
%
%   A black pixel (brightness 0) has no direction of its own; its
%   chromaticity is grey, (1, 1, 1)/sqrt(3), so that every column of C is
%   a unit vector and CHROMATICITY_TO_RGB gives black back.
%
%   Example:
%     rgb = uint8(randi([0 255], 4, 5, 3));
%     [c, b] = rgb_to_chromaticity(rgb);          % c: 3 x 4 x 5
%     back = chromaticity_to_rgb(c, b);           % double(rgb)/255
%
%   See also CHROMATICITY_TO_RGB, RGB_TO_HUE, SPHERE_MANIFOLD, DATA_COST.

% SPDX-License-Identifier: GPL-3.0-or-later

rgb = colour_values(rgb, 'rgb_to_chromaticity');
n0 = size(rgb, 1);
n1 = size(rgb, 2);
f = reshape(rgb, n0 * n1, 3)';                  % 3 x pixels
brightness = sqrt(f(1, :) .^ 2 + f(2, :) .^ 2 + f(3, :) .^ 2);
black = brightness == 0;
c = f ./ repmat(brightness, 3, 1);
% 0/0 at a black pixel: grey stands for it, on the sphere like every other
c(:, black) = 1 / sqrt(3);
c = reshape(c, 3, n0, n1);
brightness = reshape(brightness, n0, n1);
