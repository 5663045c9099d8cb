function [call, steps] = large_input(call, folder, checkpoint, opts, dims, manifold, f, lambda, weights, rows)
%LARGE_INPUT  The input of a fresh run of TV_SOLVE_LARGE: the description and the cost.
%   [CALL, STEPS] = LARGE_INPUT(CALL, FOLDER, CHECKPOINT, OPTS, DIMS,
%   MANIFOLD, F, LAMBDA, WEIGHTS, ROWS) writes into FOLDER the description
%   (the problem of no pixels, with the points part for data points) with
%   the steps of CHOOSE_STEPS, or steps left to the program for the
%   forward gradient, and the cost of the image F at the rows of WEIGHTS
%   (the manifold or its data points) with the data term of OPTS.data and
%   OPTS.scale over blocks of ROWS image rows (see WRITE_COST_NPY).  A checkpoint of an earlier run in the folder belongs
%   to another cost and goes.  CALL (see RUN_PROGRAM) gets the input, the
%   iterations, the method, gradient and precision.

% SPDX-License-Identifier: GPL-3.0-or-later

shared = solve_options({});
maxiter = opts.maxiter;
if isempty(maxiter)
  maxiter = shared.defaults.maxiter;
end
steps = choose_steps(opts, dims, manifold, 'tv_solve_large', strcmp(opts.gradient, 'forward'));
md = manifold.mdims;
vecs = md.vecs; m = dims.mimage; dm = md.dmanifold; gr = md.gradients;
rows_u = vecs;
if ~isempty(opts.points)
  rows_u = numel(opts.points.simplex);
end
dims0 = struct('image', zeros(1, m), 'mimage', m, 'components', 1);
none = struct('u', zeros(rows_u, 0), 'w', zeros(dm, gr, m, 0), 'ubar', zeros(vecs, 0), ...
              'wbar', zeros(dm, gr, m, 0), 'p', zeros(vecs, m, 0), 'g', zeros(dm, gr, m, 0), ...
              'q', zeros(0, 1));
call.input = fullfile(folder, 'description.mtv');
term = data_term(opts.data, opts.scale, 'tv_solve_large');
observed = [];
if opts.refine
  % the refinement: the geometry in the description, the observed values
  % (NaN where a pixel is not observed) in a .npy file of their own
  [observed, values] = large_observed(manifold, opts, f, dims.image, term);
  call.observed = fullfile(folder, 'observed.npy');
  write_values_npy(call.observed, values, [size(values, 1), dims.image], 'tv_solve_large');
  call.result = fullfile(folder, 'result.npy');
  call.refine = true;
  call.refine_tol = opts.refine_tol;
  call.refine_maxiter = opts.refine_maxiter;
end
write_program_input(call.input, dims0, manifold, lambda, maxiter, steps, none, zeros(rows_u, 0), ...
                    opts.points, observed, 'tv_solve_large');
write_cost_npy(call.cost, weights, f, dims.image, rows, opts.mask, term.name, term.scale);
if exist(checkpoint, 'file') == 2
  delete(checkpoint);
end
call.iterations = maxiter;
call.method = opts.method;
call.gradient = opts.gradient;
call.precision = opts.precision;
