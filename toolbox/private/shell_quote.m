function text = shell_quote(text)
% One word for the shell that system() runs.

% SPDX-License-Identifier: GPL-3.0-or-later

if ispc
  text = ['"', text, '"'];
else
  text = ['''', strrep(text, '''', '''\'''''), ''''];
end
