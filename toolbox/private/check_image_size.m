function imsize = check_image_size(imsize, caller)
%CHECK_IMAGE_SIZE  An image size [N0] or [N0 N1], as a row of doubles.
%   IMSIZE = CHECK_IMAGE_SIZE(IMSIZE, CALLER): anything else (more than
%   two extents, an extent that is not a whole number of at least 1) is an
%   error of CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

if ~isnumeric(imsize) || isempty(imsize) || numel(imsize) > 2 || ...
    any(imsize(:) ~= round(imsize(:))) || any(imsize(:) < 1)
  error('%s: imsize must be [N0] or [N0 N1] with whole extents of at least 1 (only one- or two-dimensional images)', caller);
end
imsize = double(imsize(:)');
