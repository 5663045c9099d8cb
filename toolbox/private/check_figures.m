function fig = check_figures(X, dims, manifold, s, fixed)
%CHECK_FIGURES  The figures of a check of TV_SOLVE's module engine.
%   FIG = CHECK_FIGURES(X, DIMS, MANIFOLD, S, FIXED): the figures at the
%   state X (FIXED from CHECK_TABLES), those of the program's checks: with
%   c = b.*s, the image gradient D of BELQUIN and m = mimage,
%   energy          <c, u> + lambda * sum of the nuclear norms of A w
%   bound           sum over pixels x of min over l of (c + D'(alpha p))(l, x) / b(l),
%                   with alpha(x) = min(1, lambda / max over simplices s of
%                   |A_s^-T (B'P p)(:, s, :, x)|_2): (alpha p, A^-T B'P (alpha p))
%                   is feasible for the dual of the problem with u >= 0 and
%                   b'u = 1 kept as the domain, so bound <= the optimal energy
%   gap             |energy - bound| / (1 + |energy| + |bound|)
%   constraint      |D u - P'B w| / sqrt(pixels)
%   normalisation   max over pixels of |b'u - 1|
%   primal_residual sqrt(|D u - P'B w|^2 + sum over pixels (b'u - 1)^2) / sqrt(pixels)
%   dual_residual   sqrt(|min(0, c + D'p + b q/|b|)|^2 + |A'g - B'P p|^2) / (1 + |c|)
%   kkt             the largest of primal_residual, dual_residual and gap
% BELQUIN gives D u - P'B w, A w and (b'u - 1)/|b|; MORDREL gives
% c + D'p + b q/|b| and A'g - B'P p, and B'P p follows with A'g.

% SPDX-License-Identifier: GPL-3.0-or-later

pixels = size(s, 2);
root = sqrt(pixels);
[pc, gc] = belquin(X.u, X.w, dims, manifold, s);
tv = prennic(gc, dims, manifold.mdims);
clear gc;
bu = (manifold.b(:)' * X.u - 1)';           % b'u - 1 per pixel
fig.energy = sum(fixed.c(:) .* X.u(:)) + fixed.lambda * sum(tv(:));
cons2 = sum(pc(:) .^ 2);
clear pc;
fig.constraint = sqrt(cons2) / root;
fig.normalisation = max([0; abs(bu)]);
fig.primal_residual = sqrt(cons2 + sum(bu .^ 2)) / root;
[ru, rw] = mordrel(X.p, X.g, X.q, dims, manifold, s);
fig.dual_residual = sqrt(sum(min(0, ru(:)) .^ 2) + sum(rw(:) .^ 2)) / (1 + fixed.cnorm);
clear ru;
bp = projected_dual(X.g, rw, manifold);
clear rw;
fig.bound = dual_bound(X.p, bp, dims, manifold, s, fixed);
fig.gap = abs(fig.energy - fig.bound) / (1 + abs(fig.energy) + abs(fig.bound));
fig.kkt = max([fig.primal_residual, fig.dual_residual, fig.gap]);

function bp = projected_dual(g, rw, manifold)
% B'P p = A'g - (A'g - B'P p) from g and MORDREL's rw = A'g - B'P p, one
% component of the manifold's dimension at a time: bp{k} is grads x
% (m * pixels).
md = manifold.mdims;
dm = md.dmanifold; grads = md.gradients;
rest = numel(rw) / max(1, dm * grads);
rw = reshape(rw, dm, grads, rest);
g = reshape(g, dm, grads, rest);
gk = cell(1, dm);
for k = 1:dm
  gk{k} = reshape(g(k, :, :), grads, rest);
end
clear g;
bp = per_simplex(permute(manifold.A, [2 1 3]), gk);
clear gk;
for k = 1:dm
  bp{k} = bp{k} - reshape(rw(k, :, :), grads, rest);
end

function y = per_simplex(T, x)
% y{i}(s, r) = sum over k of T(i, k, s) * x{k}(s, r): a dm x dm matrix per
% simplex s applied to the components x{k} (grads x R each), the terms
% added in increasing k.
dm = numel(x);
y = cell(1, dm);
for i = 1:dm
  y{i} = zeros(size(x{1}));
  for k = 1:dm
    y{i} = y{i} + reshape(T(i, k, :), [], 1) .* x{k};
  end
end

function bound = dual_bound(p, bp, dims, manifold, s, fixed)
% The dual bound of check_figures at the dual image p, with bp{k} the
% component k of B'P p (grads x (m * pixels)): at every pixel the least
% reduced cost (c + D'(alpha p))(l, x) / b(l), summed over the pixels.
md = manifold.mdims;
pixels = size(s, 2);
alpha = dual_scaling(bp, dims.mimage, md, fixed, pixels);
zg = zeros(md.dmanifold, md.gradients, dims.mimage, pixels);
ra = mordrel(p .* reshape(alpha, 1, 1, pixels), zg, zeros(pixels, 1), dims, manifold, s);   % c + D'(alpha p)
clear zg;
b = manifold.b(:);
pos = b > 0;
per = ra(pos, :) ./ repmat(b(pos), 1, pixels);
least = min(per, [], 1);
least(any(isnan(per), 1)) = NaN;
if isempty(least)
  least = Inf(1, pixels);
end
% a vertex outside the normalisation (b = 0) with a negative reduced cost
% leaves u there unbounded
least(any(ra(~pos, :) < 0, 1)) = -Inf;
if size(ra, 1) == 0
  least = zeros(1, pixels);
end
bound = sum(least);

function alpha = dual_scaling(bp, m, md, fixed, pixels)
% alpha(x) = min(1, lambda / max over simplices s of |A_s^-T (B'P p)(:, s, :, x)|_2)
% at every pixel: 1 where that maximum is 0 (and without simplices), 0
% where it is NaN, and 0 where it is positive with lambda = 0.
alpha = ones(1, pixels);
if ~(md.dmanifold > 0 && md.gradients > 0)
  return;
end
nrm = simplex_norms(bp, m, md, fixed, pixels);
most = max(nrm, [], 1);
most(any(isnan(nrm), 1)) = NaN;
hit = most > 0;
if fixed.lambda > 0
  alpha(hit) = min(1, fixed.lambda ./ most(hit));
else
  alpha(hit) = 0;
end
alpha(isnan(most)) = 0;

function nrm = simplex_norms(bp, m, md, fixed, pixels)
% G = A_s^-T B'P p for every simplex s, image direction and pixel, and
% the spectral norm of every dm x m matrix G(:, s, :, x) from the
% eigenvalues of its m x m Gram matrix: grads x pixels.
dm = md.dmanifold; grads = md.gradients;
G = per_simplex(fixed.inverse, bp);
a = 0; b = 0; c = 0;
for i = 1:dm
  Gi = reshape(G{i}, grads, m, pixels);
  a = a + Gi(:, 1, :) .^ 2;
  if m > 1
    c = c + Gi(:, 2, :) .^ 2;
    b = b + Gi(:, 1, :) .* Gi(:, 2, :);
  end
end
clear G Gi;
if m == 1
  nrm = sqrt(a);
else
  h = 0.5 * (a - c);
  nrm = sqrt(0.5 * (a + c) + sqrt(h .^ 2 + b .^ 2));
end
nrm = reshape(nrm, grads, pixels);
% a singular A_s: no g matches B'P p there unless it is zero
if any(fixed.singular)
  nonzero = false(nnz(fixed.singular), pixels);
  for k = 1:dm
    part = reshape(bp{k}(fixed.singular, :), [], m, pixels);
    nonzero = nonzero | reshape(any(part ~= 0, 2), [], pixels);
  end
  part = nrm(fixed.singular, :);
  part(nonzero) = Inf;
  part(~nonzero) = 0;
  nrm(fixed.singular, :) = part;
end
