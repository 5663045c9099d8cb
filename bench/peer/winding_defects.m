function [count, w] = winding_defects(x)
%WINDING_DEFECTS  Phase defects of a circle-valued image.
%   [COUNT, W] = WINDING_DEFECTS(X) for X of 2 x N0 x N1 unit vectors
%   (cos, sin of the phase; channel-first) or 1 x N0 x N1 angles returns the
%   winding number W ((N0-1) x (N1-1)) of every plaquette, the four pixels
%   (i, j), (i+1, j), (i+1, j+1), (i, j+1) in that order: the sum of the
%   four wrapped phase differences along the loop, each in (-pi, pi], over
%   2 pi.  A plaquette whose differences add up to +-2 pi holds a defect (a
%   vortex of either sign); COUNT = sum |W|.

% SPDX-License-Identifier: GPL-3.0-or-later

shape = size(x);
if numel(shape) == 2
  shape(3) = 1;
end
if shape(1) == 2
  phase = reshape(atan2(x(2, :), x(1, :)), shape(2), shape(3));
else
  phase = reshape(x, shape(2), shape(3));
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
