function out = adaptive_lp_check(npix, nlab, lambda, iters)
%ADAPTIVE_LP_CHECK  The dual bound against an exact optimum.
%   OUT = ADAPTIVE_LP_CHECK(NPIX, NLAB, LAMBDA, ITERS): on a one-dimensional
%   image of NPIX angles over CIRCLE_MANIFOLD(NLAB) the gradient matrices
%   are 1 x 1, so the lifted problem is a linear program; GLPK solves it
%   exactly, and ITERS restarted PC iterations are checked against it at
%   every check: dual bound <= optimum at all checks, and the gap closes.
%   OUT: optimum, and per check the energy and the bound (hist).

% SPDX-License-Identifier: GPL-3.0-or-later

[M, V] = circle_manifold(nlab); %#ok<ASGLU>
f = mod((1:npix) * 0.7548776662466927, 1) * 2 * pi;      % scattered angles
f(1:floor(npix / 2)) = 0.3;                                % and a flat piece
pb = adaptive_build(M, npix, data_cost(M, f), lambda);
% LP: variables [u; w; t], min c'u + lambda sum t, t >= |A w|
K = pb.K;
Ap = K(pb.ig, pb.iw);
nt = numel(pb.ig);
nx = pb.nu + pb.nw;
Aeq = [K([pb.ip pb.iq], :), sparse(pb.np + pb.nq, nt)];
beq = [zeros(pb.np, 1); pb.h(pb.iq)];
Ain = [sparse(nt, pb.nu), Ap, -speye(nt); sparse(nt, pb.nu), -Ap, -speye(nt)];
cc = [pb.c; lambda * ones(nt, 1)];
lb = [zeros(pb.nu, 1); -inf(pb.nw, 1); zeros(nt, 1)];
ctype = [repmat('S', 1, size(Aeq, 1)), repmat('U', 1, size(Ain, 1))];
vtype = repmat('C', 1, nx + nt);
param.msglev = 0;
[~, fmin, status] = glpk(cc, [Aeq; Ain], [beq; zeros(2 * nt, 1)], lb, [], ctype, vtype, 1, param);
if status ~= 0
  error('adaptive_lp_check: glpk status %d', status);
end
o = struct('steps', 'pc', 'scale', 'auto', 'omega', 3, 'restart', 'kkt', 'to', 'current', ...
           'form', 'relaxed', 'rho', 1.9, 'maxiter', iters, 'tol', 0, 'check', 50);
r = adaptive_pdhg(pb, o);
out.optimum = fmin;
out.hist = r.hist;
