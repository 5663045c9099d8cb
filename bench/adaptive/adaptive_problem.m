function pb = adaptive_problem(n, level, lambda, seed)
%ADAPTIVE_PROBLEM  A lifted TV test problem with its sparse operator.
%   PB = ADAPTIVE_PROBLEM(N, LEVEL, LAMBDA, SEED) builds the N x N image of
%   DEMO_SPHERE (noisy unit normals of a smooth surface, noise 0.3 rad,
%   seed SEED) over SPHERE_MANIFOLD(LEVEL) with unit weights, and returns
%   the struct the trial solvers take:
%     K          sparse operator of CASTYNE (rows p, g, q; columns u, w)
%     h          the constant of the rows: 1/|b| in the q rows, 0 elsewhere,
%                so that the saddle form is <c,x> + <K x - h, y>
%     c          cost over the columns: b.*s for u, 0 for w
%     nu, nw, np, ng, nq   block lengths; iu, iw, ip, ig, iq index ranges
%     dims, manifold, s, lambda, pixels, nb

% SPDX-License-Identifier: GPL-3.0-or-later

out = demo_sphere([], 'size', n, 'level', level, 'lambda', lambda, ...
                  'maxiter', 0, 'seed', seed, 'pictures', false, 'verbose', false);
[M, V] = sphere_manifold(level, 'weights', 'ones'); %#ok<ASGLU>
pb = adaptive_build(M, [n n], data_cost(M, reshape(out.noisy, 3, [])), lambda);
pb.noisy = reshape(out.noisy, 3, []);
pb.clean = reshape(out.clean, 3, []);
