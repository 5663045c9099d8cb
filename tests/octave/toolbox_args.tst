## SPDX-License-Identifier: GPL-3.0-or-later
## Bad arguments are refused before anything runs, with a message that
## names the argument: one table of calls and the messages they give.

%!shared M, n, s, q
%! M = circle_manifold (12);
%! n = [10 9];
%! s = ones (12, 90);
%! q = {"verbose", false};

%!test
%! fake = [tempname() "-mtv-solve"];     # a file that is not the program
%! fclose (fopen (fake, "w"));
%! unwind_protect
%!   sn = s; sn(7) = NaN;
%!   si = s; si(3, 4) = -Inf;
%!   big = sphere_manifold (3);
%!   continued = struct ("u", s, "gradient", "cell");
%!   P = data_points (M, 1);
%!   cases = {
%!     "imsize, 3 dimensions",  @() tv_solve ([4 4 4], M, zeros (12, 64), 0.3, q{:}), 'imsize must be \[N0\] or \[N0 N1\]';
%!     "s, too few pixels",     @() tv_solve (n, M, zeros (12, 89), 0.3, q{:}), 's must be vecs x pixels \(12 x 90\) or vecs x N0 x N1 \(12 x 10 x 9\); it is 12 x 89$';
%!     "s, transposed",         @() tv_solve (n, M, s', 0.3, q{:}), 's must be vecs x pixels .*; it is 90 x 12$';
%!     "s, extents swapped",    @() tv_solve (n, M, ones (12, 9, 10), 0.3, q{:}), 's must be vecs x pixels .*; it is 12 x 9 x 10$';
%!     "s, reshaped",           @() tv_solve (n, M, ones (24, 45), 0.3, q{:}), 's must be vecs x pixels .*; it is 24 x 45$';
%!     "s, 1-D image",          @() tv_solve (90, M, ones (12, 10, 9), 0.3, q{:}), 's must be vecs x pixels \(12 x 90\); it is 12 x 10 x 9$';
%!     "s, complex",            @() tv_solve (n, M, s * 1i, 0.3, q{:}), 's must be a real numeric array';
%!     "s, NaN",                @() tv_solve (n, M, sn, 0.3, q{:}), 's must be finite \(it holds 1 NaN or Inf values\)';
%!     "s, Inf",                @() tv_solve (n, M, si, 0.3, q{:}), 's must be finite';
%!     "lambda, negative",      @() tv_solve (n, M, s, -1, q{:}), 'lambda must be a finite scalar of at least 0';
%!     "lambda, NaN",           @() tv_solve (n, M, s, NaN, q{:}), 'lambda must be a finite scalar';
%!     "lambda, Inf",           @() tv_solve (n, M, s, Inf, q{:}), 'lambda must be a finite scalar';
%!     "lambda, 1 x 2",         @() tv_solve (n, M, s, [1 2], q{:}), 'lambda must be a finite scalar';
%!     "ratio, 0",              @() tv_solve (n, M, s, 0.3, "ratio", 0, q{:}), 'ratio must be a finite number greater than 0';
%!     "ratio, negative",       @() tv_solve (n, M, s, 0.3, "ratio", -0.1, q{:}), 'ratio must be a finite number greater than 0';
%!     "ratio, NaN",            @() tv_solve (n, M, s, 0.3, "ratio", NaN, q{:}), 'ratio must be a finite number greater than 0';
%!     "ratio, Inf",            @() tv_solve (n, M, s, 0.3, "ratio", Inf, q{:}), 'ratio must be a finite number greater than 0';
%!     "chunk, 0",              @() tv_solve (n, M, s, 0.3, "chunk", 0, q{:}), 'chunk must be a whole number of at least 1';
%!     "chunk, 2.5",            @() tv_solve (n, M, s, 0.3, "chunk", 2.5, q{:}), 'chunk must be a whole number of at least 1';
%!     "maxiter, negative",     @() tv_solve (n, M, s, 0.3, "maxiter", -1, q{:}), 'maxiter must be a whole number from 0 to 2147483647';
%!     "maxiter, 2.5",          @() tv_solve (n, M, s, 0.3, "maxiter", 2.5, q{:}), 'maxiter must be a whole number';
%!     "maxiter, NaN",          @() tv_solve (n, M, s, 0.3, "maxiter", NaN, q{:}), 'maxiter must be a whole number';
%!     "maxiter, 2^31",         @() tv_solve (n, M, s, 0.3, "maxiter", 2^31, q{:}), 'maxiter must be a whole number';
%!     "tol, negative",         @() tv_solve (n, M, s, 0.3, "tol", -1e-3, q{:}), 'tol must be a finite number of at least 0';
%!     "tol, NaN",              @() tv_solve (n, M, s, 0.3, "tol", NaN, q{:}), 'tol must be a finite number of at least 0';
%!     "theta, NaN",            @() tv_solve (n, M, s, 0.3, "theta", NaN, q{:}), 'theta must be a finite number';
%!     "threads, 0",            @() tv_solve (n, M, s, 0.3, "threads", 0, q{:}), 'threads must be a whole number of at least 1';
%!     "engine, unknown",       @() tv_solve (n, M, s, 0.3, "engine", "gpu", q{:}), 'engine must be ''program'' or ''module''';
%!     "method, unknown",       @() tv_solve (n, M, s, 0.3, "method", "fast", q{:}), 'method must be ''plain'' or ''adaptive''';
%!     "gradient, unknown",     @() tv_solve (n, M, s, 0.3, "gradient", "central", q{:}), 'gradient must be ''cell'' or ''forward''';
%!     "module, forward",       @() tv_solve (n, M, s, 0.3, "engine", "module", "gradient", "forward", q{:}), 'the module engine has the cell gradient only; gradient ''forward'' needs engine ''program''';
%!     "module, adaptive",      @() tv_solve (n, M, s, 0.3, "engine", "module", "method", "adaptive", q{:}), 'the module engine runs the plain method only; method ''adaptive'' needs engine ''program''';
%!     "precision, unknown",    @() tv_solve (n, M, s, 0.3, "precision", "half", q{:}), 'precision must be ''single'' or ''double''';
%!     "module, single",        @() tv_solve (n, M, s, 0.3, "engine", "module", "precision", "single", q{:}), 'the module engine holds its state in double precision only; precision ''single'' needs engine ''program''';
%!     "mtv_solve, missing",    @() tv_solve (n, M, s, 0.3, "mtv_solve", [fake "-gone"], q{:}), 'mtv_solve ''.*-gone'' is not a file';
%!     "state, other gradient", @() tv_solve (n, M, s, 0.3, "state", continued, "gradient", "forward", q{:}), 'gradient must be the state''s \(''cell''\) to go on from it';
%!     "memory, module",        @() tv_solve (n, M, s, 0.3, "engine", "module", "memory", 1e4, q{:}), 'the problem needs about [0-9.]+ MiB of memory \(state [0-9.]+ MiB\) but only 0.010 MiB are available';
%!     "memory, program",       @() tv_solve (n, M, s, 0.3, "engine", "program", "mtv_solve", fake, "memory", 50e6, q{:}), 'the problem needs about 1[0-9][0-9] MiB of memory \(state 0.0[0-9][0-9] MiB\) but only 47.7 MiB are available';
%!     "memory, GiB",           @() tv_solve ([100 100], big, zeros (642, 1e4), 0.3, "engine", "module", "memory", 1e4, q{:}), 'the problem needs about [0-9.]+ GiB of memory \(state 1.[0-9][0-9] GiB\) but only 0.010 MiB';
%!     "option, unknown",       @() tv_solve (n, M, s, 0.3, "iterations", 5), 'unknown option ''iterations''';
%!     "state, other problem",  @() tv_solve (n, M, s, 0.3, "state", struct ("u", 1), q{:}), 'state must be the state of an earlier run';
%!     "norm, unknown",         @() tv_solve (n, M, s, 0.3, "norm", "guess", "maxiter", 0, q{:}), 'norm must be ''power'', ''normest'' or a number';
%!     "norm, 0",               @() tv_solve (n, M, s, 0.3, "norm", 0, q{:}), 'norm must be ''power'', ''normest'' or a number greater than 0';
%!     "norm, negative",        @() tv_solve (n, M, s, 0.3, "norm", -2, q{:}), 'norm must be .* or a number greater than 0';
%!     "norm, NaN",             @() tv_solve (n, M, s, 0.3, "norm", NaN, q{:}), 'norm must be .* or a number greater than 0';
%!     "points, module",        @() tv_solve (n, M, ones (24, 90), 0.3, "points", P, "engine", "module", q{:}), 'the module engine has no data points; use ''engine'', ''program''$';
%!     "points, not points",    @() tv_solve (n, M, s, 0.3, "points", M, q{:}), 'points must be data points from data_points';
%!     "points, other manifold", @() tv_solve (n, M, s, 0.3, "points", data_points (sphere_manifold (0), 1), q{:}), 'points must be data points of the manifold \(kind ''circle'', not ''sphere''\)';
%!     "points, cost of vertices", @() tv_solve (n, M, s, 0.3, "points", P, q{:}), 's must be points x pixels \(24 x 90\) or points x N0 x N1 \(24 x 10 x 9\); it is 12 x 90$';
%!     "points, other state",   @() tv_solve (n, M, ones (24, 90), 0.3, "points", P, "state", continued, q{:}), 'points must be those of the state';
%!     "f, zero on sphere",     @() data_cost (sphere_manifold (0), [1 0; 0 0; 0 0]), 'data_cost: f must have no zero vectors on the sphere \(pixel 2 is zero\)';
%!     "f, zero on lines",      @() data_cost (lines_manifold (0), zeros (3, 1)), 'data_cost: f must have no zero vectors on the lines \(pixel 1 is zero\)';
%!     "f, zero on circle",     @() data_cost (M, [1 0 1; 0 0 1]), 'data_cost: f must have no zero vectors on the circle \(pixel 2 is zero\)';
%!     "f, NaN on sphere",      @() data_cost (sphere_manifold (0), [1 NaN; 0 0; 0 1]), 'data_cost: f must be finite \(NaN or Inf at element 4\)';
%!     "f, Inf angle",          @() data_cost (M, [0 Inf]), 'data_cost: f must be finite \(NaN or Inf at element 2\)';
%!     "f, NaN on the strip",   @() data_cost (moebius_manifold (8, 3, 1), [NaN; 0]), 'data_cost: f must be finite';
%!     "f, Inf in R^n",         @() data_cost (simplex_manifold ([0 1], [1; 2]), Inf), 'data_cost: f must be finite';
%!   };
%!   for k = 1:rows (cases)
%!     msg = "";
%!     try
%!       cases{k, 2} ();
%!     catch err
%!       msg = err.message;
%!     end_try_catch
%!     pattern = cases{k, 3};
%!     if (! strncmp (pattern, "data_cost", 9))
%!       pattern = ["tv_solve: " pattern];
%!     endif
%!     assert (! isempty (regexp (msg, ["^" pattern], "once")), ...
%!             "%s: the message is '%s'", cases{k, 1}, msg);
%!     assert (isempty (strfind (msg, "0.00 GiB")), "%s: the message is '%s'", cases{k, 1}, msg);
%!   endfor
%! unwind_protect_cleanup
%!   delete (fake);
%! end_unwind_protect
