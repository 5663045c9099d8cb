function [result, info] = tv_solve_large(imsize, manifold, f, lambda, varargin)
%TV_SOLVE_LARGE  Total-variation regularisation of a large image by the solver program.
%   [RESULT, INFO] = TV_SOLVE_LARGE(IMSIZE, MANIFOLD, F, LAMBDA) solves the
%   lifted problem of TV_SOLVE for the image F with the data cost
%   DATA_COST(MANIFOLD, F), on images too large for the problem file
%   (arrays of 2^28 elements and more) or for the memory of one machine.
%   It writes into a folder
%     description.mtv  the manifold, LAMBDA, the iterations and the steps
%                      on an image of no pixels (TROVASK with dims.image
%                      [0 0] and empty state arrays)
%     cost.npy         the data cost (see WRITE_COST_NPY), computed over
%                      blocks of rows, so that the whole cost is never held
%   runs  mtv-solve --cost cost.npy description.mtv u.npy  (through mpirun
%   with the option 'ranks'), and reads the lifted u from u.npy in blocks
%   of rows for the weighted means of LIFTED_MEAN: the whole u is never
%   held either.  The run starts from u = 1/sum(b) everywhere, ubar = u,
%   the rest 0; with the same steps and iterations it gives the U of
%   TV_SOLVE bit for bit (plain method, cell gradient), on any number of
%   ranks and threads.  With data points (option 'points') the description
%   carries them, cost.npy is DATA_COST(POINTS, F) (count x N0 x N1), the
%   run starts from v = 1/count, and u.npy receives the weights v over the
%   points (count x N0 x N1), whose means over the points make RESULT.
%
%   [...] = TV_SOLVE_LARGE(..., NAME, VALUE, ...) or (..., OPTS) with a
%   struct OPTS sets options:
%     'maxiter'    iteration limit, a whole number >= 0 (default 100000,
%                  as in TV_SOLVE: the run goes on until its tolerance;
%                  with 'resume', what the checkpoint has left)
%     'tol'        stop at a check whose KKT error is at most tol
%                  (default 1e-3; 0 runs all iterations)
%     'chunk'      iterations between checks (default 50)
%     'ratio', 'theta', 'norm'  the steps, as in TV_SOLVE (defaults 0.1,
%                  1, 'power'; 'norm' is 'power' or the norm itself)
%     'points'     data points from DATA_POINTS(MANIFOLD, LEVEL), as in
%                  TV_SOLVE (default []: the data term at the vertices);
%                  with 'resume' the points of the checkpoint's run again
%     'method'     'plain' (default) or 'adaptive'
%     'gradient'   'cell' (default) or 'forward'
%     'precision', 'levels'  as in TV_SOLVE (default []: the program's);
%                  with 'resume' the checkpoint's
%     'verbose'    print the header line and the program's progress
%                  (default true)
%     'mean_iter'  iterations of the mean for RESULT (default 30)
%     'rows'       image rows per block when the cost is written and u
%                  read (default: about 64 MiB of either per block)
%     'mtv_solve'  path of the program; without it the program is looked
%                  for in the environment variable MTV_SOLVE, then on the
%                  PATH, then as build/bin/mtv-solve beside the toolbox
%     'threads'    threads per rank (default: the cores of this process,
%                  shared among the ranks; with a host file the program's
%                  own default, every core of its machine for each rank,
%                  so give it then)
%     'ranks'      run the program under mpirun with this many ranks
%                  (default []: no mpirun).  The ranks share the image's
%                  rows; each reads and writes only its own.  mpirun is
%                  given -np RANKS --bind-to none
%     'hostfile'   mpirun's --hostfile (the machines must see the folder
%                  at the same path: use 'workdir' on a shared disk)
%     'mpirun'     the mpirun command (default 'mpirun', on the PATH)
%     'mpirun_args' further arguments for mpirun, one text put into the
%                  command as is (e.g. '--oversubscribe')
%     'workdir'    the folder for the files, kept afterwards (created when
%                  missing; a run that starts afresh replaces its files and
%                  removes an earlier checkpoint.mtv); without it a
%                  temporary folder in TEMPDIR is used and removed however
%                  the call ends
%     'checkpoint_every'  iterations between checkpoints written to
%                  checkpoint.mtv in 'workdir' (default 0: none)
%     'resume'     true: go on from checkpoint.mtv in 'workdir' with its
%                  cost.npy (F is not used, and may be []); the program
%                  keeps the checkpoint's steps and method
%
%   Arguments:
%     IMSIZE    image size, [N0] or [N0 N1]
%     MANIFOLD  a struct from SPHERE_MANIFOLD, CIRCLE_MANIFOLD,
%               LINES_MANIFOLD, MOEBIUS_MANIFOLD or SIMPLEX_MANIFOLD
%     F         the image, n x pixels or n x N0 x N1, or a function handle
%               F(FIRST, LAST) giving image rows FIRST to LAST (see
%               WRITE_COST_NPY)
%     LAMBDA    regularisation weight, a finite scalar >= 0
%
%   Outputs:
%     RESULT  n x IMSIZE image of manifold values (see LIFTED_MEAN); []
%             when the program was stopped with a checkpoint
%     INFO    struct: iterations, converged, stopped, time, program,
%             command (the command line run), ranks and threads (per rank)
%             the program used, sigma, tau, norm, folder (the 'workdir', or '' once removed), the
%             figures of the program's checks (iter, energy, bound, gap,
%             kkt, constraint, normalisation, primal_residual,
%             dual_residual, as in TV_SOLVE) and summary (the program's
%             --summary record)
%
%   Step sizes: those of TV_SOLVE, sigma = sqrt(0.99/ratio)/L and tau =
%   ratio*sigma with L its estimate of |K| (computed as TV_SOLVE computes
%   it, on the image cut to at most 16 x 16 pixels, 64 in one dimension:
%   the same bits for the whole image).
%
%   Memory: each rank holds its share of the state and of the cost, about
%   8 * (2*vecs + 3*w + p + 1) bytes per pixel plus 8*vecs for the cost
%   (with data points 8 * (count + vecs + 3*w + p + 1) plus 8*count),
%   divided by the ranks; this function holds one block of rows and the
%   result.  A rank's share of every array must have at most 2147483647
%   elements: the program refuses beyond and names the number of ranks
%   needed.
%
%   Ctrl-C stops the call; the temporary folder goes.  A program stopped
%   by SIGINT or SIGTERM (or mpirun stopped by one, which passes it on)
%   writes the checkpoint (with 'checkpoint_every') or u.npy so far, and
%   the call returns with a warning (INFO.stopped).
%
%   Example:
%     M = sphere_manifold(1);
%     f = randn(3, 64, 48);                      % a noisy image
%     r = tv_solve_large([64 48], M, f, 0.3, 'maxiter', 100, 'verbose', false);
%     % on the machines of a host file, the files on a shared disk:
%     %   tv_solve_large(..., 'ranks', 8, 'hostfile', 'hosts', 'threads', 8, ...
%     %                  'workdir', '/shared/run1')
%
%   See also TV_SOLVE, WRITE_COST_NPY, READ_NPY, DATA_COST, LIFTED_MEAN,
%   TROVASK.

