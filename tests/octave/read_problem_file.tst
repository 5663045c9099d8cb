## SPDX-License-Identifier: GPL-3.0-or-later
## read_problem_file: trovask's file read back exactly, files without the
## header's extents, and malformed files refused naming field and offset.

%!function c = problem_case (ext, vecs, dm, gr, pts, seed)
%!  rand ("state", seed);
%!  N = prod (ext);
%!  m = numel (ext);
%!  c.dims = struct ("image", ext, "mimage", m, "components", -2);
%!  c.manifold.mdims = struct ("vecs", vecs, "dmanifold", dm, "gradients", gr, "points", pts);
%!  c.manifold.A = rand (dm, dm, gr) - 0.5;
%!  c.manifold.B = rand (pts, dm, gr) - 0.5;
%!  c.manifold.P = int64 (mod ((0:pts-1)' * 7 + (0:gr-1), vecs));
%!  c.manifold.b = 0.5 + rand (vecs, 1);
%!  c.state = struct ("u", rand (vecs, N) - 0.2, "w", rand (dm, gr, m, N) - 0.5, ...
%!                    "ubar", rand (vecs, N) - 0.2, "wbar", rand (dm, gr, m, N) - 0.5, ...
%!                    "p", rand (vecs, m, N) - 0.5, "g", rand (dm, gr, m, N) - 0.5, ...
%!                    "q", rand (N, 1) - 0.5);
%!  c.state.u(1) = -0;
%!  c.s = rand (vecs, N);
%!endfunction

%!function write_case (c, name)
%!  st = c.state;
%!  trovask (st.u, st.w, st.ubar, st.wbar, st.p, st.g, st.q, c.dims, c.manifold, c.s, ...
%!           0.25, 3.9, 0.5, -0.125, 1, name);
%!endfunction

%!function assert_bitwise (a, b)
%!  assert (isequal (size (a), size (b)));
%!  assert (isequal (class (a), class (b)));
%!  assert (isequal (a, b));
%!  if (isfloat (a))
%!    assert (isequal (signbit (a), signbit (b)));
%!  endif
%!endfunction

%!function m = message_of (name)
%!  m = "";
%!  try
%!    read_problem_file (name);
%!  catch err
%!    m = err.message;
%!  end_try_catch
%!endfunction

%!function put_bytes (name, bytes)
%!  fid = fopen (name, "w");
%!  fwrite (fid, bytes, "uint8");
%!  fclose (fid);
%!endfunction

%!function b = get_bytes (name)
%!  fid = fopen (name, "r");
%!  b = fread (fid, Inf, "uint8=>uint8");
%!  fclose (fid);
%!endfunction

%!function b = int32_bytes (v)
%!  b = typecast (int32 (v), "uint8")(:);
%!endfunction

## Everything back exactly, in the shapes the modules take; the result
## runs in trovask like the original.
%!test
%! name = [tempname() ".bin"];
%! unwind_protect
%!   for ext = {[4], [3 2], zeros(1, 0), [2 1]}
%!     c = problem_case (ext{1}, 3, 2, 2, 3, 7);
%!     write_case (c, name);
%!     [dims, manifold, params, state, s] = read_problem_file (name);
%!     assert_bitwise (dims.image, c.dims.image);
%!     assert ([dims.mimage dims.components], [numel(ext{1}) -2]);
%!     assert (manifold.mdims, c.manifold.mdims);
%!     for f = {"A", "B", "P", "b"}
%!       assert_bitwise (manifold.(f{1}), c.manifold.(f{1}));
%!     endfor
%!     assert (params, struct ("lambda", 0.25, "maxiter", 3, "sigma", 0.5, "tau", -0.125, ...
%!                             "theta", 1, "flags", 0));
%!     for f = fieldnames (c.state)'
%!       assert_bitwise (state.(f{1}), c.state.(f{1}));
%!     endfor
%!     assert_bitwise (s, c.s);
%!     st = state;
%!     [a{1:7}] = trovask (st.u, st.w, st.ubar, st.wbar, st.p, st.g, st.q, dims, manifold, s, ...
%!                         params.lambda, 1, params.sigma, params.tau, params.theta);
%!     st = c.state;
%!     [b{1:7}] = trovask (st.u, st.w, st.ubar, st.wbar, st.p, st.g, st.q, c.dims, c.manifold, ...
%!                         c.s, 0.25, 1, 0.5, -0.125, 1);
%!     assert (isequal (a, b));
%!   endfor
%! unwind_protect_cleanup
%!   if (exist (name, "file"))
%!     delete (name);
%!   endif
%! end_unwind_protect

## Without the marker the grid's shape is unknown: pixels for one
## dimension, [] for two.
%!test
%! name = [tempname() ".bin"];
%! unwind_protect
%!   c = problem_case ([3 2], 2, 1, 1, 2, 3);
%!   write_case (c, name);
%!   bytes = get_bytes (name);
%!   bytes(13:24) = 0;
%!   put_bytes (name, bytes);
%!   [dims, ~, params, state] = read_problem_file (name);
%!   assert (isempty (dims.image) && dims.mimage == 2 && params.flags == 0);
%!   assert_bitwise (state.g, c.state.g);
%!   c = problem_case (5, 2, 1, 1, 2, 4);
%!   write_case (c, name);
%!   bytes = get_bytes (name);
%!   bytes(13:24) = uint8 ("abcdefghMTW!");
%!   put_bytes (name, bytes);
%!   dims = read_problem_file (name);
%!   assert (dims.image, 5);
%! unwind_protect_cleanup
%!   if (exist (name, "file"))
%!     delete (name);
%!   endif
%! end_unwind_protect

## Malformed files: each row damages the worked layout (3 labels, dmanifold
## 1, 2 simplices of 2 corners, 4 pixels; 836 bytes).
%!test
%! name = [tempname() ".bin"];
%! unwind_protect
%!   c = problem_case (4, 3, 1, 2, 2, 5);
%!   write_case (c, name);
%!   good = get_bytes (name);
%!   assert (numel (good), 836);
%!   cases = {@(b) b(1:0), "the file ends at byte 0, inside pixels (bytes 0 to 3)";
%!            @(b) b(1:20), "the file ends at byte 20, inside the header's extents and flags (bytes 12 to 23)";
%!            @(b) b(1:50), "the file ends at byte 50, inside A (bytes 44 to 59)";
%!            @(b) b(1:300), "the file ends at byte 300, inside w (bytes 300 to 363)";
%!            @(b) b(1:835), "the file ends at byte 835, inside s (bytes 740 to 835)";
%!            @(b) [b(1:4); int32_bytes(3); b(9:end)], ...
%!              "mimage at byte 4 is 3: only one- or two-dimensional images supported at this moment";
%!            @(b) [b(1:12); int32_bytes(5); b(17:end)], ...
%!              "the extents 5 x 1 at byte 12 give 5 pixels, pixels at byte 0 is 4";
%!            @(b) [b(1:23); uint8(130); b(25:end)], "flags at byte 23 are 130, unknown bits 128";
%!            @(b) [b(1:24); int32_bytes(-1); b(29:end)], "vecs at byte 24 is -1, must be 0 or more";
%!            @(b) [b(1:32); int32_bytes(2^30); b(37:end)], ...
%!              "A would have 1 x 1 x 1073741824 elements (dmanifold x dmanifold x gradients), more than the 268435455 the file can hold";
%!            @(b) [b(1:40); int32_bytes(5); b(45:end)], "count of A at byte 40 is 5, the manifold counts give 2";
%!            @(b) [b(1:132); int32_bytes(2); b(137:end)], "count of b at byte 132 is 2, vecs gives 3";
%!            @(b) [b(1:116); int32_bytes(3); b(121:end)], "P entry 2 at byte 116 is 3, must be from 0 to 2";
%!            @(b) [b(1:296); int32_bytes(9); b(301:end)], "count of w at byte 296 is 9, the header gives 8";
%!            @(b) [b; uint8([1 2 3 4 5])'], "5 bytes after s at byte 836, and no flag announces them";
%!            @(b) [b(1:23); uint8(2); b(25:end)], ...
%!              "the file ends at byte 836, inside the trailer's length (bytes 836 to 843)"};
%!   for k = 1:rows (cases)
%!     put_bytes (name, cases{k, 1} (good));
%!     assert (message_of (name), ["read_problem_file: " name ": " cases{k, 2}]);
%!   endfor
%!   ## A trailer the flags announce is skipped.
%!   put_bytes (name, [good(1:23); uint8(2); good(25:end); zeros(16, 1, "uint8")]);
%!   [~, ~, params] = read_problem_file (name);
%!   assert (params.flags, 2);
%!   missing = [tempname() ".bin"];
%!   assert (strncmp (message_of (missing), ["read_problem_file: " missing " cannot be opened ("], ...
%!                    numel (missing) + 37));
%!   assert (message_of (tempdir ()), ["read_problem_file: " tempdir() " is a folder"]);
%! unwind_protect_cleanup
%!   if (exist (name, "file"))
%!     delete (name);
%!   endif
%! end_unwind_protect

## The records of outputs not taken (s with fewer than five outputs, the
## state or s ignored with ~) are passed over: what is taken comes back as
## from a whole read, and a damaged record is refused with the same
## message however many outputs are taken.
%!function p = params_only (name)
%!  [~, ~, p] = read_problem_file (name);
%!endfunction

%!function s = cost_only (name)
%!  [~, ~, ~, ~, s] = read_problem_file (name);
%!endfunction

%!test
%! name = [tempname() ".bin"];
%! unwind_protect
%!   c = problem_case (4, 3, 1, 2, 2, 5);             # the worked layout of 836 bytes
%!   write_case (c, name);
%!   good = get_bytes (name);
%!   [d6, m6, p6, x6, s6] = read_problem_file (name);
%!   [d4, m4, p4, x4] = read_problem_file (name);
%!   assert (isequal ({d4, m4, p4, x4}, {d6, m6, p6, x6}));
%!   assert (isequal (params_only (name), p6) && isequal (cost_only (name), s6));
%!   cases = {@(b) b(1:835), "the file ends at byte 835, inside s (bytes 740 to 835)";
%!            @(b) b(1:300), "the file ends at byte 300, inside w (bytes 300 to 363)";
%!            @(b) [b(1:736); int32_bytes(11); b(741:end)], "count of s at byte 736 is 11, the header gives 12";
%!            @(b) [b; uint8(7)], "1 byte after s at byte 836, and no flag announces them"};
%!   reads = {@() read_problem_file (name), @() params_only (name), @() cost_only (name), ...
%!            @() nthargout (1:4, @read_problem_file, name), ...
%!            @() nthargout (1:6, @read_problem_file, name)};
%!   for k = 1:rows (cases)
%!     put_bytes (name, cases{k, 1} (good));
%!     messages = cell (1, numel (reads));
%!     for r = 1:numel (reads)
%!       try
%!         reads{r} ();
%!       catch err
%!         messages{r} = err.message;
%!       end_try_catch
%!     endfor
%!     assert (messages{1}, ["read_problem_file: " name ": " cases{k, 2}]);
%!     assert (all (strcmp (messages, messages{1})), "%s", strjoin (messages, " | "));
%!   endfor
%! unwind_protect_cleanup
%!   if (exist (name, "file"))
%!     delete (name);
%!   endif
%! end_unwind_protect
