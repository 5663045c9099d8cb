function [result, u, state, info] = tv_solve(imsize, manifold, s, lambda, varargin)
%TV_SOLVE  Total-variation regularisation of a manifold-valued image.
%   [RESULT, U, STATE, INFO] = TV_SOLVE(IMSIZE, MANIFOLD, S, LAMBDA)
%   minimises the lifted convex relaxation of
%     sum over pixels of s(f(x), x)  +  LAMBDA * TV(f)
%   over images f with values on MANIFOLD, and returns the regularised
%   image.  The lifted problem is
%     min over u >= 0, w  of  <b.*s, u> + LAMBDA * sum |A w|_nuclear
%     subject to  D u = P'B w  and  b'u = 1 at every pixel,
%   solved by the first-order primal-dual method of TROVASK, either by the
%   solver program mtv-solve or by TROVASK itself, run in chunks.  With
%   data points (option 'points') the data term is sampled at points finer
%   than the vertices: see "Data points" below.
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
%     'norm'      how to estimate the operator norm |K|: 'power' (power
%                 iteration with BELQUIN and MORDREL, default), 'normest'
%                 (NORMEST of the sparse matrix of CASTYNE; small problems
%                 only) or a positive number, the norm itself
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
%     'threads'   threads of the program (default: nproc, the cores this
%                 process may use)
%     'method'    'adaptive' (the default of the program engine: diagonal
%                 steps and restarts, see the README) or 'plain' (TROVASK's
%                 iteration with the steps above); the module engine runs
%                 the plain method only and refuses 'adaptive'
%     'gradient'  the image gradient: 'forward' (the default of the program
%                 engine: per-pixel forward differences, no checkerboard)
%                 or 'cell' (the one of BELQUIN, and the only one of the
%                 module engine, which refuses 'forward').  For
%                 'forward' the program chooses the steps of its operator
%                 (with the same ratio); STATE keeps the steps it used.  A
%                 run that goes on from a STATE keeps the state's gradient.
%     'precision' 'double' or 'single': how the program holds its large
%                 arrays (default []: the program's, double); single
%                 halves the program's memory, every step still computed
%                 in double, and the KKT error stalls near 2e-6.  Engine
%                 'program'
%     'levels'    coarser levels the program solves first for a run from
%                 the standard start (default []: the program's default,
%                 see docs/program.md); engine 'program'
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
%             q), sigma, tau, theta, norm (the |K| used), lambda,
%             iterations (the total so far), gradient and points (the
%             data points, [] without); with data points u holds v, ubar
%             L vbar, and lifted the lifted solution L v (vecs x pixels,
%             L as under "Data points"); pass it as 'state' to go on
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
%               energy         <c, u> + LAMBDA * sum of PRENNIC of A w,
%                              with c = b.*S (with data points <S, v>
%                              and the regulariser of u = L v)
%               bound          the dual bound: the sum over pixels x of
%                              min over l of (c + D'(alpha p))(l, x)/b(l),
%                              alpha(x) = min(1, LAMBDA / max over simplices
%                              s of |A_s^-T (B'P p)(:, s, :, x)|_2); the
%                              scaled p is feasible for the dual problem
%                              (with u >= 0 and b'u = 1 as the domain), so
%                              the bound is at most the optimal energy at
%                              every check
%               gap            |energy - bound| / (1 + |energy| + |bound|)
%               constraint     |D u - P'B w| / sqrt(pixels)
%               normalisation  max over pixels of |b'u - 1|
%               primal_residual  sqrt(|D u - P'B w|^2 + sum over pixels of
%                              (b'u - 1)^2) / sqrt(pixels)
%               dual_residual  sqrt(|min(0, c + D'p + b q/|b|)|^2 +
%                              |A'g - B'P p|^2) / (1 + |c|): how far p, g, q
%                              are from dual feasibility
%               kkt            max(primal_residual, dual_residual, gap), the
%                              KKT error that 'tol' is compared with
%             (D is BELQUIN's image gradient, D' the one in MORDREL.)  Both
%             engines check at the start of the call (iter = the
%             iterations before it), after every 'chunk' iterations of the
%             call and after its last; they compute the same figures at the
%             same iterations (the module engine in Octave with BELQUIN,
%             MORDREL and PRENNIC, to rounding: not bit for bit).  'tol'
%             stops the run at the first check whose kkt is at most tol.
%             And summary, the program's --summary record as decoded from
%             its JSON ([] with the module).
%
%   Step sizes: with L = |K| (for 'power' 1.05 times the estimate on the
%   image cut to at most 16 x 16 pixels, which approaches |K| from below),
%   sigma = sqrt(0.99/ratio)/L and tau = ratio*sigma, so that
%   sigma*tau*L^2 = 0.99 < 1 (the steps of the plain method; the adaptive
%   one chooses its own in the program).  The start is u = 1/sum(b) at
%   every pixel and vertex, ubar = u, everything else 0.
%
%   Data points: with P = DATA_POINTS(MANIFOLD, LEVEL), point t lies in a
%   simplex with barycentric coordinates alpha(:, t), and its lifted
%   vector (column t of the vecs x count matrix L) is alpha(c, t)/b at the
%   simplex's corners c, so that b'L = 1.  At every pixel the unknown is a
%   weight vector v >= 0 over the points with sum(v) = 1; the energy is
%   <S, v> + LAMBDA * (the regulariser of u = L v), the tightest convex
%   relaxation of the sampled data term, so that results lie between the
%   vertices where the data put them.  |K| is then that of K L (the power
%   iteration runs on v), and the start v = 1/count everywhere, ubar = L v.
%   LEVEL 0 (the vertices) is the problem without points.  TV_DENOISE
%   builds the points and the cost itself.
%
%   Progress: a header with the problem's size, the steps, the estimated
%   peak memory and the engine.  The program prints its own progress
%   lines to the standard error (mtv-solve --help explains them).  The
%   module engine prints one line per chunk with the iteration, the
%   energy, the dual bound, the gap, the KKT error, the constraint and the
%   normalisation residuals of the check (see INFO), the time so far and
%   an estimate of the time left.  The run ends with one closing line:
%   "converged after N iterations" or "stopped at the iteration limit
%   after N iterations" and the time (with the program engine the program
%   prints it; N counts the iterations of this call); a run that a signal
%   stopped ends with the program's "interrupted after N iterations" and a
%   warning instead.  PLOT_CONVERGENCE draws INFO's figures.
%
%   The program engine writes the problem (TROVASK's file form, with the
%   points part for data points) into a temporary folder, runs mtv-solve
%   on it and reads the final state back with READ_PROBLEM_FILE; the
%   folder is removed however the call ends.
%   It lies in TEMPDIR (the environment variable TMPDIR chooses it) and
%   holds two files, each 8 bytes for every element of the state and of
%   S (on a tmpfs they take memory as well).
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

% check the arguments
start = tic;
[opts, dims] = solve_arguments('tv_solve', imsize, manifold, lambda, varargin, own_options(), 'struct');
opts.points = problem_points(opts, manifold);
rows = manifold.mdims.vecs;
if ~isempty(opts.points)
  rows = numel(opts.points.simplex);
end
s = check_cost(s, rows, dims.image, ~isempty(opts.points));

% the engine and what it runs, the memory it needs, the start
run = choose_engine(opts);
need = check_memory(run.engine, dims, manifold, rows, opts);
[X, steps, total] = start_state(opts, dims, manifold, rows);
if opts.verbose
  print_header(run, dims, manifold, opts.points, steps, need);
end

% the iterations
info = struct('iterations', 0, 'converged', false, 'stopped', false, 'time', 0, ...
              'engine', run.engine, 'program', run.program, 'threads', run.threads, ...
              'iter', [], 'energy', [], 'constraint', [], 'normalisation', [], 'kkt', [], ...
              'primal_residual', [], 'dual_residual', [], 'bound', [], 'gap', [], ...
              'summary', []);
if opts.maxiter > 0
  if strcmp(run.engine, 'program')
    [X, info, steps] = solve_on_program(X, info, run, dims, manifold, s, lambda, steps, opts, total);
  else
    [X, info] = solve_on_module(X, info, dims, manifold, s, lambda, steps, opts, total, start);
  end
end
done = info.iterations;

% the outputs
u = X.u;
state = X;
state.sigma = steps.sigma; state.tau = steps.tau; state.theta = steps.theta;
state.norm = steps.norm; state.lambda = lambda; state.iterations = total + done;
state.gradient = run.gradient;
state.points = opts.points;
if ~isempty(opts.points)
  % the weights over the points, and the lifted u = L v they stand for
  state.lifted = full(points_matrix(manifold, opts.points, 'tv_solve') * u);
  result = lifted_mean(opts.points, u, dims.image, opts.mean_iter);
elseif isfield(manifold, 'kind') && isfield(manifold, 'vertices')
  result = lifted_mean(manifold, u, dims.image, opts.mean_iter);
else
  result = [];   % a hand-made struct: no vertices to average
end
info.time = toc(start);
% the closing line, once per run: the program prints its own when it ran
if opts.verbose && ~(strcmp(run.engine, 'program') && opts.maxiter > 0)
  if info.converged
    how = 'converged';
  else
    how = 'stopped at the iteration limit';
  end
  fprintf('tv_solve: %s after %d iterations, %.1f s\n', how, done, info.time);
end

function own = own_options()
% The options of tv_solve beside those it shares with tv_solve_large (see
% solve_options); 'state', like the shared 'norm', is checked where it is used.
is = option_checks();
bytes = @(x) isnumeric(x) && isscalar(x) && x >= 0;
own = {
  'state',  [], [],                        ''
  'memory', [], is.optional(bytes),        'memory must be a number of bytes (at least 0) or []'
  'engine', [], is.optional(is.one_of({'program', 'module'})), 'engine must be ''program'' or ''module'''
};

function points = problem_points(opts, manifold)
% The data points of the problem: those of 'points', else those of the
% state it goes on from ([] for none); a state goes on with its own.
points = opts.points;
st = opts.state;
if isempty(st) || ~isstruct(st)
  if ~isempty(points)
    if isfield(manifold, 'kind') && ~strcmp(points.kind, manifold.kind)
      error('tv_solve: points must be data points of the manifold (kind ''%s'', not ''%s'')', ...
            manifold.kind, points.kind);
    end
    points_matrix(manifold, points, 'tv_solve');   % their simplices and corners are the manifold's
  end
  return;
end
held = [];
if isfield(st, 'points')
  held = st.points;
end
if isempty(points)
  points = held;
elseif isempty(held) || ~isequal(points.simplex, held.simplex) || ~isequal(points.alpha, held.alpha)
  error('tv_solve: points must be those of the state (or not given) to go on from it');
end

function s = check_cost(s, vecs, imsize, points)
% s is vecs x pixels, or vecs x N0 x N1 for a two-dimensional image: never
% an array that merely has the same number of elements (with data points
% vecs is their count).
pixels = prod(imsize);
if ~isnumeric(s) || ~isreal(s)
  error('tv_solve: s must be a real numeric array');
end
shape = size(s);
rows = 'vecs';
if points
  rows = 'points';
end
if ~isequal(shape, [vecs, pixels]) && ~(numel(imsize) == 2 && isequal(shape, [vecs, imsize]))
  given = sprintf(' x %d', shape);
  if numel(imsize) == 2
    error('tv_solve: s must be %s x pixels (%d x %d) or %s x N0 x N1 (%d x %d x %d); it is %s', ...
          rows, vecs, pixels, rows, vecs, imsize(1), imsize(2), given(4:end));
  end
  error('tv_solve: s must be %s x pixels (%d x %d); it is %s', rows, vecs, pixels, given(4:end));
end
s = reshape(double(s), vecs, pixels);
bad = sum(~isfinite(s(:)));
if bad > 0
  error('tv_solve: s must be finite (it holds %d NaN or Inf values)', bad);
end

function run = choose_engine(opts)
% The engine, and the method, image gradient and threads it runs: 'program'
% when asked for or, without 'engine', when the program is found.  Unless
% told otherwise the program runs the adaptive method on the forward
% gradient, the module the plain method on the cell gradient (its only
% ones); a run that goes on from a state keeps the state's gradient.
program = '';
if isempty(opts.engine) || strcmp(opts.engine, 'program')
  program = find_solver_program(opts.mtv_solve, 'tv_solve');
end
if strcmp(opts.engine, 'program') && isempty(program)
  error(['tv_solve: engine ''program'' needs the solver program mtv-solve, which was not found: ' ...
         'build it (target mtv-solve) and set MTV_SOLVE or the option ''mtv_solve'' to its path']);
end
if ~isempty(opts.points) && (strcmp(opts.engine, 'module') || isempty(program))
  if strcmp(opts.engine, 'module')
    error('tv_solve: the module engine has no data points; use ''engine'', ''program''');
  end
  error(['tv_solve: data points need the solver program mtv-solve, which was not found: ' ...
         'build it (target mtv-solve) and set MTV_SOLVE or the option ''mtv_solve'' to its path']);
end
if strcmp(opts.engine, 'module') || isempty(program)
  run = struct('engine', 'module', 'program', '', 'method', 'plain', 'gradient', 'cell', 'threads', 1);
else
  run = struct('engine', 'program', 'program', program, 'method', 'adaptive', ...
               'gradient', 'forward', 'threads', opts.threads);
  if isempty(run.threads)
    run.threads = core_count();
  end
end
st = opts.state;
if ~isempty(st) && isstruct(st) && isfield(st, 'gradient')
  if ~isempty(opts.gradient) && ~strcmp(opts.gradient, st.gradient)
    error('tv_solve: gradient must be the state''s (''%s'') to go on from it', st.gradient);
  end
  run.gradient = st.gradient;
elseif ~isempty(opts.gradient)
  run.gradient = opts.gradient;
end
if ~isempty(opts.method)
  run.method = opts.method;
end
% The program's precision, double unless told otherwise: single halves its
% memory, but an iteration took 0.76 to 1.84 times the time of double on
% the shared machine (its sweep is then bound by computation, not memory).
run.precision = opts.precision;
if strcmp(run.engine, 'module') && ~strcmp(run.gradient, 'cell')
  error('tv_solve: the module engine has the cell gradient only; gradient ''%s'' needs engine ''program''', run.gradient);
end
if strcmp(run.engine, 'module') && ~strcmp(run.method, 'plain')
  error('tv_solve: the module engine runs the plain method only; method ''%s'' needs engine ''program''', run.method);
end
if strcmp(run.engine, 'module') && strcmp(opts.precision, 'single')
  error('tv_solve: the module engine holds its state in double precision only; precision ''single'' needs engine ''program''');
end
if strcmp(run.engine, 'module') && ~isempty(opts.levels) && opts.levels > 0
  error('tv_solve: the module engine has no coarser levels; levels %d needs engine ''program''', opts.levels);
end

function need = check_memory(engine, dims, manifold, rows, opts)
% The peak memory of the run, refused when it exceeds what is available
% or when an array exceeds the engine's counts.  u and s have ROWS rows
% (vecs, or the data points), ubar vecs.
md = manifold.mdims;
pixels = prod(dims.image);
nu = rows * pixels; nw = md.dmanifold * md.gradients * dims.mimage * pixels;
np = md.vecs * dims.mimage * pixels;
largest = max([nu, md.vecs * pixels, nw, np]);
state_bytes = 8 * (nu + md.vecs * pixels + 3 * nw + np + pixels);
if strcmp(engine, 'module')
  if largest > 2147483647
    error('tv_solve: the problem is too large for the modules (an array of %.3g elements; at most 2147483647)', largest);
  end
  % the state, plus what one trovask call holds at once (its copies of
  % the inputs, its working copies and its outputs), or what a check holds
  % (the modules' outputs and copies of the size of w)
  need = 5 * state_bytes + 8 * 3 * nu;
else
  if largest > 268435455
    error('tv_solve: the problem is too large for the problem file (an array of %.3g elements; at most 268435455)', largest);
  end
  % the largest of three phases: writing the file (the start state and the
  % module's copies of it and of s), the program's run (about the file
  % and 100 MiB), reading the state back (the state and a copy of s)
  file_bytes = 124 + 8 * (numel(manifold.A) + numel(manifold.B) + numel(manifold.P) + ...
                          numel(manifold.b)) + state_bytes + 8 * nu;
  if ~isempty(opts.points)
    file_bytes = file_bytes + 16 + 8 * (numel(opts.points.simplex) + numel(opts.points.alpha));
  end
  need = max([2 * state_bytes + 8 * nu, 1.1 * file_bytes + 100 * 2^20, ...
              state_bytes + 2 * 8 * nu]);
end
avail = opts.memory;
if isempty(avail)
  avail = available_memory();
end
if ~isempty(avail) && need > avail
  error(['tv_solve: the problem needs about %s of memory (state %s) ' ...
         'but only %s are available; use a coarser manifold or a smaller image'], ...
        bytes_text(need), bytes_text(state_bytes), bytes_text(avail));
end

function [X, steps, total] = start_state(opts, dims, manifold, rows)
% The state to start from, its steps and the iterations before it: u =
% 1/sum(b) everywhere, ubar = u, the rest 0, with the steps of |K| (with
% data points the program's start, see POINTS_START); or the given state
% with its own steps.  u has ROWS rows.
md = manifold.mdims;
vecs = md.vecs; pixels = prod(dims.image);
if isempty(opts.state)
  steps = choose_steps(opts, dims, manifold, 'tv_solve');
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
if ~isstruct(st) || ~isfield(st, 'u') || ~isequal(size(st.u), [rows, pixels])
  error('tv_solve: state must be the state of an earlier run of the same problem');
end
steps = struct('sigma', st.sigma, 'tau', st.tau, 'theta', st.theta, 'norm', st.norm);
X = struct('u', st.u, 'w', st.w, 'ubar', st.ubar, 'wbar', st.wbar, ...
           'p', st.p, 'g', st.g, 'q', st.q);
total = st.iterations;

function print_header(run, dims, manifold, points, steps, need)
if strcmp(run.engine, 'program')
  held = '';
  if strcmp(run.precision, 'single')
    held = ', single precision';
  end
  how = sprintf('engine program (%s, %d threads, %s method, %s gradient%s)', ...
                run.program, run.threads, run.method, run.gradient, held);
else
  how = 'engine module';
end
md = manifold.mdims;
data = '';
if ~isempty(points)
  data = sprintf(', %d data points', numel(points.simplex));
end
fprintf('tv_solve: %d pixels, %d vertices, %d simplices%s; |K| %.4g, sigma %.4g, tau %.4g; peak memory about %s; %s\n', ...
        prod(dims.image), md.vecs, md.gradients, data, steps.norm, steps.sigma, steps.tau, ...
        bytes_text(need), how);

function [X, info] = solve_on_module(X, info, dims, manifold, s, lambda, steps, opts, total, start)
% TROVASK in chunks of opts.chunk iterations, with the figures of the
% state at the start and after every chunk: the checks of the program, at
% the same iterations and by the same formulas (see check_figures).
fixed = check_tables(manifold, s, lambda);
if opts.verbose
  fprintf('%7s %14s %14s %9s %9s %9s %9s %8s %8s\n', 'iter', 'energy', 'bound', ...
          'gap', 'kkt', '|Du-PBw|', 'max|bu-1|', 'elapsed', 'left');
end
done = 0;
iter_start = tic;
while true
  fig = check_figures(X, dims, manifold, s, fixed);
  info.iter(end + 1) = total + done;
  names = fieldnames(fig);
  for k = 1:numel(names)
    info.(names{k})(end + 1) = fig.(names{k});
  end
  if opts.verbose && done > 0
    spent = toc(iter_start);
    left = spent / done * (opts.maxiter - done);
    fprintf('%7d %14.8g %14.8g %9.2e %9.2e %9.2e %9.2e %7.1fs %7.1fs\n', total + done, ...
            fig.energy, fig.bound, fig.gap, fig.kkt, fig.constraint, fig.normalisation, ...
            toc(start), left);
  end
  % the program's rule: a figure that is not finite (the bound may be
  % -Inf) ends the run, with nothing returned
  values = struct2cell(rmfield(fig, 'bound'));
  if ~all(isfinite([values{:}])) || isnan(fig.bound)
    error('tv_solve: the state turned non-finite by iteration %d; a smaller ratio or a finite s may help', ...
          total + done);
  end
  if opts.tol > 0 && fig.kkt <= opts.tol
    info.converged = true;
    break;
  end
  if done >= opts.maxiter
    break;
  end
  n = min(opts.chunk, opts.maxiter - done);
  [X.u, X.w, X.ubar, X.wbar, X.p, X.g, X.q] = trovask(X.u, X.w, X.ubar, X.wbar, ...
      X.p, X.g, X.q, dims, manifold, s, lambda, n, steps.sigma, steps.tau, steps.theta);
  done = done + n;
end
info.iterations = done;

function [X, info, steps] = solve_on_program(X, info, run, dims, manifold, s, lambda, steps, opts, total)
% Writes the problem into a temporary folder, runs the program on it and
% reads the final state back.  The folder goes however the call ends: an
% error, Ctrl-C, or the program failing.
[folder, cleanup] = run_folder('', 'tv_solve'); %#ok<ASGLU>
extents = [dims.image, 1];
call = struct('program', run.program, 'launcher', '', 'verbose', opts.verbose, ...
              'input', fullfile(folder, 'problem.mtv'), 'output', fullfile(folder, 'result.mtv'), ...
              'summary', fullfile(folder, 'summary.json'), 'log', fullfile(folder, 'history.csv'), ...
              'hint', 'a smaller ratio or a finite s', 'threads', run.threads, ...
              'iterations', opts.maxiter, 'check_every', opts.chunk, 'tol', opts.tol, ...
              'method', run.method, 'gradient', run.gradient, 'precision', run.precision, ...
              'levels', opts.levels, 'extents', extents(1:2));
if isempty(opts.points)
  trovask(X.u, X.w, X.ubar, X.wbar, X.p, X.g, X.q, dims, manifold, s, lambda, ...
          opts.maxiter, steps.sigma, steps.tau, steps.theta, call.input);
else
  params = struct('lambda', lambda, 'maxiter', opts.maxiter, 'sigma', steps.sigma, ...
                  'tau', steps.tau, 'theta', steps.theta);
  write_problem_file(call.input, dims, manifold, params, X, s, opts.points, 'tv_solve');
end
X = [];        % the state lives in the file now
[info, ran] = run_program(call, info, 'tv_solve');
if exist(call.output, 'file') ~= 2
  error('tv_solve: %s wrote no result (exit status %d)', run.program, ran.status);
end
[~, ~, params, X] = read_problem_file(call.output);
X = struct('u', X.u, 'w', X.w, 'ubar', X.ubar, 'wbar', X.wbar, 'p', X.p, 'g', X.g, 'q', X.q);
% the iterations that ran: the summary's count (a converged run leaves
% nothing to run in the file), else what the file says is left
if ~(isstruct(info.summary) && isfield(info.summary, 'iterations'))
  info.iterations = opts.maxiter - double(params.maxiter);
end
if ~isempty(info.iter)
  info.iter = info.iter + total;   % the program counts this run's iterations
end
if ~isequal([params.sigma, params.tau], [steps.sigma, steps.tau])
  % the program chose steps of its own (those of the forward gradient's
  % operator, with the same ratio): the state carries them on
  steps.sigma = params.sigma; steps.tau = params.tau;
  steps.norm = sqrt(0.99 / (steps.sigma * steps.tau));
end
if info.stopped
  warning('tv_solve:stopped', ['tv_solve: %s was stopped after %d iterations; the state so far ' ...
          'is returned (pass it as ''state'' to go on)'], run.program, info.iterations);
end

function bytes = available_memory()
% What the host reports as available, or [] when it does not tell.
bytes = [];
try
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    m = memory();
    bytes = m.MemAvailableAllArrays;
  elseif ispc
    m = memory();
    bytes = m.MemAvailableAllArrays;
  else
    text = fileread('/proc/meminfo');
    tok = regexp(text, 'MemAvailable:\s+(\d+)\s+kB', 'tokens', 'once');
    if ~isempty(tok)
      bytes = str2double(tok{1}) * 1024;
    end
  end
catch
  bytes = [];
end
