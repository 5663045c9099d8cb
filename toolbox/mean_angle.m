function err = mean_angle(a, b, kind)
%MEAN_ANGLE  Mean angle between two images of directions (the demos' error figure).
%   ERR = MEAN_ANGLE(A, B) for A and B of d x ... columns (d x N0 x N1
%   images, channel-first, or d x pixels; normalised here) returns the mean
%   over the pixels of the angle between a and b, atan2(|a - (a'b) b|,
%   a'b), accurate for small angles too: on the sphere the geodesic
%   distance, on the circle (unit vectors of R^2) the wrapped difference
%   of the phases.
%   ERR = MEAN_ANGLE(A, B, KIND) with KIND 'lines' (or a manifold of that
%   kind) takes the angle between the lines (b flipped to a's side first);
%   'sphere' and 'circle' are the default above, and on the circle one row
%   of angles (1 x N0 x N1) stands for the unit vectors at those angles.
%
%   Example:
%     a = [1 0 0; 0 1 0]';                       % two pixels
%     mean_angle(a, [1 0 0; 0 0 1]')             % (0 + pi/2) / 2
%     mean_angle(a, -a, 'lines')                 % 0: the same lines
%     mean_angle([0.1 3], [-0.1 -3], 'circle')   % (0.2 + 2*pi - 6) / 2
%
%   See also CPPA_DENOISE, TRUE_ENERGY, DEMO_WINDING, DEMO_OUTLIERS.

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin < 3 || isempty(kind)
  kind = 'sphere';
end
if isstruct(kind) && isscalar(kind) && isfield(kind, 'kind')
  kind = kind.kind;
end
if ~ischar(kind) || ~any(strcmp(kind, {'sphere', 'circle', 'lines'}))
  error('mean_angle: kind must be ''sphere'', ''circle'' or ''lines'' (or a manifold of one)');
end
if ~isnumeric(a) || ~isnumeric(b) || ~isreal(a) || ~isreal(b) || numel(a) ~= numel(b) || ...
    size(a, 1) ~= size(b, 1)
  error('mean_angle: a and b must be real arrays of one shape, d x pixels');
end
d = size(a, 1);
a = reshape(double(a), d, []);
b = reshape(double(b), d, []);
if d == 1 && strcmp(kind, 'circle')
  a = [cos(a); sin(a)];
  b = [cos(b); sin(b)];
end
a = unit(a);
b = unit(b);
g = sum(a .* b, 1);
if strcmp(kind, 'lines')
  b(:, g < 0) = -b(:, g < 0);
  g = abs(g);
end
r = a - b .* g;
err = mean(atan2(sqrt(sum(r .^ 2, 1)), g));

function a = unit(a)
a = a ./ sqrt(sum(a .^ 2, 1));
