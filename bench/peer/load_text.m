function text = load_text()
%LOAD_TEXT  The machine's load, the first three fields of /proc/loadavg, for a bench's lines.

% SPDX-License-Identifier: GPL-3.0-or-later

[~, text] = system('cat /proc/loadavg');
parts = strsplit(strtrim(text), ' ');
text = strjoin(parts(1:min(3, numel(parts))), ' ');
