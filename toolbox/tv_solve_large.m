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
%   ranks and threads.
%
%   [...] = TV_SOLVE_LARGE(..., NAME, VALUE, ...) or (..., OPTS) with a
%   struct OPTS sets options:
%     'maxiter'    iterations, a whole number >= 0 (default 1000; with
%                  'resume', what the checkpoint has left)
%     'tol'        stop at a check whose KKT error is at most tol
%                  (default 1e-3; 0 runs all iterations)
%     'chunk'      iterations between checks (default 50)
%     'ratio', 'theta', 'norm'  the steps, as in TV_SOLVE (defaults 0.1,
%                  1, 'power'; 'norm' is 'power' or the norm itself)
%     'method'     'plain' (default) or 'adaptive'
%     'gradient'   'cell' (default) or 'forward'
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
%             command (the command line run), ranks and threads (per rank) the
%             program used, sigma, tau,
%             norm, folder (the 'workdir', or '' once removed), the
%             figures of the program's checks (iter, energy, bound, gap,
%             kkt, constraint, normalisation, primal_residual,
%             dual_residual, as in TV_SOLVE) and summary (the program's
%             --summary record)
%
%   Step sizes: those of TV_SOLVE, sigma = sqrt(0.99/ratio)/L and tau =
%   ratio*sigma with L its estimate of |K| (computed by TV_SOLVE on the
%   image cut to at most 16 x 16 pixels, 64 in one dimension, which gives
%   its bits for the whole image).
%
%   Memory: each rank holds its share of the state and of the cost, about
%   8 * (2*vecs + 3*w + p + 1) bytes per pixel plus 8*vecs for the cost,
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

defaults = struct('maxiter', [], 'tol', 1e-3, 'chunk', 50, 'ratio', 0.1, 'theta', 1, ...
                  'norm', 'power', 'method', 'plain', 'gradient', 'cell', 'verbose', true, ...
                  'mean_iter', 30, 'rows', [], 'mtv_solve', [], 'threads', [], 'ranks', [], ...
                  'hostfile', '', 'mpirun', 'mpirun', 'mpirun_args', '', 'workdir', '', ...
                  'checkpoint_every', 0, 'resume', false);
opts = parse_options(defaults, varargin, 'tv_solve_large');
start = tic;

% check the arguments
if ~isnumeric(imsize) || isempty(imsize) || numel(imsize) > 2 || ...
    any(imsize(:) ~= round(imsize(:))) || any(imsize(:) < 1)
  error('tv_solve_large: imsize must be [N0] or [N0 N1] with whole extents of at least 1 (only one- or two-dimensional images)');
