function [rgb, file] = photograph_picture(opts)
%PHOTOGRAPH_PICTURE  The clean picture of DEMO_PHOTOGRAPH: found, read, scaled down and cut.
%   [RGB, FILE] = PHOTOGRAPH_PICTURE(OPTS) reads the picture OPTS.file, or
%   astronaut.png of python3-skimage wherever it lies, as an N0 x N1 x 3
%   image in [0, 1], scales it down to OPTS.size rows (the columns keep the
%   aspect ratio) by averaging over areas and cuts it to the window
%   OPTS.crop ([] for all of it).  Errors are demo_photograph's.

% SPDX-License-Identifier: GPL-3.0-or-later

file = find_photograph(opts.file);
rgb = read_colour_picture(file);
rows = min(opts.size, size(rgb, 1));
cols = max(1, min(size(rgb, 2), round(rows * size(rgb, 2) / size(rgb, 1))));
rgb = area_downscale(rgb, rows, cols);
if ~isempty(opts.crop)
  rgb = crop_window(rgb, opts.crop);
end

function file = find_photograph(file)
% The picture given, or astronaut.png of python3-skimage wherever it lies.
if ~isempty(file)
  if ~ischar(file) || ~exist(file, 'file')
    error('demo_photograph: the picture file %s does not exist', char(file));
  end
  return;
end
known = {'/usr/lib/python3/dist-packages/skimage/data/astronaut.png', ...
         '/usr/share/python3-skimage/data/astronaut.png'};
for k = 1:numel(known)
  if exist(known{k}, 'file')
    file = known{k};
    return;
  end
end
% elsewhere (another Python, another prefix): ask the Python that has it
if isunix()
  pythons = {'/usr/bin/python3', 'python3'};
  for k = 1:numel(pythons)
    [status, text] = system([pythons{k} ' -c "import skimage.data, os; print(os.path.dirname(skimage.data.__file__))" 2>/dev/null']);
    candidate = fullfile(strtrim(text), 'astronaut.png');
    if status == 0 && exist(candidate, 'file')
      file = candidate;
      return;
    end
  end
end
error(['demo_photograph: the photograph astronaut.png was not found; it comes with ' ...
       'Debian''s package python3-skimage (apt-get install python3-skimage), ' ...
       'or give a colour picture with the option ''file''']);

function rgb = read_colour_picture(file)
% The picture as an N0 x N1 x 3 double image in [0, 1]; a grey one is
% given three equal channels.  The image library's warnings about colour
% profiles say nothing about the pixels and are silenced while it reads.
old = warning();
warning('off', 'all');
try
  [rgb, map] = imread(file);
catch err
  warning(old);
  error('demo_photograph: cannot read the picture %s: %s', file, err.message);
end
warning(old);
if ~isempty(map)
  rgb = reshape(map(double(rgb) + 1, :), size(rgb, 1), size(rgb, 2), 3);
end
if size(rgb, 3) == 1
  rgb = repmat(rgb, [1 1 3]);
end
if size(rgb, 3) ~= 3 || isempty(rgb)
  error('demo_photograph: %s is not a colour or grey picture', file);
end
if isinteger(rgb)
  rgb = double(rgb) / double(intmax(class(rgb)));
elseif islogical(rgb)
  rgb = double(rgb);
else
  rgb = min(1, max(0, double(rgb)));
end

function rgb = area_downscale(rgb, rows, cols)
% Every new pixel is the mean of the old ones under it, partly covered
% pixels by the part they cover: down the rows first, then along the
% columns, the terms added in increasing order of the old pixel.
rgb = area_rows(rgb, rows);
rgb = permute(area_rows(permute(rgb, [2 1 3]), cols), [2 1 3]);

function y = area_rows(x, m)
n = size(x, 1);
if m == n
  y = x;
  return;
end
step = n / m;                         % old rows per new row
y = zeros(m, size(x, 2), size(x, 3));
for i = 1:m
  lo = (i - 1) * step;                % the new row covers [lo, hi] of old rows
  hi = i * step;
  acc = zeros(1, size(x, 2), size(x, 3));
  for k = floor(lo) + 1:min(n, ceil(hi))
    w = min(hi, k) - max(lo, k - 1);  % the part of old row k inside
    if w > 0
      acc = acc + w * x(k, :, :);
    end
  end
  y(i, :, :) = acc / step;
end

function rgb = crop_window(rgb, crop)
if ~isnumeric(crop) || numel(crop) ~= 4 || any(crop(:) ~= round(crop(:))) || any(crop(:) < 1) || ...
    crop(1) + crop(3) - 1 > size(rgb, 1) || crop(2) + crop(4) - 1 > size(rgb, 2)
  error('demo_photograph: crop must be [ROW COL ROWS COLS] inside the %d x %d scaled picture', ...
        size(rgb, 1), size(rgb, 2));
end
rgb = rgb(crop(1):crop(1) + crop(3) - 1, crop(2):crop(2) + crop(4) - 1, :);
