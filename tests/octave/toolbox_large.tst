## SPDX-License-Identifier: GPL-3.0-or-later
## Large problems: tv_solve_large runs mtv-solve on a description of no
## pixels and a data cost in .npy format, and gives the state of tv_solve's
## problem-file path bit for bit, on one process and under mpirun; the .npy
## files are those numpy.save writes; checkpoints go on; the temporary
## folder goes on every path.  Tests that need the program, mpirun or NumPy
## are skipped with a note when they are missing.

%!shared M, n, f, q
%! M = sphere_manifold (1);
%! n = [13 11];
%! [x, y] = ndgrid (linspace (-1, 1, n(1)), linspace (-1, 1, n(2)));
%! f = permute (cat (3, x + 0.3 * sin (7 * y), y, 0.8 + 0.2 * cos (5 * x .* y)), [3 1 2]);
%! q = {"verbose", false, "tol", 0};

%!function prog = located ()
%!  ## the program as tv_solve finds it, or "" (with a note) when it is not there
%!  try
%!    [~, ~, ~, info] = tv_solve (2, circle_manifold (4), ones (4, 2), 0.1, "engine", "program", ...
%!                                "maxiter", 0, "verbose", false);
%!    prog = info.program;
%!  catch err
%!    if (isempty (strfind (err.message, "which was not found")))
%!      rethrow (err);
%!    endif
%!    printf ("skipped: the solver program mtv-solve was not found (set MTV_SOLVE to run this test)\n");
%!    prog = "";
%!  end_try_catch
%!endfunction

%!function ok = mpi_ready (prog)
%!  ## mpirun on the PATH and a program linked with MPI; a note otherwise
%!  ok = false;
%!  if (isempty (prog))
%!    return;
%!  endif
%!  [status, ~] = system ("command -v mpirun");
%!  if (status != 0)
%!    printf ("skipped: mpirun is not on the PATH\n");
%!    return;
%!  endif
%!  [status, text] = system (sprintf ("ldd '%s'", prog));
%!  if (status == 0 && isempty (strfind (text, "libmpi")))
%!    printf ("skipped: %s was built without MPI\n", prog);
%!    return;
%!  endif
%!  ok = true;
%!endfunction

%!function bytes = file_bytes (name)
%!  fid = fopen (name, "r");
%!  bytes = fread (fid, Inf, "uint8=>uint8")';
%!  fclose (fid);
%!endfunction

%!function remove (folder)
%!  confirm_recursive_rmdir (false, "local");
%!  if (exist (folder, "dir") == 7)
%!    rmdir (folder, "s");
%!  endif
%!endfunction

%!function numpy = numpy_python ()
%!  ## /usr/bin/python3 when it has NumPy, else "" with a note
%!  numpy = "/usr/bin/python3";
%!  if (exist (numpy, "file") != 2 || system ([numpy " -c 'import numpy' 2>/dev/null"]) != 0)
%!    printf ("skipped: /usr/bin/python3 with NumPy is not there\n");
%!    numpy = "";
%!  endif
%!endfunction

%!test
%! ## the .npy path gives the problem-file path's u bit for bit (the same
%! ## steps, start and iterations; plain method, cell gradient), and its
%! ## result; a two-dimensional and a one-dimensional image, several blocks
%! prog = located ();
%! if (! isempty (prog))
%!   C = circle_manifold (10);
%!   cases = {M, n, f, 2; C, 37, linspace(0, 2 * pi, 37) + 0.3 * sin(1:37), 5};
%!   for k = 1:rows (cases)
%!     [man, sz, img, block] = cases{k, :};
%!     s = data_cost (man, img);
%!     [r0, u0] = tv_solve (sz, man, s, 0.25, q{:}, "maxiter", 30, "engine", "program", ...
%!                          "threads", 2, "method", "plain", "gradient", "cell");
%!     work = tempname ();
%!     unwind_protect
%!       [r1, info] = tv_solve_large (sz, man, img, 0.25, q{:}, "maxiter", 30, "threads", 2, ...
%!                                    "workdir", work, "rows", block);
%!       [u1, shape] = read_npy (fullfile (work, "u.npy"));
%!       assert (shape, [man.mdims.vecs, sz]);
%!       assert (isequal (u1(:), u0(:)), "u of case %d", k);
%!       assert (isequal (r1, r0), "result of case %d", k);
%!       assert (info.iterations, 30);
%!       assert (info.iter, [0 30]);
%!       ## the cost file holds data_cost bit for bit
%!       assert (isequal (reshape (read_npy (fullfile (work, "cost.npy")), size (s)), s), true);
%!     unwind_protect_cleanup
%!       remove (work);
%!     end_unwind_protect
%!   endfor
%! endif

