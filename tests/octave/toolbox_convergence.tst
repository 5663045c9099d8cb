## SPDX-License-Identifier: GPL-3.0-or-later
## Convergence plots of tv_solve runs (plot_convergence) without a display,
## from tv_solve's info and from the program's --log file; the closing
## line that every run prints exactly once, with either engine and in the
## demos, captured from a separate octave-cli whose standard error (the
## program's) goes to the same pipe.

%!shared M, n, s
%! M = circle_manifold (8);
%! n = [6 5];
%! [x, y] = ndgrid (linspace (0, 1, n(1)), linspace (0, 1, n(2)));
%! s = data_cost (M, 2 * (x(:)' > 0.5) + 0.4 * y(:)' + 0.25 * sin (17 * x(:)' + 29 * y(:)'));

%!function with_no_display (run)
%!  ## runs RUN () with DISPLAY unset, as on a machine without one
%!  old = getenv ("DISPLAY");
%!  unsetenv ("DISPLAY");
%!  unwind_protect
%!    run ();
%!  unwind_protect_cleanup
%!    if (! isempty (old))
%!      setenv ("DISPLAY", old);
%!    endif
%!  end_unwind_protect
%!endfunction

%!function program = find_solver ()
%!  ## the solver program as tv_solve finds it, or "" with a note
%!  try
%!    [~, ~, ~, info] = tv_solve (2, circle_manifold (4), ones (4, 2), 0.1, "engine", "program", ...
%!                                "maxiter", 0, "verbose", false);
%!    program = info.program;
%!  catch err
%!    if (isempty (strfind (err.message, "which was not found")))
%!      rethrow (err);
%!    endif
%!    printf ("skipped: the solver program mtv-solve was not found (set MTV_SOLVE to run this part)\n");
%!    program = "";
%!  end_try_catch
%!endfunction

%!test
%! ## the PNG from an info struct and from two in panels, one above the
%! ## other; only the finished file is left in the folder; the series
%! ## drawn are the info's, with the energy against the best bound
%! dir_ = tempname ();
%! mkdir (dir_);
%! unwind_protect
%!   [~, ~, ~, info] = tv_solve (n, M, s, 0.3, "maxiter", 1000, "chunk", 100, "tol", 0, ...
%!                               "verbose", false, "engine", "module");
%!   one = fullfile (dir_, "one.png");
%!   two = fullfile (dir_, "two.png");
%!   curves = {};
%!   with_no_display (@() plot_convergence (info, one));
%!   with_no_display (@() plot_convergence ({info, info}, two, "titles", {"a", "b"}, "size", [600 300]));
%!   [~, curves] = plot_convergence (info, one);
%!   assert (size (imread (one)), [450 800 3]);
%!   assert (size (imread (two)), [600 600 3]);
%!   entries = dir (dir_);
%!   assert (sort ({entries(! [entries.isdir]).name}), {"one.png", "two.png"});
%!   c = curves{1};
%!   assert ({c.iter, c.kkt, c.primal_residual(2:end)}, {info.iter, info.kkt, info.primal_residual(2:end)});
%!   assert (c.best_bound, max (info.bound));
%!   assert (c.excess, abs (info.energy - max (info.bound)) / (1 + abs (max (info.bound))));
%!   ## at the start the dual residual is 0: not drawn on the log scale
%!   assert (isnan (c.dual_residual(1)) && all (c.dual_residual(2:end) > 0));
%!   ## on a logarithmic iteration axis the check at iteration 0 is left out
%!   [~, curves] = plot_convergence (info, one, "xscale", "log");
%!   assert (isnan (curves{1}.kkt(1)) && isequal (curves{1}.kkt(2:end), info.kkt(2:end)));
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir_, "s");
%! end_unwind_protect

