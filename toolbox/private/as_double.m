function x = as_double(x)
% X as a full double array when it is numeric; anything else unchanged, so
% that the module refuses it with the message of the argument (a number
% that is not a real double scalar fails every count, an array that is not
% a real double matrix every array of vertices or values).

% SPDX-License-Identifier: GPL-3.0-or-later

if isnumeric(x)
  x = full(double(x));
end
