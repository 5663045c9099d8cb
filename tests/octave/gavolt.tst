## SPDX-License-Identifier: GPL-3.0-or-later
## gavolt: weighted means on the unit sphere.

%!function x = ref_gavolt (v, w, iters)
%!  ## Plain loops in the fixed order of the mean iteration.
%!  [d, n] = size (v);
%!  k = columns (w);
%!  x = zeros (d, k);
%!  eps_ = 2.220446049250313e-16;
%!  for j = 1:k
%!    best = -Inf; c = 1;
%!    for i = 1:n
%!      if (w(i,j) > best) best = w(i,j); c = i; endif
%!    endfor
%!    xj = v(:,c);
%!    for it = 1:iters
%!      a = zeros (d, 1); W = 0;
%!      for i = 1:n
%!        p = v(:,i);
%!        g = 0; for r = 1:d, g = g + p(r) * xj(r); endfor
%!        if (! (g > -1)) g = -1; endif
%!        if (! (g < 1)) g = 1; endif
%!        if (g < -0.9999999999999964) continue; endif
%!        s = sqrt (1 - g * g);
%!        if (! (s > eps_)) f = acos (g) / eps_; else f = acos (g) / s; endif
%!        for r = 1:d, a(r) = w(i,j) * ((p(r) - g * xj(r)) * f) + a(r); endfor
%!        W = W + w(i,j);
%!      endfor
%!      c = 1 / W;
%!      for r = 1:d, a(r) = a(r) * c; endfor
%!      nu = 0; for r = 1:d, nu = nu + a(r) * a(r); endfor
%!      nu = sqrt (nu);
%!      if (nu > eps_) gg = sin (nu) / nu; else gg = sin (nu) / eps_; endif
%!      y = zeros (d, 1);
%!      for r = 1:d, y(r) = cos (nu) * xj(r) + gg * a(r); endfor
%!      mu = 0; for r = 1:d, mu = mu + y(r) * y(r); endfor
%!      mu = sqrt (mu);
%!      if (mu < eps_) c = 1 / eps_; else c = 1 / mu; endif
%!      for r = 1:d, y(r) = y(r) * c; endfor
%!      xj = y;
%!    endfor
%!    x(:,j) = xj;
%!  endfor
%!endfunction

%!function same_bits (a, b)
%!  ## Bit for bit, but any NaN matches any NaN (its sign and payload are not
%!  ## fixed by the order of operations).
%!  assert (size (a), size (b));
%!  assert (isnan (a), isnan (b));
%!  ok = ! isnan (a);
%!  assert (typecast (a(ok), "uint64"), typecast (b(ok), "uint64"));
%!endfunction

%!test
%! assert (evalc ("gavolt ()"), ["Syntax: gavolt(v [, w [, max_iter]]). v vectors (d x n), " ...
%!                               "w weights (n x k), result is k vectors (d x k).\n"]);

## Bit for bit against the plain loops: dense, zero (both signs), negative,
## NaN weights; NaN, infinite and huge data; max_iter truncated.
%!test
%! rand ("seed", 3);
%! v = rand (3, 7) - 0.5;
%! v(:,1:2:end) ./= sqrt (sum (v(:,1:2:end) .^ 2));
%! v(1,4) = NaN; v(3,6) = Inf; v(2,7) = 1e300;
%! w = rand (7, 6);
%! w(rand (7, 6) < 0.6) = 0;
%! w(2,:) = -0;
%! w(:,2) = [0 -0 0 1 0 -0 0]';
%! w(:,3) = 0;
%! w(1,4) = NaN; w(3,5) = -2;
%! same_bits (gavolt (v, w, 4.7), ref_gavolt (v, w, 4));
%! vt = v(:,[1 2 3 5]);
%! same_bits (gavolt (vt, w([1 2 3 5],:), 3), ref_gavolt (vt, w([1 2 3 5],:), 3));
%! same_bits (gavolt (vt), ref_gavolt (vt, ones (4, 1), 200));