end
imsize = double(imsize(:)');
if ~isstruct(manifold) || ~isfield(manifold, 'mdims') || ~isfield(manifold, 'kind') || ...
    ~isfield(manifold, 'vertices')
  error('tv_solve_large: manifold must come from one of the manifold builders (see sphere_manifold)');
end
if ~isnumeric(lambda) || ~isreal(lambda) || ~isscalar(lambda) || ~(lambda >= 0) || ~isfinite(lambda)
  error('tv_solve_large: lambda must be a finite scalar of at least 0');
end
check_options(opts);
resume = logical(opts.resume);
md = manifold.mdims;
vecs = md.vecs;
mimage = numel(imsize);
H = 1;                                   % pixels per row
if mimage == 2
  H = imsize(1);
end
units = prod(imsize) / H;
rows = opts.rows;
if isempty(rows)
  rows = max(1, floor(2^26 / (8 * vecs * H)));
end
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

% the folder and its files
if isempty(opts.workdir)
  folder = tempname();
  [made, why] = mkdir(folder);
  if ~made
    error('tv_solve_large: cannot create the temporary folder %s (%s)', folder, why);
  end
  cleanup = onCleanup(@() remove_folder(folder)); %#ok<NASGU>
else
  folder = opts.workdir;
  if exist(folder, 'dir') ~= 7
    [made, why] = mkdir(folder);
    if ~made
      error('tv_solve_large: cannot create the folder %s (%s)', folder, why);
    end
  end
end
description = fullfile(folder, 'description.mtv');
cost = fullfile(folder, 'cost.npy');
output = fullfile(folder, 'u.npy');
checkpoint = fullfile(folder, 'checkpoint.mtv');
summary = fullfile(folder, 'summary.json');
history = fullfile(folder, 'log.csv');

sigma = NaN; tau = NaN; L = NaN;
if resume
  if exist(checkpoint, 'file') ~= 2 || exist(cost, 'file') ~= 2
    error('tv_solve_large: ''resume'' needs checkpoint.mtv and cost.npy in the folder %s', folder);
  end
  input = checkpoint;
  [~, ~, params] = read_problem_file(checkpoint);
  sigma = params.sigma; tau = params.tau; L = sqrt(0.99 / (sigma * tau));
else
  maxiter = opts.maxiter;
  if isempty(maxiter)
    maxiter = 1000;
  end
  % the steps of tv_solve: its norm estimate runs on the image cut to at
  % most 16 x 16 (64) pixels, so that cut gives the whole image's bits
  cap = 16;
  if mimage == 1
    cap = 64;
  end
  crop = min(imsize, cap);
  [~, ~, st] = tv_solve(crop, manifold, zeros(vecs, prod(crop)), lambda, 'maxiter', 0, ...
                        'engine', 'module', 'verbose', false, 'ratio', opts.ratio, ...
                        'theta', opts.theta, 'norm', opts.norm, 'memory', Inf, 'mean_iter', 0);
  sigma = st.sigma; tau = st.tau; L = st.norm;
  dims0 = struct('image', zeros(1, mimage), 'mimage', mimage, 'components', 1);
  dm = md.dmanifold; gr = md.gradients;
  trovask(zeros(vecs, 0), zeros(dm, gr, mimage, 0), zeros(vecs, 0), zeros(dm, gr, mimage, 0), ...
          zeros(vecs, mimage, 0), zeros(dm, gr, mimage, 0), zeros(0, 1), dims0, manifold, ...
          zeros(vecs, 0), lambda, maxiter, sigma, tau, opts.theta, description);
  write_cost_npy(cost, manifold, f, imsize, rows);
  input = description;
  % a checkpoint of an earlier run in the folder belongs to another cost
  if exist(checkpoint, 'file') == 2
    delete(checkpoint);
  end
end

if opts.verbose
  nw = md.dmanifold * md.gradients * mimage;
  share = 8 * (3 * vecs + 3 * nw + vecs * mimage + 1) * prod(imsize) / max(1, ranks);
  if isempty(threads)
    how = sprintf('%d ranks', ranks);
  elseif ranks > 0
    how = sprintf('%d ranks x %d threads', ranks, threads);
  else
    how = sprintf('%d threads', threads);
  end
  fprintf('tv_solve_large: %s pixels, %d vertices, %d simplices; |K| %.4g, sigma %.4g, tau %.4g; about %s per rank; %s (%s method, %s gradient); folder %s\n', ...
          strjoin(arrayfun(@(x) sprintf('%d', x), imsize, 'UniformOutput', false), ' x '), ...
          vecs, md.gradients, L, sigma, tau, bytes_text(share), how, opts.method, ...
          opts.gradient, folder);
end

% the command
args = {'--cost', cost, '--check-every', sprintf('%d', opts.chunk), ...
        '--tol', sprintf('%.17g', opts.tol), '--summary', summary, '--log', history};
if ~resume
  args = [args, {'--iterations', sprintf('%d', maxiter), '--method', opts.method, ...
                 '--gradient', opts.gradient}];
elseif ~isempty(opts.maxiter)
  args = [args, {'--iterations', sprintf('%d', opts.maxiter)}];
end
if ~isempty(threads)
  args = [args, {'--threads', sprintf('%d', threads)}];
end
if opts.checkpoint_every > 0
  args = [args, {'--checkpoint', checkpoint, '--checkpoint-every', ...
                 sprintf('%d', opts.checkpoint_every)}];
end
if ~opts.verbose
  args{end + 1} = '--quiet';
end
command = '';
if ranks > 0
  command = sprintf('%s -np %d --bind-to none', shell_quote(launcher), ranks);
  if ~isempty(opts.hostfile)
    command = [command, ' --hostfile ', shell_quote(opts.hostfile)];
  end
  if ~isempty(opts.mpirun_args)
    command = [command, ' ', opts.mpirun_args];
  end
  command = [command, ' '];
end
command = [command, shell_quote(program)];
for k = 1:numel(args)
  command = [command, ' ', shell_quote(args{k})]; %#ok<AGROW>
end
command = [command, ' ', shell_quote(input), ' ', shell_quote(output)];
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  fflush(stdout);
end
for old = {summary, history}     % the records read below are this run's
  if exist(old{1}, 'file') == 2
    delete(old{1});
  end
end
% the program's progress and messages go to the standard error, which
% passes through; its standard output (nothing, normally) is kept here
[status, text] = system(command);
if opts.verbose && ~isempty(text)
  fprintf('%s', text);
end
record = [];
if exist(summary, 'file') == 2
  record = jsondecode(fileread(summary));
end
% mpirun ends with status 1 when it was stopped by a signal, after the
% program (which received it too) wrote its state; the summary tells
if ranks > 0 && status ~= 0 && isstruct(record) && isfield(record, 'interrupted') && ...
    logical(record.interrupted)
  status = 2;
end
switch status
  case 0
  case 2
  case 1
    error('tv_solve_large: %s failed with exit status 1 (bad usage, input or I/O; its message is above)', program);
  case 3
    error('tv_solve_large: the state turned non-finite in %s (exit status 3); a smaller ratio may help', program);
  otherwise
    error('tv_solve_large: the program ended with exit status %d (its message, if any, is above): %s', ...
          status, command);
end

info = struct('iterations', 0, 'converged', false, 'stopped', status == 2, 'time', 0, ...
              'program', program, 'command', command, 'ranks', ranks, 'threads', threads, ...
              'sigma', sigma, 'tau', tau, 'norm', L, 'folder', opts.workdir, ...
              'iter', [], 'energy', [], 'bound', [], 'gap', [], 'kkt', [], ...
              'constraint', [], 'normalisation', [], 'primal_residual', [], ...
              'dual_residual', [], 'summary', []);
if isstruct(record)
  info.summary = record;
  if isfield(info.summary, 'iterations')
    info.iterations = double(info.summary.iterations);
  end
  if isfield(info.summary, 'converged')
    info.converged = logical(info.summary.converged);
  end
  if isfield(info.summary, 'threads')
    info.threads = double(info.summary.threads);
  end
  if isfield(info.summary, 'ranks')
    info.ranks = double(info.summary.ranks);
  end
end
if exist(history, 'file') == 2
  info = read_program_log(history, info, 'tv_solve_large');
end

result = [];
if status == 2 && opts.checkpoint_every > 0
  warning('tv_solve_large:stopped', ['tv_solve_large: the program was stopped; the state so far ' ...
          'is in %s (go on with ''resume'', true)'], checkpoint);
else
  if status == 2
    warning('tv_solve_large:stopped', ['tv_solve_large: the program was stopped; the result is ' ...
            'that of the state so far']);
  end
  if exist(output, 'file') ~= 2
    error('tv_solve_large: %s wrote no result (exit status %d)', program, status);
  end
  result = block_means(output, manifold, imsize, H, units, rows, opts.mean_iter);
end
info.time = toc(start);

function result = block_means(name, manifold, imsize, H, units, rows, iterations)
% The means of lifted_mean over blocks of rows of u, read from the file.
[~, shape] = read_npy(name, [1 0]);
if ~isequal(shape, [manifold.mdims.vecs, imsize])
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

function check_options(opts)
% Every option's type and range; the message names the option.
whole = @(x, low) isnumeric(x) && isreal(x) && isscalar(x) && isfinite(x) && x == round(x) && x >= low;
if ~isempty(opts.maxiter) && (~whole(opts.maxiter, 0) || opts.maxiter > 2147483647)
  error('tv_solve_large: maxiter must be a whole number from 0 to 2147483647');
end
if ~whole(opts.chunk, 1) || opts.chunk > 2147483647
  error('tv_solve_large: chunk must be a whole number from 1 to 2147483647');
end
if ~isnumeric(opts.tol) || ~isreal(opts.tol) || ~isscalar(opts.tol) || ~(opts.tol >= 0) || ~isfinite(opts.tol)
  error('tv_solve_large: tol must be a finite number of at least 0');
end
if ~(ischar(opts.norm) && strcmp(opts.norm, 'power')) && ...
    ~(isnumeric(opts.norm) && isscalar(opts.norm) && opts.norm > 0 && isfinite(opts.norm))
  error('tv_solve_large: norm must be ''power'' or a positive number');
end
choices = {'method', {'plain', 'adaptive'}; 'gradient', {'cell', 'forward'}};
for k = 1:size(choices, 1)
  value = opts.(choices{k, 1});
  if ~(ischar(value) && any(strcmp(value, choices{k, 2})))
    error('tv_solve_large: %s must be ''%s''', choices{k, 1}, strjoin(choices{k, 2}, ''' or '''));
  end
end
if ~isscalar(opts.verbose) || ~(islogical(opts.verbose) || isnumeric(opts.verbose))
  error('tv_solve_large: verbose must be true or false');
end
if ~isscalar(opts.resume) || ~(islogical(opts.resume) || isnumeric(opts.resume))
  error('tv_solve_large: resume must be true or false');
end
if ~whole(opts.mean_iter, 0)
  error('tv_solve_large: mean_iter must be a whole number of at least 0');
end
if ~isempty(opts.rows) && ~whole(opts.rows, 1)
  error('tv_solve_large: rows must be a whole number of at least 1');
end
if ~isempty(opts.threads) && (~whole(opts.threads, 1) || opts.threads > 4096)
  error('tv_solve_large: threads must be a whole number from 1 to 4096');
end
if ~isempty(opts.ranks) && ~whole(opts.ranks, 1)
  error('tv_solve_large: ranks must be a whole number of at least 1');
end
if ~whole(opts.checkpoint_every, 0) || opts.checkpoint_every > 2147483647
  error('tv_solve_large: checkpoint_every must be a whole number of at least 0');
end
if opts.checkpoint_every > 0 && isempty(opts.workdir)
  error('tv_solve_large: checkpoint_every needs a workdir to keep the checkpoint in');
end
if opts.resume && isempty(opts.workdir)
  error('tv_solve_large: resume needs the workdir of the run to go on with');
end
texts = {'hostfile', 'mpirun', 'mpirun_args', 'workdir'};
for k = 1:numel(texts)
  value = opts.(texts{k});
  if ~ischar(value) || size(value, 1) > 1
    error('tv_solve_large: %s must be a character row', texts{k});
  end
end
if ~isempty(opts.hostfile) && isempty(opts.ranks)
  error('tv_solve_large: hostfile needs ranks (the number of ranks to start)');
end
if ~isempty(opts.mtv_solve) && ~(ischar(opts.mtv_solve) && size(opts.mtv_solve, 1) == 1)
  error('tv_solve_large: mtv_solve must be the path of the program, a character row');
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
  found = false;
  folders = strsplit(getenv('PATH'), pathsep);
  for k = 1:numel(folders)
    candidate = fullfile(folders{k}, launcher);
    if ~isempty(folders{k}) && exist(candidate, 'file') == 2
      launcher = candidate;
      found = true;
      break;
    end
  end
end
if ~found
  error('tv_solve_large: ranks needs mpirun, and ''%s'' was not found (option ''mpirun'')', opts.mpirun);
end

function text = bytes_text(bytes)
% GiB from 1 GiB on, MiB below.
if bytes >= 2^30
  text = sprintf('%.2f GiB', bytes / 2^30);
else
  text = sprintf('%.1f MiB', bytes / 2^20);
end
