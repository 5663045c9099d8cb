function rgb = chromaticity_to_rgb(c, brightness)
%CHROMATICITY_TO_RGB  Colour image from chromaticity and brightness.
%   RGB = CHROMATICITY_TO_RGB(C, BRIGHTNESS) is the colour image
%   BRIGHTNESS .* C, the inverse of RGB_TO_CHROMATICITY: every pixel's
%   colour is its brightness times its unit vector.
%
%   Arguments:
%     C           3 x N0 x N1 points of the sphere (or 3 x N0*N1, pixels in
%                 column-major order), for instance the RESULT of TV_SOLVE
%                 on SPHERE_MANIFOLD; every column is normalised here, and
%                 a zero or NaN column counts as grey, (1, 1, 1)/sqrt(3)
%     BRIGHTNESS  N0 x N1 brightness of at least 0 (see RGB_TO_CHROMATICITY)
%
%   Output:
%     RGB  N0 x N1 x 3 double image.  For the chromaticities of a colour
%          image with values in [0, 1] it lies in [0, 1] up to rounding; a
%          regularised chromaticity may leave the positive octant or give a
%          channel above 1, which is not clipped here (WRITE_MANIFOLD_IMAGE
%          clips to [0, 1] when it writes a picture).
%
%   Example:
%     [c, b] = rgb_to_chromaticity(rand(8, 8, 3));
%     rgb = chromaticity_to_rgb(c, b);
%
%   See also RGB_TO_CHROMATICITY, HUE_TO_RGB, WRITE_MANIFOLD_IMAGE.

% SPDX-License-Identifier: GPL-3.0-or-later

if ~isnumeric(c) || ~isreal(c) || size(c, 1) ~= 3
  error('chromaticity_to_rgb: c must be a real 3 x N0 x N1 array');
end
if ~isnumeric(brightness) || ~isreal(brightness) || ndims(brightness) > 2
  error('chromaticity_to_rgb: brightness must be a real N0 x N1 matrix');
end
n0 = size(brightness, 1);
n1 = size(brightness, 2);
if numel(c) ~= 3 * n0 * n1
  error('chromaticity_to_rgb: c must have one column per pixel of brightness (3 x %d x %d)', n0, n1);
end
f = reshape(double(c), 3, n0 * n1);
len = sqrt(f(1, :) .^ 2 + f(2, :) .^ 2 + f(3, :) .^ 2);
f = f ./ repmat(len, 3, 1);
% a column without a direction (zero, or NaN from a failed mean): grey
f(:, ~(len > 0) | any(~isfinite(f), 1)) = 1 / sqrt(3);
f = f .* repmat(double(brightness(:)'), 3, 1);
rgb = reshape(f', n0, n1, 3);
