function s = data_cost(manifold, f, name, delta)
%DATA_COST  Data cost of an image of manifold values at every vertex.
%   S = DATA_COST(MANIFOLD, F) returns the squared geodesic distance from
%   every pixel's value to every vertex of MANIFOLD, a vecs x pixels matrix
%   for the S argument of TROVASK, BELQUIN, MORDREL and TV_SOLVE.
%   S = DATA_COST(MANIFOLD, F, 'distance') returns the distance itself
%   (POWER 'squared', the default, or 'distance').
%   S = DATA_COST(MANIFOLD, F, NAME, DELTA) returns the data term NAME of
%   the distance d, with the scale DELTA (> 0) of the last two:
%     'squared'    d^2 (DELTA is not used)
%     'distance'   d (DELTA is not used)
%     'huber'      d^2 for d <= DELTA, 2*DELTA*d - DELTA^2 beyond: the
%                  squared distance near the value, the distance's slope
%                  far from it (robust to outliers, convex)
%     'truncated'  min(d^2, DELTA^2): an outlier costs DELTA^2 however far
%                  it is (not convex; the lifting of TV_DENOISE finds the
%                  basin all the same)
%   The terms are those of TV_DENOISE's option 'data' and of the solver
%   program's refinement.
%
%   Arguments:
%     MANIFOLD  a struct from SPHERE_MANIFOLD, CIRCLE_MANIFOLD,
%               LINES_MANIFOLD, MOEBIUS_MANIFOLD or SIMPLEX_MANIFOLD; its
%               fields kind and vertices (n x vecs) are used.  Data points
%               from DATA_POINTS serve as well: S then has a row per point
%     F         the image: n x pixels, or n x N0 x N1 ..., one value per
%               pixel in the coordinates of the vertices (column-major
%               pixels, first image dimension fastest):
%                 'sphere'    unit vectors in R^3 (normalised here); the
%                             distance is the angle acos(v'*f)
%                 'circle'    unit vectors in R^2, or one row of angles in
%                             radians; the distance is the angle
%                 'lines'     vectors on the lines (sign ignored,
%                             normalised here); the distance is the angle
%                             between the lines, acos(|v'*f|) <= pi/2
%                 'moebius'   coordinates (a; b); the distance is the flat
%                             one to the nearest of the three
%                             representatives (a + 2*pi*k, (-1)^k*b),
%                             k = -1, 0, 1, after a is brought into
%                             [0, 2*pi) with the sign rule of the strip
%                 'euclidean' points of R^n; the Euclidean distance
%     NAME      'squared', 'distance', 'huber' or 'truncated'
%     DELTA     the scale of 'huber' and 'truncated', a finite number
%               above 0, in the units of the distance (rad on the sphere)
%
%   F must be finite; on the sphere, the circle and the lines no value may
%   be the zero vector (it has no direction).
%
%   S is not weighted: the modules multiply it by b themselves.
%
%   Example:
%     [M, V] = sphere_manifold(2);
%     f = randn(3, 100);
%     s = data_cost(M, f);             % 162 x 100
%     t = data_cost(M, f, 'truncated', 0.5);   % min(s, 0.25)
%
%   See also TV_SOLVE, TV_DENOISE, LIFTED_MEAN, DATA_POINTS, SPHERE_MANIFOLD.

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin < 3 || isempty(name)
  name = 'squared';
end
if ~isstruct(manifold) || ~isfield(manifold, 'kind') || ~isfield(manifold, 'vertices')
  error('data_cost: manifold must come from one of the manifold builders (fields kind and vertices)');
end
if nargin < 4
  % a power of the distance
  if ischar(name) && any(strcmp(name, {'huber', 'truncated'}))
    error('data_cost: the %s term needs its scale DELTA (a finite number above 0)', name);
  end
  s = build_call('data_cost', 'cost', manifold.kind, double(manifold.vertices), as_double(f), name);
else
  s = build_call('data_cost', 'cost', manifold.kind, double(manifold.vertices), as_double(f), ...
                 name, as_double(delta));
end
