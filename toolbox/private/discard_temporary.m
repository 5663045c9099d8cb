function discard_temporary(fid, temporary)
% Closes the file FID if it is still open and removes the file TEMPORARY
% unless it was renamed into place: for onCleanup, so that the temporary
% of a write goes however the write ends (an error, Ctrl-C).  Nothing else
% may open a file between the write's fopen and its end.

% SPDX-License-Identifier: GPL-3.0-or-later

try
  fclose(fid);
catch
end
if exist(temporary, 'file') == 2
  delete(temporary);
end
