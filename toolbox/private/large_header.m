function large_header(dims, manifold, steps, ranks, threads, opts, folder)
%LARGE_HEADER  The first line of TV_SOLVE_LARGE: the problem, its steps, a rank's share, the run.
%   LARGE_HEADER(DIMS, MANIFOLD, STEPS, RANKS, THREADS, OPTS, FOLDER)
%   prints the image, the problem and STEPS (see PROBLEM_TEXT), the bytes
%   of the state and the cost per rank, the ranks and threads, the method,
%   the gradient and FOLDER.

% SPDX-License-Identifier: GPL-3.0-or-later

md = manifold.mdims;
pixels = prod(dims.image);
nw = md.dmanifold * md.gradients * dims.mimage;
rows = md.vecs;                      % of u and of the cost: vecs or the points
if ~isempty(opts.points)
  rows = numel(opts.points.simplex);
end
share = 8 * (2 * rows + md.vecs + 3 * nw + md.vecs * dims.mimage + 1) * pixels / max(1, ranks);
if isempty(threads) && ranks > 0
  how = sprintf('%d ranks', ranks);
elseif isempty(threads)
  how = 'threads on the idle cores';
elseif ranks > 0
  how = sprintf('%d ranks x %d threads', ranks, threads);
else
  how = sprintf('%d threads', threads);
end
fprintf('tv_solve_large: %s pixels, %s; about %s per rank; %s (%s method, %s gradient); folder %s\n', ...
        strjoin(arrayfun(@(x) sprintf('%d', x), dims.image, 'UniformOutput', false), ' x '), ...
        problem_text(manifold, opts.points, steps), bytes_text(share), how, ...
        opts.method, opts.gradient, folder);
