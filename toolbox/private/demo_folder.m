function outdir = demo_folder(outdir, name)
%DEMO_FOLDER  The folder a demo writes its pictures to.
%   OUTDIR = DEMO_FOLDER(OUTDIR, NAME): OUTDIR as given (created when
%   missing), or when empty a new folder NAME_yyyymmdd_HHMMSS under the
%   current directory.  A folder inside the toolbox is refused; when the
%   current directory is inside the toolbox the default goes to tempdir.

% SPDX-License-Identifier: GPL-3.0-or-later

toolbox = fileparts(fileparts(mfilename('fullpath')));
if isempty(outdir)
  base = pwd;
  if inside(base, toolbox)
    base = tempdir;
  end
  outdir = fullfile(base, sprintf('%s_%s', name, datestr(now, 'yyyymmdd_HHMMSS')));
  k = 1;
  while exist(outdir, 'dir')
    k = k + 1;
    outdir = fullfile(base, sprintf('%s_%s_%d', name, datestr(now, 'yyyymmdd_HHMMSS'), k));
  end
end
if ~(outdir(1) == '/' || outdir(1) == '\' || (ispc && numel(outdir) > 1 && outdir(2) == ':'))
  outdir = fullfile(pwd, outdir);
end
if inside(outdir, toolbox)
  error('%s: the pictures must not go inside the toolbox folder (%s)', name, outdir);
end
created = ~exist(outdir, 'dir');
if created
  mkdir(outdir);
end
full = canonical(outdir);
if inside(full, toolbox)
  if created
    rmdir(outdir);
  end
  error('%s: the pictures must not go inside the toolbox folder (%s)', name, full);
end
outdir = full;

function yes = inside(folder, parent)
folder = canonical(folder);
parent = canonical(parent);
yes = strcmp(folder, parent) || strncmp(folder, [parent filesep], numel(parent) + 1);

function full = canonical(folder)
old = pwd;
try
  cd(folder);
  full = pwd;
catch
  full = folder;
end
cd(old);
