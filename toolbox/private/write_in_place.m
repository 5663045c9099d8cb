function write_in_place(file, write, caller, ext)
%WRITE_IN_PLACE  Writes a file beside its name, then puts it in place.
%   WRITE_IN_PLACE(FILE, WRITE, CALLER) calls WRITE(PARTIAL) with a new
%   name PARTIAL beside FILE (.NAME.TOKEN.EXT in FILE's folder) and renames
%   PARTIAL to FILE when WRITE returns, so that FILE appears only when
%   complete; a PARTIAL left by an error goes.  A folder of FILE that does
%   not exist is an error of CALLER.  WRITE_IN_PLACE(..., EXT) gives
%   PARTIAL the extension EXT (default: FILE's own).

% SPDX-License-Identifier: GPL-3.0-or-later

folder = target_folder(file, caller);
[~, name, own] = fileparts(file);
if nargin < 4
  ext = own;
end
[~, token] = fileparts(tempname());
partial = fullfile(folder, ['.' name '.' token ext]);
try
  write(partial);
  move_into_place(partial, file, caller);
catch err
  if exist(partial, 'file')
    delete(partial);
  end
  rethrow(err);
end
