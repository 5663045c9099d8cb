function result = large_result(name, ran, checkpoint, opts, weights, imsize, blocks, program)
%LARGE_RESULT  The result of a run of TV_SOLVE_LARGE, from u.npy in blocks of rows.
%   RESULT = LARGE_RESULT(NAME, RAN, CHECKPOINT, OPTS, WEIGHTS, IMSIZE,
%   BLOCKS, PROGRAM): the means of LIFTED_MEAN over the rows of WEIGHTS
%   (the manifold or its data points) of the u (or the weights v) that the
%   run RAN of PROGRAM wrote to NAME, read BLOCKS.rows of its BLOCKS.units
%   image rows (of BLOCKS.H pixels each, see ROW_BLOCKS) at a time; [] with
%   a warning when the program was stopped with checkpoints (the state is
%   in CHECKPOINT).  A stopped run without them gives the result of the
%   state so far, with a warning.  A missing or misshapen file is an error
%   of tv_solve_large.

% SPDX-License-Identifier: GPL-3.0-or-later

result = [];
if ran.status == 2 && opts.checkpoint_every > 0
  warning('tv_solve_large:stopped', ['tv_solve_large: the program was stopped; the state so far ' ...
          'is in %s (go on with ''resume'', true)'], checkpoint);
  return;
end
if ran.status == 2
  warning('tv_solve_large:stopped', ['tv_solve_large: the program was stopped; the result is ' ...
          'that of the state so far']);
end
if exist(name, 'file') ~= 2
  error('tv_solve_large: %s wrote no result (exit status %d)', program, ran.status);
end
[~, shape] = read_npy(name, [1 0]);
if ~isequal(shape, [size(weights.vertices, 2), imsize])
  error('tv_solve_large: %s has shape %s, not that of the cost', name, mat2str(shape));
end
n = size(weights.vertices, 1);
result = zeros(n, prod(imsize));
for first = 1:blocks.rows:blocks.units
  last = min(blocks.units, first + blocks.rows - 1);
  u = read_npy(name, [first last]);
  result(:, (first - 1) * blocks.H + 1:last * blocks.H) = lifted_mean(weights, u, [], opts.mean_iter);
end
result = reshape(result, [n, imsize]);
