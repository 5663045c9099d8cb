function points = solve_points(caller, points, state, manifold)
%SOLVE_POINTS  The data points of a problem of TV_SOLVE or TV_SOLVE_LARGE, checked.
%   POINTS = SOLVE_POINTS(CALLER, POINTS, STATE, MANIFOLD): the option
%   'points' as given, or for a run that goes on from STATE ([] for none)
%   the state's points ([] for none), which POINTS must then equal.  Given
%   points must be of MANIFOLD's kind (when it has one: a hand-made struct
%   has none) and fit its simplices (see POINTS_MATRIX).  Errors name
%   CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

if isempty(state) || ~isstruct(state)
  if ~isempty(points)
    if isfield(manifold, 'kind') && ~strcmp(points.kind, manifold.kind)
      error('%s: points must be data points of the manifold (kind ''%s'', not ''%s'')', ...
            caller, manifold.kind, points.kind);
    end
    points_matrix(manifold, points, caller);   % their simplices and corners are the manifold's
  end
  return;
end
held = [];
if isfield(state, 'points')
  held = state.points;
end
if isempty(points)
  points = held;
elseif isempty(held) || ~isequal(points.simplex, held.simplex) || ~isequal(points.alpha, held.alpha)
  error('%s: points must be those of the state (or not given) to go on from it', caller);
end
