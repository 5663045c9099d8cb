function pb = adaptive_build(M, imsize, s, lambda)
%ADAPTIVE_BUILD  The trial solvers' problem struct from a manifold and a cost.
%   PB = ADAPTIVE_BUILD(MANIFOLD, IMSIZE, S, LAMBDA); see ADAPTIVE_PROBLEM.
%   Besides the fields listed there: Kt = K' (products K*x are taken as
%   Kt'*x, the fast way for compressed columns) and Ait, the inverse
%   transposes of the A matrices (dmanifold x dmanifold x gradients).

% SPDX-License-Identifier: GPL-3.0-or-later

md = M.mdims;
dims = struct('image', imsize, 'mimage', numel(imsize), 'components', 1);
pixels = prod(imsize);
T = castyne(dims, M);
pb.nu = md.vecs * pixels;
pb.nw = md.dmanifold * md.gradients * dims.mimage * pixels;
pb.np = md.vecs * dims.mimage * pixels;
pb.ng = pb.nw;
pb.nq = pixels;
pb.K = sparse(T(:, 1), T(:, 2), T(:, 3), pb.np + pb.ng + pb.nq, pb.nu + pb.nw);
pb.iu = 1:pb.nu; pb.iw = pb.nu + (1:pb.nw);
pb.ip = 1:pb.np; pb.ig = pb.np + (1:pb.ng); pb.iq = pb.np + pb.ng + (1:pb.nq);
pb.nb = norm(M.b);
pb.h = zeros(pb.np + pb.ng + pb.nq, 1);
pb.h(pb.iq) = 1 / pb.nb;
bs = s .* repmat(M.b(:), 1, pixels);
pb.c = [bs(:); zeros(pb.nw, 1)];
pb.dims = dims; pb.manifold = M; pb.s = s; pb.lambda = lambda; pb.pixels = pixels;
pb.Kt = pb.K';
pb.Ait = zeros(size(M.A));
for k = 1:md.gradients
  pb.Ait(:, :, k) = inv(M.A(:, :, k))';
end
