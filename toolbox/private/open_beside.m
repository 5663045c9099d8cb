function [fid, temporary, cleanup] = open_beside(name, caller)
%OPEN_BESIDE  A temporary file beside NAME, for writing NAME in place.
%   [FID, TEMPORARY, CLEANUP] = OPEN_BESIDE(NAME, CALLER) opens a new file
%   in NAME's folder for writing (little-endian); MOVE_INTO_PLACE(TEMPORARY,
%   NAME, CALLER) puts it in place when it is complete.  CLEANUP closes and
%   removes it however the caller ends (an error, Ctrl-C) unless it was
%   moved; keep it while writing.  A file that cannot be created is an
%   error of CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

[folder, base, ext] = fileparts(name);
[~, tag] = fileparts(tempname());
temporary = fullfile(folder, ['.', base, ext, '.', tag, '.part']);
fid = fopen(temporary, 'w', 'ieee-le');
if fid < 0
  error('%s: %s cannot be created', caller, name);
end
cleanup = onCleanup(@() discard_temporary(fid, temporary));
