% SPDX-License-Identifier: GPL-3.0-or-later
## Times the solver as users see it from Octave, on the problem of
## solver_bench: a 64 x 64 image over triangulated spheres of 162 and 642
## vertices (mimage 2, dmanifold 2, points 3), lambda 0.002 (almost every
## gradient matrix shrinks).  Two figures per sphere:
##   - one whole trovask call (the host copies its 15 arguments in and its 7
##     results out), with 1 and with 10 iterations;
##   - the same iteration written in vectorised Octave: castyne's sparse
##     matrix K applied to (ubar, wbar) and its transpose to (p, g, q), the
##     2 x 2 projection in closed form over all matrices at once.
## A measurement, not a test.
##
##   octave-cli --no-history bench/solver_octave.m build/mex
1;

function [V, F] = icosphere (n)
  f = (1 + sqrt (5)) / 2;
  V = [-1 f 0; 1 f 0; -1 -f 0; 1 -f 0; 0 -1 f; 0 1 f; 0 -1 -f; 0 1 -f; f 0 -1; f 0 1; -f 0 -1; -f 0 1];
  V = V ./ sqrt (sum (V .^ 2, 2));
  F = 1 + [0 11 5; 0 5 1; 0 1 7; 0 7 10; 0 10 11; 1 5 9; 5 11 4; 11 10 2; 10 7 6; 7 1 8;
           3 9 4; 3 4 2; 3 2 6; 3 6 8; 3 8 9; 4 9 5; 2 4 11; 6 2 10; 8 6 7; 9 8 1];
  for level = 1:n
    nf = rows (F);
    E = sort ([F(:, [1 2]); F(:, [2 3]); F(:, [3 1])], 2);
    [E, ~, idx] = unique (E, "rows");
    M = V(E(:, 1), :) + V(E(:, 2), :);
    nv = rows (V);
    V = [V; M ./ sqrt(sum (M .^ 2, 2))];
    ab = nv + idx(1:nf);
    bc = nv + idx(nf + 1:2 * nf);
    ca = nv + idx(2 * nf + 1:end);
    F = [F(:, 1) ab ca; F(:, 2) bc ab; F(:, 3) ca bc; ab bc ca];
  endfor
endfunction

