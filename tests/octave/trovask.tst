## SPDX-License-Identifier: GPL-3.0-or-later
## trovask through the built module: usage and messages as Octave shows
## them, iterations against belquin, ulvesto and mordrel, the problem file.

%!function c = problem_case (ext, vecs, dm, gr, pts, seed)
%!  rand ("state", seed);
%!  N = prod (ext);
%!  m = numel (ext);
%!  c.dims = struct ("components", 1, "mimage", m, "image", ext);
%!  c.manifold.mdims = struct ("vecs", vecs, "dmanifold", dm, "gradients", gr, "points", pts);
%!  c.manifold.A = rand (dm, dm, gr) - 0.5;
%!  c.manifold.B = rand (pts, dm, gr) - 0.5;
%!  c.manifold.P = int64 (mod ((0:pts-1)' * 7 + (0:gr-1), vecs));
%!  c.manifold.b = 0.5 + rand (vecs, 1);
%!  c.state = {rand(vecs, N) - 0.2, rand(dm, gr, m, N) - 0.5, rand(vecs, N) - 0.2, ...
%!             rand(dm, gr, m, N) - 0.5, rand(vecs, m, N) - 0.5, rand(dm, gr, m, N) - 0.5, ...
%!             rand(N, 1) - 0.5};
%!  c.s = rand (vecs, N);
%!endfunction

%!function args = call_args (c, lambda, maxiter, sigma, tau, theta)
%!  args = [c.state, {c.dims, c.manifold, c.s, lambda, maxiter, sigma, tau, theta}];
%!endfunction

## One iteration composed of the operator modules, in Octave.
%!function st = composed (c, st, lambda, sigma, tau, theta)
%!  [u, w, ubar, wbar, p, g, q] = st{:};
%!  [fp, fg, fq] = belquin (ubar, wbar, c.dims, c.manifold, c.s);
%!  p = p + sigma * fp;
%!  g = ulvesto (g + sigma * fg, c.dims, c.manifold.mdims, lambda);
%!  q = q + sigma * fq;
%!  [au, aw] = mordrel (p, g, q, c.dims, c.manifold, c.s);
%!  un = max (0, u - tau * au);
%!  wn = w - tau * reshape (aw, size (w));
%!  st = {un, wn, un + theta * (un - u), wn + theta * (wn - w), p, g, q};
%!endfunction

%!function assert_bitwise (a, b)
%!  assert (isequal (a, b));
%!  assert (isequal (signbit (a), signbit (b)));
%!endfunction

%!function m = lasterr_of (f)
%!  m = "";
%!  try
%!    f ();
%!  catch err
%!    m = err.message;
%!  end_try_catch
%!endfunction

%!shared usage
%! usage = ["Syntax: [u,w,ubark,wbar,p,g,q] = trovask(u, w, ubar, wbar, p, g, q, dims, manifold, s, lambda, maxiter, sigma, tau, theta [, filename])\n" ...
%!          "  Performs maxiter primal-dual iterations.\n"];

%!test
%! assert (evalc ("trovask ()"), usage);
%! c = problem_case ([3 2], 3, 2, 2, 3, 1);
%! args = call_args (c, 0.3, 1, 0.5, 0.5, 1);
%! assert (evalc ("trovask (args{1:14})"), usage);
%! assert (evalc ("trovask (args{:}, 'a', 'b')"), usage);
%! ## Eight outputs: the usage text, and Octave then finds no output set.
%! assert (evalc ("try, [a1,a2,a3,a4,a5,a6,a7,a8] = trovask (args{:}); catch, end"), usage);
%! assert (! exist ("a1", "var"));

## Messages, in the order of the checks.
%!test
%! c = problem_case ([3 2], 3, 2, 2, 3, 2);
%! args = call_args (c, 0.3, 1, 0.5, 0.5, 1);
%! bad = {8, struct("components", 1, "mimage", 3, "image", [2 2 2]), "only one- or two-dimensional images supported at this moment";
%!        1, zeros(3, 5), "u must have dimensions 3 x 6";
%!        1, single(args{1}), "u must be double-valued";
%!        2, zeros(2, 2, 12), "w must have dimension 4";
%!        2, complex(args{2}), "w must be real-valued";
%!        3, zeros(6, 3), "ubar must have dimensions 3 x 6";
%!        4, zeros(2, 2, 2, 5), "wbar must have dimensions 2 x 2 x 2 x 6";
%!        5, zeros(3, 1, 6), "p must have dimensions 3 x 2 x 6";
%!        6, sparse(zeros(2, 24)), "g must be dense";
%!        7, zeros(1, 6), "q must have dimensions 6 x 1";
%!        10, zeros(3, 7), "s must have dimensions 3 x 6";
%!        11, [1 2], "lambda must be a scalar";
%!        11, sparse(1), "lambda must be dense";
%!        12, "3", "maxiter must be a scalar";
%!        13, 1i, "sigma must be a scalar";
%!        14, [], "tau must be a scalar";
%!        15, int32(1), "theta must be a scalar"};
%! for k = 1:rows (bad)
%!   a = args;
%!   a{bad{k,1}} = bad{k,2};
%!   try
%!     trovask (a{:});
%!     error ("no error for %s", bad{k,3});
%!   catch err
%!     assert (err.message, ["trovask: " bad{k,3}]);
%!   end_try_catch
%! endfor
%! ## The restriction comes after both structs, before every array.
%! a = args;
%! a{8} = bad{1,2};
%! a{1} = 1;
%! assert (lasterr_of (@() trovask (a{:})), "trovask: only one- or two-dimensional images supported at this moment");
%! a{9} = 1;
%! assert (lasterr_of (@() trovask (a{:})), "trovask: manifold must be struct");
%! assert (lasterr_of (@() trovask (args{:}, 1)), "trovask: filename must be a string");
%! assert (lasterr_of (@() trovask (args{:}, repmat ("a", 1, 1024))), ...
%!         "trovask: filename must have at most 1023 characters");

## Iterations against the composition of the operator modules, in one and
## two image dimensions, 1 x 2 and 2 x 2 and 3 x 2 matrices.
%!test
%! cases = {[7], 4, 1, 3, 2; [5 4], 6, 2, 5, 3; [4 3], 5, 3, 4, 3; [3 4], 4, 1, 3, 2};
%! for k = 1:rows (cases)
%!   c = problem_case (cases{k,:}, 10 + k);
%!   lambda = 0.3; sigma = 0.4; tau = 0.3; theta = 0.9;
%!   st = c.state;
%!   for it = 1:3
%!     st = composed (c, st, lambda, sigma, tau, theta);
%!   endfor
%!   out = cell (1, 7);
%!   [out{:}] = trovask (call_args (c, lambda, 3, sigma, tau, theta){:});
%!   for j = 1:7
%!     assert (size (out{j}), size (c.state{j}));
%!     assert (out{j}, st{j}, -1e-10);
%!   endfor
%! endfor

## maxiter: truncated; zero, negative and not-a-number run none; the inputs
## stay as they were; two calls of two iterations are one call of four.
%!test
%! c = problem_case ([4 3], 4, 2, 6, 3, 20);
%! before = c.state;
%! for n = {0, -3, NaN, -0.5, 3e9}
%!   out = cell (1, 7);
%!   [out{:}] = trovask (call_args (c, 0.2, n{1}, 0.5, 0.5, 1){:});
%!   for j = 1:7
%!     assert_bitwise (out{j}, c.state{j});
%!   endfor
%! endfor
%! two = cell (1, 7); again = cell (1, 7); four = cell (1, 7); cut = cell (1, 7);
%! [two{:}] = trovask (call_args (c, 0.2, 2, 0.5, 0.5, 1){:});
%! c2 = c; c2.state = two;
%! [again{:}] = trovask (call_args (c2, 0.2, 2, 0.5, 0.5, 1){:});
%! [four{:}] = trovask (call_args (c, 0.2, 4, 0.5, 0.5, 1){:});
%! [cut{:}] = trovask (call_args (c, 0.2, 2.9, 0.5, 0.5, 1){:});
%! for j = 1:7
%!   assert_bitwise (again{j}, four{j});
%!   assert_bitwise (cut{j}, two{j});
%!   assert_bitwise (c.state{j}, before{j});
%! endfor
%! ## No output requested: the call runs and returns nothing.
%! trovask (call_args (c, 0.2, 2, 0.5, 0.5, 1){:});

## The problem file: its size, no output stored, maxiter as an integer.
%!test
%! c = problem_case ([3 2], 5, 2, 3, 3, 30);
%! name = [tempname() ".bin"];
%! unwind_protect
%!   trovask (call_args (c, 0.25, 2.9, 0.5, 0.125, 1){:}, name);
%!   d = dir (name);
%!   n = numel (c.manifold.A) + numel (c.manifold.B) + numel (c.manifold.P) + numel (c.manifold.b) ...
%!       + sum (cellfun (@numel, c.state)) + numel (c.s);
%!   assert (d.bytes, 124 + 8 * n);
%!   f = fopen (name, "r", "ieee-le");
%!   head = fread (f, 10, "int32");
%!   assert (head(1:3)', [6 2 1]);
%!   assert (head(4:5)', [3 2]);  assert (head(6), 5657677);  # "MTV" and flags 0 read as int32
%!   assert (head(7:10)', [5 2 3 3]);
%!   fclose (f);
%!   ## 16 inputs and outputs requested: the file is written, nothing stored.
%!   delete (name);
%!   try
%!     [a, b] = trovask (call_args (c, 0.25, 2.9, 0.5, 0.125, 1){:}, name);
%!   catch
%!   end_try_catch
%!   assert (! exist ("a", "var"));
%!   assert (exist (name, "file"), 2);
%!   ## A folder that does not exist: an error naming the file.
%!   bad = fullfile (tempname (), "p.bin");
%!   msg = lasterr_of (@() trovask (call_args (c, 0.25, 1, 0.5, 0.125, 1){:}, bad));
%!   assert (strncmp (msg, ["trovask: filename cannot be created: " bad], numel (bad) + 37));
%! unwind_protect_cleanup
%!   if (exist (name, "file"))
%!     delete (name);
%!   endif
%! end_unwind_protect
