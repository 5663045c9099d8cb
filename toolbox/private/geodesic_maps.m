function geom = geodesic_maps(kind, caller)
%GEODESIC_MAPS  The maps of one manifold that CPPA_DENOISE and TRUE_ENERGY use.
%   GEOM = GEODESIC_MAPS(KIND, CALLER) for KIND 'sphere' (unit vectors of
%   R^3), 'circle' (unit vectors of R^2) or 'lines' (unit vectors of R^3
%   standing for the lines through the origin, the sign ignored) returns a
%   struct of function handles over d x n arrays of unit columns A and B:
%     dist(A, B)         1 x n angles theta = acos(clamp(a'b)) (lines: of
%                        |a'b|), the distance of the energies
%     log(A, B)          d x n: log_a(b) = theta / sin(theta) (b - gamma a),
%                        gamma = clamp(a'b) (lines: b flipped first when
%                        a'b < 0), the tangent vector at a towards b
%     toward(A, B, STEP) d x n: the point at distance STEP(theta) from a on
%                        the geodesic from a to b, for a function handle
%                        STEP of the 1 x n distances (0 <= STEP <= theta)
%   and kind and d (the coordinates of a value, 3 or 2).  The circle is
%   the sphere's formulas in R^2.  Nothing asks for the kind after this.
%   KIND may also be a manifold from a builder (its field kind); any other
%   kind is an error of CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

if isstruct(kind) && isscalar(kind) && isfield(kind, 'kind')
  kind = kind.kind;
end
if ~ischar(kind)
  error('%s: the manifold must be a struct from a builder or its kind (''sphere'', ''circle'' or ''lines'')', ...
        caller);
end
switch kind
  case 'sphere'
    side = @(a, b) b;
    d = 3;
  case 'circle'
    side = @(a, b) b;
    d = 2;
  case 'lines'
    side = @nearer_sign;
    d = 3;
  otherwise
    error('%s: the manifold''s kind must be ''sphere'', ''circle'' or ''lines'', not ''%s''', ...
          caller, char(kind));
end
geom = struct('kind', kind, 'd', d, ...
              'dist', @(a, b) acos(clamp(sum(a .* side(a, b), 1))), ...
              'log', @(a, b) log_map(a, side(a, b)), ...
              'toward', @(a, b, step) toward(a, side(a, b), step));

function b = nearer_sign(a, b)
% The representative of the line b on a's side (a'b >= 0): the distance
% between lines is the smaller of the two angles.
flip = sum(a .* b, 1) < 0;
b(:, flip) = -b(:, flip);

function g = clamp(g)
g = min(1, max(-1, g));

function v = log_map(a, b)
% log_a(b) = theta / sin(theta) (b - gamma a) with gamma = a'b clamped.
% The factor tends to 1 as theta -> 0; at theta = 0 exactly (b = a) it
% would be 0/0, and b - gamma a is the zero vector there, so 1 is used.
gamma = clamp(sum(a .* b, 1));
theta = acos(gamma);
factor = theta ./ sin(theta);
factor(theta == 0) = 1;
v = (b - a .* gamma) .* factor;

function y = toward(a, b, step)
% The geodesic from a with unit tangent u = (b - (a'b) a) / |b - (a'b) a|
% is cos(s) a + sin(s) u; its length to b is theta = atan2(|b - (a'b) a|,
% a'b), accurate for small and for large angles alike (acos is not near
% 0 and pi).  Where b - (a'b) a vanishes (b = a, or b = -a on the sphere,
% where no geodesic is the shortest) the point stays: s is 0 at b = a, and
% an antipodal pair has no direction to prefer.  The result is scaled to
% unit length so that rounding does not drift off the manifold over many
% cycles.
g = sum(a .* b, 1);
r = b - a .* g;
nr = sqrt(sum(r .^ 2, 1));
theta = atan2(nr, g);
s = step(theta);
s(nr == 0) = 0;
u = r ./ max(nr, realmin);
y = a .* cos(s) + u .* sin(s);
y = y ./ sqrt(sum(y .^ 2, 1));
