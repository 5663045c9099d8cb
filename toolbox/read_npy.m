function [A, shape] = read_npy(name, range)
%READ_NPY  Reads a float64 .npy file, whole or a block of its last extent.
%   [A, SHAPE] = READ_NPY(NAME) reads the array in the .npy file NAME
%   (as numpy.save writes it, or MTV-SOLVE's OUTPUT with --cost) and
%   returns it with the extents of the file, and SHAPE, the extents the
%   file records (a one-extent array [n] is returned as an n x 1 column).
%   [A, SHAPE] = READ_NPY(NAME, [FIRST LAST]) reads only the slices FIRST
%   to LAST (1-based) of the last extent: for a vecs x N0 x N1 file the
%   image rows FIRST to LAST, a vecs x N0 x (LAST - FIRST + 1) array,
%   read straight from their place in the file.  [FIRST LAST] with LAST =
%   FIRST - 1 gives an empty block.
%
%   The file must hold little-endian float64 values ('<f8') in Fortran
%   order, or in C order with at most one extent above 1 (the same bytes);
%   format versions 1.0, 2.0 and 3.0 are read.  In Python:
%   numpy.save(NAME, numpy.asfortranarray(s)) writes such a file.
%
%   Arguments:
%     NAME   the file name
%     RANGE  [FIRST LAST], whole numbers with 1 <= FIRST <= LAST + 1 and
%            LAST at most the last extent
%
%   Example:
%     name = [tempname() '.npy'];
%     write_cost_npy(name, circle_manifold(8), linspace(0, 6, 100), 100);
%     [s, shape] = read_npy(name);              % 8 x 100, shape [8 100]
%     part = read_npy(name, [11 20]);           % s(:, 11:20)
%     delete(name);
%
%   See also WRITE_COST_NPY, TV_SOLVE_LARGE.

% SPDX-License-Identifier: GPL-3.0-or-later

if ~ischar(name) || size(name, 1) ~= 1
  error('read_npy: name must be a file name, a character row');
end
fid = fopen(name, 'r', 'ieee-le');
if fid < 0
  error('read_npy: %s cannot be opened', name);
end
cleanup = onCleanup(@() fclose(fid)); %#ok<NASGU>
magic = fread(fid, 8, 'uint8=>double')';
if numel(magic) < 8 || ~isequal(magic(1:6), [147, double('NUMPY')])
  error('read_npy: %s is not a .npy file (no magic string)', name);
end
switch magic(7)
  case 1
    hlen = fread(fid, 1, 'uint16');
  case {2, 3}
    hlen = fread(fid, 1, 'uint32');
  otherwise
    error('read_npy: %s has .npy format version %d.%d, of which 1.0, 2.0 and 3.0 are read', ...
          name, magic(7), magic(8));
end
dict = fread(fid, [1, hlen], 'uint8=>char');
if numel(hlen) ~= 1 || numel(dict) ~= hlen
  error('read_npy: %s is cut short inside its .npy header', name);
end
start = ftell(fid);
descr = regexp(dict, '''descr''\s*:\s*''([^'']*)''', 'tokens', 'once');
order = regexp(dict, '''fortran_order''\s*:\s*(True|False)', 'tokens', 'once');
extents = regexp(dict, '''shape''\s*:\s*\(([^)]*)\)', 'tokens', 'once');
if isempty(descr) || isempty(order) || isempty(extents)
  error('read_npy: %s has a malformed .npy header', name);
end
if ~any(strcmp(descr{1}, {'<f8', 'float64'}))
  error('read_npy: %s holds ''%s'' values; float64 (''<f8'') are read', name, descr{1});
end
parts = regexp(extents{1}, '\d+', 'match');
shape = zeros(1, numel(parts));
for k = 1:numel(parts)
  shape(k) = str2double(parts{k});
end
if strcmp(order{1}, 'False') && sum(shape > 1) > 1
  error('read_npy: %s is in C order: save it with numpy.save(name, numpy.asfortranarray(s))', name);
end
if isempty(shape)
  shape_out = [1, 1];
elseif numel(shape) == 1
  shape_out = [shape, 1];
else
  shape_out = shape;
end
inner = prod(shape_out(1:end - 1));    % elements per slice of the last extent
count = shape_out(end);
if nargin < 2 || isempty(range)
  range = [1, count];
end
if ~isnumeric(range) || numel(range) ~= 2 || any(range ~= round(range)) || ...
    range(1) < 1 || range(2) > count || range(2) < range(1) - 1
  error('read_npy: range must be [FIRST LAST] with 1 <= FIRST <= LAST + 1 and LAST <= %d', count);
end
n = inner * (range(2) - range(1) + 1);
if fseek(fid, start + 8 * inner * (range(1) - 1), 'bof') ~= 0
  error('read_npy: %s is cut short: its shape needs more data', name);
end
A = fread(fid, n, 'double');
if numel(A) ~= n
  error('read_npy: %s is cut short: its shape needs %d bytes of data', name, 8 * prod(shape_out));
end
A = reshape(A, [shape_out(1:end - 1), range(2) - range(1) + 1]);
