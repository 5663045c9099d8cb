function remove_folder(folder)
% Removes a temporary folder and every file in it (the program's
% temporaries beside its targets included).

% SPDX-License-Identifier: GPL-3.0-or-later

if exist(folder, 'dir') ~= 7
  return;
end
entries = dir(folder);
for k = 1:numel(entries)
  if ~entries(k).isdir
    delete(fullfile(folder, entries(k).name));
  end
end
rmdir(folder);
