## SPDX-License-Identifier: GPL-3.0-or-later
## The data terms: data_cost's terms against their closed forms of the
## distance, the observed part's term codes and scales written and read
## back (and refused), tv_denoise's terms on both of its paths, and the
## truncated term's constant image with outliers.  The tests of tv_denoise
## need the solver program and are skipped, with a note, when tv_solve
## cannot find it (see located_program).

%!function folder = private_caller ()
%!  ## a folder holding a copy of the toolbox's private functions and
%!  ## call_private (NAME, ...), which calls one of them
%!  folder = tempname ();
%!  mkdir (folder);
%!  copyfile (fullfile (fileparts (which ("data_cost")), "private"), fullfile (folder, "private"));
%!  fid = fopen (fullfile (folder, "call_private.m"), "w");
%!  fprintf (fid, "function varargout = call_private (name, varargin)\n");
%!  fprintf (fid, "  [varargout{1:nargout}] = feval (name, varargin{:});\n");
%!  fclose (fid);
%!  addpath (folder);
%!endfunction

%!function b = get_bytes (name)
%!  fid = fopen (name, "r");
%!  b = fread (fid, Inf, "uint8=>uint8");
%!  fclose (fid);
%!endfunction

%!function m = message_of (f)
%!  try
%!    f ();
%!    m = "no error";
%!  catch err
%!    m = err.message;
%!  end_try_catch
%!endfunction

%!test
%! ## every term is phi of the distance, bit for bit, on the sphere and the
%! ## strip (data points too); the terms without a scale ignore it
%! M = sphere_manifold (1);
%! S = moebius_manifold (8, 3, 1);
%! randn ("state", 5);
%! for c = {M, randn(3, 30); data_points(M, 1), randn(3, 30); S, [6 * rand(1, 30); randn(1, 30)]}'
%!   d = data_cost (c{1}, c{2}, "distance");
%!   delta = 0.7;
%!   huber = d .^ 2;
%!   far = d > delta;
%!   huber(far) = delta * (2 * d(far) - delta);
%!   assert (any (far(:)) && any (! far(:)));
%!   assert (isequal (data_cost (c{1}, c{2}, "huber", delta), huber));
%!   assert (isequal (data_cost (c{1}, c{2}, "truncated", delta), min (d .^ 2, delta ^ 2)));
%!   assert (isequal (data_cost (c{1}, c{2}, "squared", 3), data_cost (c{1}, c{2})));
%!   assert (isequal (data_cost (c{1}, c{2}, "distance", 0), d));
%! endfor
%! f = randn (3, 4);
%! cases = {@() data_cost (M, f, "huber"), "data_cost: the huber term needs its scale DELTA (a finite number above 0)";
%!          @() data_cost (M, f, "truncated", 0), "data_cost: the truncated term's scale must be finite and above 0";
%!          @() data_cost (M, f, "huber", NaN), "data_cost: the huber term's scale must be finite and above 0";
%!          @() data_cost (M, f, "squared", -1), "data_cost: scale must be finite and 0 or more";
%!          @() data_cost (M, f, "cubed", 1), "data_cost: term must be 'squared', 'distance', 'huber' or 'truncated'";
%!          @() data_cost (M, f, "huber", [1 2]), "data_cost: scale must be a scalar"};
%! for k = 1:rows (cases)
%!   assert (message_of (cases{k, 1}), cases{k, 2});
%! endfor

%!test
%! ## the observed part's term and scale written and read back; a code
%! ## outside 1 to 4 and a Huber or truncated term without its scale are
%! ## refused naming the field and its byte (found as the byte where the
%! ## files of two terms differ)
%! folder = private_caller ();
%! name = [tempname() ".mtv"];
%! unwind_protect
%!   rand ("state", 3);
%!   [dims, M] = lifted_problem ([3 2], 4, 2, 2, 3);
%!   X = struct ("u", rand (4, 6), "w", rand (2, 2, 2, 6), "ubar", rand (4, 6), ...
%!               "wbar", rand (2, 2, 2, 6), "p", rand (4, 2, 6), "g", rand (2, 2, 2, 6), ...
%!               "q", rand (6, 1));
%!   o = struct ("kind", 1, "d", 3, "vertices", rand (3, 4), "points", zeros (3, 0), ...
%!               "term", 1, "scale", 0, "f", rand (3, 6));
%!   write = @(term, scale) call_private ("write_problem_file", name, dims, M, ...
%!       struct ("lambda", 0.5, "maxiter", 9, "sigma", 0.25, "tau", 0.125, "theta", 1, ...
%!               "observed", setfield (setfield (o, "term", term), "scale", scale)), ...
%!       X, rand (4, 6), [], "test");
%!   for row = {1, 0; 2, 0.5; 3, 0.25; 4, 1e-3}'
%!     write (row{:});
%!     [~, ~, params] = read_problem_file (name);
%!     assert ([params.observed.term, params.observed.scale], [row{:}]);
%!   endfor
%!   write (1, 0);
%!   one = get_bytes (name);
%!   write (2, 0);
%!   at = find (get_bytes (name) != one, 1) - 1;
%!   cases = {9, 0.5, sprintf("data term at byte %d is 9, must be 1 (squared distance), 2 (distance), 3 (Huber) or 4 (truncated)", at);
%!            3, 0, sprintf("scale at byte %d is 0, must be above 0 for data term 3 (Huber)", at + 4);
%!            4, 0, sprintf("scale at byte %d is 0, must be above 0 for data term 4 (truncated)", at + 4);
%!            2, -1, sprintf("scale at byte %d is -1, must be finite and 0 or more", at + 4)};
%!   for k = 1:rows (cases)
%!     write (cases{k, 1:2});
%!     assert (message_of (@() read_problem_file (name)), ["read_problem_file: " name ": " cases{k, 3}]);
%!   endfor
%! unwind_protect_cleanup
%!   rmpath (folder);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%!   if (exist (name, "file"))
%!     delete (name);
%!   endif
%! end_unwind_protect

