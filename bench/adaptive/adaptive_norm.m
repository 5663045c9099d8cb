function L = adaptive_norm(pb, tau, sigma, iters)
%ADAPTIVE_NORM  Power estimate of |diag(sigma)^1/2 K diag(tau)^1/2|.
%   L = ADAPTIVE_NORM(PB, TAU, SIGMA, ITERS) from a fixed start, so that
%   it is reproducible; the estimate approaches the norm from below.

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin < 4
  iters = 300;
end
st = sqrt(tau); ss = sqrt(sigma);
v = mod((1:numel(tau))' * 0.6180339887498949, 1) - 0.5;
v = v / norm(v);
L = 0;
for k = 1:iters
  z = ss .* (pb.Kt' * (st .* v));
  v = st .* (pb.K' * (ss .* z));
  est = sqrt(norm(v));
  v = v / norm(v);
  if k >= 5 && abs(est - L) <= 1e-7 * est
    L = est;
    break;
  end
  L = est;
end
