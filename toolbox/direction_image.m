function rgb = direction_image(f, imsize, kind, scale)
%DIRECTION_IMAGE  Colours for an image of directions or angles.
%   RGB = DIRECTION_IMAGE(F, IMSIZE) turns an image of unit vectors of R^3,
%   F (3 x pixels), into an N0 x N1 x 3 colour image with values in [0, 1]:
%   the colour of direction v is (v + 1)/2 (red for +x, green for +y, blue
%   for +z, grey for a NaN value).  IMSIZE is [N0 N1]; pixel (i, j) of the
%   image is column i + N0*(j-1) of F.
%   RGB = DIRECTION_IMAGE(F, IMSIZE, KIND) colours by kind:
%     'sphere'  (default for 3 rows) as above
%     'lines'   the line's direction without its sign: |v|
%     'circle'  (default for 1 or 2 rows) angles, or unit vectors of R^2,
%               on the colour wheel (hue = angle / (2*pi))
%   RGB = DIRECTION_IMAGE(F, IMSIZE, KIND, SCALE) repeats every pixel
%   SCALE x SCALE times (default 1), for pictures of small images.
%
%   Example:
%     [M, V] = sphere_manifold(2);
%     imwrite(direction_image(V(:, 1:16), [4 4], 'sphere', 8), fullfile(tempdir, 'v.png'));
%
%   See also DEMO_SPHERE, DEMO_PHASE, IMWRITE.

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin < 3
  kind = [];
end
kind = image_kind(kind, f);
if nargin < 4 || isempty(scale)
  scale = 1;
end
f = reshape(double(f), size(f, 1), []);
imsize = imsize(:)';
if numel(imsize) == 1
  imsize = [imsize, 1];
end
if size(f, 2) ~= prod(imsize)
  error('direction_image: f must have prod(imsize) = %d columns', prod(imsize));
end
switch kind
  case {'sphere', 'lines'}
    if size(f, 1) ~= 3
      error('direction_image: f must have 3 rows for kind ''%s''', kind);
    end
    f = f ./ repmat(sqrt(sum(f .^ 2, 1)), 3, 1);
    if strcmp(kind, 'lines')
      c = abs(f);
    else
      c = (f + 1) / 2;
    end
  case 'circle'
    if size(f, 1) == 2
      theta = atan2(f(2, :), f(1, :));
    elseif size(f, 1) == 1
      theta = f;
    else
      error('direction_image: f must have 1 or 2 rows for kind ''circle''');
    end
    h = mod(theta, 2 * pi) / (2 * pi);
    c = hsv2rgb([h(:), ones(numel(h), 1), ones(numel(h), 1)])';
    c(:, isnan(theta)) = NaN;
  otherwise
    error('direction_image: kind must be ''sphere'', ''lines'' or ''circle''');
end
c(isnan(c)) = 0.5;
c = min(1, max(0, c));
rgb = zeros(imsize(1), imsize(2), 3);
for k = 1:3
  rgb(:, :, k) = reshape(c(k, :), imsize(1), imsize(2));
end
if scale > 1
  rgb = rgb(kron(1:imsize(1), ones(1, scale)), kron(1:imsize(2), ones(1, scale)), :);
end