% SPDX-License-Identifier: GPL-3.0-or-later

% check the arguments
start = tic;
[opts, dims] = solve_arguments('tv_solve_large', imsize, manifold, lambda, varargin, ...
                               own_options(), 'builder');
check_run_options(opts, manifold);
imsize = dims.image;
[H, units, rows] = row_blocks(imsize, size(weights_of(manifold, opts), 2), opts.rows);
[program, launcher, ranks, threads] = find_programs(opts);

% the folder and its files, the program's input
[folder, cleanup] = run_folder(opts.workdir, 'tv_solve_large'); %#ok<ASGLU>
call = struct('program', program, 'launcher', mpirun_words(opts, launcher, ranks), ...
              'verbose', opts.verbose, 'cost', fullfile(folder, 'cost.npy'), ...
              'output', fullfile(folder, 'u.npy'), 'summary', fullfile(folder, 'summary.json'), ...
              'log', fullfile(folder, 'log.csv'), 'hint', 'a smaller ratio', 'threads', threads, ...
              'check_every', opts.chunk, 'tol', opts.tol);
checkpoint = fullfile(folder, 'checkpoint.mtv');
if opts.resume
  [call, steps] = resume_input(call, folder, checkpoint, opts);
else
  [call, steps] = write_input(call, folder, checkpoint, opts, dims, manifold, f, lambda, rows);
