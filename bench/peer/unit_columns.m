function x = unit_columns(x)
%UNIT_COLUMNS  Every column of a d x ... array scaled to unit length (a result's values on the sphere).

% SPDX-License-Identifier: GPL-3.0-or-later

shape = size(x);
x = reshape(x, shape(1), []);
x = reshape(x ./ sqrt(sum(x .^ 2, 1)), shape);
