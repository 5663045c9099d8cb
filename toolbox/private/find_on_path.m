function found = find_on_path(name)
% The file NAME in the first folder of the PATH that holds it, '' when
% none does.

% SPDX-License-Identifier: GPL-3.0-or-later

found = '';
folders = strsplit(getenv('PATH'), pathsep);
for k = 1:numel(folders)
  candidate = fullfile(folders{k}, name);
  if ~isempty(folders{k}) && exist(candidate, 'file') == 2
    found = candidate;
    return;
  end
end
