function rgb = hue_to_rgb(hue, saturation, value)
%HUE_TO_RGB  Colour image from hue on the circle, saturation and value.
%   RGB = HUE_TO_RGB(HUE, SATURATION, VALUE) is the colour image of the HSV
%   channels (HSV2RGB) with the hue given as an angle, the inverse of
%   RGB_TO_HUE.
%   RGB = HUE_TO_RGB(HUE) uses saturation 1 and value 1: the colour wheel.
%
%   Arguments:
%     HUE         the angles in radians (any real value; 2*pi is a full
%                 turn): 1 x N0 x N1 or N0 x N1; or 2 x N0 x N1 unit vectors
%                 of R^2 [cos; sin], for instance the RESULT of TV_SOLVE on
%                 CIRCLE_MANIFOLD.  NaN counts as hue 0.
%     SATURATION  N0 x N1 saturation in [0, 1] (default all 1)
%     VALUE       N0 x N1 value of at least 0 (default all 1)
%
%   Output:
%     RGB  N0 x N1 x 3 double image
%
%   Example:
%     [h, s, v] = rgb_to_hue(rand(8, 8, 3));
%     rgb = hue_to_rgb(h, s, v);
%
%   See also RGB_TO_HUE, CHROMATICITY_TO_RGB, DIRECTION_IMAGE, HSV2RGB.

% SPDX-License-Identifier: GPL-3.0-or-later

if ~isnumeric(hue) || ~isreal(hue)
  error('hue_to_rgb: hue must be a real array of angles');
end
if nargin < 2 || isempty(saturation)
  if size(hue, 1) <= 2 && ndims(hue) == 3
    grid = [size(hue, 2), size(hue, 3)];     % 1 x N0 x N1 or 2 x N0 x N1
  else
    grid = [size(hue, 1), size(hue, 2)];
  end
  saturation = ones(grid);
end
if nargin < 3 || isempty(value)
  value = ones(size(saturation));
end
if ~isnumeric(saturation) || ~isreal(saturation) || ndims(saturation) > 2 || ...
    ~isnumeric(value) || ~isreal(value) || ~isequal(size(value), size(saturation))
  error('hue_to_rgb: saturation and value must be real N0 x N1 matrices of one size');
end
n0 = size(saturation, 1);
n1 = size(saturation, 2);
pixels = n0 * n1;
hue = double(hue);
if numel(hue) == 2 * pixels && size(hue, 1) == 2
  hue = reshape(hue, 2, pixels);
  hue = atan2(hue(2, :), hue(1, :));
elseif numel(hue) == pixels
  hue = reshape(hue, 1, pixels);
else
  error('hue_to_rgb: hue must hold one angle (or one 2-vector) per pixel of saturation (%d x %d)', n0, n1);
end
h = mod(hue, 2 * pi) / (2 * pi);
h(~isfinite(h)) = 0;
% mod of a tiny negative angle can round up to a full turn
h(h >= 1) = 0;
rgb = hsv2rgb([h', double(saturation(:)), double(value(:))]);
rgb = reshape(rgb, n0, n1, 3);
