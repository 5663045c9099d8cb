function shape = write_cost_npy(name, manifold, f, imsize, rows, observed, term, delta)
%WRITE_COST_NPY  Writes the data cost of an image as a .npy file, block by block.
%   SHAPE = WRITE_COST_NPY(NAME, MANIFOLD, F, IMSIZE) writes the data cost
%   S = DATA_COST(MANIFOLD, F) of the image F of size IMSIZE to the file
%   NAME in NumPy's .npy format (float64, little-endian, Fortran order,
%   the header numpy.save writes), of shape [vecs N0] or [vecs N0 N1]: the
%   layout of the toolbox, first image dimension fastest.  The cost is
%   computed and written over blocks of rows (rows of N0 pixels in two
%   dimensions, single pixels in one), so that the whole S is never held;
%   with F a function handle, neither is the whole image.  It returns the
%   shape written.  MTV-SOLVE reads the file with --cost (see
%   TV_SOLVE_LARGE).
%   WRITE_COST_NPY(NAME, MANIFOLD, F, IMSIZE, ROWS) computes ROWS rows at
%   a time (default: as many as fill about 64 MiB of S; [] for it).
%   WRITE_COST_NPY(..., ROWS, OBSERVED) writes the cost 0 at the pixels
%   where the logical OBSERVED (one element per pixel) is false: they carry
%   no data term, and F is not read there (it may hold anything).
%   WRITE_COST_NPY(..., OBSERVED, TERM, DELTA) writes the cost
%   DATA_COST(MANIFOLD, F, TERM, DELTA) of another data term (OBSERVED []
%   for every pixel; TERM alone for 'squared' and 'distance').
%
%   Arguments:
%     NAME      the file to write; it is written beside itself under a
%               temporary name and renamed when complete
%     MANIFOLD  a struct from SPHERE_MANIFOLD, CIRCLE_MANIFOLD,
%               LINES_MANIFOLD, MOEBIUS_MANIFOLD or SIMPLEX_MANIFOLD, or
%               data points from DATA_POINTS: the cost at the points, of
%               shape [count N0 N1]
%     F         the image: an n x pixels or n x N0 x N1 array (see
%               DATA_COST), or a function handle F(FIRST, LAST) that
%               returns rows FIRST to LAST (1-based) of it: n x N0 x
%               (LAST - FIRST + 1) values, or n x (LAST - FIRST + 1) for a
%               one-dimensional image
%     IMSIZE    [N0] or [N0 N1]
%     ROWS      rows per block, a whole number of at least 1
%
%   Python reads the file with numpy.load(NAME) (a vecs x N0 x N1 array)
%   and writes one with numpy.save(NAME, numpy.asfortranarray(s)).
%
%   Example:
%     M = sphere_manifold(2);
%     f = randn(3, 64, 48);
%     name = [tempname() '.npy'];
%     write_cost_npy(name, M, f, [64 48]);
%     s = read_npy(name);                % 162 x 64 x 48, data_cost(M, f)
%     delete(name);
%
%   See also TV_SOLVE_LARGE, READ_NPY, DATA_COST.

% SPDX-License-Identifier: GPL-3.0-or-later

if ~ischar(name) || size(name, 1) ~= 1
  error('write_cost_npy: name must be a file name, a character row');
end
if ~isstruct(manifold) || ~isfield(manifold, 'kind') || ~isfield(manifold, 'vertices') || ...
    ~(isfield(manifold, 'mdims') || isfield(manifold, 'alpha'))
  error('write_cost_npy: manifold must come from one of the manifold builders or from data_points');
end
imsize = check_image_size(imsize, 'write_cost_npy');
vecs = size(manifold.vertices, 2);
if nargin < 5
  rows = [];
end
if nargin < 6
  observed = [];
end
% the data term's arguments of DATA_COST (none: the squared distance)
term_args = {};
if nargin >= 7
  term_args = {term};
end
if nargin >= 8
  term_args = {term, delta};
end
if ~isempty(observed) && (~(islogical(observed) || isnumeric(observed)) || numel(observed) ~= prod(imsize))
  error('write_cost_npy: observed must be a logical array of one element per pixel');
end
observed = logical(observed(:)');
[H, units, rows] = row_blocks(imsize, vecs, rows);
if ~isnumeric(rows) || ~isscalar(rows) || ~isfinite(rows) || rows ~= round(rows) || rows < 1
  error('write_cost_npy: rows must be a whole number of at least 1');
end
handle = isa(f, 'function_handle');
if ~handle
  if ~isnumeric(f) || ~isreal(f)
    error('write_cost_npy: f must be a real array or a function handle');
  end
  if mod(numel(f), prod(imsize)) ~= 0 || size(f, 1) * prod(imsize) ~= numel(f)
    given = sprintf(' x %d', size(f));
    error('write_cost_npy: f must have one column of values per pixel (%d pixels); it is %s', ...
          prod(imsize), given(4:end));
  end
  f = reshape(f, size(f, 1), []);
end
shape = [vecs, imsize];

% the temporary goes however the call ends (an error, Ctrl-C)
[fid, temporary, cleanup] = open_beside(name, 'write_cost_npy'); %#ok<ASGLU>
put(fid, npy_header(shape), 'uint8', name);
for first = 1:rows:units
  last = min(units, first + rows - 1);
  if handle
    block = f(first, last);
    if ~isnumeric(block) || ~isreal(block) || numel(block) ~= size(block, 1) * H * (last - first + 1)
      error('write_cost_npy: f(%d, %d) must return one column of values for each of its %d pixels', ...
            first, last, H * (last - first + 1));
    end
    block = reshape(block, size(block, 1), []);
  else
    block = f(:, (first - 1) * H + 1:last * H);
  end
  if isempty(observed)
    put(fid, data_cost(manifold, block, term_args{:}), 'double', name);
  else
    seen = observed((first - 1) * H + 1:last * H);
    cost = zeros(vecs, numel(seen));
    cost(:, seen) = data_cost(manifold, block(:, seen), term_args{:});
    put(fid, cost, 'double', name);
  end
end
if fclose(fid) ~= 0
  error('write_cost_npy: %s cannot be written', name);
end
move_into_place(temporary, name, 'write_cost_npy');

function put(fid, data, precision, name)
if fwrite(fid, data, precision) ~= numel(data)
  error('write_cost_npy: %s cannot be written (the disk may be full)', name);
end
