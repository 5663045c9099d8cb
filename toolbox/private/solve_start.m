function [X, steps, total] = solve_start(opts, run, dims, manifold)
%SOLVE_START  The state a run of TV_SOLVE starts from, its steps and the iterations before it.
%   [X, STEPS, TOTAL] = SOLVE_START(OPTS, RUN, DIMS, MANIFOLD): without
%   OPTS.state the standard start, u = 1/sum(b) at every pixel and vertex,
%   ubar = u, the rest 0 (with data points the program's start, see
%   POINTS_START), with the steps of CHOOSE_STEPS, and TOTAL 0; else the
%   given state with its own steps and its iterations, refused (an error of
%   tv_solve) when it is not a state of this problem.  The operator norm
%   is not estimated when the program will choose the steps itself: a run
%   on the program engine with the forward gradient.

% SPDX-License-Identifier: GPL-3.0-or-later

md = manifold.mdims;
vecs = md.vecs; pixels = prod(dims.image);
if isempty(opts.state)
  by_program = strcmp(run.engine, 'program') && opts.maxiter > 0 && strcmp(run.gradient, 'forward');
  steps = choose_steps(opts, dims, manifold, 'tv_solve', by_program);
  total = 0;
  if ~isempty(opts.points)
    X = points_start(dims, manifold, opts.points, 'tv_solve');
    return;
  end
  X.u = ones(vecs, pixels) / sum(manifold.b);
  X.w = zeros(md.dmanifold, md.gradients, dims.mimage, pixels);
  X.ubar = X.u;
  X.wbar = X.w;
  X.p = zeros(vecs, dims.mimage, pixels);
  X.g = X.w;
  X.q = zeros(pixels, 1);
  return;
end
st = opts.state;
rows = vecs;
if ~isempty(opts.points)
  rows = numel(opts.points.simplex);
end
if ~isstruct(st) || ~isfield(st, 'u') || ~isequal(size(st.u), [rows, pixels])
  error('tv_solve: state must be the state of an earlier run of the same problem');
end
steps = struct('sigma', st.sigma, 'tau', st.tau, 'theta', st.theta, 'norm', st.norm, 'program', false);
X = struct('u', st.u, 'w', st.w, 'ubar', st.ubar, 'wbar', st.wbar, ...
           'p', st.p, 'g', st.g, 'q', st.q);
total = st.iterations;
