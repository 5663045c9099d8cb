function n = core_count()
% The cores this process may use.

% SPDX-License-Identifier: GPL-3.0-or-later

if exist('nproc', 'builtin') || exist('nproc', 'file')
  n = nproc();
else
  n = feature('numcores');
end
