## SPDX-License-Identifier: GPL-3.0-or-later
## scripts/package.sh makes a tarball that pkg install takes; the
## installed modules answer and their help is found beside them.  The
## install runs in a separate Octave whose package lists and prefix all lie
## in a temporary folder, so that no package list of this machine changes.

%!test
%! root = fileparts (fileparts (which ("sphere_manifold")));
%! work = tempname ();
%! mkdir (work);
%! unwind_protect
%!   [status, text] = system (sprintf ('"%s/scripts/package.sh" "%s/dist" 2>&1', root, work));
%!   if (status != 0), error ("exit status %d: %s", status, text); end
%!   tarball = dir (fullfile (work, "dist", "manifoldtv-*.tar.gz"));
%!   assert (numel (tarball), 1);
%!   tarball = fullfile (work, "dist", tarball.name);
%!   [~, listing] = system (sprintf ('tar tzf "%s"', tarball));
%!   for part = {"/DESCRIPTION", "/COPYING", "/INDEX", "/inst/tv_solve.m", "/inst/belquin.m", ...
%!               "/inst/private/icosphere.m", "/src/Makefile", "/src/modules/belquin.cpp", ...
%!               "/src/support/checks.cpp"}
%!     assert (! isempty (strfind (listing, part{1})), "%s is not in the tarball", part{1});
%!   endfor
%!   assert (isempty (strfind (listing, "build_modules.m")));
%!   prefix = fullfile (work, "prefix");
%!   script = fullfile (work, "smoke.m");
%!   fid = fopen (script, "w");
%!   fprintf (fid, "pkg ('prefix', '%s', '%s');\n", prefix, prefix);
%!   fprintf (fid, "pkg ('local_list', '%s');\n", fullfile (work, "local_list"));
%!   fprintf (fid, "pkg ('global_list', '%s');\n", fullfile (work, "global_list"));
%!   fprintf (fid, "pkg ('install', '-local', '%s');\n", tarball);
%!   fprintf (fid, "pkg ('load', 'manifoldtv');\n");
%!   fprintf (fid, "here = fileparts (which ('gavolt'));\n");
%!   fprintf (fid, "assert (strncmp (here, '%s', %d));\n", prefix, numel (prefix));
%!   fprintf (fid, "assert (which ('gavolt'), fullfile (here, ['gavolt.' mexext]));\n");
%!   fprintf (fid, "assert (gavolt ([1 0; 0 1; 0 0]), [1; 1; 0] / sqrt (2), 1e-15);\n");
%!   fprintf (fid, "assert (! isempty (strfind (evalc ('help belquin'), 'BELQUIN  Forward lifted operator.')));\n");
%!   fprintf (fid, "[M, V] = circle_manifold (8);\n");
%!   fprintf (fid, "T = castyne (struct ('image', 4, 'mimage', 1, 'components', 1), M);\n");
%!   fprintf (fid, "assert (size (T), [2*8*3 + 4*8*2 + 4*8 + 4*8, 3]);\n");
%!   fprintf (fid, "disp ('smoke test passed');\n");
%!   fclose (fid);
%!   [status, text] = system (sprintf ('octave-cli --no-history --no-gui --quiet "%s" 2>&1', script));
%!   if (status != 0), error ("exit status %d: %s", status, text); end
%!   if (isempty (strfind (text, "smoke test passed"))), error ("no smoke test line: %s", text); end
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (work, "s");
%! end_unwind_protect
