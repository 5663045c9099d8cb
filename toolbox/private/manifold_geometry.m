function geometry = manifold_geometry(kind, caller)
%MANIFOLD_GEOMETRY  How the values of a manifold's kind are given, and its maps.
%   GEOMETRY = MANIFOLD_GEOMETRY(KIND, CALLER) returns, for the manifolds
%   of kind KIND (the field kind that every builder sets and data points
%   keep), a struct:
%     values(F)          the values F as given (rows x count) in the
%                        coordinates of the vertices: a row of angles on the
%                        circle becomes unit vectors of R^2, anything else
%                        stays as it is
%     given(R, ROWS)     points R in the coordinates of the vertices back in
%                        the form of values given with ROWS rows (on the
%                        circle one row: angles in (-pi, pi])
%     coarse(M)          the lifting that finds the basin of the refinement
%                        on the true energy: a coarse manifold of the kind
%                        (the sphere's and the lines' icosahedron, a circle
%                        of at most 32 vertices, a strip of 12 x 3), or M
%                        itself where it is no coarser or of no builder
%     maps               the kind's maps in the solver program's observed
%                        part (1 the sphere, the circle too, 2 lines, 3 the
%                        Moebius strip, 4 Euclidean space): the refinement
%                        on the true energy runs on them
%   TABLE = MANIFOLD_GEOMETRY() returns every kind's, a struct of one field
%   per kind.  An unknown KIND is an error of CALLER.  The rest of a kind's
%   geometry (which values stand for no point, the distances, the means and
%   the charts) is the module MANIFOLD_BUILD's, which DATA_COST,
%   LIFTED_MEAN and DATA_POINTS call.

% SPDX-License-Identifier: GPL-3.0-or-later

table.sphere = row(@unchanged, @as_given, @(M) coarser(M, @() sphere_manifold(0)), 1);
table.circle = row(@from_angles, @to_angles, @(M) coarser(M, @() circle_manifold(32)), 1);
table.lines = row(@unchanged, @as_given, @(M) coarser(M, @() lines_manifold(0)), 2);
table.moebius = row(@unchanged, @as_given, ...
                    @(M) coarser(M, @() moebius_manifold(12, 3, max(abs(M.vertices(2, :))))), 3);
table.euclidean = row(@unchanged, @as_given, @(M) M, 4);
if nargin == 0
  geometry = table;
  return;
end
if ~ischar(kind) || ~isfield(table, kind)
  error('%s: unknown manifold kind ''%s''', caller, char(kind));
end
geometry = table.(kind);

function g = row(values, given, coarse, maps)
g = struct('values', values, 'given', given, 'coarse', coarse, 'maps', maps);

function C = coarser(M, build)
% The coarse manifold BUILD makes, unless M has no more vertices.
C = build();
if size(M.vertices, 2) <= size(C.vertices, 2)
  C = M;
end

function f = unchanged(f)

function r = as_given(r, rows) %#ok<INUSD>

function f = from_angles(f)
% One row of angles in radians: the unit vectors at those angles.
if size(f, 1) == 1
  f = [cos(f(:)'); sin(f(:)')];
end

function r = to_angles(r, rows)
if rows == 1
  r = atan2(r(2, :), r(1, :));
end
