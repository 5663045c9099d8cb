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
%   The steps and the memory of a rank: docs/toolbox.md, "Large problems".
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
%                  1, 'power'; 'norm' is 'power' or the norm itself; with
%                  'gradient' 'forward' the program chooses the steps)
%     'points'     data points from DATA_POINTS(MANIFOLD, LEVEL), as in
%                  TV_SOLVE (default []: the data term at the vertices);
%                  with 'resume' the points of the checkpoint's run again
%     'method'     'plain' (default) or 'adaptive'
%     'gradient'   'cell' (default) or 'forward'
%     'precision'  as in TV_SOLVE (default []: the program's);
%                  with 'resume' the checkpoint's
%     'verbose'    print the header line and the program's progress
%                  (default true)
%     'mean_iter'  iterations of the mean for RESULT (default 30)
%     'rows'       image rows per block when the cost is written and u
%                  read (default: about 64 MiB of either per block)
%     'mtv_solve'  path of the program; without it the program is looked
%                  for in the environment variable MTV_SOLVE, then on the
%                  PATH, then as build/bin/mtv-solve beside the toolbox
%     'threads'    threads per rank (default: without ranks the program's,
%                  the cores no other process keeps busy; with ranks the
%                  cores of this process, shared among them; with a host
%                  file the program's own default, every core of its
%                  machine for each rank, so give it then)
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
%     'data', 'scale'  the data term and its DELTA, as in TV_DENOISE
%                  (default 'squared'): the cost is DATA_COST(MANIFOLD, F,
%                  DATA, DELTA), and the refinement's energy has the term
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
%             the program used, sigma, tau, norm (the steps it ran with),
%             folder (the 'workdir', or '' once removed), the figures of
%             the program's checks (iter, energy, bound, gap, kkt,
%             constraint, normalisation, primal_residual, dual_residual, as
%             in TV_SOLVE) and summary (the program's --summary record)
%
%   Each rank holds its share of the state and of the cost, this function
%   one block of rows and the result.  A rank's share of every array must
%   have at most 2147483647 elements: the program refuses beyond and names
%   the number of ranks needed.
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

% the arguments, the programs, the folder and its files
start = tic;
[opts, dims] = solve_arguments('tv_solve_large', imsize, manifold, lambda, varargin, ...
                               own_options(), 'builder');
opts.points = large_checks(opts, manifold);
weights = manifold;                 % what the cost and u.npy have a row for
if ~isempty(opts.points)
  weights = opts.points;
end
blocks = struct('H', 0, 'units', 0, 'rows', 0);
[blocks.H, blocks.units, blocks.rows] = row_blocks(dims.image, size(weights.vertices, 2), opts.rows);
[program, launcher, ranks, threads] = large_programs(opts);
[folder, cleanup] = run_folder(opts.workdir, 'tv_solve_large'); %#ok<ASGLU>
call = struct('program', program, 'launcher', launcher, ...
              'verbose', opts.verbose, 'cost', fullfile(folder, 'cost.npy'), ...
              'output', fullfile(folder, 'u.npy'), 'summary', fullfile(folder, 'summary.json'), ...
              'log', fullfile(folder, 'log.csv'), 'hint', 'a smaller ratio', 'threads', threads, ...
              'check_every', opts.chunk, 'tol', opts.tol);
checkpoint = fullfile(folder, 'checkpoint.mtv');
if opts.resume
  [call, steps] = large_resume(call, folder, checkpoint, opts);
else
  [call, steps] = large_input(call, folder, checkpoint, opts, dims, manifold, f, lambda, ...
                              weights, blocks.rows);
end
if opts.checkpoint_every > 0
  call.checkpoint = checkpoint;
  call.checkpoint_every = opts.checkpoint_every;
end
if opts.verbose
  large_header(dims, manifold, steps, ranks, threads, opts, folder);
end

% the run, and the steps it chose when they were left to it
info = struct('iterations', 0, 'converged', false, 'stopped', false, 'time', 0, ...
              'program', program, 'command', '', 'ranks', ranks, 'threads', threads, ...
              'sigma', steps.sigma, 'tau', steps.tau, 'norm', steps.norm, 'folder', opts.workdir, ...
              'iter', [], 'energy', [], 'bound', [], 'gap', [], 'kkt', [], ...
              'constraint', [], 'normalisation', [], 'primal_residual', [], ...
              'dual_residual', [], 'summary', []);
[info, ran] = run_program(call, info, 'tv_solve_large');
info.command = ran.command;
if steps.program && isstruct(info.summary) && all(isfield(info.summary, {'sigma', 'tau'}))
  steps = program_steps(steps, info.summary.sigma, info.summary.tau);
  info.sigma = steps.sigma; info.tau = steps.tau; info.norm = steps.norm;
end

% the result: the refined image, or the means from u.npy in blocks of rows
if opts.refine && exist(call.result, 'file') == 2
  result = reshape(read_npy(call.result), [size(manifold.vertices, 1), dims.image]);
else
  result = large_result(call.output, ran, checkpoint, opts, weights, dims.image, blocks, program);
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
  'mask',     [],       is.optional(@(x) islogical(x) || isnumeric(x)), 'mask must be a logical array of one element per pixel'
  'refine',   false,    is.flag,                        'refine must be true or false'
  'refine_tol', [],     is.optional(is.at_least(0)),    'refine_tol must be a finite number of at least 0'
  'refine_maxiter', [], is.optional(is.whole(0, most)), 'refine_maxiter must be a whole number from 0 to 2147483647'
  'data',     'squared', is.one_of({'squared', 'distance', 'huber', 'truncated'}), 'data must be ''squared'', ''distance'', ''huber'' or ''truncated'''
  'scale',    [],       [],                             ''
};
