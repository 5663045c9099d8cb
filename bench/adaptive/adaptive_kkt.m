function r = adaptive_kkt(pb, x, y, Kx, Kty)
%ADAPTIVE_KKT  Objective, dual bound and relative KKT error of a point.
%   R = ADAPTIVE_KKT(PB, X, Y) for the primal point X = [u; w] and the
%   dual point Y = [p; g; q] of the problem PB (ADAPTIVE_PROBLEM).
%   R = ADAPTIVE_KKT(PB, X, Y, KX, KTY) reuses K*X and K'*Y.
%   Fields:
%     primal      <c,u> + lambda * sum of the nuclear norms of A w
%     dual        a true lower bound of the optimum: p scaled per pixel
%                 by alpha_x = min(1, lambda / max_sigma |G_sigma(x)|_2),
%                 G_sigma = A_sigma^-T (B'P p)(:, sigma, :, x), so that
%                 (alpha p, A^-T B'P alpha p) is dual feasible; then
%                 dual = sum_x min_l (c + D' alpha p)(l, x) / b(l)
%     gap         (primal - dual) / (1 + |primal| + |dual|)
%     pfeas       |(D u - P'B w, b'u - 1)| / (1 + sqrt(pixels))
%     dfeas       (|min(c + D'p + b q/|b|, 0)| + |A'g - B'P p|) / (1 + |c|)
%     kkt         max(pfeas, dfeas, gap)
%     rms         RMS per pixel of D u - P'B w;  maxq  max |b'u - 1|
%     alpha_min, alpha_mean   the scaling of p

% SPDX-License-Identifier: GPL-3.0-or-later

M = pb.manifold; md = M.mdims; dm = md.dmanifold; gr = md.gradients;
mi = pb.dims.mimage; px = pb.pixels; vecs = md.vecs;
if nargin < 4 || isempty(Kx)
  Kx = pb.Kt' * x;
end
if nargin < 5 || isempty(Kty)
  Kty = pb.K' * y;
end
u = x(pb.iu); w = x(pb.iw);
% primal objective
Aw = Kx(pb.ig);
tv = prennic(reshape(Aw, dm, gr, mi, px), pb.dims, md);
r.primal = pb.c(pb.iu)' * u + pb.lambda * sum(tv(:));
% primal residuals
rp = Kx(pb.ip);
rq = Kx(pb.iq) * pb.nb - 1;          % b'u - 1
r.rms = norm(rp) / sqrt(px);
r.maxq = max(abs(rq));
r.pfeas = sqrt(rp' * rp + rq' * rq) / (1 + sqrt(px));
% dual residuals: c + K'y
ru = pb.c(pb.iu) + Kty(pb.iu);
rw = Kty(pb.iw);
r.dfeas = (norm(min(ru, 0)) + norm(rw)) / (1 + norm(pb.c));
% dual bound from p alone
yp = zeros(size(y)); yp(pb.ip) = y(pb.ip);
Kp = pb.K' * yp;
BPp = -Kp(pb.iw);                    % B'P p, dm x gr x mi x px
G = apply_ait(pb, BPp, dm, gr, mi, px);
nrm = block_norms(G, dm, mi);        % gr x px
mx = max(nrm, [], 1);
alpha = min(1, pb.lambda ./ max(mx, realmin));
r.alpha_min = min(alpha); r.alpha_mean = mean(alpha);
P3 = reshape(y(pb.ip), vecs, mi, px);
al = reshape(repmat(alpha, vecs * mi, 1), vecs, mi, px);
r.dual = bound(pb, al .* P3, yp, vecs, px);
r.dual_unscaled = bound(pb, P3, yp, vecs, px);   % not a bound unless alpha = 1
r.gap = (r.primal - r.dual) / (1 + abs(r.primal) + abs(r.dual));
r.kkt = max([r.pfeas, r.dfeas, r.gap]);

function G = apply_ait(pb, v, dm, gr, mi, px)
% G(:, s, j, x) = A_s^-T v(:, s, j, x), for every block.
v = reshape(v, dm, gr, mi * px);
G = zeros(size(v));
for i = 1:dm
  acc = zeros(1, gr, mi * px);
  for k = 1:dm
    acc = acc + repmat(reshape(pb.Ait(i, k, :), 1, gr), [1 1 mi * px]) .* v(k, :, :);
  end
  G(i, :, :) = acc;
end
G = reshape(G, dm, gr, mi, px);

function n = block_norms(G, dm, mi)
% Spectral norms of the dm x mi blocks G(:, s, :, x): gr x px.
sz = size(G);
if dm == 1 || mi == 1
  n = reshape(sqrt(sum(sum(G .^ 2, 1), 3)), sz(2), sz(4));
elseif dm == 2 && mi == 2
  a = G(1, :, 1, :); b = G(1, :, 2, :); c = G(2, :, 1, :); d = G(2, :, 2, :);
  Q = hypot((a + d) / 2, (c - b) / 2); R = hypot((a - d) / 2, (c + b) / 2);
  n = reshape(Q + R, sz(2), sz(4));
else
  error('adaptive_kkt: blocks of %d x %d are not handled', dm, mi);
end

function d = bound(pb, pt, yp, vecs, px)
yp(pb.ip) = pt(:);
Kpt = pb.K' * yp;
red = reshape(pb.c(pb.iu) + Kpt(pb.iu), vecs, px) ./ repmat(pb.manifold.b(:), 1, px);
d = sum(min(red, [], 1));

