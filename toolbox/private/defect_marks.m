function tile = defect_marks(tile, w, scale)
%DEFECT_MARKS  Squares at the winding defects of a picture of a phase.
%   TILE = DEFECT_MARKS(TILE, W, SCALE) draws into TILE (the picture of an
%   N0 x N1 image with every pixel SCALE x SCALE times, N0*SCALE x N1*SCALE
%   x 3) a square at the centre of every plaquette of W ((N0-1) x (N1-1)
%   winding numbers, WINDING_DEFECTS) that is not 0: white with a black
%   rim for a positive winding, black with a white rim for a negative one.
%   The centre of plaquette (i, j) is the corner the pixels i, i+1 and j,
%   j+1 share, between the rows i*SCALE and i*SCALE+1 of the picture.

% SPDX-License-Identifier: GPL-3.0-or-later

r = max(1, ceil(0.6 * scale));         % half the square's side
[is, js] = find(w ~= 0);
for k = 1:numel(is)
  i = is(k);
  j = js(k);
  inner = double(w(i, j) > 0);         % white inside for +, black for -
  rows = i * scale + (1 - r:r);
  cols = j * scale + (1 - r:r);
  tile(rows, cols, :) = 1 - inner;
  if r > 1
    tile(rows(2:end - 1), cols(2:end - 1), :) = inner;
  end
end
