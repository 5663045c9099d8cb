function v = ifelse(c, a, b)
%IFELSE  A when C holds, else B: the benches' one-line choices of text.

% SPDX-License-Identifier: GPL-3.0-or-later

if c
  v = a;
else
  v = b;
end