%!test
%! ## under mpirun with 3 ranks (a host file of the local machine): the same
%! ## u.npy bytes as on one process, and the same result
%! prog = located ();
%! if (mpi_ready (prog))
%!   one = tempname (); three = tempname (); hosts = [tempname() ".hosts"];
%!   old = {getenv("OMPI_ALLOW_RUN_AS_ROOT"), getenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM")};
%!   setenv ("OMPI_ALLOW_RUN_AS_ROOT", "1");
%!   setenv ("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1");
%!   unwind_protect
%!     fid = fopen (hosts, "w");
%!     fprintf (fid, "localhost slots=3\n");
%!     fclose (fid);
%!     r1 = tv_solve_large (n, M, f, 0.25, q{:}, "maxiter", 25, "threads", 3, "workdir", one);
%!     [r3, info] = tv_solve_large (n, M, f, 0.25, q{:}, "maxiter", 25, "threads", 1, ...
%!                                  "ranks", 3, "hostfile", hosts, "workdir", three);
%!     assert (info.ranks, 3);
%!     assert (! isempty (strfind (info.command, "-np 3 --bind-to none --hostfile")));
%!     assert (isequal (file_bytes (fullfile (three, "u.npy")), file_bytes (fullfile (one, "u.npy"))));
%!     assert (isequal (r3, r1));
%!   unwind_protect_cleanup
%!     setenv ("OMPI_ALLOW_RUN_AS_ROOT", old{1});
%!     setenv ("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", old{2});
%!     remove (one); remove (three);
%!     if (exist (hosts, "file"))
%!       delete (hosts);
%!     endif
%!   end_unwind_protect
%! endif

%!test
%! ## a checkpoint goes on: a run of 20 iterations leaves the checkpoint of
%! ## iteration 10 (none at the end), and the run that goes on from it
%! ## writes the first run's u.npy
%! prog = located ();
%! if (! isempty (prog))
%!   work = tempname ();
%!   unwind_protect
%!     want = tv_solve_large (n, M, f, 0.25, q{:}, "maxiter", 20, "checkpoint_every", 10, ...
%!                            "workdir", work);
%!     bytes = file_bytes (fullfile (work, "u.npy"));
%!     [~, ~, params] = read_problem_file (fullfile (work, "checkpoint.mtv"));
%!     assert (double (params.maxiter), 10);
%!     [r, info] = tv_solve_large (n, M, [], 0.25, q{:}, "resume", true, "workdir", work);
%!     assert (info.iterations, 10);
%!     assert (info.iter, [10 20]);
%!     assert (isequal (file_bytes (fullfile (work, "u.npy")), bytes));
%!     assert (isequal (r, want));
%!   unwind_protect_cleanup
%!     remove (work);
%!   end_unwind_protect
%! endif

%!test
%! ## the .npy files are those numpy.save writes (header and data), for
%! ## three extents, two, and one extent above 1 ('fortran_order': False)
%! py = numpy_python ();
%! if (! isempty (py))
%!   C = circle_manifold (6);
%!   cases = {M, n, f; M, [1 4], f(:, 1:4); C, 9, linspace(0, 3, 9); C, 1, 0.5; M, [4 1], f(:, 1:4)};
%!   work = tempname ();
%!   mkdir (work);
%!   unwind_protect
%!     for k = 1:rows (cases)
%!       [man, sz, img] = cases{k, :};
%!       mine = fullfile (work, "mine.npy"); theirs = fullfile (work, "theirs.npy");
%!       write_cost_npy (mine, man, img, sz);
%!       status = system (sprintf ("%s -c \"import numpy; numpy.save('%s', numpy.asfortranarray(numpy.load('%s')))\"", ...
%!                                 py, theirs, mine));
%!       assert (status, 0);
%!       assert (isequal (file_bytes (mine), file_bytes (theirs)), "bytes of case %d", k);
%!       [~, shape] = read_npy (mine);
%!       assert (shape, [man.mdims.vecs, sz]);
%!     endfor
%!   unwind_protect_cleanup
%!     remove (work);
%!   end_unwind_protect
%! endif

%!test
%! ## blocks of rows, from an array or a function handle, give the bytes of
%! ## one block; read_npy reads any block of rows in place
%! work = tempname ();
%! mkdir (work);
%! unwind_protect
%!   name = @(k) fullfile (work, sprintf ("c%d.npy", k));
%!   write_cost_npy (name (1), M, f, n, n(2));
%!   write_cost_npy (name (2), M, f, n, 3);
%!   write_cost_npy (name (3), M, @(a, b) f(:, :, a:b), n, 4);
%!   assert (isequal (file_bytes (name (2)), file_bytes (name (1))));
%!   assert (isequal (file_bytes (name (3)), file_bytes (name (1))));
%!   s = reshape (data_cost (M, f), [M.mdims.vecs, n]);
%!   assert (isequal (read_npy (name (1)), s));
%!   for r = {[1 1], [4 9], [11 11], [5 4]}
%!     assert (isequal (read_npy (name (1), r{1}), s(:, :, r{1}(1):r{1}(2))));
%!   endfor
%!   ## no temporary is left beside the files
%!   entries = dir (work);
%!   assert (sort ({entries(! [entries.isdir]).name}), {"c1.npy", "c2.npy", "c3.npy"});
%! unwind_protect_cleanup
%!   remove (work);
%! end_unwind_protect

%!test
%! ## files that read_npy refuses, naming the file and what is wrong
%! work = tempname ();
%! mkdir (work);
%! unwind_protect
%!   good = fullfile (work, "good.npy");
%!   write_cost_npy (good, M, f, n);
%!   bytes = file_bytes (good);
%!   head = char (bytes(1:128));
%!   cases = {strrep(head, "'<f8'", "'<f4'"), "holds '<f4' values";
%!            strrep(head, "True, ", "False,"), "is in C order";
%!            ["xx" head(3:end)], "is not a .npy file"};
%!   for k = 1:rows (cases)
%!     bad = fullfile (work, "bad.npy");
%!     fid = fopen (bad, "w");
%!     fwrite (fid, [uint8(cases{k, 1}), bytes(129:end)]);
%!     fclose (fid);
%!     try
%!       read_npy (bad);
%!       error ("no error");
%!     catch err
%!       assert (! isempty (strfind (err.message, ["read_npy: " bad " " cases{k, 2}])), "%s", err.message);
%!     end_try_catch
%!   endfor
%!   fid = fopen (bad, "w");
%!   fwrite (fid, bytes(1:end - 8));
%!   fclose (fid);
%!   fail ("read_npy (bad)", "is cut short");
%!   fail ("read_npy (good, [3 12])", "range must be");
%! unwind_protect_cleanup
%!   remove (work);
%! end_unwind_protect

%!test
%! ## the temporary folder goes when the run succeeds and when the program
%! ## fails; a failure is reported with the program's exit status
%! prog = located ();
%! if (! isempty (prog))
%!   tmp = tempname ();
%!   mkdir (tmp);
%!   old = getenv ("TMPDIR");
%!   setenv ("TMPDIR", tmp);
%!   unwind_protect
%!     r = tv_solve_large (n, M, f, 0.25, q{:}, "maxiter", 3);
%!     assert (size (r), [3 n]);
%!     assert (numel (dir (tmp)), 2);
%!     failing = fullfile (tmp, "..", sprintf ("failing-%d", getpid ()));
%!     fid = fopen (failing, "w");
%!     fprintf (fid, "#!/bin/sh\nexit 1\n");
%!     fclose (fid);
%!     system (sprintf ("chmod +x '%s'", failing));
%!     unwind_protect
%!       fail ("tv_solve_large (n, M, f, 0.25, q{:}, 'maxiter', 3, 'mtv_solve', failing)", ...
%!             "failed with exit status 1");
%!     unwind_protect_cleanup
%!       delete (failing);
%!     end_unwind_protect
%!     assert (numel (dir (tmp)), 2);
%!   unwind_protect_cleanup
%!     setenv ("TMPDIR", old);
%!     remove (tmp);
%!   end_unwind_protect
%! endif

%!test
%! ## mpirun stopped by a signal ends with status 1 after the program wrote
%! ## its state: the summary tells, and the call returns with a warning;
%! ## without that record status 1 is a failure (a stand-in for mpirun)
%! work = tempname ();
%! launcher = [tempname() "-mpirun"];
%! unwind_protect
%!   fid = fopen (launcher, "w");
%!   fprintf (fid, "#!/bin/sh\nwhile [ $# -gt 0 ]; do\n");
%!   fprintf (fid, "  if [ \"$1\" = --summary ] && [ -n \"$RECORD\" ]; then printf '%%s' \"$RECORD\" > \"$2\"; fi\n");
%!   fprintf (fid, "  shift\ndone\nexit 1\n");
%!   fclose (fid);
%!   system (sprintf ("chmod +x '%s'", launcher));
%!   how = {q{:}, "maxiter", 9, "ranks", 2, "mpirun", launcher, "mtv_solve", "/bin/sh", ...
%!          "workdir", work, "checkpoint_every", 3};
%!   setenv ("RECORD", '{"interrupted": true, "iterations": 4}');
%!   fail ("tv_solve_large (n, M, f, 0.25, how{:})", "warning", "the program was stopped");
%!   warning ("off", "tv_solve_large:stopped", "local");
%!   [r, info] = tv_solve_large (n, M, f, 0.25, how{:});
%!   assert (r, []);
%!   assert (info.stopped, true);
%!   assert (info.iterations, 4);
%!   setenv ("RECORD", "");
%!   fail ("tv_solve_large (n, M, f, 0.25, how{:})", "failed with exit status 1");
%! unwind_protect_cleanup
%!   unsetenv ("RECORD");
%!   if (exist (launcher, "file"))
%!     delete (launcher);
%!   endif
%!   remove (work);
%! end_unwind_protect

%!test
%! ## arguments and options out of range, named in the message
%! cases = {{[0 3], M, f, 0.2}, "imsize must be";
%!          {n, struct("mdims", 1), f, 0.2}, "manifold must come from";
%!          {n, M, f, -1}, "lambda must be";
%!          {n, M, f, 0.2, "maxiter", -1}, "maxiter must be";
%!          {n, M, f, 0.2, "method", "fast"}, "method must be 'plain' or 'adaptive'";
%!          {n, M, f, 0.2, "ranks", 0}, "ranks must be";
%!          {n, M, f, 0.2, "hostfile", "h"}, "hostfile needs ranks";
%!          {n, M, f, 0.2, "checkpoint_every", 5}, "checkpoint_every needs a workdir";
%!          {n, M, f, 0.2, "resume", true}, "resume needs the workdir";
%!          {n, M, f, 0.2, "norm", "normest"}, "norm must be 'power' or a positive number";
%!          {n, M, f, 0.2, "mtv_solve", "/nonexistent/mtv-solve"}, "mtv_solve '/nonexistent/mtv-solve' is not a file";
%!          {n, M, f, 0.2, "ranks", 2, "mpirun", "/nonexistent/mpirun", "mtv_solve", "/bin/sh"}, ...
%!            "ranks needs mpirun";
%!          {n, M, f, 0.2, "colour", 1}, "unknown option 'colour'"};
%! for k = 1:rows (cases)
%!   try
%!     tv_solve_large (cases{k, 1}{:});
%!     error ("no error");
%!   catch err
%!     assert (! isempty (strfind (err.message, ["tv_solve_large: " cases{k, 2}])), "%s", err.message);
%!   end_try_catch
%! endfor