end
if opts.checkpoint_every > 0
  call.checkpoint = checkpoint;
  call.checkpoint_every = opts.checkpoint_every;
end
if opts.verbose
  print_header(dims, manifold, steps, ranks, threads, opts, folder);
end

% the run
info = struct('iterations', 0, 'converged', false, 'stopped', false, 'time', 0, ...
              'program', program, 'command', '', 'ranks', ranks, 'threads', threads, ...
              'sigma', steps.sigma, 'tau', steps.tau, 'norm', steps.norm, 'folder', opts.workdir, ...
              'iter', [], 'energy', [], 'bound', [], 'gap', [], 'kkt', [], ...
              'constraint', [], 'normalisation', [], 'primal_residual', [], ...
              'dual_residual', [], 'summary', []);
[info, ran] = run_program(call, info, 'tv_solve_large');
info.command = ran.command;

% the result, from u.npy in blocks of rows
result = [];
if ran.status == 2 && opts.checkpoint_every > 0
  warning('tv_solve_large:stopped', ['tv_solve_large: the program was stopped; the state so far ' ...
          'is in %s (go on with ''resume'', true)'], checkpoint);
else
  if ran.status == 2
    warning('tv_solve_large:stopped', ['tv_solve_large: the program was stopped; the result is ' ...
            'that of the state so far']);
  end
  if exist(call.output, 'file') ~= 2
    error('tv_solve_large: %s wrote no result (exit status %d)', program, ran.status);
  end
  result = block_means(call.output, weights_of(manifold, opts), imsize, H, units, rows, opts.mean_iter);
end
info.time = toc(start);

function own = own_options()
% The options of tv_solve_large: those of tv_solve that it shares (see
% solve_options), some with defaults or ranges of their own, and those
% of the .npy path, mpirun and checkpoints.
is = option_checks();
most = 2147483647;
power = @(x) (ischar(x) && strcmp(x, 'power')) || is.positive(x);
own = {
  'maxiter',  [],       is.optional(is.whole(0, most)), 'maxiter must be a whole number from 0 to 2147483647'
  'chunk',    50,       is.whole(1, most),              'chunk must be a whole number from 1 to 2147483647'
  'norm',     'power',  power,                          'norm must be ''power'' or a positive number'
  'threads',  [],       is.optional(is.whole(1, 4096)), 'threads must be a whole number from 1 to 4096'
  'method',   'plain',  is.one_of({'plain', 'adaptive'}), 'method must be ''plain'' or ''adaptive'''
  'gradient', 'cell',   is.one_of({'cell', 'forward'}), 'gradient must be ''cell'' or ''forward'''
  'resume',   false,    is.flag,                        'resume must be true or false'
  'rows',     [],       is.optional(is.whole(1, Inf)),  'rows must be a whole number of at least 1'
  'ranks',    [],       is.optional(is.whole(1, Inf)),  'ranks must be a whole number of at least 1'
  'checkpoint_every', 0, is.whole(0, most),             'checkpoint_every must be a whole number of at least 0'
  'hostfile', '',       is.text,                        'hostfile must be a character row'
  'mpirun',   'mpirun', is.text,                        'mpirun must be a character row'
  'mpirun_args', '',    is.text,                        'mpirun_args must be a character row'
  'workdir',  '',       is.text,                        'workdir must be a character row'
};