%!test
%! ## the program's --log file: a hand-made one, and the one the program
%! ## writes for a problem file of trovask, which gives the figures of
%! ## tv_solve's module engine
%! dir_ = tempname ();
%! mkdir (dir_);
%! unwind_protect
%!   log_ = fullfile (dir_, "history.csv");
%!   fid = fopen (log_, "w");
%!   fprintf (fid, "iteration,energy,dual_bound,gap,kkt,constraint,normalisation,primal_residual,dual_residual,seconds\n");
%!   fprintf (fid, "0,2,1,0.25,0.5,0,0,0.5,0,0.001\n10,1.5,1.25,0.066,0.07,0.01,0.02,0.03,0.04,0.002\n");
%!   fclose (fid);
%!   [~, curves] = plot_convergence (log_, fullfile (dir_, "hand.png"));
%!   c = curves{1};
%!   assert ({c.iter, c.kkt, c.gap, c.primal_residual}, {[0 10], [0.5 0.07], [0.25 0.066], [0.5 0.03]});
%!   assert (c.dual_residual, [NaN 0.04]);
%!   assert ([c.best_bound, c.excess], [1.25, 0.75 / 2.25, 0.25 / 2.25], 1e-15);
%!   assert (exist (fullfile (dir_, "hand.png"), "file"), 2);
%!   ## a log with no dual bound column still draws, without the energy
%!   fid = fopen (log_, "w");
%!   fprintf (fid, "iteration,kkt\n0,1\n5,0.5\n");
%!   fclose (fid);
%!   [~, curves] = plot_convergence (log_, fullfile (dir_, "short.png"));
%!   assert (all (isnan (curves{1}.excess)) && isequal (curves{1}.kkt, [1 0.5]));
%!   program = find_solver ();
%!   if (! isempty (program))
%!     [~, ~, ~, info] = tv_solve (n, M, s, 0.3, "maxiter", 60, "chunk", 20, "tol", 0, ...
%!                                 "verbose", false, "engine", "module");
%!     [~, ~, st] = tv_solve (n, M, s, 0.3, "maxiter", 0, "verbose", false, "engine", "module");
%!     dims = struct ("image", n, "mimage", 2, "components", 1);
%!     problem = fullfile (dir_, "problem.mtv");
%!     trovask (st.u, st.w, st.ubar, st.wbar, st.p, st.g, st.q, dims, M, s, 0.3, 60, ...
%!              st.sigma, st.tau, st.theta, problem);
%!     status = system (sprintf ("'%s' --quiet --threads 1 --check-every 20 --extents %dx%d --log '%s' '%s' '%s'", ...
%!                               program, n(1), n(2), log_, problem, fullfile (dir_, "result.mtv")));
%!     assert (status, 0);
%!     [~, curves] = plot_convergence ({log_, info}, fullfile (dir_, "both.png"));
%!     assert (curves{1}.iter, info.iter);
%!     for name = {"kkt", "gap", "primal_residual", "dual_residual", "excess"}
%!       assert (curves{1}.(name{1}), curves{2}.(name{1}), 1e-9 * max (curves{2}.(name{1})));
%!     endfor
%!   endif
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir_, "s");
%! end_unwind_protect

%!error <history 1 must be an INFO struct of tv_solve or the name of a --log CSV file> plot_convergence (7, "x.png")
%!error <history 2 holds no check> plot_convergence ({struct("iter", 0, "kkt", 1), struct("iter", [], "kkt", [])}, "x.png")
%!error <the log file .* does not exist> plot_convergence (fullfile (tempname (), "none.csv"), "x.png")
%!error <the folder .* does not exist> plot_convergence (struct ("iter", 0, "kkt", 1), fullfile (tempname (), "x.png"))
%!error <titles must hold one text per history \(2\)> plot_convergence ({struct("iter", 0, "kkt", 1), struct("iter", 0, "kkt", 1)}, "x.png", "titles", {"a"})
%!error <xscale must be 'linear' or 'log'> plot_convergence (struct ("iter", 0, "kkt", 1), "x.png", "xscale", "loglog")

%!test
%! ## a log whose line does not match its header
%! name = [tempname() ".csv"];
%! fid = fopen (name, "w");
%! fprintf (fid, "iteration,kkt\n0,1,2\n");
%! fclose (fid);
%! unwind_protect
%!   try
%!     plot_convergence (name, "x.png");
%!     error ("no error");
%!   catch err
%!     assert (! isempty (regexp (err.message, 'line 2 of .* has 3 fields, its header 2', "once")), "%s", err.message);
%!   end_try_catch
%! unwind_protect_cleanup
%!   delete (name);
%! end_unwind_protect

