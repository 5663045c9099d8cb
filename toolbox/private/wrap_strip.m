function f = wrap_strip(f)
% Brings the points F (2 x count, coordinates (a; b)) of the Moebius strip
% to a in [0, 2*pi): every period removed flips the sign of b.

% SPDX-License-Identifier: GPL-3.0-or-later

periods = floor(f(1, :) / (2 * pi));
f(1, :) = f(1, :) - 2 * pi * periods;
flip = mod(periods, 2) ~= 0;
f(2, flip) = -f(2, flip);
over = f(1, :) >= 2 * pi;
f(1, over) = f(1, over) - 2 * pi;
f(2, over) = -f(2, over);