function check_run_options(opts, manifold)
% The options that need one another, and the data points.
if ~isempty(opts.points)
  if ~strcmp(opts.points.kind, manifold.kind)
    error('tv_solve_large: points must be data points of the manifold (kind ''%s'', not ''%s'')', ...
          manifold.kind, opts.points.kind);
  end
  points_matrix(manifold, opts.points, 'tv_solve_large');
end
if opts.checkpoint_every > 0 && isempty(opts.workdir)
  error('tv_solve_large: checkpoint_every needs a workdir to keep the checkpoint in');
end
if opts.resume && isempty(opts.workdir)
  error('tv_solve_large: resume needs the workdir of the run to go on with');
end
if ~isempty(opts.hostfile) && isempty(opts.ranks)
  error('tv_solve_large: hostfile needs ranks (the number of ranks to start)');
end

function [call, steps] = write_input(call, folder, checkpoint, opts, dims, manifold, f, lambda, rows)
% A fresh run: the description (the problem of no pixels, with the steps
% of tv_solve) and the cost of the image, block by block; a checkpoint of
% an earlier run in the folder belongs to another cost and goes.
shared = solve_options({});
maxiter = opts.maxiter;
if isempty(maxiter)
  maxiter = shared.defaults.maxiter;
end
steps = choose_steps(opts, dims, manifold, 'tv_solve_large');
md = manifold.mdims;
vecs = md.vecs; m = dims.mimage; dm = md.dmanifold; gr = md.gradients;
dims0 = struct('image', zeros(1, m), 'mimage', m, 'components', 1);
call.input = fullfile(folder, 'description.mtv');
if isempty(opts.points)
  trovask(zeros(vecs, 0), zeros(dm, gr, m, 0), zeros(vecs, 0), zeros(dm, gr, m, 0), ...
          zeros(vecs, m, 0), zeros(dm, gr, m, 0), zeros(0, 1), dims0, manifold, ...
          zeros(vecs, 0), lambda, maxiter, steps.sigma, steps.tau, steps.theta, call.input);
else
  % the same description with the points part (the cost then has a row
  % per point, and u.npy holds the weights over them)
  none = struct('u', [], 'w', [], 'ubar', [], 'wbar', [], 'p', [], 'g', [], 'q', []);
  params = struct('lambda', lambda, 'maxiter', maxiter, 'sigma', steps.sigma, ...
                  'tau', steps.tau, 'theta', steps.theta);
  write_problem_file(call.input, dims0, manifold, params, none, [], opts.points, 'tv_solve_large');
end
write_cost_npy(call.cost, weights_of(manifold, opts), f, dims.image, rows);
if exist(checkpoint, 'file') == 2
  delete(checkpoint);
end
call.iterations = maxiter;
call.method = opts.method;
call.gradient = opts.gradient;
call.precision = opts.precision;
call.levels = opts.levels;

function [call, steps] = resume_input(call, folder, checkpoint, opts)
% A run that goes on from the checkpoint with its steps and method, for
% what it has left or opts.maxiter iterations.
if exist(checkpoint, 'file') ~= 2 || exist(call.cost, 'file') ~= 2
  error('tv_solve_large: ''resume'' needs checkpoint.mtv and cost.npy in the folder %s', folder);
