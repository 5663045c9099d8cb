function steps = choose_steps(opts, dims, manifold, caller)
%CHOOSE_STEPS  The steps of the primal-dual method on a problem.
%   STEPS = CHOOSE_STEPS(OPTS, DIMS, MANIFOLD, CALLER) estimates the norm
%   L = |K| of the lifted operator of the image DIMS over MANIFOLD as
%   OPTS.norm says ('power', 'normest' or the norm itself, see TV_SOLVE)
%   and returns the struct STEPS with
%     sigma  sqrt(0.99/ratio)/L, ratio = OPTS.ratio
%     tau    ratio*sigma, so that sigma*tau*L^2 = 0.99 < 1
%     theta  OPTS.theta
%     norm   L
%   The power estimate runs on the image cut to at most 16 x 16 pixels (64
%   for a one-dimensional one), so a larger image gets the steps of its
%   cut bit for bit.  Errors name CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

L = operator_norm(opts.norm, dims, manifold, caller);
sigma = sqrt(0.99 / opts.ratio) / L;
steps = struct('sigma', sigma, 'tau', opts.ratio * sigma, 'theta', opts.theta, 'norm', L);

function L = operator_norm(how, dims, manifold, caller)
if isnumeric(how)
  L = double(how);
  return;
end
switch how
  case 'normest'
    T = castyne(dims, manifold);
    K = sparse(T(:, 1), T(:, 2), T(:, 3));
    L = 1.01 * normest(K, 1e-6);
  case 'power'
    L = 1.05 * power_estimate(dims, manifold);
  otherwise
    error('%s: norm must be ''power'', ''normest'' or a number', caller);
end
if ~(L > 0) || ~isfinite(L)
  error('%s: the operator norm estimate is not a positive number', caller);
end

function est = power_estimate(dims, manifold)
% Power iteration on K'K from a fixed pseudo-random start, so that a run
% is reproducible; K x is belquin without its constant term, K'y is
% mordrel with a zero data cost.  It runs on the image cut to at most
% 16 x 16 pixels (64 for a one-dimensional one): the norm grows with the
% grid only through its border, by well under 1% from there on, and the
% factor 1.05 of the caller covers that and the estimate's approach from
% below.
cap = 16;
if dims.mimage == 1
  cap = 64;
end
small = struct('image', min(dims.image, cap), 'mimage', dims.mimage, 'components', 1);
md = manifold.mdims;
vecs = md.vecs;
nb = norm(manifold.b);
pixels = prod(small.image);
zs = zeros(vecs, pixels);
wshape = [md.dmanifold, md.gradients, dims.mimage, pixels];
xu = mod((1:vecs * pixels)' * 0.6180339887498949, 1) - 0.5;
xw = mod((1:prod(wshape))' * 0.4142135623730950, 1) - 0.5;
scale = 1 / sqrt(sum(xu .^ 2) + sum(xw .^ 2));
xu = xu * scale; xw = xw * scale;
est = 0;
for k = 1:500
  [kp, kg, kq] = belquin(reshape(xu, vecs, pixels), reshape(xw, wshape), small, manifold, zs);
  kq = kq + 1 / nb;
  [yu, yw] = mordrel(kp, kg, kq, small, manifold, zs);
  ray = sqrt(sum(kp(:) .^ 2) + sum(kg(:) .^ 2) + sum(kq(:) .^ 2));
  ny = sqrt(sum(yu(:) .^ 2) + sum(yw(:) .^ 2));
  xu = yu(:) / ny; xw = yw(:) / ny;
  if k >= 5 && abs(ray - est) <= 1e-5 * ray
    est = ray;
    break;
  end
  est = ray;
end
