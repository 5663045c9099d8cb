function [result, u, state, info] = tv_solve(imsize, manifold, s, lambda, varargin)
%TV_SOLVE  Total-variation regularisation of a manifold-valued image.
%   [RESULT, U, STATE, INFO] = TV_SOLVE(IMSIZE, MANIFOLD, S, LAMBDA)
%   minimises the lifted convex relaxation of
%     sum over pixels of s(f(x), x)  +  LAMBDA * TV(f)
%   over images f with values on MANIFOLD, and returns the regularised
%   image.  The lifted problem is solved by the first-order primal-dual
%   method of TROVASK, either by the solver program mtv-solve or by TROVASK
%   itself, run in chunks.  With data points (option 'points') the data
%   term is sampled at points finer than the vertices.  The problem, the
%   steps, INFO's figures and the data points: docs/toolbox.md, "tv_solve".
%   S may be any cost, DATA_COST's terms or one's own; the run is the
%   lifted phase alone (TV_DENOISE adds the refinement on the true energy,
%   which knows the terms of DATA_COST only).
%
%   [...] = TV_SOLVE(..., NAME, VALUE, ...) or TV_SOLVE(..., OPTS) with a
%   struct OPTS sets options:
%     'maxiter'   iteration limit of this call, a whole number >= 0
%                 (default 100000, a limit that a run rarely meets: by
%                 default a run goes on until its tolerance)
%     'tol'       stop at a check where the KKT error INFO.kkt is at most
%                 tol (default 1e-3; 0 runs all iterations)
%     'chunk'     iterations between checks of energy and residuals (and
%                 progress lines), a whole number >= 1 (default 50)
%     'ratio'     tau/sigma, > 0 (default 0.1: on the lifted problems
%                 tried, larger dual than primal steps converged several
%                 times faster)
%     'theta'     over-relaxation (default 1)
%     'verbose'   print the progress lines (default true)
%     'state'     the STATE of an earlier call, to continue it: the run
%                 goes on from there with its step sizes (ratio, theta and
%                 the norm estimate are taken from it)
%     'norm'      how to estimate the operator norm |K| for the steps:
%                 'power' (power iteration with BELQUIN and MORDREL,
%                 default), 'normest' (NORMEST of the sparse matrix of
%                 CASTYNE; small problems only) or a positive number, the
%                 norm itself.  Not used where the program chooses the
%                 steps itself (see 'gradient')
%     'points'    data points from DATA_POINTS(MANIFOLD, LEVEL): the data
%                 term is sampled at them (default []: at the vertices);
%                 engine 'program' only.  A run that goes on from a STATE
%                 keeps the state's points
%     'memory'    bytes the run may use (default: what the host reports as
%                 available, when it reports it)
%     'mean_iter' iterations of the mean for RESULT (default 30)
%     'engine'    'program': run the solver program mtv-solve on a
%                 problem file (the default when the program is found);
%                 'module': call TROVASK in chunks (the default otherwise)
%     'mtv_solve' path of the program; without it the program is looked
%                 for in the environment variable MTV_SOLVE, then on the
%                 PATH, then as build/bin/mtv-solve beside the toolbox
%                 folder
%     'threads'   threads of the program (default: the program's, the cores
%                 this process may use that no other process keeps busy)
%     'method'    'adaptive' (the default of the program engine: diagonal
%                 steps and restarts, see docs/program.md) or 'plain'
%                 (TROVASK's iteration with the steps of 'norm' and
%                 'ratio'); the module engine runs the plain method only
%                 and refuses 'adaptive'
%     'gradient'  the image gradient: 'forward' (the default of the program
%                 engine: per-pixel forward differences, no checkerboard)
%                 or 'cell' (the one of BELQUIN, and the only one of the
%                 module engine, which refuses 'forward').  For
%                 'forward' the program chooses the steps of its operator
%                 (with the same ratio), so that a run from the standard
%                 start estimates no norm here; STATE keeps the steps it
%                 used.  A run that goes on from a STATE keeps the state's
%                 gradient.
%     'precision' 'double' or 'single': how the program holds its large
%                 arrays (default []: the program's, double); single
%                 halves the program's memory, every step still computed
%                 in double, and the KKT error stalls near 2e-6.  Engine
%                 'program'
%   Both engines give the same state bit for bit after the same number of
%   iterations with the plain method and the cell gradient.
%
%   Arguments:
%     IMSIZE    image size, [N0] or [N0 N1] (TROVASK handles one- and
%               two-dimensional images only)
%     MANIFOLD  a struct from SPHERE_MANIFOLD, CIRCLE_MANIFOLD,
%               LINES_MANIFOLD, MOEBIUS_MANIFOLD or SIMPLEX_MANIFOLD
%     S         data cost (see DATA_COST), unweighted, finite: vecs x pixels,
%               or vecs x N0 x N1 (never its transpose); with 'points' P
%               the cost at the points, DATA_COST(P, F): count x pixels or
%               count x N0 x N1
%     LAMBDA    regularisation weight, a finite scalar >= 0
%
%   Outputs:
%     RESULT  n x IMSIZE image of manifold values: at every pixel the
%             weighted mean of the vertices with the weights b.*U(:, x)
%             (see LIFTED_MEAN); with data points the weighted mean of the
%             points with the weights U(:, x); [] for a manifold struct
%             without the fields kind and vertices that the builders add
%     U       vecs x pixels lifted solution; with data points the weights
%             v over the points, count x pixels
%     STATE   struct with the primal-dual state (u, w, ubar, wbar, p, g,
%             q), sigma, tau, theta, norm (the |K| the steps stand for),
%             lambda, iterations (the total so far), gradient and points
%             (the data points, [] without); with data points u holds v,
%             ubar L vbar, and lifted the lifted solution L v (vecs x
%             pixels); pass it as 'state' to go on
%     INFO    struct with the fields
%               iterations     iterations of this call
%               converged      true when the tolerance stopped the run
%               stopped        true when the program was stopped by a
%                              signal (SIGINT or SIGTERM) before the end
%               time           seconds of this call
%               engine         'program' or 'module'
%               program        the path of the program ('' with 'module')
%               threads        threads the program used (1 for 'module')
%             and, one element per check (row vectors; the columns of
%             the program's --log CSV of the same names):
%               iter           the total iteration count at the check
%               energy         the lifted problem's energy at the state
%               bound          the dual bound, at most the optimal energy
%               gap            |energy - bound|, relative
%               constraint     the residual of D u = P'B w per pixel
%               normalisation  the largest residual of b'u = 1
%               primal_residual, dual_residual  how far the state is from
%                              primal and from dual feasibility
%               kkt            the largest of the two residuals and the
%                              gap: the KKT error that 'tol' is compared
%                              with
%             Both engines check at the start of the call (iter = the
%             iterations before it), after every 'chunk' iterations of the
%             call and after its last; they compute the same figures at the
%             same iterations (the module engine in Octave with BELQUIN,
%             MORDREL and PRENNIC, to rounding: not bit for bit).  And
%             summary, the program's --summary record as decoded from its
%             JSON ([] with the module).
%
%   Progress: a header with the problem's size, the steps (or "steps
%   chosen by the program"), the estimated peak memory and the engine.
%   The program prints its own progress lines to the standard error
%   (mtv-solve --help explains them); the module engine one line per chunk
%   with the figures of the check, the time so far and an estimate of the
%   time left.  The run ends with one closing line: "converged after N
%   iterations" or "stopped at the iteration limit after N iterations" and
%   the time (with the program engine the program prints it; N counts the
%   iterations of this call); a run that a signal stopped ends with the
%   program's "interrupted after N iterations" and a warning instead.
%   PLOT_CONVERGENCE draws INFO's figures.
%
%   The program engine writes the problem (TROVASK's file form, with the
%   points part for data points) into a temporary folder, runs mtv-solve
%   on it and reads the final state back with READ_PROBLEM_FILE; the
%   folder is removed however the call ends.  It lies in TEMPDIR (the
%   environment variable TMPDIR chooses it) and holds two files, each 8
%   bytes for every element of the state and of S (on a tmpfs they take
%   memory as well).
%
%   Ctrl-C stops the call with either engine and returns nothing.  When
%   the program alone is stopped by a signal (kill -INT or -TERM from
%   elsewhere) it writes the state so far, which is returned with a
%   warning (INFO.stopped true).
%
%   Errors: arguments of the wrong shape, non-finite values or options out
%   of range (the message names the argument); images of more than two
%   dimensions; a problem that would not fit in memory ("the problem
%   needs about ... of memory ..."), or whose arrays exceed the modules'
%   32-bit counts (the program's problem file: 2^28 - 1 elements); engine
%   'program' when the program is not found; 'points' with engine 'module'
%   ("the module engine has no data points") or of another manifold; the
%   program failing (its own message goes to the standard error); a state
%   that turned non-finite at a check ("the state turned non-finite ...",
%   with either engine: steps too large for the operator, as with a 'norm'
%   below |K|).
%
%   Example:
%     [M, V] = sphere_manifold(2);
%     f = randn(3, 32 * 32);                      % a noisy image
%     s = data_cost(M, f);
%     r = tv_solve([32 32], M, s, 0.3, 'maxiter', 200);
%
%   See also TV_DENOISE, DATA_COST, DATA_POINTS, LIFTED_MEAN, TROVASK,
%   READ_PROBLEM_FILE, PLOT_CONVERGENCE, SPHERE_MANIFOLD, DEMO_SPHERE.

% SPDX-License-Identifier: GPL-3.0-or-later

% the arguments, the engine, the memory, the start
start = tic;
[opts, dims] = solve_arguments('tv_solve', imsize, manifold, lambda, varargin, own_options(), 'struct');
opts.points = solve_points('tv_solve', opts.points, opts.state, manifold);
s = solve_cost(s, manifold, opts.points, dims.image);
run = solve_engine(opts);
need = solve_memory(run.engine, dims, manifold, opts);
[X, steps, total] = solve_start(opts, run, dims, manifold);
if opts.verbose
  solve_header(run, dims, manifold, opts.points, steps, need);
end

% the iterations
info = struct('iterations', 0, 'converged', false, 'stopped', false, 'time', 0, ...
              'engine', run.engine, 'program', run.program, 'threads', run.threads, ...
              'iter', [], 'energy', [], 'constraint', [], 'normalisation', [], 'kkt', [], ...
              'primal_residual', [], 'dual_residual', [], 'bound', [], 'gap', [], ...
              'summary', []);
ran_program = strcmp(run.engine, 'program') && opts.maxiter > 0;
if ran_program
  [X, info, steps] = solve_on_program(X, info, run, dims, manifold, s, lambda, steps, opts, total);
elseif opts.maxiter > 0
  [X, info] = solve_on_module(X, info, dims, manifold, s, lambda, steps, opts, total, start);
end

% the outputs, and the closing line once per run (the program prints its own)
[result, u, state] = solve_outputs(X, steps, run, total + info.iterations, lambda, manifold, opts, dims);
info.time = toc(start);
if opts.verbose && ~ran_program
  how = 'stopped at the iteration limit';
  if info.converged
    how = 'converged';
  end
  fprintf('tv_solve: %s after %d iterations, %.1f s\n', how, info.iterations, info.time);
end

function own = own_options()
% The options of tv_solve beside those it shares with tv_solve_large (see
% solve_options); 'state', like the shared 'norm', is checked where it is used.
is = option_checks();
bytes = @(x) isnumeric(x) && isscalar(x) && x >= 0;
observed = @(x) isstruct(x) && isscalar(x) && all(isfield(x, {'kind', 'd', 'vertices', 'points', 'term', 'scale', 'f'}));
own = {
  'state',  [], [],                        ''
  'memory', [], is.optional(bytes),        'memory must be a number of bytes (at least 0) or []'
  'engine', [], is.optional(is.one_of({'program', 'module'})), 'engine must be ''program'' or ''module'''
  'observed', [], is.optional(observed),   'observed must be the observed part of TV_DENOISE (fields kind, d, vertices, points, term, scale and f) or []'
  'refine', false, is.flag,                'refine must be true or false'
  'refine_tol', [], is.optional(is.at_least(0)), 'refine_tol must be a finite number of at least 0'
  'refine_maxiter', [], is.optional(is.whole(0, 2147483647)), 'refine_maxiter must be a whole number from 0 to 2147483647'
};
