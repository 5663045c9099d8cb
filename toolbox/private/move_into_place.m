function move_into_place(from, to, caller)
% Renames the finished file FROM (written beside its target) over TO; a
% failure is an error of CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

if exist('OCTAVE_VERSION', 'builtin') ~= 0
  [status, msg] = rename(from, to);
  ok = status == 0;
else
  [ok, msg] = movefile(from, to, 'f');
end
if ~ok
  error('%s: %s cannot be written (%s)', caller, to, msg);
end
