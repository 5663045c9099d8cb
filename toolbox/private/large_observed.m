function [observed, values] = large_observed(manifold, opts, f, imsize, term)
%LARGE_OBSERVED  The observed part of a refining run of TV_SOLVE_LARGE.
%   [OBSERVED, VALUES] = LARGE_OBSERVED(MANIFOLD, OPTS, F, IMSIZE, TERM):
%   the description's observed part (the kind's maps, the coordinates of
%   the vertices and of OPTS.points, the code and scale of the data term
%   TERM of DATA_TERM; no values, as the description has no pixels) and
%   the observed values of F in the coordinates of the vertices, NaN where
%   OPTS.mask is false.

% SPDX-License-Identifier: GPL-3.0-or-later

if isa(f, 'function_handle')
  error('tv_solve_large: refine needs the image f itself, not a function handle');
end
geometry = manifold_geometry(manifold.kind, 'tv_solve_large');
d = size(manifold.vertices, 1);
values = geometry.values(reshape(double(f), size(f, 1), []));
if size(values, 1) ~= d || size(values, 2) ~= prod(imsize)
  error('tv_solve_large: f must have %d coordinates per pixel for the refinement', d);
end
if ~isempty(opts.mask)
  if numel(opts.mask) ~= prod(imsize)
    error('tv_solve_large: mask must be a logical array of one element per pixel');
  end
  values(:, ~logical(opts.mask(:)')) = NaN;
end
points = zeros(d, 0);
if ~isempty(opts.points)
  points = opts.points.vertices;
end
observed = struct('kind', geometry.maps, 'd', d, 'vertices', manifold.vertices, 'points', points, ...
                  'term', term.code, 'scale', term.scale, 'f', zeros(d, 0));
