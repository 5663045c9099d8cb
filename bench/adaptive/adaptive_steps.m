function [tau, sigma, groups] = adaptive_steps(pb, kind, alpha)
%ADAPTIVE_STEPS  Diagonal step sizes, constant over pixels.
%   [TAU, SIGMA, GROUPS] = ADAPTIVE_STEPS(PB, KIND) returns column steps
%   TAU (nu + nw) and row steps SIGMA (np + ng + nq):
%     'pc'    the diagonal preconditioner of Pock and Chambolle with
%             alpha = 1 (ADAPTIVE_STEPS(PB, 'pc', ALPHA) for another
%             alpha): tau_j = 1/sum_i |K_ij|^alpha,
%             sigma_i = 1/sum_j |K_ij|^(2-alpha), each then replaced by
%             the smallest value of its group:
%               p rows per label l, g rows per simplex, q rows one value,
%               u columns per label l, w columns per (k, simplex)
%     'ones'  all ones (scalar steps are set by the caller)
%   GROUPS holds the group values: tau_u (vecs), tau_w (dm x gradients),
%   sigma_p (vecs), sigma_g (gradients), sigma_q (scalar).

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin < 3
  alpha = 1;
end
md = pb.manifold.mdims; vecs = md.vecs; dm = md.dmanifold; gr = md.gradients;
mi = pb.dims.mimage; px = pb.pixels;
A = abs(pb.K);
switch kind
  case 'pc'
    col = full(sum(A .^ alpha, 1))';
    row = full(sum(A .^ (2 - alpha), 2));
  case 'ones'
    col = ones(size(pb.K, 2), 1);
    row = ones(size(pb.K, 1), 1);
  otherwise
    error('adaptive_steps: unknown kind %s', kind);
end
cu = reshape(col(pb.iu), vecs, px);
cw = reshape(col(pb.iw), dm * gr, mi * px);
rp = reshape(row(pb.ip), vecs, mi * px);
rg = reshape(row(pb.ig), dm, gr, mi * px);
rq = row(pb.iq);
groups.tau_u = 1 ./ max(cu, [], 2);
groups.tau_w = reshape(1 ./ max(cw, [], 2), dm, gr);
groups.sigma_p = 1 ./ max(rp, [], 2);
groups.sigma_g = 1 ./ reshape(max(max(rg, [], 3), [], 1), gr, 1);
groups.sigma_q = 1 / max(rq);
tau = [repmat(groups.tau_u, px, 1); repmat(groups.tau_w(:), mi * px, 1)];
sg = repmat(groups.sigma_g', dm, 1);
sigma = [repmat(groups.sigma_p, mi * px, 1); repmat(sg(:), mi * px, 1); ...
         repmat(groups.sigma_q, px, 1)];
