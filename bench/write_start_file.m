function write_start_file (name, image, M, s, lambda, maxiter, varargin)
%WRITE_START_FILE  A problem file of tv_solve's start, for the benchmarks.
%   WRITE_START_FILE (NAME, IMAGE, M, S, LAMBDA, MAXITER, OPTION, VALUE, ...)
%   takes tv_solve's steps and start (u = 1/sum(b), everything else 0) for
%   the image of extents IMAGE over the manifold M with data cost S and
%   radius LAMBDA (OPTION, VALUE pairs go on to tv_solve), writes them with
%   trovask to the problem file NAME that runs MAXITER iterations, and
%   prints NAME.

% SPDX-License-Identifier: GPL-3.0-or-later

[~, ~, st] = tv_solve (image, M, s, lambda, 'engine', 'module', varargin{:}, ...
                       'maxiter', 0, 'verbose', false);
dims = struct ('image', image, 'mimage', numel (image), 'components', 1);
trovask (st.u, st.w, st.ubar, st.wbar, st.p, st.g, st.q, dims, M, s, lambda, maxiter, ...
         st.sigma, st.tau, st.theta, name);
printf ('%s\n', name);