%!test
%! ## a constant image with 30 % of its pixels replaced by directions drawn
%! ## uniformly outside the cap of 1 rad around it: with the truncated term
%! ## of delta 0.5 no datum lies near enough to pull, the global optimum is
%! ## the constant (the outliers cost delta^2 each), and tv_denoise returns
%! ## it; the squared distance is pulled off it
%! if (isempty (located_program ()))
%!   return;
%! endif
%! M = sphere_manifold (1);
%! n = [12 11];
%! c = [0.3; -0.5; 0.81] / norm ([0.3; -0.5; 0.81]);
%! f = repmat (c, 1, prod (n));
%! randn ("state", 8);
%! out = randperm (prod (n), round (0.3 * prod (n)));
%! g = zeros (3, 0);
%! while (columns (g) < numel (out))
%!   v = randn (3, 1);
%!   v = v / norm (v);
%!   if (acos (c' * v) > 1)
%!     g(:, end + 1) = v;
%!   endif
%! endwhile
%! f(:, out) = g;
%! f = reshape (f, [3 n]);
%! q = {"verbose", false, "refine_tol", 1e-8};
%! [r, info] = tv_denoise (f, M, 0.5, q{:}, "data", "truncated", "scale", 0.5);
%! assert (info.refine.converged);
%! assert (info.refine.energy, numel (out) * 0.25, 1e-7);
%! r = reshape (r, 3, []);
%! assert (max (abs (r - repmat (c, 1, prod (n)))(:)) < 1e-8);
%! r = reshape (tv_denoise (f, M, 0.5, q{:}), 3, []);
%! assert (max (acos (min (1, c' * r))) > 1e-2);

%!test
%! ## each term through tv_solve (the program engine asked for) and through
%! ## the .npy path of tv_solve_large: the same refined image bit for bit;
%! ## the options refused
%! if (isempty (located_program ()))
%!   return;
%! endif
%! M = sphere_manifold (1);
%! n = [9 8];
%! [x, y] = ndgrid (linspace (-0.6, 0.6, n(1)), linspace (-0.6, 0.6, n(2)));
%! randn ("state", 2);
%! f = [x(:)'; y(:)'; ones(1, prod (n))] + 0.2 * randn (3, prod (n));
%! f(:, 5:9:end) = randn (3, numel (5:9:prod (n)));
%! f = reshape (f, [3 n]);
%! q = {"verbose", false, "threads", 2};
%! for t = {"squared", 0; "distance", 0; "huber", 0.2; "truncated", 0.6}'
%!   [a, ia] = tv_denoise (f, M, 0.5, q{:}, "data", t{1}, "scale", t{2});
%!   [b, ib] = tv_denoise (f, M, 0.5, q{:}, "data", t{1}, "scale", t{2}, "engine", "program");
%!   assert (isequal (a, b), t{1});
%!   assert (ia.refine.energy, ib.refine.energy);
%! endfor
%! cases = {{"data", "cubed"}, "tv_denoise: data must be 'squared', 'distance', 'huber' or 'truncated'";
%!          {"data", "huber", "scale", 0}, "tv_denoise: scale must be a finite number above 0 (the delta of the huber term)";
%!          {"data", "distance", "scale", -1}, "tv_denoise: scale must be a finite number of at least 0 (the distance term does not use it)"};
%! for k = 1:rows (cases)
%!   assert (message_of (@() tv_denoise (f, M, 0.5, q{:}, cases{k, 1}{:})), cases{k, 2});
%! endfor
