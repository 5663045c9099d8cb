function picture = tile_rows(rows)
%TILE_ROWS  Pictures of equal size in rows and columns, 8 white pixels apart.
%   PICTURE = TILE_ROWS(ROWS) for a cell array ROWS of rows, each a cell
%   array of H x W x 3 tiles (every tile of one size, every row of one
%   length), returns the tiles side by side and the rows one below the
%   other, with gaps of 8 white pixels between them.

% SPDX-License-Identifier: GPL-3.0-or-later

[h, w, ~] = size(rows{1}{1});
across = numel(rows{1});
picture = ones(numel(rows) * (h + 8) - 8, across * (w + 8) - 8, 3);
for k = 1:numel(rows)
  for j = 1:across
    picture((k - 1) * (h + 8) + (1:h), (j - 1) * (w + 8) + (1:w), :) = rows{k}{j};
  end
end
