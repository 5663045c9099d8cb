function file = demo_pictures(folder, images, grid, kind)
%DEMO_PICTURES  Writes the clean, noisy and result images of a demo.
%   FILE = DEMO_PICTURES(FOLDER, {CLEAN, NOISY, RESULT}, GRID, KIND) writes
%   clean.png, noisy.png and result.png (directions as colours, see
%   DIRECTION_IMAGE) and side_by_side.png into FOLDER; FILE is the last.

% SPDX-License-Identifier: GPL-3.0-or-later

scale = max(1, floor(256 / grid(1)));
names = {'clean.png', 'noisy.png', 'result.png'};
tiles = cell(1, 3);
for k = 1:3
  tiles{k} = direction_image(images{k}, grid, kind, scale);
  imwrite(tiles{k}, fullfile(folder, names{k}));
end
gap = ones(size(tiles{1}, 1), 8, 3);
file = fullfile(folder, 'side_by_side.png');
imwrite([tiles{1}, gap, tiles{2}, gap, tiles{3}], file);
