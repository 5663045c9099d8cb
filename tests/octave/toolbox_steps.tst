## SPDX-License-Identifier: GPL-3.0-or-later
## Where the solver program chooses the steps (the forward gradient on a
## run from the standard start), tv_solve and tv_solve_large estimate no
## operator norm: belquin is not called, the header says so, and the state
## and tv_solve_large's info carry the program's steps, the same for both;
## on the cell gradient the estimate runs as before.  Skipped, with a
## note, without the program (see located_program).

%!function out = without_belquin (run)
%!  ## RUN () with belquin replaced by a function that fails when called;
%!  ## its output, or the error's message
%!  folder = tempname ();
%!  mkdir (folder);
%!  fid = fopen (fullfile (folder, "belquin.m"), "w");
%!  fprintf (fid, "function varargout = belquin (varargin)\n  error ('belquin was called');\n");
%!  fclose (fid);
%!  warning ("off", "Octave:shadowed-function", "local");
%!  addpath (folder);
%!  unwind_protect
%!    try
%!      out = run ();
%!    catch err
%!      out = err.message;
%!    end_try_catch
%!  unwind_protect_cleanup
%!    rmpath (folder);
%!    confirm_recursive_rmdir (false, "local");
%!    rmdir (folder, "s");
%!  end_unwind_protect
%!endfunction

%!function out = header_state (varargin)
%!  ## tv_solve's printed lines, its state and its info
%!  text = evalc ("[~, ~, st, info] = tv_solve (varargin{:});");
%!  out = {text, st, info};
%!endfunction

%!test
%! if (isempty (located_program ()))
%!   return;
%! endif
%! M = sphere_manifold (1);
%! n = [7 6];
%! [x, y] = ndgrid (linspace (-1, 1, n(1)), linspace (-1, 1, n(2)));
%! f = [x(:)'; y(:)'; 1 + 0.3 * (x(:)' > 0)];
%! s = data_cost (M, f);
%! q = {"tol", 0, "maxiter", 20, "threads", 2};
%! ## the default gradient (forward): no estimate, the program's steps
%! out = without_belquin (@() header_state (n, M, s, 0.3, q{:}));
%! assert (iscell (out), "%s", out);
%! [text, st, info] = out{:};
%! assert (! isempty (strfind (text, "; steps chosen by the program; peak memory")), text);
%! assert (isempty (strfind (text, "|K|")));
%! assert ([st.sigma, st.tau], [info.summary.sigma, info.summary.tau]);
%! assert (st.tau / st.sigma, 0.1, 1e-15);
%! assert (st.sigma * st.tau * st.norm ^ 2, 0.99, 1e-14);
%! [~, ~, again] = tv_solve (n, M, s, 0.3, q{:}, "verbose", false);
%! assert (isequal (again, st));
%! ## the same steps on the .npy path with the same method, also without the estimate
%! large = @() nthargout (2, @tv_solve_large, n, M, f, 0.3, q{:}, "verbose", false, "gradient", "forward", "method", "adaptive");
%! li = without_belquin (large);
%! assert (isstruct (li), "%s", li);
%! assert ([li.sigma, li.tau, li.norm], [st.sigma, st.tau, st.norm]);
%! ## the cell gradient, and a run of no iterations, take the estimate
%! for extra = {{"gradient", "cell"}, {"maxiter", 0}}
%!   assert (without_belquin (@() header_state (n, M, s, 0.3, q{:}, extra{1}{:})), "belquin was called");
%! endfor
%! out = header_state (n, M, s, 0.3, q{:}, "gradient", "cell");
%! assert (! isempty (regexp (out{1}, '; \|K\| [0-9.]+, sigma [0-9.]+, tau [0-9.]+; peak memory', "once")), out{1});
%! assert (out{2}.sigma * out{2}.tau * out{2}.norm ^ 2, 0.99, 1e-12);
