## SPDX-License-Identifier: GPL-3.0-or-later
## The local peer and its figures: cppa_denoise's refusals, its steps,
## energy, stopping, start, mask and invariances; true_energy against
## singular values of the same matrices; the maps it moves along;
## winding_defects on constructed vortices; mean_angle.

%!function folder = private_caller ()
%!  ## a folder holding a copy of the toolbox's private functions and
%!  ## call_private (NAME, ...), which calls one of them
%!  folder = tempname ();
%!  mkdir (folder);
%!  copyfile (fullfile (fileparts (which ("cppa_denoise")), "private"), fullfile (folder, "private"));
%!  fid = fopen (fullfile (folder, "call_private.m"), "w");
%!  fprintf (fid, "function varargout = call_private (name, varargin)\n");
%!  fprintf (fid, "  [varargout{1:nargout}] = feval (name, varargin{:});\n");
%!  fclose (fid);
%!  addpath (folder);
%!endfunction

%!function z = seeded (seed, rows, cols)
%!  old = randn ("state");
%!  randn ("state", seed);
%!  z = randn (rows, cols);
%!  randn ("state", old);
%!endfunction

%!function x = random_unit (seed, d, n0, n1)
%!  ## unit columns, d x n0 x n1, from a seeded generator
%!  x = reshape (seeded (seed, d, n0 * n1), d, []);
%!  x = reshape (x ./ sqrt (sum (x .^ 2, 1)), d, n0, n1);
%!endfunction

%!function x = near (c, spread, seed)
%!  ## every column of c moved by a random vector of size about spread and
%!  ## normalised: images whose neighbours are close, as after denoising
%!  d = size (c, 1);
%!  x = reshape (c, d, []) + spread * seeded (seed, d, numel (c) / d);
%!  x = reshape (x ./ sqrt (sum (x .^ 2, 1)), size (c));
%!endfunction

