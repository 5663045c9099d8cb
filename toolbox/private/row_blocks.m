function [H, units, rows] = row_blocks(imsize, vecs, rows)
%ROW_BLOCKS  The image rows of the .npy files and the rows of a block.
%   [H, UNITS, ROWS] = ROW_BLOCKS(IMSIZE, VECS, ROWS): H pixels in a row
%   (N0 of a two-dimensional image, 1 of a one-dimensional one), UNITS
%   rows, and ROWS rows per block as given, or when empty about 64 MiB of
%   VECS doubles per pixel.

% SPDX-License-Identifier: GPL-3.0-or-later

H = 1;
if numel(imsize) == 2
  H = imsize(1);
end
units = prod(imsize) / H;
if isempty(rows)
  rows = max(1, floor(2^26 / (8 * vecs * H)));
end