%!test
%! ## every run ends with exactly one closing line, "converged after N
%! ## iterations" or "stopped at the iteration limit after N iterations",
%! ## whichever engine prints it; no other line holds these phrases or
%! ## "not converged".  The demos write their convergence plot beside the
%! ## pictures, in an octave-cli without a display.
%! dir_ = tempname ();
%! mkdir (dir_);
%! unwind_protect
%!   program = find_solver ();
%!   [x, y] = ndgrid (linspace (0, 1, 12), linspace (0, 1, 16));
%!   photo = fullfile (dir_, "colours.png");
%!   imwrite (cat (3, 0.2 + 0.6 * (x > 0.5), 0.3 + 0.5 * y, 0.6 - 0.4 * (y > 0.4)), photo);
%!   ## name, code, closing lines and their words (one per run)
%!   base = 'M = circle_manifold (8); s = data_cost (M, linspace (0, 6, 30)); ';
%!   runs = {"module limit",     [base 'tv_solve ([6 5], M, s, 0.3, "maxiter", 30, "chunk", 10, "tol", 0, "engine", "module");'], {"stopped at the iteration limit after 30"};
%!           "module converged", [base 'tv_solve ([6 5], M, s, 0.3, "maxiter", 500, "chunk", 10, "tol", 0.5, "engine", "module");'], {"converged after 10"};
%!           "module nothing",   [base 'tv_solve ([6 5], M, s, 0.3, "maxiter", 0, "engine", "module");'], {"stopped at the iteration limit after 0"};
%!           "phase demo",       sprintf('demo_phase ("%s", "size", 8, "maxiter", 20, "chunk", 10);', fullfile (dir_, "phase")), repmat({"stopped at the iteration limit after 20"}, 1, 3);
%!           "sphere demo",      sprintf('demo_sphere ("%s", "size", 6, "level", 1, "maxiter", 20, "chunk", 10);', fullfile (dir_, "sphere")), repmat({"stopped at the iteration limit after 20"}, 1, 2);
%!           "photograph demo",  sprintf('demo_photograph ("%s", "file", "%s", "size", 6, "maxiter", 20, "chunk", 10, "tol", 0);', fullfile (dir_, "photo"), photo), repmat({"stopped at the iteration limit after 20"}, 1, 4)};
%!   if (! isempty (program))
%!     runs(end + 1, :) = {"program limit", [base 'tv_solve ([6 5], M, s, 0.3, "maxiter", 30, "chunk", 10, "tol", 0, "engine", "program", "threads", 1, "method", "plain", "gradient", "cell");'], {"stopped at the iteration limit after 30"}};
%!     runs(end + 1, :) = {"program converged", [base 'tv_solve ([6 5], M, s, 0.3, "maxiter", 500, "chunk", 10, "tol", 0.5, "engine", "program", "threads", 1, "method", "plain", "gradient", "cell");'], {"converged after 10"}};
%!     runs(end + 1, :) = {"program nothing", [base 'tv_solve ([6 5], M, s, 0.3, "maxiter", 0, "engine", "program");'], {"stopped at the iteration limit after 0"}};
%!   endif
%!   script = fullfile (dir_, "runs.m");
%!   fid = fopen (script, "w");
%!   fprintf (fid, "addpath ('%s'); addpath ('%s');\n", fileparts (which ("sphere_manifold")), ...
%!            fileparts (which ("belquin")));
%!   for k = 1:rows (runs)
%!     fprintf (fid, "printf ('== run %d\\n'); fflush (stdout);\n%s\nfflush (stdout);\n", k, runs{k, 2});
%!   endfor
%!   fclose (fid);
%!   octave = fullfile (OCTAVE_HOME (), "bin", "octave-cli");
%!   if (exist (octave, "file") != 2)
%!     octave = "octave-cli";
%!   endif
%!   [status, text] = system (sprintf ("env -u DISPLAY '%s' --no-history --no-gui --quiet '%s' 2>&1", octave, script));
%!   assert (status == 0, "%s", text);
%!   ## the runs one by one (the demos with the default engine)
%!   closing = '^(tv_solve: )?(converged|stopped at the iteration limit) after \d+ iterations, [0-9.]+ s$';
%!   parts = strsplit (text, "== run ");
%!   assert (numel (parts) == rows (runs) + 1, "%s", text);
%!   for k = 1:rows (runs)
%!     lines = strsplit (strtrim (parts{k + 1}), "\n");
%!     assert (str2double (lines{1}), k);
%!     lines = strtrim (lines(2:end));
%!     hits = ! cellfun (@isempty, regexp (lines, closing, "once"));
%!     words = ! cellfun (@isempty, regexp (lines, 'converged|iteration limit', "once"));
%!     assert (isequal (words, hits) && sum (hits) == numel (runs{k, 3}), "%s:\n%s", runs{k, 1}, parts{k + 1});
%!     found = lines(hits);
%!     for j = 1:numel (found)
%!       assert (! isempty (strfind (found{j}, [runs{k, 3}{j} " iterations"])), "%s: %s", runs{k, 1}, found{j});
%!     endfor
%!     if (isempty (regexp (runs{k, 1}, "demo", "once")))
%!       assert (hits(end), "%s: the closing line comes last:\n%s", runs{k, 1}, parts{k + 1});
%!     endif
%!   endfor
%!   ## the demos' convergence plots beside their pictures
%!   demos = {"phase", "sphere", "photo"};
%!   for k = 1:numel (demos)
%!     for name = {"convergence.png", "side_by_side.png"}
%!       assert (exist (fullfile (dir_, demos{k}, name{1}), "file") == 2, "%s: %s", demos{k}, name{1});
%!     endfor
%!   endfor
%!   assert (size (imread (fullfile (dir_, "photo", "convergence.png"))), [1800 800 3]);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir_, "s");
%! end_unwind_protect
