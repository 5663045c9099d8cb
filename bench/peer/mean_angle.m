function err = mean_angle(a, b, kind)
%MEAN_ANGLE  Mean angle between two images of directions (the error figure).
%   ERR = MEAN_ANGLE(A, B, KIND) for A and B of d x ... columns (normalised
%   here) returns the mean over the pixels of the angle between a and b,
%   atan2(|a - (a'b) b|, a'b), accurate for small angles too; for KIND
%   'lines' the angle between the lines (b flipped to a's side first).

% SPDX-License-Identifier: GPL-3.0-or-later

d = size(a, 1);
a = unit(reshape(double(a), d, []));
b = unit(reshape(double(b), d, []));
g = sum(a .* b, 1);
if strcmp(kind, 'lines')
  b(:, g < 0) = -b(:, g < 0);
  g = abs(g);
end
r = a - b .* g;
err = mean(atan2(sqrt(sum(r .^ 2, 1)), g));

function a = unit(a)
a = a ./ sqrt(sum(a .^ 2, 1));