%!function v = log_reference (a, b, lines)
%!  ## log_a(b) of one pair, written out again
%!  if (lines && a' * b < 0)
%!    b = -b;
%!  endif
%!  g = min (1, max (-1, a' * b));
%!  t = acos (g);
%!  if (t == 0)
%!    v = zeros (size (a));
%!  else
%!    v = t / sin (t) * (b - g * a);
%!  endif
%!endfunction

%!function [fwd, cel] = tv_reference (x, lines)
%!  ## both TVs pixel by pixel, the nuclear norms from SVD
%!  [d, n0, n1] = size (x);
%!  fwd = 0;
%!  cel = 0;
%!  for j = 1:n1
%!    for i = 1:n0
%!      a = x(:, i, j);
%!      cols = zeros (d, 0);
%!      if (i < n0)
%!        cols(:, end + 1) = log_reference (a, x(:, i + 1, j), lines);
%!      endif
%!      if (j < n1)
%!        cols(:, end + 1) = log_reference (a, x(:, i, j + 1), lines);
%!      endif
%!      if (! isempty (cols))
%!        fwd = fwd + sum (svd (cols));
%!      endif
%!      if (i < n0 && j < n1)
%!        l0 = cols(:, 1);
%!        l1 = cols(:, 2);
%!        l01 = log_reference (a, x(:, i + 1, j + 1), lines);
%!        cel = cel + sum (svd ([l0 + l01 - l1, l1 + l01 - l0] / 2));
%!      endif
%!    endfor
%!  endfor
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
%! ## the refusals: one table of calls and the messages they give
%! f = random_unit (1, 3, 4, 5);
%! c = random_unit (2, 2, 4, 5);
%! z = f; z(:, 2, 2) = 0;
%! nf = f; nf(1, 3, 1) = NaN;
%! cases = {
%!   @() cppa_denoise (f, "moebius", 1),                      "kind must be 'sphere', 'circle' or 'lines', not 'moebius'";
%!   @() cppa_denoise (f, moebius_manifold (6, 3, 1), 1),     "not 'moebius'";
%!   @() cppa_denoise (f, 3, 1),                              "must be a struct from a builder or its kind";
%!   @() cppa_denoise (f, "sphere", -1),                      "alpha must be a finite scalar of at least 0";
%!   @() cppa_denoise (f, "sphere", [1 2]),                   "alpha must be a finite scalar";
%!   @() cppa_denoise (f, "sphere", Inf),                     "alpha must be a finite scalar";
%!   @() cppa_denoise (f, "sphere", 1, "rho", "huber"),       "rho must be 'squared' or 'distance'";
%!   @() cppa_denoise (f, "sphere", 1, "t0", 0),              "t0 must be a finite number above 0";
%!   @() cppa_denoise (f, "sphere", 1, "q", 0.5),             "q must be a number above 1/2 and at most 1";
%!   @() cppa_denoise (f, "sphere", 1, "q", 1.5),             "q must be a number above 1/2 and at most 1";
%!   @() cppa_denoise (f, "sphere", 1, "tol", -1),            "tol must be a finite number of at least 0";
%!   @() cppa_denoise (f, "sphere", 1, "patience", 0),        "patience must be a whole number of at least 1";
%!   @() cppa_denoise (f, "sphere", 1, "maxcycles", 2.5),     "maxcycles must be a whole number of at least 0";
%!   @() cppa_denoise (f, "sphere", 1, "steps", 3),           "unknown option 'steps'";
%!   @() cppa_denoise (f, "sphere", 1, "rho"),                "options must be a struct or name/value pairs";
%!   @() cppa_denoise ({f}, "sphere", 1),                     "f must be a real, non-empty array of d x N0 x N1 values";
%!   @() cppa_denoise (f * 1i, "sphere", 1),                  "f must be a real";
%!   @() cppa_denoise (zeros (3, 0), "sphere", 1),            "f must be a real, non-empty";
%!   @() cppa_denoise (c, "sphere", 1),                       "f must have 3 coordinates per pixel on the sphere \\(its first extent\\); it has 2";
%!   @() cppa_denoise (f, "circle", 1),                       "f must have 2 coordinates per pixel \\(or 1: angles\\) on the circle \\(its first extent\\); it has 3";
%!   @() cppa_denoise (nf, "sphere", 1),                      "f must be finite at the pixels it is read";
%!   @() cppa_denoise (z, "lines", 1),                        "f must not hold the zero vector";
%!   @() cppa_denoise (f, "sphere", 1, "mask", true (5, 5)),  "mask must be a logical array of one element per pixel \\(4 x 5\\)";
%!   @() cppa_denoise (f, "sphere", 1, "mask", 2 * ones (4, 5)), "mask must be a logical array";
%!   @() cppa_denoise (f, "sphere", 1, "start", f(:, :, 1:4)), "start must have the shape of f";
%!   @() cppa_denoise (f, "sphere", 1, "start", nf),          "start must be finite";
%!   @() true_energy (f, f(:, :, 1:4), 1, "sphere"),          "x and f must have the same shape";
%!   @() true_energy (f, f, NaN, "sphere"),                   "lambda must be a finite scalar";
%!   @() true_energy (f, f, 1, "sphere", "central"),          "gradient must be 'forward', 'cell' or 'anisotropic', not 'central'";
%!   @() true_energy (f, f, 1, "euclidean"),                  "true_energy: the manifold's kind must be";
%!   @() true_energy (nf, f, 1, "sphere"),                    "x must be finite";
%!   @() winding_defects (f),                                 "x must be a real array of 2 x N0 x N1 unit vectors or of N0 x N1 angles";
%!   @() winding_defects ("ab"),                              "x must be a real array";
%!   @() mean_angle (f, c),                                   "a and b must be real arrays of one shape";
%!   @() mean_angle (f, f, "torus"),                          "kind must be 'sphere', 'circle' or 'lines'"};
%! for k = 1:rows (cases)
%!   m = message_of (cases{k, 1});
%!   assert (! isempty (regexp (m, cases{k, 2}, "once")), "case %d: '%s' is not '%s'", k, m, cases{k, 2});
%! endfor
%! ## masked pixels are not read when a start is given
%! mask = true (4, 5);
%! mask(3, 1) = false;
%! assert (size (cppa_denoise (nf, "sphere", 1, "mask", mask, "start", f, "maxcycles", 2)), [3 4 5]);

%!test
%! ## a constant image stays constant, on every manifold and with both terms
%! ## (every step moves a point toward itself); angles on the circle
%! ## come back as angles
%! for c = {{"sphere", [0.48; 0.6; 0.64]}, {"lines", [0; -0.6; 0.8]}, {"circle", [0.6; -0.8]}}
%!   [kind, v] = c{1}{:};
%!   f = repmat (v, [1 5 4]);
%!   for rho = {"squared", "distance"}
%!     [x, info] = cppa_denoise (f, kind, 0.7, "rho", rho{1});
%!     assert (max (abs (x(:) - f(:))) < 1e-15, "%s %s", kind, rho{1});
%!     assert (max (info.energy) < 1e-6);   # acos of a rounded 1: about 1e-8 a pixel
%!   endfor
%! endfor
%! a = cppa_denoise (0.3 * ones (1, 3, 4), circle_manifold (8), 1);
%! assert (size (a), [1 3 4]);
%! assert (max (abs (a(:) - 0.3)) < 1e-15);

%!test
%! ## on the circle, angles and unit vectors give the same run; columns of
%! ## other lengths are normalised first
%! phase = reshape (seeded (3, 1, 42), [1 6 7]);
%! v = [cos(phase(:)'); sin(phase(:)')];
%! [xa, ia] = cppa_denoise (phase, "circle", 0.8);
%! [xv, iv] = cppa_denoise (reshape (v, [2 6 7]), "circle", 0.8);
%! assert (isequal (ia.energy, iv.energy));
%! assert (xa(:)', atan2 (xv(2, :), xv(1, :)), 1e-15);
%! f = random_unit (4, 3, 6, 5);
%! s = f .* reshape (1 + 3 * abs (seeded (5, 1, 30)), [1 6 5]);
%! assert (cppa_denoise (s, "sphere", 0.5), cppa_denoise (f, "sphere", 0.5), 1e-14);

%!test
%! ## the energies: forward and cell TV against singular values of the same
%! ## matrices, on smooth and on rough images, the sphere, the circle and the
%! ## lines, an image of one row too.  On the circle the matrices have rank
%! ## one and the closed form takes the root of a Gram determinant that is a
%! ## rounding residue (about 1e-17 |c|^4): about 1e-9 relative
%! relative = @(a, b) abs (a - b) / max (abs (b), realmin);
%! for c = {{"sphere", 3}, {"circle", 2}, {"lines", 3}}
%!   [kind, d] = c{1}{:};
%!   lines = strcmp (kind, "lines");
%!   tol = 1e-12 + 1e-8 * (d == 2);
%!   for shape = [7 5; 6 1; 1 4]'
%!     f = random_unit (1, d, shape(1), shape(2));
%!     for spread = [0.2 3]
%!       x = near (f, spread, 2);
%!       [fwd_ref, cel_ref] = tv_reference (x, lines);
%!       [e, data, tv] = true_energy (x, f, 0.7, kind, "forward");
%!       data_ref = sum (acos (min (1, abs (sum (reshape (x .* f, d, []), 1)))) .^ 2);
%!       if (! lines)
%!         data_ref = sum (acos (max (-1, min (1, sum (reshape (x .* f, d, []), 1)))) .^ 2);
%!       endif
%!       [~, ~, tv_cell] = true_energy (x, f, 0.7, kind, "cell");
%!       what = sprintf ("%s %d x %d, spread %g", kind, shape, spread);
%!       assert (relative (tv, fwd_ref) < tol, "%s: forward TV", what);
%!       assert (relative (data, data_ref) < 1e-12, "%s: data term", what);
%!       assert (e == data + 0.7 * tv, "%s: energy", what);
%!       assert (relative (tv_cell, cel_ref) < tol || cel_ref == tv_cell, "%s: cell TV", what);
%!     endfor
%!   endfor
%! endfor
%! ## on a constant image every TV is 0; the mask leaves pixels out of the
%! ## data, and the default gradient is the forward one
%! f = random_unit (3, 3, 5, 4);
%! x = repmat (f(:, 2, 3), [1 5 4]);
%! mask = true (5, 4);
%! mask(2, 3) = false;
%! [~, ~, t1] = true_energy (x, f, 1, "sphere", "forward");
%! [~, ~, t2] = true_energy (x, f, 1, "sphere", "cell");
%! [~, ~, t3] = true_energy (x, f, 1, "sphere", "anisotropic");
%! [~, masked] = true_energy (x, f, 1, "sphere", "forward", mask);
%! assert ([t1 t2 t3], [0 0 0]);
%! assert (masked > 0);
%! assert (true_energy (f(:, 2, 3), f(:, 2, 3), 1, "sphere", "forward"), 0);
%! g = f;
%! g(:, 2, 3) = NaN;                      # not read where masked
%! assert (true_energy (x, g, 1, sphere_manifold (1), [], mask), true_energy (x, f, 1, "sphere", "forward", mask));

%!test
%! ## the maps: exp_a(log_a(b)) = b and |log_a(b)| = dist(a, b) away from
%! ## the cut locus, and 0 at b = a; toward() lands at the asked distance on
%! ## the geodesic
%! folder = private_caller ();
%! unwind_protect
%!   for kind = {"sphere", "circle", "lines"}
%!     geom = call_private ("geodesic_maps", kind{1}, "test");
%!     d = geom.d;
%!     a = reshape (random_unit (4, d, 200, 1), d, []);
%!     b = reshape (random_unit (5, d, 200, 1), d, []);
%!     if (! strcmp (kind{1}, "lines"))
%!       keep = sum (a .* b, 1) > -0.99;
%!       a = a(:, keep);
%!       b = b(:, keep);
%!     endif
%!     v = geom.log (a, b);
%!     nv = sqrt (sum (v .^ 2, 1));
%!     back = a .* cos (nv) + v ./ nv .* sin (nv);
%!     side = sign (sum (back .* b, 1));
%!     assert (max (max (abs (back - b .* side))) < 1e-11, "%s: exp(log)", kind{1});
%!     assert (max (abs (nv - geom.dist (a, b))) < 1e-11, "%s: |log| = dist", kind{1});
%!     assert (all (side == 1 | strcmp (kind{1}, "lines")), "%s: side", kind{1});
%!     assert (max (abs (geom.log (a, a)(:))) < 1e-15, "%s: log_a(a)", kind{1});
%!     assert (max (abs (sum (v .* a, 1))) < 1e-12, "%s: tangent", kind{1});
%!   endfor
%!   geom = call_private ("geodesic_maps", sphere_manifold (0), "test");
%!   a = reshape (random_unit (6, 3, 50, 1), 3, []);
%!   b = reshape (random_unit (7, 3, 50, 1), 3, []);
%!   theta = geom.dist (a, b);
%!   y = geom.toward (a, b, @(t) 0.3 * t);
%!   assert (max (abs (geom.dist (a, y) - 0.3 * theta)) < 1e-12);
%!   assert (max (abs (geom.dist (y, b) - 0.7 * theta)) < 1e-12);
%!   assert (max (max (abs (geom.toward (a, a, @(t) t) - a))) < 1e-15);
%!   assert (max (max (abs (geom.toward (a, b, @(t) t) - b))) < 1e-12);
%! unwind_protect_cleanup
%!   rmpath (folder);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (folder, "s");
%! end_unwind_protect

%!test
%! ## the steps cppa_denoise takes minimise their one-dimensional problems:
%! ## the data step moves the part 2t/(1+2t) of the distance, the pair step
%! ## brings both points closer by min(t alpha, dist/2)
%! for t = [0.05 0.5 3]
%!   s = linspace (0, 1, 20001);           # the part of the distance moved
%!   th = 1.1;
%!   [~, best] = min (t * ((1 - s) * th) .^ 2 + (s * th) .^ 2 / 2);
%!   assert (abs (s(best) - 2 * t / (1 + 2 * t)) < 1e-4);
%!   alpha = 0.8;                          # pair: both move by m, 0 <= m <= th/2
%!   m = linspace (0, th / 2, 20001);
%!   [~, best] = min (t * alpha * (th - 2 * m) + m .^ 2);
%!   assert (abs (m(best) - min (t * alpha, th / 2)) < 1e-4);
%! endfor

%!test
%! ## cppa_denoise: its energy history is the anisotropic energy, it
%! ## decreases overall, it is the same bits twice, it stops by the rule or
%! ## at the limit, start does what it says, and its results are unit vectors
%! relative = @(a, b) abs (a - b) / max (abs (b), realmin);
%! f = reshape (random_unit (8, 3, 1, 1), 3, 1);
%! clean = repmat (f, [1 12 10]);
%! clean(:, 7:end, :) = repmat ([0; 0; 1], [1 6 10]);
%! noisy = near (clean, 0.2, 9);
%! [x, info] = cppa_denoise (noisy, "sphere", 0.5);
%! [x2, info2] = cppa_denoise (noisy, "sphere", 0.5);
%! assert (relative (info.energy(end), true_energy (x, noisy, 0.5, "sphere", "anisotropic")) < 1e-12);
%! assert (info.energy(end) < info.energy(1));
%! assert (isequal (x, x2) && isequal (info.energy, info2.energy));
%! assert (info.converged);
%! assert (max (abs (sqrt (sum (reshape (x, 3, []) .^ 2, 1)) - 1)) < 1e-15);
%! assert (mean_angle (x, clean, "sphere") < mean_angle (noisy, clean, "sphere") / 2);
%! [~, limited] = cppa_denoise (noisy, "sphere", 0.5, "maxcycles", 3, "tol", 0);
%! [~, started] = cppa_denoise (noisy, "sphere", 0.5, "start", x, "maxcycles", 1);
%! assert (limited.cycles == 3 && ! limited.converged && numel (limited.energy) == 4);
%! assert (relative (started.energy(1), true_energy (x, noisy, 0.5, "sphere", "anisotropic")) < 1e-12);
%! [~, none] = cppa_denoise (noisy, "sphere", 0.5, "maxcycles", 0);
%! assert (none.cycles == 0 && numel (none.energy) == 1 && ! none.converged);

%!test
%! ## masked pixels are filled in from their neighbours, not from f; one
%! ## cycle takes the data and the pair steps: the data alone (alpha 0)
%! ## moves x by 2t/(1+2t) of its distance to f, a pair without data
%! ## (masked out) comes 2 t alpha closer and meets when that is more than
%! ## their distance; with rho = dist a point within t of f lands on it
%! f = reshape (random_unit (8, 3, 1, 1), 3, 1);
%! clean = repmat (f, [1 12 10]);
%! clean(:, 7:end, :) = repmat ([0; 0; 1], [1 6 10]);
%! noisy = near (clean, 0.2, 9);
%! mask = true (12, 10);
%! mask(3:4, 2:3) = false;
%! wild = noisy;
%! wild(:, 3:4, 2:3) = repmat ([-1; 0; 0], [1 2 2]);
%! xm = cppa_denoise (wild, "sphere", 0.5, "mask", mask, "start", noisy);
%! assert (mean_angle (xm(:, 3:4, 2:3), clean(:, 3:4, 2:3), "sphere") < 0.2);
%! dist = @(a, b) acos (min (1, max (-1, sum (a .* b, 1))));
%! p = reshape (random_unit (13, 3, 2, 1), 3, 2);
%! g = reshape (random_unit (14, 3, 2, 1), 3, 2);
%! y = reshape (cppa_denoise (g, "sphere", 0, "start", p, "maxcycles", 1, "t0", 0.7), 3, 2);
%! assert (max (abs (dist (p, y) ./ dist (p, g) - 1.4 / 2.4)) < 1e-12);
%! y = reshape (cppa_denoise (g, "sphere", 0.2, "start", p, "maxcycles", 1, "t0", 0.7, "mask", [false false]), 3, 2);
%! y2 = reshape (cppa_denoise (g, "sphere", 20, "start", p, "maxcycles", 1, "t0", 0.7, "mask", [false false]), 3, 2);
%! assert (abs (dist (y(:, 1), y(:, 2)) - (dist (p(:, 1), p(:, 2)) - 2 * 0.7 * 0.2)) < 1e-12);
%! assert (dist (y2(:, 1), y2(:, 2)) < 1e-7);
%! y = cppa_denoise (noisy(:, 1, 1), "sphere", 0, "rho", "distance", "start", f, "maxcycles", 1, "t0", 10);
%! assert (mean_angle (y, noisy(:, 1, 1), "sphere") < 1e-7);

%!test
%! ## the lines: flipping the signs of any pixels of x or f changes no
%! ## energy, and cppa_denoise's result only by signs
%! relative = @(a, b) abs (a - b) / max (abs (b), realmin);
%! f = random_unit (10, 3, 6, 7);
%! x = near (f, 0.3, 11);
%! flip = reshape (seeded (12, 1, 42) < 0, 6, 7);
%! sx = x;
%! sx(:, flip) = -sx(:, flip);
%! sf = f;
%! sf(:, ! flip) = -sf(:, ! flip);
%! for g = {"forward", "cell", "anisotropic"}
%!   assert (relative (true_energy (sx, sf, 0.6, "lines", g{1}), true_energy (x, f, 0.6, "lines", g{1})) < 1e-12);
%! endfor
%! r1 = cppa_denoise (f, "lines", 0.4);
%! r2 = cppa_denoise (sf, lines_manifold (0), 0.4);
%! assert (mean_angle (r1, r2, "lines") < 1e-12);

%!test
%! ## the defect counter: vortices of either sign, a pair, none on a
%! ## wrapping ramp, angles in either form; the plaquette of the core
%! [gx, gy] = ndgrid (linspace (-1, 1, 20));
%! angle = @(phase) permute (cat (3, cos (phase), sin (phase)), [3 1 2]);
%! [n1, w1] = winding_defects (angle (atan2 (gy - 0.04, gx + 0.02)));
%! [n2, w2] = winding_defects (angle (-atan2 (gy - 0.04, gx + 0.02)));
%! n3 = winding_defects (angle (atan2 (gy, gx - 0.51) - atan2 (gy + 0.02, gx + 0.49)));
%! n4 = winding_defects (angle (3 * gx + gy));
%! n5 = winding_defects (reshape (atan2 (gy - 0.04, gx + 0.02), [1 20 20]));
%! [n6, w6] = winding_defects (atan2 (gy - 0.04, gx + 0.02));
%! assert ([n1 sum(w1(:)) n2 sum(w2(:)) n3 n4 n5 n6], [1 1 1 -1 2 0 1 1]);
%! assert (size (w1), [19 19]);
%! assert (isequal (w6, w1));
%! [i, j] = find (w1);                    # the core (-0.02, 0.04) lies between pixels 10 and 11
%! assert ([i j], [10 10]);
%! ## four vortices of alternating sign, each in its quadrant
%! quad = atan2 (gy + 0.45, gx + 0.43) - atan2 (gy + 0.42, gx - 0.44) + atan2 (gy - 0.46, gx - 0.41) - atan2 (gy - 0.43, gx + 0.46);
%! [n7, w7] = winding_defects (quad);
%! assert ([n7 sum(w7(:)) sum(w7(:) == 1) sum(w7(:) == -1)], [4 0 2 2]);

%!test
%! ## mean_angle: the angle on the sphere and the circle, between lines,
%! ## with the columns normalised
%! a = [1 0 0; 0 1 0]';
%! assert (mean_angle (a, [1 0 0; 0 0 1]'), pi / 4, 1e-15);
%! assert (mean_angle (a, -a, "lines"), 0);
%! assert (mean_angle (a, -a), pi);
%! assert (mean_angle (2 * a, [3 0 0; 0 0 0.5]', "sphere"), pi / 4, 1e-15);
%! assert (mean_angle ([0.1 3], [-0.1 -3], "circle"), (0.2 + 2 * pi - 6) / 2, 1e-14);
%! assert (mean_angle ([1 0; 0 1], [0 1; 1 0], circle_manifold (4)), pi / 2, 1e-15);

%!test
%! ## demo_image: the phases' defects, unit columns, the outliers' count
%! ## and where they are, the same bits again, and the seed's effect
%! counts = zeros (1, 4);
%! names = {"vortex", "pair", "quad", "disc"};
%! for k = 1:4
%!   [c, f, e] = demo_image (names{k});
%!   assert (size (c), [2 48 48]);
%!   assert (e.kind, "circle");
%!   counts(k) = winding_defects (c);
%! endfor
%! assert (counts, [1 2 4 4]);
%! [c, f, e] = demo_image ("bumps", "size", 16, "outliers", 0.25);
%! assert (size (f), [3 16 16]);
%! assert (max (abs (sum (f .^ 2, 1) - 1)(:)) < 1e-12);
%! assert (nnz (e.outliers), 64);
%! [~, g] = demo_image ("bumps", "size", 16);
%! kept = reshape (! e.outliers, 1, []);
%! assert (isequal (f(:, kept), g(:, kept)) && ! any (all (f(:, ! kept) == g(:, ! kept), 1)));
%! [~, again] = demo_image ("bumps", "size", 16, "outliers", 0.25);
%! assert (isequal (again, f));
%! [~, other] = demo_image ("bumps", "size", 16, "seed", 2);
%! assert (! isequal (other, g));

%!test
%! ## demo_image refuses what it cannot build
%! cases = {{"torus"}, "the image must be one of";
%!          {"pair", "size", 2}, "size must be a whole number of at least 3";
%!          {"pair", "noise", -1}, "noise must be a finite number of at least 0";
%!          {"bumps", "outliers", 1.5}, "outliers must be a number from 0 to 1";
%!          {"photograph", "repeat", 0}, "repeat must be a whole number of at least 1";
%!          {"pair", "seed", 0.5}, "the seeds must be whole numbers";
%!          {"pair", "colour", 1}, "demo_image"};
%! for k = 1:rows (cases)
%!   m = message_of (@() demo_image (cases{k, 1}{:}));
%!   assert (! isempty (strfind (m, cases{k, 2})), m);
%! endfor
