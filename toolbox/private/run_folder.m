function [folder, cleanup] = run_folder(workdir, caller)
%RUN_FOLDER  The folder that holds the files of a run of the program.
%   [FOLDER, CLEANUP] = RUN_FOLDER(WORKDIR, CALLER): WORKDIR, created when
%   missing and kept (CLEANUP is []), or when WORKDIR is empty a new
%   temporary folder in TEMPDIR that goes, with every file in it, when the
%   caller lets CLEANUP go: however the call ends (an error, Ctrl-C).  A
%   folder that cannot be created is an error of CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

cleanup = [];
if isempty(workdir)
  folder = tempname();
  [made, why] = mkdir(folder);
  if ~made
    error('%s: cannot create the temporary folder %s (%s)', caller, folder, why);
  end
  cleanup = onCleanup(@() remove_folder(folder));
  return;
end
folder = workdir;
if exist(folder, 'dir') ~= 7
  [made, why] = mkdir(folder);
  if ~made
    error('%s: cannot create the folder %s (%s)', caller, folder, why);
  end
end
