function geometry = manifold_geometry(kind, caller)
%MANIFOLD_GEOMETRY  How the values of a manifold's kind are given.
%   GEOMETRY = MANIFOLD_GEOMETRY(KIND, CALLER) returns, for the manifolds
%   of kind KIND (the field kind that every builder sets and data points
%   keep), a struct of function handles:
%     values(F)          the values F as given (rows x count) in the
%                        coordinates of the vertices: a row of angles on the
%                        circle becomes unit vectors of R^2, anything else
%                        stays as it is
%     given(R, ROWS)     points R in the coordinates of the vertices back in
%                        the form of values given with ROWS rows (on the
%                        circle one row: angles in (-pi, pi])
%   TABLE = MANIFOLD_GEOMETRY() returns every kind's, a struct of one field
%   per kind.  An unknown KIND is an error of CALLER.  The rest of a kind's
%   geometry (which values stand for no point, the distances, the means and
%   the charts) is the module MANIFOLD_BUILD's, which DATA_COST,
%   LIFTED_MEAN and DATA_POINTS call.

% SPDX-License-Identifier: GPL-3.0-or-later

table.sphere = row(@unchanged, @as_given);
table.circle = row(@from_angles, @to_angles);
table.lines = row(@unchanged, @as_given);
table.moebius = row(@unchanged, @as_given);
table.euclidean = row(@unchanged, @as_given);
if nargin == 0
  geometry = table;
  return;
end
if ~ischar(kind) || ~isfield(table, kind)
  error('%s: unknown manifold kind ''%s''', caller, char(kind));
end
geometry = table.(kind);

function g = row(values, given)
g = struct('values', values, 'given', given);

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
