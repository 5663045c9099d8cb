% SPDX-License-Identifier: GPL-3.0-or-later
## Times gavolt (the compiled module) beside the same mean iteration written
## in vectorised Octave, for 4096 weight vectors over 162 and 642 unit
## vectors of R^3, 200 iterations, with dense random weights and with
## solution-like weights (the 4 points nearest to a random direction carry
## the mass, every other weight is exactly zero).
## Usage (from the repository root, after scripts/build.sh):
##   octave-cli --no-history bench/means_octave.m [build/mex]
1;

function X = sphere_means_vectorised (V, W, iters)
  ## The code a user would otherwise write: all weight vectors at once.
  [~, c] = max (W, [], 1);
  X = V(:,c);
  for it = 1:iters
    G = min (max (V' * X, -1), 1);             # n x k inner products
    keep = G >= -0.9999999999999964;           # antipodal points left out
    F = acos (G) ./ max (sqrt (1 - G .^ 2), eps);
    WF = W .* keep .* F;
    A = (V * WF - X .* sum (WF .* G, 1)) ./ sum (W .* keep, 1);
    nu = sqrt (sum (A .^ 2, 1));
    Y = cos (nu) .* X + (sin (nu) ./ max (nu, eps)) .* A;
    X = Y ./ max (sqrt (sum (Y .^ 2, 1)), eps);
  endfor
endfunction

function V = unit_vectors (n)
  V = randn (3, n);
  V = V ./ sqrt (sum (V .^ 2, 1));
endfunction

function W = solution_like (V, k)
  n = columns (V);
  W = zeros (n, k);
  C = unit_vectors (k);
  [~, order] = sort (V' * C, 1, "descend");
  for j = 1:k
    m = rand (4, 1);
    W(order(1:4,j), j) = m / sum (m);
  endfor
endfunction

args = argv ();
mexdir = "build/mex";
if (numel (args) >= 1)
  mexdir = args{1};
endif
addpath (mexdir);
randn ("seed", 42); rand ("seed", 42);
k = 4096; iters = 200;
printf ("%5s  %-14s %12s %12s %8s %12s\n", "n", "weights", "gavolt [s]", "octave [s]", "ratio", "max |diff|");
for n = [162 642]
  V = unit_vectors (n);
  for kind = {"dense", "solution-like"}
    if (strcmp (kind{1}, "dense"))
      W = rand (n, k);
    else
      W = solution_like (V, k);
    endif
    tic; Xm = gavolt (V, W, iters); tm = toc;
    tic; Xo = sphere_means_vectorised (V, W, iters); to = toc;
    printf ("%5d  %-14s %12.3f %12.3f %7.1fx %12.2e\n", n, kind{1}, tm, to, to / tm,
            max (abs (Xm(:) - Xo(:))));
  endfor
endfor
