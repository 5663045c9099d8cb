function kind = image_kind(kind, f)
% The kind of the image F as given, or when KIND is empty by its rows:
% 'sphere' for 3 (directions), 'circle' otherwise (angles or unit vectors
% of R^2).

% SPDX-License-Identifier: GPL-3.0-or-later

if isempty(kind)
  if size(f, 1) == 3
    kind = 'sphere';
  else
    kind = 'circle';
  end
end
