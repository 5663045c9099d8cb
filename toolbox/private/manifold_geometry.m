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

table.sphere = row(@unchanged, @as_given, 1);
table.circle = row(@from_angles, @to_angles, 1);
table.lines = row(@unchanged, @as_given, 2);
table.moebius = row(@unchanged, @as_given, 3);
table.euclidean = row(@unchanged, @as_given, 4);
if nargin == 0
  geometry = table;
  return;
end
if ~ischar(kind) || ~isfield(table, kind)
  error('%s: unknown manifold kind ''%s''', caller, char(kind));
end
geometry = table.(kind);

function g = row(values, given, maps)
g = struct('values', values, 'given', given, 'maps', maps);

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
