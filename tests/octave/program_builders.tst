## SPDX-License-Identifier: GPL-3.0-or-later
## The solver program mtv-solve on trovask's files for every manifold
## builder of the toolbox: its OUTPUT, read with read_problem_file, holds
## trovask's state after the same iterations bit for bit, on one- and
## two-dimensional images.  Skipped, with a note, when the environment
## variable MTV_SOLVE does not name the program.

%!function check_builder (M, f)
%!  ## f: a function of the pixel count giving the image's values
%!  prog = getenv ("MTV_SOLVE");
%!  if (isempty (prog))
%!    printf ("skipped: MTV_SOLVE does not name the solver program mtv-solve\n");
%!    return;
%!  endif
%!  folder = tempname ();
%!  mkdir (folder);
%!  unwind_protect
%!    for image = {7, [5 4], [1 6]}
%!      n = image{1};
%!      N = prod (n);
%!      m = numel (n);
%!      dims = struct ("image", n, "mimage", m, "components", 1);
%!      md = M.mdims;
%!      s = data_cost (M, f (N));
%!      u = ones (md.vecs, N) / sum (M.b);
%!      w = zeros (md.dmanifold, md.gradients, m, N);
%!      p = zeros (md.vecs, m, N);
%!      q = zeros (N, 1);
%!      lambda = 0.2; maxiter = 12; sigma = 0.3; tau = 0.3; theta = 1;
%!      input = fullfile (folder, "in.mtv");
%!      output = fullfile (folder, "out.mtv");
%!      trovask (u, w, u, w, p, w, q, dims, M, s, lambda, maxiter, sigma, tau, theta, input);
%!      [st, text] = system (sprintf ("'%s' --quiet --threads 3 --check-every 5 '%s' '%s' 2>&1", ...
%!                                    prog, input, output));
%!      assert (st == 0, "mtv-solve exited with %d: %s", st, text);
%!      [u1, w1, ub1, wb1, p1, g1, q1] = trovask (u, w, u, w, p, w, q, dims, M, s, lambda, ...
%!                                                maxiter, sigma, tau, theta);
%!      [dims2, M2, params, state, s2] = read_problem_file (output);
%!      what = sprintf ("%s, image %s", M.kind, mat2str (n));
%!      assert (isequal (state.u, u1), what);
%!      assert (isequal (state.w, w1), what);
%!      assert (isequal (state.ubar, ub1), what);
%!      assert (isequal (state.wbar, wb1), what);
%!      assert (isequal (state.p, p1), what);
%!      assert (isequal (state.g, g1), what);
%!      assert (isequal (state.q, q1), what);
%!      assert (isequal (s2, s), what);
%!      assert (isequal (dims2.image, n), what);
%!      assert (params.maxiter, 0);
%!      ## Not a run that stopped at once: the state moved.
%!      assert (! isequal (u1, u), what);
%!    endfor
%!  unwind_protect_cleanup
%!    confirm_recursive_rmdir (false, "local");
%!    rmdir (folder, "s");
%!  end_unwind_protect
%!endfunction

%!test
%! randn ("state", 1);
%! check_builder (sphere_manifold (0), @(N) randn (3, N));

%!test
%! rand ("state", 2);
%! check_builder (circle_manifold (9), @(N) 2 * pi * rand (1, N));

%!test
%! randn ("state", 3);
%! check_builder (lines_manifold (0), @(N) randn (3, N));

%!test
%! rand ("state", 4);
%! check_builder (moebius_manifold (6, 3, 1), @(N) [2*pi*rand(1, N); 2*rand(1, N) - 1]);

%!test
%! ## Two tetrahedra sharing a face: a manifold of dimension 3.
%! rand ("state", 5);
%! V = [0 1 0 0 1; 0 0 1 0 1; 0 0 0 1 1];
%! check_builder (simplex_manifold (V, [1 2; 2 3; 3 4; 4 5]), @(N) rand (3, N));
