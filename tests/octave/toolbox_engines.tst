## SPDX-License-Identifier: GPL-3.0-or-later
## The two engines of tv_solve: the solver program mtv-solve and the
## module trovask give the same state bit for bit; the program is called
## as documented, its failures are reported and its temporary files go on
## every path.  The tests that need the real program are skipped, with a
## note, only when tv_solve cannot find it (option 'mtv_solve', MTV_SOLVE,
## the PATH, build/bin beside the toolbox); the others use small stand-in
## programs.

%!shared M, n, s, q
%! M = circle_manifold (12);
%! n = [10 9];
%! [x, y] = ndgrid (linspace (0, 1, n(1)), linspace (0, 1, n(2)));
%! f = 2 * (x > 0.5) + 0.4 * y + 0.25 * sin (17 * x + 29 * y);
%! s = data_cost (M, f(:)');
%! q = {"verbose", false, "tol", 0, "method", "plain"};  # the engines agree on the plain method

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

%!function name = stand_in (folder, body)
%!  ## a small shell program standing in for mtv-solve
%!  name = fullfile (folder, "stand-in");
%!  fid = fopen (name, "w");
%!  fprintf (fid, "#!/bin/sh\n%s\n", body);
%!  fclose (fid);
%!  system (sprintf ("chmod +x '%s'", name));
%!endfunction

%!function [out, left] = with_tmpdir (run)
%!  ## runs RUN () with TMPDIR set to a fresh folder; returns its output
%!  ## (or the error) and what is left in the folder
%!  tmp = tempname ();
%!  mkdir (tmp);
%!  old = getenv ("TMPDIR");
%!  setenv ("TMPDIR", tmp);
%!  unwind_protect
%!    try
%!      out = run ();
%!    catch err
%!      out = err;
%!    end_try_catch
%!  unwind_protect_cleanup
%!    setenv ("TMPDIR", old);
%!  end_unwind_protect
%!  entries = dir (tmp);
%!  left = {entries(! ismember ({entries.name}, {".", ".."})).name};
%!  confirm_recursive_rmdir (false, "local");
%!  rmdir (tmp, "s");
%!endfunction

%!function out = solve_info (varargin)
%!  [~, ~, st, info] = tv_solve (varargin{:});
%!  out = {st, info};
%!endfunction

%!test
%! ## both engines give the same state bit for bit, whatever the checks
%! ## and threads; a run goes on from the other engine's state
%! prog = located ();
%! if (isempty (prog))
%!   return;
%! endif
%! [Ms, Vs] = sphere_manifold (1);
%! fs = [cos(1:30); sin(1:30); 1 + 0.3 * cos(7:36)];
%! cases = {"circle 10 x 9", M, n, s, 23;
%!          "circle 1-D",    M, 90, s, 17;
%!          "sphere 6 x 5",  Ms, [6 5], data_cost(Ms, fs), 12};
%! for c = 1:rows (cases)
%!   [name, Mc, nc, sc, iters] = cases{c, :};
%!   [rm, um, sm, im] = tv_solve (nc, Mc, sc, 0.3, "maxiter", iters, "chunk", 5, "engine", "module", q{:});
%!   for threads = [1 3]
%!     [rp, up, sp, ip] = tv_solve (nc, Mc, sc, 0.3, "maxiter", iters, "chunk", 7, "engine", "program", ...
%!                                  "threads", threads, "gradient", "cell", q{:});
%!     for f = {"u", "w", "ubar", "wbar", "p", "g", "q"}
%!       assert (isequal (sp.(f{1}), sm.(f{1})), "%s, %d threads: %s", name, threads, f{1});
%!     endfor
%!     assert (isequal (rp, rm) && isequal (up, um), "%s, %d threads: r and u", name, threads);
%!     assert ({ip.engine, ip.program, ip.threads, ip.iterations, sp.iterations}, ...
%!             {"program", prog, threads, iters, iters});
%!     assert (ip.converged || ip.stopped, false);
%!     assert (isstruct (ip.summary) && ip.iter(end) <= iters && all (diff (ip.iter) > 0), "%s, %d threads: summary and checks", name, threads);
%!     ## the figures at the checks both engines made agree
%!     [common, a, b] = intersect (ip.iter, im.iter);
%!     assert (! isempty (common), "%s, %d threads: no check in common", name, threads);
%!     assert (ip.energy(a), im.energy(b), 1e-9 * max (abs (im.energy)));
%!     assert (ip.constraint(a), im.constraint(b), 1e-9 * max (im.constraint));
%!     assert (ip.normalisation(a), im.normalisation(b), 1e-9 * max (1, max (im.normalisation)));
%!   endfor
%!   [~, ~, half] = tv_solve (nc, Mc, sc, 0.3, "maxiter", 5, "engine", "module", q{:});
%!   [~, ~, rest] = tv_solve (nc, Mc, sc, 0.3, "maxiter", iters - 5, "state", half, "engine", "program", "gradient", "cell", q{:});
%!   [~, ~, half] = tv_solve (nc, Mc, sc, 0.3, "maxiter", 5, "engine", "program", "gradient", "cell", q{:});
%!   [~, ~, back] = tv_solve (nc, Mc, sc, 0.3, "maxiter", iters - 5, "state", half, "engine", "module", q{:});
%!   assert (isequal (rest, back, sm), "%s: going on from the other engine's state", name);
%! endfor

%!test
%! ## the forward gradient runs on the program with steps of its own; a run
%! ## goes on from its state with them, bit for bit
%! if (isempty (located ()))
%!   return;
%! endif
%! [~, ~, cell_] = tv_solve (n, M, s, 0.3, "maxiter", 0, "engine", "module", q{:});
%! [~, ~, whole] = tv_solve (n, M, s, 0.3, "maxiter", 20, "gradient", "forward", "engine", "program", q{:});
%! assert (whole.gradient, "forward");
%! assert (whole.sigma != cell_.sigma);
%! assert (whole.tau / whole.sigma, 0.1, 1e-12);
%! assert (whole.sigma * whole.tau * whole.norm ^ 2, 0.99, 1e-12);
%! [~, ~, half] = tv_solve (n, M, s, 0.3, "maxiter", 10, "gradient", "forward", "engine", "program", q{:});
%! [~, ~, rest] = tv_solve (n, M, s, 0.3, "maxiter", 10, "state", half, "engine", "program", q{:});
%! assert (isequal (rest, whole));
%! [~, ~, cont] = tv_solve (n, M, s, 0.3, "maxiter", 0, "state", half, q{:});
%! assert (cont.gradient, "forward");
%! [~, u_cell] = tv_solve (n, M, s, 0.3, "maxiter", 20, "engine", "program", "gradient", "cell", q{:});
%! assert (! isequal (whole.u, u_cell));

%!test
%! ## the program is the default engine when it is found; the tolerance
%! ## stops it at a check; its temporary folder goes
%! prog = located ();
%! if (isempty (prog))
%!   return;
%! endif
%! [~, ~, ~, full] = tv_solve (n, M, s, 0.3, "maxiter", 100, "chunk", 10, q{:});
%! assert (full.engine, "program");
%! assert (full.converged, false);
%! tol = full.kkt(find (full.iter == 40));
%! stop = full.iter(find (full.kkt <= tol, 1));
%! [out, left] = with_tmpdir (@() solve_info (n, M, s, 0.3, "maxiter", 100, "chunk", 10, ...
%!                                            "verbose", false, "tol", tol, "method", "plain"));
%! if (! iscell (out)), error ("tv_solve failed"); end
%! [st, info] = out{:};
%! assert ({info.converged, info.iterations, st.iterations, info.iter(end)}, {true, stop, stop, stop});
%! assert (isempty (left));

%!test
%! ## the command line: every setting goes to the program, and the state it
%! ## writes is read back (here the stand-in copies INPUT to OUTPUT: no
%! ## iteration ran)
%! folder = tempname ();
%! mkdir (folder);
%! unwind_protect
%!   record = fullfile (folder, "args");
%!   prog = stand_in (folder, sprintf (['for a; do echo "$a"; done > "%s"\n' ...
%!                                      'eval in=\\${$(($# - 1))}; eval out=\\${$#}; cp "$in" "$out"'], record));
%!   [out, left] = with_tmpdir (@() solve_info (n, M, s, 0.3, "maxiter", 7, "chunk", 3, "tol", 0.5, ...
%!                                              "threads", 2, "mtv_solve", prog, "verbose", false, ...
%!                                              "method", "plain", "gradient", "cell"));
%!   if (! iscell (out)), error ("tv_solve failed"); end
%!   [st, info] = out{:};
%!   args = strsplit (strtrim (fileread (record)), "\n");
%!   assert (args([1:14, 19]), {"--threads", "2", "--iterations", "7", "--check-every", "3", ...
%!                              "--tol", "0.5", "--method", "plain", "--gradient", "cell", ...
%!                              "--extents", "10x9", "--quiet"});
%!   assert (args([15 17]), {"--summary", "--log"});
%!   assert (numel (args), 21);
%!   [~, ~, start] = tv_solve (n, M, s, 0.3, "maxiter", 0, "engine", "module", q{:});
%!   assert (isequal (st, start));
%!   assert ({info.engine, info.program, info.iterations, info.summary}, {"program", prog, 0, []});
%!   assert (isempty (left));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%! end_unwind_protect

%!test
%! ## the program's exit statuses: 2 (stopped by a signal, state written)
%! ## returns the state with a warning; 1, 3, others and no result are
%! ## errors; the temporary folder goes every time
%! folder = tempname ();
%! mkdir (folder);
%! unwind_protect
%!   copy = 'eval in=\${$(($# - 1))}; eval out=\${$#}; cp "$in" "$out"';
%!   cases = {[copy "; exit 2"], "";
%!            "exit 1",          '.*/stand-in failed with exit status 1 \(bad usage, input or I/O';
%!            "exit 3",          'the state turned non-finite in .* \(exit status 3\)';
%!            "exit 9",          '.*/stand-in ended with exit status 9';
%!            "exit 0",          '.*/stand-in wrote no result \(exit status 0\)'};
%!   for c = 1:rows (cases)
%!     prog = stand_in (folder, cases{c, 1});
%!     lastwarn ("");
%!     [out, left] = with_tmpdir (@() solve_info (n, M, s, 0.3, "maxiter", 7, "mtv_solve", prog, q{:}));
%!     assert (isempty (left), "%s: left in the temporary folder: %s", cases{c, 1}, strjoin (left, " "));
%!     if (isempty (cases{c, 2}))
%!       assert (iscell (out) && out{2}.stopped && out{2}.iterations == 0, "%s", cases{c, 1});
%!       assert (! isempty (regexp (lastwarn (), 'tv_solve: .* was stopped after 0 iterations; the state so far is returned', "once")));
%!     else
%!       assert (! iscell (out), "%s: no error", cases{c, 1});
%!       assert (! isempty (regexp (out.message, ['^tv_solve: ' cases{c, 2}], "once")), "%s: %s", cases{c, 1}, out.message);
%!     endif
%!   endfor
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%! end_unwind_protect
