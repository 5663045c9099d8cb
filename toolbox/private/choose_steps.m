function steps = choose_steps(opts, dims, manifold, caller, by_program)
%CHOOSE_STEPS  The steps of the primal-dual method on a problem.
%   STEPS = CHOOSE_STEPS(OPTS, DIMS, MANIFOLD, CALLER) estimates the norm
%   L = |K| of the lifted operator of the image DIMS over MANIFOLD as
%   OPTS.norm says ('power', 'normest' or the norm itself, see TV_SOLVE)
%   and returns the struct STEPS with
%     sigma    sqrt(0.99/ratio)/L, ratio = OPTS.ratio
%     tau      ratio*sigma, so that sigma*tau*L^2 = 0.99 < 1
%     theta    OPTS.theta
%     norm     L
%     program  false
%   The power estimate runs on the image cut to at most 16 x 16 pixels (64
%   for a one-dimensional one), so a larger image gets the steps of its
%   cut bit for bit.  With data points (OPTS.points, see DATA_POINTS) the
%   operator acts on the weights v over the points: its norm is that of
%   the composition of K with u = E v at every pixel (E the lifted vectors
%   of the points, POINTS_MATRIX).  Errors name CALLER.
%   STEPS = CHOOSE_STEPS(..., BY_PROGRAM) with BY_PROGRAM true estimates
%   nothing: the solver program will choose the steps itself (those of the
%   forward gradient's operator, with the ratio of tau to sigma it is
%   given), so STEPS holds sigma 1, tau = ratio (that ratio exactly), theta,
%   norm NaN and program true, until PROGRAM_STEPS puts in the program's.

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin >= 5 && by_program
  steps = struct('sigma', 1, 'tau', opts.ratio, 'theta', opts.theta, 'norm', NaN, 'program', true);
  return;
end
lift = [];
if isfield(opts, 'points') && ~isempty(opts.points)
  lift = points_matrix(manifold, opts.points, caller);
end
L = operator_norm(opts.norm, dims, manifold, lift, caller);
sigma = sqrt(0.99 / opts.ratio) / L;
steps = struct('sigma', sigma, 'tau', opts.ratio * sigma, 'theta', opts.theta, 'norm', L, ...
               'program', false);

function L = operator_norm(how, dims, manifold, lift, caller)
if isnumeric(how)
  L = double(how);
  return;
end
switch how
  case 'normest'
    T = castyne(dims, manifold);
    K = sparse(T(:, 1), T(:, 2), T(:, 3));
    if ~isempty(lift)
      % the columns of u (vecs per pixel) become those of v through L
      pixels = prod(dims.image);
      nw = size(K, 2) - manifold.mdims.vecs * pixels;
      K = K * blkdiag(kron(speye(pixels), lift), speye(nw));
    end
    L = 1.01 * normest(K, 1e-6);
  case 'power'
    L = 1.05 * power_estimate(dims, manifold, lift);
  otherwise
    error('%s: norm must be ''power'', ''normest'' or a number', caller);
end
if ~(L > 0) || ~isfinite(L)
  error('%s: the operator norm estimate is not a positive number', caller);
end

function est = power_estimate(dims, manifold, lift)
% Power iteration on K'K from a fixed pseudo-random start, so that a run
% is reproducible; K x is belquin without its constant term, K'y is
% mordrel with a zero data cost (with data points, x holds v: belquin
% takes u = lift*v and mordrel's u-part goes back through lift').  It
% runs on the image cut to at most 16 x 16 pixels (64 for a
% one-dimensional one): the norm grows with the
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
rows = vecs;
if ~isempty(lift)
  rows = size(lift, 2);
end
xu = mod((1:rows * pixels)' * 0.6180339887498949, 1) - 0.5;
xw = mod((1:prod(wshape))' * 0.4142135623730950, 1) - 0.5;
scale = 1 / sqrt(sum(xu .^ 2) + sum(xw .^ 2));
xu = xu * scale; xw = xw * scale;
est = 0;
for k = 1:500
  xl = reshape(xu, rows, pixels);
  if ~isempty(lift)
    xl = full(lift * xl);
  end
  [kp, kg, kq] = belquin(xl, reshape(xw, wshape), small, manifold, zs);
  kq = kq + 1 / nb;
  [yu, yw] = mordrel(kp, kg, kq, small, manifold, zs);
  if ~isempty(lift)
    yu = full(lift' * yu);
  end
  ray = sqrt(sum(kp(:) .^ 2) + sum(kg(:) .^ 2) + sum(kq(:) .^ 2));
  ny = sqrt(sum(yu(:) .^ 2) + sum(yw(:) .^ 2));
  xu = yu(:) / ny; xw = yw(:) / ny;
  if k >= 5 && abs(ray - est) <= 1e-5 * ray
    est = ray;
    break;
  end
  est = ray;
end
