function [count, w] = winding_defects(x)
%WINDING_DEFECTS  Phase defects of a circle-valued image.
%   [COUNT, W] = WINDING_DEFECTS(X) for X of 2 x N0 x N1 unit vectors
%   (cos, sin of the phase; channel-first) or 1 x N0 x N1 angles (a
%   matrix, of two dimensions, is read as N0 x N1 angles) returns the winding number W
%   ((N0-1) x (N1-1)) of every plaquette, the four pixels (i, j),
%   (i+1, j), (i+1, j+1), (i, j+1) in that order: the sum of the four
%   wrapped phase differences along the loop, each in (-pi, pi], over
%   2 pi.  A plaquette whose differences add up to +-2 pi holds a defect (a
%   vortex of either sign, +1 for a phase that grows counterclockwise in
%   the (first, second) dimension plane); COUNT = sum |W|.  Denoising
%   should keep the defects of the clean phase and make none: a local
%   method keeps many of the noise's (CPPA_DENOISE), the lifting of
%   TV_DENOISE finds the true ones (DEMO_WINDING).
%
%   Example:
%     [x, y] = ndgrid(linspace(-1, 1, 20));
%     phase = atan2(y, x - 0.51) - atan2(y + 0.02, x + 0.49);   % a pair
%     [count, w] = winding_defects(phase);    % count 2, sum(w(:)) 0
%
%   See also CPPA_DENOISE, TV_DENOISE, DEMO_WINDING, CIRCLE_MANIFOLD.

% SPDX-License-Identifier: GPL-3.0-or-later

if ~isnumeric(x) || ~isreal(x) || isempty(x) || ndims(x) > 3
  error('winding_defects: x must be a real array of 2 x N0 x N1 unit vectors or of N0 x N1 angles');
end
shape = size(x);
if numel(shape) == 2
  % a matrix of angles
  shape = [1 shape];
end
if shape(1) == 2
  phase = reshape(atan2(x(2, :), x(1, :)), shape(2), shape(3));
elseif shape(1) == 1
  phase = reshape(x, shape(2), shape(3));
else
  error('winding_defects: x must be a real array of 2 x N0 x N1 unit vectors or of N0 x N1 angles');
end
a = phase(1:end - 1, 1:end - 1);
b = phase(2:end, 1:end - 1);
c = phase(2:end, 2:end);
d = phase(1:end - 1, 2:end);
loop = wrap(b - a) + wrap(c - b) + wrap(d - c) + wrap(a - d);
% the loop sums to a multiple of 2 pi up to rounding
w = round(loop / (2 * pi));
count = sum(abs(w(:)));

function a = wrap(a)
% Angles into (-pi, pi].
a = a - 2 * pi * ceil((a - pi) / (2 * pi));
