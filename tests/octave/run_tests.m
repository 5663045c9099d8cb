% SPDX-License-Identifier: GPL-3.0-or-later
## Runs every *.tst file beside this script against the built modules.
## Usage: octave-cli --no-history run_tests.m MEX_DIR TOOLBOX_DIR [PATTERN]
args = argv ();
here = fileparts (mfilename ("fullpath"));
if (numel (args) >= 2)
  addpath (args{2});
  addpath (args{1});   # the compiled modules shadow the toolbox's help files
endif
pattern = "*.tst";
if (numel (args) >= 3)
  pattern = args{3};
endif
addpath (here);
files = dir (fullfile (here, pattern));
passed = 0;
failed = 0;
for k = 1:numel (files)
  name = fullfile (here, files(k).name);
  [n, nmax] = test (name, "quiet", stdout);
  printf ("%-40s %d of %d\n", files(k).name, n, nmax);
  passed += n;
  failed += nmax - n;
endfor
printf ("%d passed, %d failed\n", passed, failed);
exit (failed > 0 || numel (files) == 0);
