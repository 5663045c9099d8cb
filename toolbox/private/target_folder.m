function folder = target_folder(file, caller)
% The folder FILE goes in ('.' for a bare name); one that does not exist
% is an error of CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

folder = fileparts(file);
if isempty(folder)
  folder = '.';
end
if ~exist(folder, 'dir')
  error('%s: the folder %s does not exist', caller, folder);
end
