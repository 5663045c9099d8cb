function head = npy_header(shape)
%NPY_HEADER  The bytes before the data of a float64 .npy file.
%   HEAD = NPY_HEADER(SHAPE) returns, as a uint8 row, the header that
%   numpy.save writes for a float64 array of extents SHAPE in Fortran
%   order: the magic string "\x93NUMPY", the format version, the length of
%   the dict that follows (little-endian), and the dict
%     {'descr': '<f8', 'fortran_order': True, 'shape': (162, 64, 64), }
%   then the spaces NumPy leaves for the growth of the last extent
%   (21 digits), spaces up to a multiple of 64 bytes and a newline.  An
%   array with at most one extent above 1 has the same bytes in both
%   orders, and NumPy marks it 'fortran_order': False.  Version 1.0 has a
%   16-bit header length, 2.0 (taken when that does not suffice) 32 bits.

% SPDX-License-Identifier: GPL-3.0-or-later

shape = double(shape(:)');
fortran = sum(shape > 1) > 1;
if fortran
  order = 'True';
  growth = shape(end);
else
  order = 'False';
  growth = shape(1);
end
extents = sprintf('%d, ', shape);
if numel(shape) == 1
  extents = extents(1:end - 1);      % (5,)
else
  extents = extents(1:end - 2);      % (3, 5)
end
dict = sprintf('{''descr'': ''<f8'', ''fortran_order'': %s, ''shape'': (%s), }', order, extents);
if ~isempty(shape)
  dict = [dict, repmat(' ', 1, 21 - numel(sprintf('%d', growth)))];
end
for version = 1:2
  before = 8 + 2 * version;            % magic, version, length
  len = numel(dict) + 1;
  pad = 64 - mod(before + len, 64);
  if version == 2 || len + pad <= 65535
    break;
  end
end
total = len + pad;
if version == 1
  count = [mod(total, 256), floor(total / 256)];
else
  count = mod(floor(total ./ 256 .^ (0:3)), 256);
end
head = [uint8([147, double('NUMPY'), version, 0]), uint8(count), ...
        uint8(dict), uint8(repmat(' ', 1, pad)), uint8(10)];