## The start point: first of a tie, NaN never chosen, index 1 when nothing
## exceeds -Inf; max_iter 0 or below returns it unchanged.
%!test
%! v = [0 1 0; 1 0 0; 0 0 1];
%! assert (gavolt (v, [1; 1; 1], 0), v(:,1));
%! assert (gavolt (v, [NaN; NaN; NaN], 0), v(:,1));
%! assert (gavolt (v, -Inf (3, 1), 0), v(:,1));
%! assert (gavolt (v, [NaN; -5; 2], 0), v(:,3));
%! assert (gavolt ([2; 0], 1, 0), [2; 0]);
%! assert (gavolt ([2; 0], 1, 1), [1; 0]);
%! assert (gavolt ([2; 0], 1, -3), [2; 0]);
%! assert (gavolt ([2; 0], 1, NaN), [2; 0]);
%! assert (gavolt ([2; 0], 1, 3e9), [2; 0]);

## Means that are known.
%!test
%! assert (gavolt ([1 0; 0 1]), [1; 1] / sqrt (2), 1e-15);
%! assert (gavolt ([1 0; 0 1], [1; 1], 1), [1; 1] / sqrt (2), 1e-15);
%! phi = 0.4; th = 2 * pi * (0:4) / 5;
%! ring = [sin(phi) * cos(th); sin(phi) * sin(th); cos(phi) * ones(1, 5)];
%! assert (gavolt (ring), [0; 0; 1], 1e-14);
%! assert (gavolt (ring, [ones(5, 1), (1:5)'])(:,1), [0; 0; 1], 1e-14);

## Antipodal points are left out; the threshold counts, just below does not.
%!test
%! assert (gavolt ([1 -1; 0 0], [1; 1]), [1; 0]);
%! assert (gavolt ([1 -1; 0 0], [1; 2]), [-1; 0]);
%! assert (gavolt ([1 -1; 0 0], [1; -1]), [1; 0]);
%! at = -0.9999999999999964; below = at - eps (at);
%! assert (below < at);
%! assert (gavolt ([1 below; 0 sqrt(1 - below^2)], [2; 1], 1), [1; 0]);
%! x = gavolt ([1 at; 0 sqrt(1 - at^2)], [2; 1], 1);
%! assert (x(2) > 0.5);

## Zero and cancelling totals give NaN columns; no weight vector gives d x 0.
%!test
%! v = [1 0; 0 1];
%! x = gavolt (v, [0 1 1; 0 1 -1], 2);
%! assert (isnan (x(:,[1 3])));
%! assert (all (isfinite (x(:,2))));
%! assert (gavolt (v, [0; 0], 0), [1; 0]);
%! assert (size (gavolt (v, zeros (2, 0))), [2 0]);

## Complex inputs are read by their real parts; extra inputs are ignored;
## one output is produced even when none is requested.
%!test
%! v = [1 0.2; 0.1 1];
%! assert (gavolt (complex (v, 1), complex ([1; 2], 3), 5), gavolt (v, [1; 2], 5));
%! assert (gavolt (v, [1; 2], 5, "extra", {}), gavolt (v, [1; 2], 5));
%! gavolt (v);
%! assert (ans, gavolt (v));

## The eleven checks, in order.
%!test
%! msg = @(t) ["gavolt: " t];
%! cases = {
%!   {sparse(true)}, "v must be double";
%!   {single([1; 0])}, "v must be double";
%!   {sparse([1; 0])}, "v must be dense";
%!   {zeros(0, 2, 2)}, "v must have dimension 2";
%!   {zeros(0, 0)}, "need at least one dimension";
%!   {zeros(0, 3), "x"}, "need at least one dimension";
%!   {zeros(2, 0), "x"}, "need at least one vector";
%!   {eye(2), sparse(logical([1; 1]))}, "w must be double";
%!   {eye(2), sparse([1; 1])}, "w must be dense";
%!   {eye(2), ones(2, 1, 2)}, "w must have dimension 2";
%!   {eye(2), [1 1], "x"}, "v must have same number of columns as w has number of weights";
%!   {eye(2), []}, "v must have same number of columns as w has number of weights";
%!   {eye(2), [1; 1], sparse(2)}, "max_iter must be dense";
%!   {eye(2), [1; 1], int32(5)}, "max_iter must be a scalar";
%!   {eye(2), [1; 1], [1 2]}, "max_iter must be a scalar";
%!   {eye(2), [1; 1], 1 + 2i}, "max_iter must be a scalar";
%!   {eye(2), [1; 1], true}, "max_iter must be a scalar";
%! };
%! for c = 1:rows (cases)
%!   try
%!     gavolt (cases{c,1}{:});
%!     error ("no error for case %d", c);
%!   catch err
%!     assert (err.message, msg (cases{c,2}));
%!   end_try_catch
%! endfor