## A = R of the thin QR factorisation of [v1 - v0, v2 - v0], B = [-1 -1; 1 0;
## 0 1], b the area shares of the vertices.
function manifold = sphere_manifold (V, F)
  gr = rows (F);
  e1 = V(F(:, 2), :) - V(F(:, 1), :);
  e2 = V(F(:, 3), :) - V(F(:, 1), :);
  r11 = sqrt (sum (e1 .^ 2, 2));
  q1 = e1 ./ r11;
  r12 = sum (q1 .* e2, 2);
  r22 = sqrt (sum ((e2 - r12 .* q1) .^ 2, 2));
  manifold.mdims = struct ("vecs", rows (V), "dmanifold", 2, "gradients", gr, "points", 3);
  manifold.A = reshape ([r11 zeros(gr, 1) r12 r22]', 2, 2, gr);
  manifold.B = repmat ([-1 -1; 1 0; 0 1], [1 1 gr]);
  manifold.P = int64 (F' - 1);
  area = 0.5 * r11 .* r22;
  manifold.b = accumarray (F(:), repmat (area / 3, 3, 1), [rows(V) 1]);
endfunction

## The projection of every 2 x 2 matrix of g (dmanifold x gradients x 2 x
## pixels) onto the spectral-norm ball of radius lambda, in closed form.
function g = project_all (g, lambda)
  x0 = g(1, :, 1, :); x1 = g(2, :, 1, :); y0 = g(1, :, 2, :); y1 = g(2, :, 2, :);
  a = x0 .^ 2 + x1 .^ 2; c = y0 .^ 2 + y1 .^ 2; b = x0 .* y0 + x1 .* y1;
  T = a + c;
  r = sqrt (max (T .* 0.25 .* T - (c .* a - b .* b), 0));
  e1 = max (0.5 * T + r, 0); e2 = max (0.5 * T - r, 0);
  s1 = sqrt (e1); s2 = sqrt (e2);
  n1 = sqrt ((e1 - c) .^ 2 + b .^ 2); n2 = sqrt ((e2 - c) .^ 2 + b .^ 2);
  gen = b != 0; first = a >= c;
  z1x = ifelse_ (gen, (e1 - c) ./ n1, first); z1y = ifelse_ (gen, b ./ n1, ! first);
  z2x = ifelse_ (gen, (e2 - c) ./ n2, ! first); z2y = ifelse_ (gen, b ./ n2, first);
  f1 = lambda ./ s1;
  f2 = (s2 > 0) .* (min (s2, lambda) ./ max (s2, realmin));
  m11 = f2 .* z2x .* z2x + f1 .* z1x .* z1x; m12 = f2 .* z2y .* z2x + f1 .* z1y .* z1x;
  m21 = f2 .* z2x .* z2y + f1 .* z1x .* z1y; m22 = f2 .* z2y .* z2y + f1 .* z1y .* z1y;
  shrink = s1 > lambda;
  g(1, :, 1, :) = ifelse_ (shrink, m11 .* x0 + m12 .* y0, x0);
  g(2, :, 1, :) = ifelse_ (shrink, m11 .* x1 + m12 .* y1, x1);
  g(1, :, 2, :) = ifelse_ (shrink, m21 .* x0 + m22 .* y0, y0);
  g(2, :, 2, :) = ifelse_ (shrink, m21 .* x1 + m22 .* y1, y1);
endfunction

function r = ifelse_ (m, a, b)
  r = b;
  if (isscalar (b) || isequal (size (b), size (m)))
    r = double (b) .* ones (size (m));
  endif
  r(m) = a(m);
endfunction

function st = octave_iteration (K, st, dims, manifold, s, lambda, sigma, tau, theta)
  [u, w, ubar, wbar, p, g, q] = st{:};
  nu = numel (u); np = numel (p); nw = numel (w);
  nb = norm (manifold.b);
  d = K * [ubar(:); wbar(:)];
  p = p + sigma * reshape (d(1:np), size (p));
  g = project_all (g + sigma * reshape (d(np + 1:np + nw), size (g)), lambda);
  q = q + sigma * (d(np + nw + 1:end) - 1 / nb);
  y = K' * [p(:); g(:); q(:)];
  un = max (0, u - tau * (reshape (y(1:nu), size (u)) + manifold.b .* s));
  wn = w - tau * reshape (y(nu + 1:end), size (w));
  st = {un, wn, un + theta * (un - u), wn + theta * (wn - w), p, g, q};
endfunction

args = argv ();
if (numel (args) >= 1)
  addpath (args{1});
endif
side = 64;
lambda = 0.002; sigma = 0.05; tau = 0.05; theta = 1;
printf ("%-10s %14s %14s %14s %16s\n", "vertices", "call, 1 iter", "call, 10 iter", ...
        "per iteration", "Octave + castyne");
for level = [2 3]
  [V, F] = icosphere (level);
  manifold = sphere_manifold (V, F);
  dims = struct ("components", 1, "mimage", 2, "image", [side side]);
  N = side * side; vecs = rows (V); gr = rows (F);
  rand ("state", 1);
  u = rand (vecs, N); w = 0.2 * rand (2, gr, 2, N) - 0.1;
  st = {u, w, u, w, 0.2 * rand(vecs, 2, N) - 0.1, 0.2 * rand(2, gr, 2, N) - 0.1, ...
        0.2 * rand(N, 1) - 0.1};
  s = rand (vecs, N);
  out = cell (1, 7);
  [out{:}] = trovask (st{:}, dims, manifold, s, lambda, 1, sigma, tau, theta);  # warm up
  t1 = Inf; t10 = Inf;
  for rep = 1:3
    tic; [out{:}] = trovask (st{:}, dims, manifold, s, lambda, 1, sigma, tau, theta); t1 = min (t1, toc);
    tic; [out{:}] = trovask (st{:}, dims, manifold, s, lambda, 10, sigma, tau, theta); t10 = min (t10, toc);
  endfor
  M = castyne (dims, manifold);
  K = sparse (M(:, 1), M(:, 2), M(:, 3), N * 2 * (vecs + 2 * gr) + N, N * (vecs + 4 * gr));
  clear M;
  to = Inf;
  for rep = 1:2
    tic; so = octave_iteration (K, st, dims, manifold, s, lambda, sigma, tau, theta); to = min (to, toc);
  endfor
  ## The two iterations agree to rounding.
  [one{1:7}] = trovask (st{:}, dims, manifold, s, lambda, 1, sigma, tau, theta);
  err = max (cellfun (@(a, b) max (abs (a(:) - b(:))), one, so));
  printf ("%-10d %11.1f ms %11.1f ms %11.1f ms %13.1f ms   (largest difference %.1e)\n", vecs, ...
          1e3 * t1, 1e3 * t10, 1e3 * (t10 - t1) / 9, 1e3 * to, err);
endfor
