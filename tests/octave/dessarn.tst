## SPDX-License-Identifier: GPL-3.0-or-later
## dessarn: weighted means of lines through the origin.

%!function x = ref_dessarn (v, w, iters)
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
%!        if (g >= 0) sg = 1; else sg = -1; endif
%!        g = sg * g;
%!        s = sqrt (1 - g * g);
%!        if (! (s > eps_)) f = acos (g) / eps_; else f = acos (g) / s; endif
%!        for r = 1:d, a(r) = w(i,j) * ((sg * p(r) - g * xj(r)) * f) + a(r); endfor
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
%!  ## Bit for bit; any NaN matches any NaN.
%!  assert (size (a), size (b));
%!  assert (isnan (a), isnan (b));
%!  ok = ! isnan (a);
%!  assert (typecast (a(ok), "uint64"), typecast (b(ok), "uint64"));
%!endfunction

%!test
%! assert (evalc ("dessarn ()"), ["Syntax: dessarn(v [, w [, max_iter]]). v vectors (d x n), " ...
%!                                "w weights (n x k), result is k vectors (d x k).\n"]);

## Bit for bit against the plain loops.
%!test
%! rand ("seed", 4);
%! v = rand (3, 7) - 0.5;
%! v(:,1:2:end) ./= sqrt (sum (v(:,1:2:end) .^ 2));
%! v(2,4) = NaN; v(1,6) = -Inf;
%! w = rand (7, 5);
%! w(rand (7, 5) < 0.6) = 0;
%! w(3,:) = -0;
%! w(:,2) = 0;
%! w(1,3) = NaN; w(2,5) = -1;
%! same_bits (dessarn (v, w, 5.2), ref_dessarn (v, w, 5));
%! vt = v(:,[1 2 3 5 7]);
%! same_bits (dessarn (vt, w([1 2 3 5 7],:)), ref_dessarn (vt, w([1 2 3 5 7],:), 200));

## The sign rule: a line and its negative are one line; the result's sign
## follows the start point; no iteration keeps sign and length.
%!test
%! assert (dessarn ([1 -1; 0 0], [1; 1]), [1; 0]);
%! assert (dessarn ([1 -1; 0 0], [1; 2]), [-1; 0]);
%! assert (dessarn ([1 -0.6; 0 -0.8]), [2; 1] / sqrt (5), 1e-15);
%! assert (dessarn ([1 0.6; 0 0.8]), [2; 1] / sqrt (5), 1e-15);
%! assert (dessarn ([1 0; 0 1]), [1; 1] / sqrt (2), 1e-15);
%! assert (dessarn ([-3; 4], 1, 0), [-3; 4]);
%! ## Lines on a cone around the third axis, given with mixed signs.
%! phi = 0.3; th = 2 * pi * (0:5) / 6; s = [1 -1 1 1 -1 -1];
%! cone = s .* [sin(phi) * cos(th); sin(phi) * sin(th); cos(phi) * ones(1, 6)];
%! assert (dessarn (cone), [0; 0; 1], 1e-14);

## No point is left out: a line's two representatives with cancelling
## weights total zero, so the column is NaN; so are two lines that cancel.
%!test
%! assert (isnan (dessarn ([1 -1; 0 0], [1; -1], 1)));
%! assert (isnan (dessarn ([1 0.6; 0 0.8], [1; -1], 2)));
%! assert (isnan (dessarn ([1 0; 0 1], [0; 0], 1)));
%! assert (dessarn ([1 0; 0 1], [0; 0], 0), [1; 0]);

%!test
%! msg = @(t) ["dessarn: " t];
%! cases = {
%!   {sparse(true)}, "v must be double";
%!   {sparse([1; 0])}, "v must be dense";
%!   {zeros(1, 2, 2)}, "v must have dimension 2";
%!   {zeros(0, 3)}, "need at least one dimension";
%!   {zeros(3, 0)}, "need at least one vector";
%!   {eye(2), int32([1; 1])}, "w must be double";
%!   {eye(2), sparse([1; 1])}, "w must be dense";
%!   {eye(2), ones(2, 1, 2)}, "w must have dimension 2";
%!   {eye(2), [1 1 1]'}, "v must have same number of columns as w has number of weights";
%!   {eye(2), [1; 1], sparse(2)}, "max_iter must be dense";
%!   {eye(2), [1; 1], int32(5)}, "max_iter must be a scalar";
%! };
%! for c = 1:rows (cases)
%!   try
%!     dessarn (cases{c,1}{:});
%!     error ("no error for case %d", c);
%!   catch err
%!     assert (err.message, msg (cases{c,2}));
%!   end_try_catch
%! endfor

%!test
%! assert (dessarn ([1 0.2; 0 1], [2; 1], 2.9), dessarn ([1 0.2; 0 1], [2; 1], 2));
%! assert (dessarn ([1 0.2; 0 1], [2; 1], NaN), [1; 0]);
