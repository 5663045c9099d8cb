function s = solve_cost(s, manifold, points, imsize)
%SOLVE_COST  The data cost S of TV_SOLVE, checked: rows x pixels, finite.
%   S = SOLVE_COST(S, MANIFOLD, POINTS, IMSIZE) returns S as a double
%   rows x pixels matrix, rows the vertices of MANIFOLD or, with data
%   POINTS, their count.  S must be rows x pixels, or rows x N0 x N1 for a
%   two-dimensional image: never an array that merely has the same number
%   of elements.  Errors are tv_solve's.

% SPDX-License-Identifier: GPL-3.0-or-later

pixels = prod(imsize);
vecs = manifold.mdims.vecs;
rows = 'vecs';
if ~isempty(points)
  vecs = numel(points.simplex);
  rows = 'points';
end
if ~isnumeric(s) || ~isreal(s)
  error('tv_solve: s must be a real numeric array');
end
shape = size(s);
if ~isequal(shape, [vecs, pixels]) && ~(numel(imsize) == 2 && isequal(shape, [vecs, imsize]))
  given = sprintf(' x %d', shape);
  if numel(imsize) == 2
    error('tv_solve: s must be %s x pixels (%d x %d) or %s x N0 x N1 (%d x %d x %d); it is %s', ...
          rows, vecs, pixels, rows, vecs, imsize(1), imsize(2), given(4:end));
  end
  error('tv_solve: s must be %s x pixels (%d x %d); it is %s', rows, vecs, pixels, given(4:end));
end
s = reshape(double(s), vecs, pixels);
bad = sum(~isfinite(s(:)));
if bad > 0
  error('tv_solve: s must be finite (it holds %d NaN or Inf values)', bad);
end
