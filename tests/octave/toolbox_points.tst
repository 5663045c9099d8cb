## SPDX-License-Identifier: GPL-3.0-or-later
## Data points between the vertices: data_points on every builder (counts,
## lifted vectors, points on the manifold and in their simplex, the means),
## and the problem file's points part written and read back, and refused
## when malformed naming the field and its offset.

%!function folder = private_caller ()
%!  ## a folder holding a copy of the toolbox's private functions and
%!  ## call_private (NAME, ...), which calls one of them
%!  folder = tempname ();
%!  mkdir (folder);
%!  copyfile (fullfile (fileparts (which ("data_points")), "private"), fullfile (folder, "private"));
%!  fid = fopen (fullfile (folder, "call_private.m"), "w");
%!  fprintf (fid, "function varargout = call_private (name, varargin)\n");
%!  fprintf (fid, "  [varargout{1:nargout}] = feval (name, varargin{:});\n");
%!  fclose (fid);
%!  addpath (folder);
%!endfunction

%!function remove_caller (folder)
%!  rmpath (folder);
%!  confirm_recursive_rmdir (false, "local");
%!  rmdir (folder, "s");
%!endfunction

%!function check_in_simplex (M, P)
%!  ## every point lies in its simplex, at the place alpha says
%!  corner = double (M.P(:, double (P.simplex) + 1)) + 1;   # corners x count
%!  d2 = data_cost (M, P.vertices);                          # vecs x count
%!  at = d2(sub2ind (size (d2), corner, repmat (1:P.count, rows (corner), 1)));
%!  edges = data_cost (M, M.vertices);
%!  switch (M.kind)
%!    case {"sphere", "circle", "lines"}
%!      ## in the cone of the corners (of either sign for lines), with the
%!      ## proportions alpha, and no farther from a corner than its edges
%!      for t = 1:P.count
%!        c = M.vertices(:, corner(:, t)) \ P.vertices(:, t);
%!        assert (abs (c') / sum (abs (c)), P.alpha(:, t)', 1e-12);
%!        e = edges(corner(:, t), corner(:, t));
%!        assert (max (at(:, t)) <= max (e(:)) + 1e-12);
%!      endfor
%!    otherwise
%!      ## flat: |x - x_c|^2 = sum_j a_j |x_j - x_c|^2 - sum_{i<j} a_i a_j |x_i - x_j|^2
%!      for t = 1:P.count
%!        a = P.alpha(:, t);
%!        e = edges(corner(:, t), corner(:, t));
%!        assert (at(:, t), e * a - a' * e * a / 2, 1e-12);
%!      endfor
%!  endswitch
%!endfunction

## Every builder: the counts, the vertices first, alpha, b'ell = 1, the
## points on the manifold and in their simplex; for one subdivision (edge
## midpoints) the lifted mean of u = ell(t) is the point itself.
%!test
%! tetras = simplex_manifold ([0 1 0 0 1; 0 0 1 0 1; 0 0 0 1 1], [1 2 3 4; 2 3 4 5]');
%! square = simplex_manifold ([0 1 1 0; 0 0 1 1], [1 1; 2 3; 3 4]);
%! cases = {sphere_manifold(2), 1, 642;   sphere_manifold(2), 2, 2562;
%!          circle_manifold(5), 0, 5;     circle_manifold(5), 3, 40;
%!          lines_manifold(1), 1, 81;     lines_manifold(1), 2, 321;
%!          moebius_manifold(6, 3, 1), 1, 60;  moebius_manifold(6, 3, 1), 2, 216;
%!          square, 2, 25;                tetras, 1, 14;   tetras, 2, 55};
%! folder = private_caller ();
%! unwind_protect
%!   for k = 1:rows (cases)
%!     [M, level, count] = cases{k, :};
%!     P = data_points (M, level);
%!     vecs = M.mdims.vecs;
%!     corners = M.mdims.points;
%!     assert ([P.count, P.corners, P.level], [count, corners, level]);
%!     assert (size (P.vertices), [rows(M.vertices), count]);
%!     assert (class (P.simplex), "int64");
%!     assert (all (P.simplex >= 0 & P.simplex < M.mdims.gradients));
%!     assert (all (P.alpha(:) >= 0) && isequal (sum (P.alpha, 1), ones (1, count)));
%!     assert (isequal (P.alpha * 2 ^ level, round (P.alpha * 2 ^ level)));
%!     assert (isequal (P.vertices(:, 1:vecs), M.vertices));
%!     at = double (M.P(:, double (P.simplex(1:vecs)) + 1));
%!     assert (isequal (P.alpha(:, 1:vecs), double (at == repmat (0:vecs - 1, corners, 1))));
%!     L = call_private ("points_matrix", M, P, "test");
%!     assert (size (L), [vecs, count]);
%!     assert (full (M.b' * L), ones (1, count), 1e-12);
%!     assert (isequal (full (L(:, 1:vecs)), diag (1 ./ M.b)));
%!     switch (M.kind)
%!       case {"sphere", "circle", "lines"}
%!         assert (sqrt (sum (P.vertices .^ 2, 1)), ones (1, count), 1e-14);
%!       case "moebius"
%!         assert (all (P.vertices(1, :) >= 0 & P.vertices(1, :) < 2 * pi));
%!         assert (all (abs (P.vertices(2, :)) <= 1));
%!     endswitch
%!     check_in_simplex (M, P);
%!     ## no two points alike
%!     d = data_cost (P, P.vertices);
%!     assert (min (d(! eye (count))) > 1e-6);
%!     if (level == 1)
%!       mean = lifted_mean (M, full (L));
%!       if (strcmp (M.kind, "lines"))
%!         mean = mean .* repmat (sign (sum (mean .* P.vertices, 1)), 3, 1);   # a line's either vector
%!       endif
%!       assert (mean, P.vertices, 1e-9);
%!     endif
%!     sel = unique ([1, min(vecs + 1, count), count]);
%!     v = zeros (count, numel (sel));
%!     v(sub2ind (size (v), sel, 1:numel (sel))) = 1;
%!     assert (lifted_mean (P, v), P.vertices(:, sel), 1e-12);
%!   endfor
%! unwind_protect_cleanup
%!   remove_caller (folder);
%! end_unwind_protect

%!test
%! ## the data cost at the points, and the mean of two points
%! M = circle_manifold (4);
%! P = data_points (M, 1);
%! assert (size (data_cost (P, [0.1 0.2 0.3])), [8 3]);
%! assert (data_cost (P, pi / 4, "distance")(5), 0, 1e-7);    # the first midpoint
%! assert (lifted_mean (P, [0.5; 0; 0; 0; 0.5; 0; 0; 0]), [cos(pi/8); sin(pi/8)], 1e-12);

%!error <level must be a whole number from 0 to 4> data_points (circle_manifold (4), 5)
%!error <level must be a whole number from 0 to 4> data_points (circle_manifold (4), 0.5)
%!error <manifold must come from one of the manifold builders> data_points (struct ("kind", "circle"), 1)
%!error <vertex 3 lies in no simplex> data_points (simplex_manifold ([0 1 5; 0 0 5], [1; 2]), 1)

%!function b = get_bytes (name)
%!  fid = fopen (name, "r");
%!  b = fread (fid, Inf, "uint8=>uint8");
%!  fclose (fid);
%!endfunction

%!function put_bytes (name, bytes)
%!  fid = fopen (name, "w");
%!  fwrite (fid, bytes, "uint8");
%!  fclose (fid);
%!endfunction

%!function m = message_of (name)
%!  m = "";
%!  try
%!    read_problem_file (name);
%!  catch err
%!    m = err.message;
%!  end_try_catch
%!endfunction

## The writer: without points, trovask's file byte for byte (trovask writes
## no flags: the forward-gradient and program flags are the writer's own);
## with points, everything read back exactly; a refused write leaves the old
## file as it was.
%!test
%! folder = private_caller ();
%! name = [tempname() ".mtv"];
%! copy = [tempname() ".mtv"];
%! unwind_protect
%!   rand ("state", 11);
%!   for ext = {4, [3 2], zeros(1, 0)}
%!     [dims, M] = lifted_problem (ext{1}, 3, 2, 2, 3);
%!     N = prod (ext{1}); m = numel (ext{1});
%!     X = struct ("u", rand (3, N), "w", rand (2, 2, m, N), "ubar", rand (3, N), ...
%!                 "wbar", rand (2, 2, m, N), "p", rand (3, m, N), "g", rand (2, 2, m, N), ...
%!                 "q", rand (N, 1));
%!     X.u(1) = -0;
%!     s = rand (3, N);
%!     trovask (X.u, X.w, X.ubar, X.wbar, X.p, X.g, X.q, dims, M, s, 0.25, 3.9, 0.5, -0.125, 1, copy);
%!     params = struct ("lambda", 0.25, "maxiter", 3.9, "sigma", 0.5, "tau", -0.125, "theta", 1);
%!     call_private ("write_problem_file", name, dims, M, params, X, s, [], "test");
%!     assert (isequal (get_bytes (name), get_bytes (copy)));
%!     params.flags = 5;
%!     call_private ("write_problem_file", name, dims, M, params, X, s, [], "test");
%!     bytes = get_bytes (copy);
%!     bytes(24) = 5;
%!     assert (isequal (get_bytes (name), bytes));
%!     [~, ~, ~, ~, ~, points] = read_problem_file (name);
%!     assert (isempty (points));
%!   endfor
%!   M = sphere_manifold (0);
%!   P = data_points (M, 2);
%!   dims = struct ("image", [3 2], "mimage", 2, "components", 3);
%!   X = call_private ("points_start", dims, M, P, "test");
%!   assert (size (X.u), [P.count, 6]);
%!   assert (X.u(:, 1), ones (P.count, 1) / P.count);
%!   assert (X.ubar(:, 1), call_private ("points_matrix", M, P, "test") * X.u(:, 1), 1e-15);
%!   X.p = randn (size (X.p));
%!   s = data_cost (P, randn (3, 6));
%!   params = struct ("lambda", 0.5, "maxiter", 9, "sigma", 0.25, "tau", 0.125, "theta", 1, "flags", 1);
%!   call_private ("write_problem_file", name, dims, M, params, X, s, P, "test");
%!   [dims2, M2, params2, X2, s2, P2] = read_problem_file (name);
%!   assert (dims2, dims);
%!   assert (isequal (M2, rmfield (M, {"kind", "vertices"})));
%!   params.flags = 9;
%!   assert (params2, params);
%!   assert (isequal (X2, X) && isequal (s2, s));
%!   assert (isequal (P2, struct ("simplex", P.simplex, "alpha", P.alpha)));
%!   before = get_bytes (name);
%!   X.u = X.u(:, 1:5);
%!   try
%!     call_private ("write_problem_file", name, dims, M, params, X, s, P, "test");
%!     error ("no error");
%!   catch err
%!     assert (err.message, sprintf ("test: u must have %d elements for the problem file, it has %d", ...
%!                                   6 * P.count, 5 * P.count));
%!   end_try_catch
%!   assert (isequal (get_bytes (name), before));
%!   assert (isempty (dir ([name ".*.part"])));
%! unwind_protect_cleanup
%!   remove_caller (folder);
%!   for f = {name, copy}
%!     if (exist (f{1}, "file"))
%!       delete (f{1});
%!     endif
%!   endfor
%! end_unwind_protect

## A malformed points part.  The layout: circle_manifold (3) (vecs 3,
## dmanifold 1, gradients 3, points 2), its 6 points of one subdivision,
## 2 pixels: b at 176, the points' count at 200, corners at 204, the count
## of simplex at 208 and its entries at 212, the count of alpha at 260 and
## its entries at 264 (columns 0 to 2 the vertices, 3 to 5 the midpoints),
## the parameters at 360, the count of u at 396.
%!test
%! folder = private_caller ();
%! name = [tempname() ".mtv"];
%! unwind_protect
%!   M = circle_manifold (3);
%!   P = data_points (M, 1);
%!   dims = struct ("image", 2, "mimage", 1, "components", 1);
%!   X = call_private ("points_start", dims, M, P, "test");
%!   params = struct ("lambda", 0.5, "maxiter", 9, "sigma", 0.25, "tau", 0.125, "theta", 1);
%!   call_private ("write_problem_file", name, dims, M, params, X, data_cost (P, [0 1]), P, "test");
%!   good = get_bytes (name);
%!   i32 = @(v) typecast (int32 (v), "uint8")(:);
%!   f64 = @(v) typecast (double (v), "uint8")(:);
%!   cases = {@(b) b(1:250), "the file ends at byte 250, inside simplex (bytes 212 to 259)";
%!            @(b) [b(1:23); uint8(40); b(25:end)], "flags at byte 23 are 40, unknown bits 32";
%!            @(b) [b(1:200); i32(0); b(205:end)], "data points at byte 200 is 0, must be 1 or more";
%!            @(b) [b(1:204); i32(3); b(209:end)], "corners at byte 204 is 3, must equal points (2)";
%!            @(b) [b(1:208); i32(5); b(213:end)], "count of simplex at byte 208 is 5, data points gives 6";
%!            @(b) [b(1:228); typecast(int64(3), "uint8")(:); b(237:end)], ...
%!              "simplex entry 2 at byte 228 is 3, must be from 0 to 2";
%!            @(b) [b(1:260); i32(11); b(265:end)], ...
%!              "count of alpha at byte 260 is 11, points x data points gives 12";
%!            @(b) [b(1:304); f64(-0.5); b(313:end)], ...
%!              "alpha entry 5 at byte 304 is -0.5, must be finite and 0 or more";
%!            @(b) [b(1:320); f64(NaN); b(329:end)], ...
%!              "alpha entry 7 at byte 320 is NaN, must be finite and 0 or more";
%!            @(b) [b(1:312); f64(0.25); b(321:end)], "alpha column 3 at byte 312 sums to 0.75, must sum to 1";
%!            @(b) [b(1:176); f64(0); b(185:end)], ...
%!              "alpha entry 0 at byte 264 is 1 on vertex 0, whose b is 0: must be 0 where b is not positive";
%!            @(b) [b(1:396); i32(6); b(401:end)], "count of u at byte 396 is 6, the header gives 12"};
%!   for k = 1:rows (cases)
%!     put_bytes (name, cases{k, 1} (good));
%!     assert (message_of (name), ["read_problem_file: " name ": " cases{k, 2}]);
%!   endfor
%! unwind_protect_cleanup
%!   remove_caller (folder);
%!   if (exist (name, "file"))
%!     delete (name);
%!   endif
%! end_unwind_protect
