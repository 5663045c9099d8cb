function f = unit_columns(f)
% The columns of F scaled to unit length.  Scaled by the largest entry
% first, so that tiny or huge vectors neither underflow nor overflow in the
% sum of squares.

% SPDX-License-Identifier: GPL-3.0-or-later

f = f ./ repmat(max(abs(f), [], 1), size(f, 1), 1);
f = f ./ repmat(sqrt(sum(f .^ 2, 1)), size(f, 1), 1);
