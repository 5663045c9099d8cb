function [hue, saturation, value] = rgb_to_hue(rgb)
%RGB_TO_HUE  Hue on the circle, saturation and value of a colour image.
%   [HUE, SATURATION, VALUE] = RGB_TO_HUE(RGB) splits a colour image into
%   the three channels of HSV (RGB2HSV) and turns the hue into an angle on
%   the unit circle: HUE = 2*pi*h, in [0, 2*pi), red at 0, green at 2*pi/3,
%   blue at 4*pi/3.  The angles go to DATA_COST of a CIRCLE_MANIFOLD as
%   they are (one row of angles per pixel); the colour wheel of
%   DIRECTION_IMAGE shows them in their own hue.
%
%   Arguments:
%     RGB  N0 x N1 x 3 colour image as IMREAD returns it: uint8 or uint16
%          (scaled to [0, 1] by the largest value of the class), or double
%          or single with values of at least 0
%
%   Outputs:
%     HUE         1 x N0 x N1 angles in radians, channel first (the layout of
%                 DATA_COST: pixel (i, j) is HUE(1, i, j))
%     SATURATION  N0 x N1 saturation in [0, 1]
%     VALUE       N0 x N1 value, the largest of the three channels
%
%   A grey or black pixel (saturation 0) has no hue of its own; it gets
%   hue 0, as in RGB2HSV, and HUE_TO_RGB gives the same grey back for any
%   hue.
%
%   Example:
%     [h, s, v] = rgb_to_hue(uint8(randi([0 255], 4, 5, 3)));
%     M = circle_manifold(32);
%     cost = data_cost(M, h);                     % 32 x 20
%
%   See also HUE_TO_RGB, RGB_TO_CHROMATICITY, CIRCLE_MANIFOLD, RGB2HSV.

% SPDX-License-Identifier: GPL-3.0-or-later

rgb = colour_values(rgb, 'rgb_to_hue');
n0 = size(rgb, 1);
n1 = size(rgb, 2);
hsv = rgb2hsv(reshape(rgb, n0 * n1, 3));
hue = 2 * pi * hsv(:, 1)';
% a slightly negative red hue comes back from rgb2hsv as h = 1
hue(hue >= 2 * pi) = 0;
hue = reshape(hue, 1, n0, n1);
saturation = reshape(hsv(:, 2), n0, n1);
value = reshape(hsv(:, 3), n0, n1);
