function rgb = colour_values(rgb, name)
% The colour image RGB (N0 x N1 x 3) as double values, integer classes
% scaled to [0, 1]; anything else is an error of NAME.

% SPDX-License-Identifier: GPL-3.0-or-later

if ~(isnumeric(rgb) || islogical(rgb)) || ~isreal(rgb) || ndims(rgb) ~= 3 || size(rgb, 3) ~= 3
  error('%s: rgb must be a real N0 x N1 x 3 colour image', name);
end
if isinteger(rgb)
  if intmin(class(rgb)) < 0
    error('%s: rgb must be of an unsigned integer class, single or double', name);
  end
  rgb = double(rgb) / double(intmax(class(rgb)));
else
  rgb = double(rgb);
  if ~all(isfinite(rgb(:)) & rgb(:) >= 0)
    error('%s: rgb must hold finite values of at least 0', name);
  end
end
