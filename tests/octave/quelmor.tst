## SPDX-License-Identifier: GPL-3.0-or-later
## quelmor: weighted means on the Moebius strip.

%!function x = ref_quelmor (v, w, iters)
%!  ## Plain loops in the fixed order of the mean iteration.
%!  T = 6.283185307179586;
%!  [d, n] = size (v);
%!  k = columns (w);
%!  x = zeros (2, k);
%!  for j = 1:k
%!    best = -Inf; c = 1;
%!    for i = 1:n
%!      if (w(i,j) > best) best = w(i,j); c = i; endif
%!    endfor
%!    xj = v(:,c);
%!    for it = 1:iters
%!      a = zeros (2, 1); W = 0;
%!      for i = 1:n
%!        p = v(:,i);
%!        d0 = sqrt ((p(1) - xj(1))^2 + (p(2) - xj(2))^2);
%!        d1 = sqrt (((p(1) + T) - xj(1))^2 + (-p(2) - xj(2))^2);
%!        d2 = sqrt (((p(1) - T) - xj(1))^2 + (-p(2) - xj(2))^2);
%!        if (d1 <= d2) m12 = d1; else m12 = d2; endif
%!        if (d0 > m12) m = m12; else m = d0; endif
%!        if (d0 == m)
%!          sh = 0; sg = 1; rr = m12;
%!        elseif (d1 == m)
%!          sh = T; sg = -1; if (d0 <= d2) rr = d0; else rr = d2; endif
%!        else
%!          sh = -T; sg = -1; if (d0 <= d1) rr = d0; else rr = d1; endif
%!        endif
%!        if (rr - m < 3.552713678800501e-15) continue; endif
%!        t = [(p(1) + sh) - xj(1); sg * p(2) - xj(2)];
%!        for r = 1:2, a(r) = w(i,j) * t(r) + a(r); endfor
%!        W = W + w(i,j);
%!      endfor
%!      c = 1 / W;
%!      a = a * c;
%!      y = a + xj;
%!      while (y(1) >= T) y(1) = y(1) - T; y(2) = -y(2); endwhile
%!      while (y(1) < 0) y(1) = y(1) + T; y(2) = -y(2); endwhile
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
%! assert (evalc ("quelmor ()"), ["Syntax: quelmor(v [, w [, max_iter]]). v vectors (2 x n), " ...
%!                                "w weights (n x k), result is k vectors (2 x k).\n"]);

## Bit for bit against the plain loops (finite data, so the wrap loops end).
%!test
%! rand ("seed", 5);
%! v = 12 * rand (2, 8) - 6;
%! w = rand (8, 6);
%! w(rand (8, 6) < 0.6) = 0;
%! w(4,:) = -0;
%! w(:,2) = 0;
%! w(1,3) = NaN; w(2,5) = -1;
%! same_bits (quelmor (v, w, 6), ref_quelmor (v, w, 6));
%! same_bits (quelmor (v), ref_quelmor (v, ones (8, 1), 200));

## Representatives and ties.
%!test
%! T = 6.283185307179586;
%! assert (quelmor ([0.1 6.2; 0.3 -0.3]), [0.1 + (6.2 - T - 0.1) / 2; 0.3], 1e-15);
%! assert (quelmor ([0.1 6.2; 0.3 0.3]), [0.1 + (6.2 - T - 0.1) / 2; 0], 1e-15);
%! assert (quelmor ([0 pi; 0 0]), [0; 0]);
%! ## pi moved by 3 ulps is still a tie (within 2^-48); by 4 it is not.
%! assert (quelmor ([0 pi+3*eps(pi); 0 0], [2; 1], 1), [0; 0]);
%! x = quelmor ([0 pi+4*eps(pi); 0 0], [2; 1], 1);
%! assert (x(1) > 5);
%! assert (quelmor ([1 2 3; 0.5 0.5 0.5]), [2; 0.5], 1e-15);

## The wrap: one period flips the second coordinate; no iteration keeps the
## start point; infinite data give NaN; huge values end in one period.
%!test
%! T = 6.283185307179586;
%! assert (quelmor ([7; 1], 1, 0), [7; 1]);
%! assert (quelmor ([7; 1]), [7 - T; -1]);
%! assert (quelmor ([-0.5; 1], 1, 1), [-0.5 + T; -1]);
%! assert (isnan (quelmor ([Inf; 1])));
%! assert (isnan (quelmor ([NaN; 1], 1, 1)));
%! for y0 = [1e6, -1e6, 1e300, -1e300, realmax]
%!   x = quelmor ([y0; 2], 1, 1);
%!   assert (x(1) >= 0 && x(1) <= T);
%!   assert (abs (x(2)), 2);
%! endfor
%! assert (quelmor ([64*T + 1; 2], 1, 1), [1; 2], 1e-12);
%! assert (quelmor ([65*T + 1; 2], 1, 1), [1; -2], 1e-12);

## Zero totals give NaN columns.
%!test
%! x = quelmor ([1 2; 0.5 0.5], [0 1; 0 1], 1);
%! assert (isnan (x(:,1)));
%! assert (x(:,2), [1.5; 0.5], 1e-15);

%!test
%! msg = @(t) ["quelmor: " t];
%! cases = {
%!   {sparse(true)}, "v must be double";
%!   {sparse([1; 0])}, "v must be dense";
%!   {zeros(2, 2, 2)}, "v must have dimension 2";
%!   {zeros(1, 3)}, "moebius strip must be 2-dimensional";
%!   {zeros(3, 3)}, "moebius strip must be 2-dimensional";
%!   {zeros(0, 0)}, "moebius strip must be 2-dimensional";
%!   {zeros(2, 0)}, "need at least one vector";
%!   {eye(2), single([1; 1])}, "w must be double";
%!   {eye(2), sparse([1; 1])}, "w must be dense";
%!   {eye(2), ones(2, 1, 2)}, "w must have dimension 2";
%!   {eye(2), [1 1]}, "v must have same number of columns as w has number of weights";
%!   {eye(2), [1; 1], sparse(2)}, "max_iter must be dense";
%!   {eye(2), [1; 1], "5"}, "max_iter must be a scalar";
%! };
%! for c = 1:rows (cases)
%!   try
%!     quelmor (cases{c,1}{:});
%!     error ("no error for case %d", c);
%!   catch err
%!     assert (err.message, msg (cases{c,2}));
%!   end_try_catch
%! endfor
