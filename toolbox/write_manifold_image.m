function rgb = write_manifold_image(file, f, imsize, kind, varargin)
%WRITE_MANIFOLD_IMAGE  Writes an image of manifold values as a picture.
%   WRITE_MANIFOLD_IMAGE(FILE, F, IMSIZE) writes the image F of sphere or
%   circle values to the picture file FILE (PNG or any format IMWRITE
%   knows from the extension), in the colours of DIRECTION_IMAGE: sphere
%   values v as the colour (v + 1)/2, circle values on the colour wheel.
%   The picture is written to a new file beside FILE and renamed to FILE
%   when complete, so FILE is never left half written.
%   WRITE_MANIFOLD_IMAGE(FILE, {F1, F2, ...}, IMSIZE) writes the images
%   side by side, 8 white pixels apart (clean | noisy | result).
%   WRITE_MANIFOLD_IMAGE(FILE, F, IMSIZE, KIND) colours by KIND: 'sphere'
%   (default for 3 rows), 'lines' or 'circle' (default for 1 or 2 rows),
%   as DIRECTION_IMAGE does.
%   WRITE_MANIFOLD_IMAGE(FILE, F, IMSIZE, KIND, NAME, VALUE, ...) sets
%   options:
%     'scale'       repeat every pixel SCALE x SCALE times (default 1)
%     'brightness'  with 'sphere': the picture is the colour image of
%                   chromaticity F and this N0 x N1 brightness
%                   (CHROMATICITY_TO_RGB), the photograph F came from
%     'saturation'  with 'circle': the picture is the colour image of hue F
%     'value'       and these N0 x N1 saturation and value (HUE_TO_RGB;
%                   either may be left out, default 1)
%   The three may be cell arrays with one entry per image of a list.
%   Colours are clipped to [0, 1] and written with 8 bits per channel.
%   RGB = WRITE_MANIFOLD_IMAGE(...) also returns the picture, an
%   N0*SCALE x M x 3 double array (M = N1*SCALE for one image, the widths
%   and gaps summed for a list).
%
%   Arguments:
%     FILE    name of the picture file; its folder must exist
%     F       n x N0 x N1 or n x N0*N1 manifold values (3 rows for the
%             sphere; 2 rows of unit vectors or 1 row of angles in radians
%             for the circle), or a cell array of them
%     IMSIZE  [N0 N1]; [] takes it from an n x N0 x N1 array
%
%   Example:
%     [c, b] = rgb_to_chromaticity(rand(16, 16, 3));
%     write_manifold_image(fullfile(tempdir, 'c.png'), c, [], 'sphere', 'scale', 8);
%     write_manifold_image(fullfile(tempdir, 'p.png'), c, [], 'sphere', 'brightness', b);
%
%   See also DIRECTION_IMAGE, CHROMATICITY_TO_RGB, HUE_TO_RGB, IMWRITE.

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin < 3
  error('write_manifold_image: file, f and imsize are needed');
end
if nargin < 4
  kind = [];
end
opts = parse_options(struct('scale', 1, 'brightness', [], 'saturation', [], 'value', []), ...
                     varargin, 'write_manifold_image');
if ~ischar(file) || isempty(file)
  error('write_manifold_image: file must be a file name');
end
images = f;
if ~iscell(images)
  images = {images};
end
if isempty(images)
  error('write_manifold_image: f must be an image or a non-empty cell array of images');
end
scale = opts.scale;
if ~isnumeric(scale) || ~isscalar(scale) || scale < 1 || scale ~= round(scale)
  error('write_manifold_image: scale must be a whole number of at least 1');
end

tiles = cell(1, numel(images));
for k = 1:numel(images)
  fk = images{k};
  grid = imsize;
  if isempty(grid)
    if ndims(fk) ~= 3
      error('write_manifold_image: imsize is needed unless f is n x N0 x N1');
    end
    grid = [size(fk, 2), size(fk, 3)];
  end
  grid = double(grid(:)');
  if numel(grid) == 1
    grid = [grid, 1];
  end
  b = entry(opts.brightness, k);
  sat = entry(opts.saturation, k);
  val = entry(opts.value, k);
  kk = image_kind(kind, fk);
  if ~isempty(b)
    if ~strcmp(kk, 'sphere')
      error('write_manifold_image: brightness goes with kind ''sphere''');
    end
    tile = chromaticity_to_rgb(reshape(fk, 3, []), reshape(b, grid));
  elseif ~isempty(sat) || ~isempty(val)
    if ~strcmp(kk, 'circle')
      error('write_manifold_image: saturation and value go with kind ''circle''');
    end
    if isempty(sat)
      sat = ones(grid);
    end
    if isempty(val)
      val = ones(grid);
    end
    tile = hue_to_rgb(reshape(fk, size(fk, 1), []), reshape(sat, grid), reshape(val, grid));
  else
    tile = direction_image(fk, grid, kk);
  end
  tile = min(1, max(0, tile));
  tile(isnan(tile)) = 0.5;
  if scale > 1
    tile = tile(kron(1:size(tile, 1), ones(1, scale)), kron(1:size(tile, 2), ones(1, scale)), :);
  end
  if k > 1 && size(tile, 1) ~= size(tiles{1}, 1)
    error('write_manifold_image: the images of a list must have the same number of rows');
  end
  tiles{k} = tile;
end
picture = tiles{1};
for k = 2:numel(tiles)
  picture = [picture, ones(size(picture, 1), 8, 3), tiles{k}]; %#ok<AGROW>
end

% write beside the target, then rename: FILE appears only when complete
target_folder(file, 'write_manifold_image');
[~, ~, ext] = fileparts(file);
if isempty(ext)
  error('write_manifold_image: file needs an extension that names the picture format (.png)');
end
write_in_place(file, @(partial) imwrite(uint8(round(255 * picture)), partial, ext(2:end)), ...
               'write_manifold_image');
if nargout > 0
  rgb = picture;
end

function x = entry(x, k)
% The k-th entry of a per-image option, or the option itself.
if iscell(x)
  if k > numel(x)
    error('write_manifold_image: a list option needs one entry per image');
  end
  x = x{k};
end

