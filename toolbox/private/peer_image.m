function [v, shape, back, observed] = peer_image(f, geom, name, caller, mask, everywhere)
%PEER_IMAGE  An image for CPPA_DENOISE or TRUE_ENERGY as unit columns.
%   [V, SHAPE, BACK, OBSERVED] = PEER_IMAGE(F, GEOM, NAME, CALLER, MASK,
%   EVERYWHERE) checks the image F of values of the manifold of
%   GEODESIC_MAPS' GEOM (d x N0 x N1, or d x N for one row of N pixels; on
%   the circle also 1 x N0 x N1 angles in radians) and the option MASK ([]
%   or one logical element per pixel, false where a pixel carries no data
%   term) and returns F's values as d x pixels unit columns V, its shape
%   SHAPE (three extents: a d x N image is d x N x 1), a function BACK
%   that puts d x pixels values of the same manifold into F's form and
%   shape (angles in (-pi, pi] where F held angles), and OBSERVED, MASK as
%   a logical row (all true for []).  The values F holds at the observed
%   pixels, and with EVERYWHERE true (default) at all of them, must be
%   finite and, as directions, not zero.  Columns whose squared length
%   differs from 1 by more than 1e-12 are normalised; the others are taken
%   as they are, so that unit columns keep their bits.  Errors name the
%   argument NAME and CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin < 5
  mask = [];
end
if nargin < 6
  everywhere = true;
end
if ~isnumeric(f) || ~isreal(f) || isempty(f) || ndims(f) > 3
  error('%s: %s must be a real, non-empty array of d x N0 x N1 values (channel-first)', caller, name);
end
shape = size(f);
if numel(shape) == 2
  shape(3) = 1;
end
angles = strcmp(geom.kind, 'circle') && shape(1) == 1;
if shape(1) ~= geom.d && ~angles
  also = '';
  if strcmp(geom.kind, 'circle')
    also = ' (or 1: angles)';
  end
  error('%s: %s must have %d coordinates per pixel%s on the %s (its first extent); it has %d', ...
        caller, name, geom.d, also, geom.kind, shape(1));
end
pixels = shape(2) * shape(3);
observed = true(1, pixels);
if ~isempty(mask)
  if ~(islogical(mask) || (isnumeric(mask) && all(mask(:) == 0 | mask(:) == 1))) || numel(mask) ~= pixels
    error('%s: mask must be a logical array of one element per pixel (%d x %d)', caller, ...
          shape(2), shape(3));
  end
  observed = logical(mask(:))';
end
v = reshape(double(f), shape(1), []);
if angles
  v = [cos(v); sin(v)];
end
used = observed | everywhere;
if ~all(all(isfinite(v(:, used))))
  error('%s: %s must be finite at the pixels it is read', caller, name);
end
len2 = sum(v .^ 2, 1);
if any(len2(used) == 0)
  error('%s: %s must not hold the zero vector (it has no direction)', caller, name);
end
off = used & abs(len2 - 1) > 1e-12;
if any(off)
  v(:, off) = v(:, off) ./ sqrt(len2(off));
end
back = @(x) reshape(x, shape);
if angles
  back = @(x) reshape(atan2(x(2, :), x(1, :)), shape);
end
