function name = start_problem(name, grid, manifold, s, lambda, maxiter, varargin)
% Writes the problem file NAME of the benchmarks: the image of size GRID
% over MANIFOLD with the data cost S and weight LAMBDA, tv_solve's plain
% steps (ratio 0.1, sigma tau |K|^2 = 0.99) and its standard start (u =
% 1/sum(b), everything else 0), MAXITER iterations to run; further
% arguments go to tv_solve.

% SPDX-License-Identifier: GPL-3.0-or-later

[~, ~, st] = tv_solve (grid, manifold, s, lambda, 'engine', 'module', 'maxiter', 0, ...
                       'verbose', false, varargin{:});
dims = struct ('image', grid, 'mimage', 2, 'components', 1);
trovask (st.u, st.w, st.ubar, st.wbar, st.p, st.g, st.q, dims, manifold, s, lambda, maxiter, ...
         st.sigma, st.tau, st.theta, name);
printf ('%s\n', name);
