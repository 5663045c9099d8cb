% SPDX-License-Identifier: GPL-3.0-or-later
## Runs every *.tst file beside this script against the built modules.
## Usage: octave-cli --no-history run_tests.m MEX_DIR TOOLBOX_DIR [PATTERN]
##
## test () counts only the test blocks: a %!shared block whose set-up fails
## or a %!function that does not parse is reported in its log but not
## counted, and a file without tests gives 0 of 0.  So every block the log
## marks as failed counts, and a file without tests is a failure.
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
logfile = [tempname() "-tests.log"];
for k = 1:numel (files)
  name = fullfile (here, files(k).name);
  unwind_protect
    [n, nmax] = test (name, "quiet", logfile);
    text = fileread (logfile);
  unwind_protect_cleanup
    if (exist (logfile, "file"))
      delete (logfile);
    endif
  end_unwind_protect
  fputs (stdout, text);
  marked = numel (regexp (text, '^!!!!! ', "start", "lineanchors"));
  bad = max (nmax - n, marked);
  note = "";
  if (nmax == 0)
    bad = max (bad, 1);
    note = " (no tests)";
  elseif (bad > nmax - n)
    note = sprintf (" (and %d failed blocks outside the tests)", bad - (nmax - n));
  endif
  printf ("%-40s %d of %d%s\n", files(k).name, n, nmax, note);
  passed += n;
  failed += bad;
endfor
printf ("%d passed, %d failed\n", passed, failed);
exit (failed > 0 || numel (files) == 0);