end
[~, ~, params, ~, ~, held] = read_problem_file(checkpoint);
given = opts.points;
if isempty(held) ~= isempty(given) || (~isempty(held) && ...
    ~(isequal(held.simplex, given.simplex) && isequal(held.alpha, given.alpha)))
  error(['tv_solve_large: points must be the data points of the checkpoint (given again with ' ...
         '''resume'', as in the run that wrote it; [] for none)']);
end
steps = struct('sigma', params.sigma, 'tau', params.tau, 'theta', params.theta, ...
               'norm', sqrt(0.99 / (params.sigma * params.tau)));
call.input = checkpoint;
call.iterations = opts.maxiter;

function print_header(dims, manifold, steps, ranks, threads, opts, folder)
md = manifold.mdims;
pixels = prod(dims.image);
nw = md.dmanifold * md.gradients * dims.mimage;
rows = md.vecs;                      % of u and of the cost: vecs or the points
data = '';
if ~isempty(opts.points)
  rows = numel(opts.points.simplex);
  data = sprintf(', %d data points', rows);
end
share = 8 * (2 * rows + md.vecs + 3 * nw + md.vecs * dims.mimage + 1) * pixels / max(1, ranks);
if isempty(threads)
  how = sprintf('%d ranks', ranks);
elseif ranks > 0
  how = sprintf('%d ranks x %d threads', ranks, threads);
else
  how = sprintf('%d threads', threads);
end
fprintf('tv_solve_large: %s pixels, %d vertices, %d simplices%s; |K| %.4g, sigma %.4g, tau %.4g; about %s per rank; %s (%s method, %s gradient); folder %s\n', ...
        strjoin(arrayfun(@(x) sprintf('%d', x), dims.image, 'UniformOutput', false), ' x '), ...
        md.vecs, md.gradients, data, steps.norm, steps.sigma, steps.tau, bytes_text(share), how, ...
        opts.method, opts.gradient, folder);

function words = mpirun_words(opts, launcher, ranks)
% The start of the command line under mpirun, '' without ranks.
words = '';
if ranks == 0
  return;
end
words = sprintf('%s -np %d --bind-to none', shell_quote(launcher), ranks);
if ~isempty(opts.hostfile)
  words = [words, ' --hostfile ', shell_quote(opts.hostfile)];
end
if ~isempty(opts.mpirun_args)
  words = [words, ' ', opts.mpirun_args];
end

function weights = weights_of(manifold, opts)
% What the cost and the output have a row for: the manifold's vertices, or
% the data points (for write_cost_npy and lifted_mean, which take either).
weights = manifold;
if ~isempty(opts.points)
  weights = opts.points;
end

function result = block_means(name, manifold, imsize, H, units, rows, iterations)
% The means of lifted_mean over blocks of rows of u (or of the weights
% over the points), read from the file.
[~, shape] = read_npy(name, [1 0]);
if ~isequal(shape, [size(manifold.vertices, 2), imsize])
  error('tv_solve_large: %s has shape %s, not that of the cost', name, mat2str(shape));
end
n = size(manifold.vertices, 1);
result = zeros(n, prod(imsize));
for first = 1:rows:units
  last = min(units, first + rows - 1);
  u = read_npy(name, [first last]);
  result(:, (first - 1) * H + 1:last * H) = lifted_mean(manifold, u, [], iterations);
end
result = reshape(result, [n, imsize]);

function [program, launcher, ranks, threads] = find_programs(opts)
% The solver program, mpirun with 'ranks' (else '', no ranks) and the
% threads per rank: as given, else the cores of this process shared among
% the ranks (with a host file the program's own default).
program = find_solver_program(opts.mtv_solve, 'tv_solve_large');
if isempty(program)
  error(['tv_solve_large: the solver program mtv-solve was not found: build it (target ' ...
         'mtv-solve) and set MTV_SOLVE or the option ''mtv_solve'' to its path']);
end
[launcher, ranks] = find_mpirun(opts);
threads = opts.threads;
if isempty(threads) && isempty(opts.hostfile)
  threads = max(1, floor(core_count() / max(1, ranks)));
end

function [launcher, ranks] = find_mpirun(opts)
% mpirun as given, or on the PATH; no launcher without 'ranks'.
launcher = '';
ranks = 0;
if isempty(opts.ranks)
  return;
end
ranks = opts.ranks;
launcher = opts.mpirun;
if any(launcher == '/')
  found = exist(launcher, 'file') == 2;
else
  launcher = find_on_path(launcher);
  found = ~isempty(launcher);
end
if ~found
  error('tv_solve_large: ranks needs mpirun, and ''%s'' was not found (option ''mpirun'')', opts.mpirun);
end
