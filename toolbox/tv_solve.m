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
%   solver program mtv-solve or by TROVASK itself, run in chunks.
%
%   [...] = TV_SOLVE(..., NAME, VALUE, ...) or TV_SOLVE(..., OPTS) with a
%   struct OPTS sets options:
%     'maxiter'   iterations of this call, a whole number >= 0 (default 1000)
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
%                 only) or a number, the norm itself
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
%   Both engines give the same state bit for bit after the same number of
%   iterations with the plain method and the cell gradient.
%
%   Arguments:
%     IMSIZE    image size, [N0] or [N0 N1] (TROVASK handles one- and
%               two-dimensional images only)
%     MANIFOLD  a struct from SPHERE_MANIFOLD, CIRCLE_MANIFOLD,
%               LINES_MANIFOLD, MOEBIUS_MANIFOLD or SIMPLEX_MANIFOLD
%     S         data cost (see DATA_COST), unweighted, finite: vecs x pixels,
%               or vecs x N0 x N1 (never its transpose)
%     LAMBDA    regularisation weight, a finite scalar >= 0
%
%   Outputs:
%     RESULT  n x IMSIZE image of manifold values: at every pixel the
%             weighted mean of the vertices with the weights b.*U(:, x)
%             (see LIFTED_MEAN); [] for a manifold struct without the
%             fields kind and vertices that the builders add
%     U       vecs x pixels lifted solution
%     STATE   struct with the primal-dual state (u, w, ubar, wbar, p, g,
%             q), sigma, tau, theta, norm (the |K| used), lambda,
%             iterations (the total so far) and gradient; pass it as
%             'state' to go on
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
%                              with c = b.*S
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
%   image cut to at most 16 x 16 pixels, which approaches |K| from below), sigma = sqrt(0.99/ratio)/L
%   and tau = ratio*sigma, so that sigma*tau*L^2 = 0.99 < 1.  The start is
%   u = 1/sum(b) at every pixel and vertex, ubar = u, everything else 0.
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
%   The program engine writes the problem (TROVASK's file form) into a
%   temporary folder, runs mtv-solve on it and reads the final state back
%   with READ_PROBLEM_FILE; the folder is removed however the call ends.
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
%   'program' when the program is not found; the program failing (its
%   own message goes to the standard error); a state that turned
%   non-finite at a check ("the state turned non-finite ...", with either
%   engine: steps too large for the operator, as with a 'norm' below |K|).
%
%   Example:
%     [M, V] = sphere_manifold(2);
%     f = randn(3, 32 * 32);                      % a noisy image
%     s = data_cost(M, f);
%     r = tv_solve([32 32], M, s, 0.3, 'maxiter', 200);
%
%   See also DATA_COST, LIFTED_MEAN, TROVASK, READ_PROBLEM_FILE,
%   PLOT_CONVERGENCE, SPHERE_MANIFOLD, DEMO_SPHERE.

% SPDX-License-Identifier: GPL-3.0-or-later

defaults = struct('maxiter', 1000, 'tol', 1e-3, 'chunk', 50, 'ratio', 0.1, ...
                  'theta', 1, 'verbose', true, 'state', [], 'norm', 'power', ...
                  'memory', [], 'mean_iter', 30, 'engine', [], 'mtv_solve', [], ...
                  'threads', [], 'method', [], 'gradient', []);
opts = parse_options(defaults, varargin, 'tv_solve');
start = tic;

% check the arguments
if ~isnumeric(imsize) || isempty(imsize) || numel(imsize) > 2 || ...
    any(imsize(:) ~= round(imsize(:))) || any(imsize(:) < 1)
  error('tv_solve: imsize must be [N0] or [N0 N1] with whole extents of at least 1 (only one- or two-dimensional images)');
end
imsize = double(imsize(:)');
if ~isstruct(manifold) || ~isfield(manifold, 'mdims') || ~isfield(manifold, 'b')
  error('tv_solve: manifold must be a manifold struct (see sphere_manifold)');
end
md = manifold.mdims;
vecs = md.vecs; dm = md.dmanifold; grads = md.gradients;
pixels = prod(imsize);
mimage = numel(imsize);
s = check_cost(s, vecs, imsize);
if ~isnumeric(lambda) || ~isreal(lambda) || ~isscalar(lambda) || ~(lambda >= 0) || ~isfinite(lambda)
  error('tv_solve: lambda must be a finite scalar of at least 0');
end
check_options(opts);
dims = struct('image', imsize, 'mimage', mimage, 'components', 1);

% the engine, and the method and gradient it runs
[engine, program] = choose_engine(opts);
choice = engine_defaults(engine);
gradient = choice.gradient;
if ~isempty(opts.state) && isstruct(opts.state) && isfield(opts.state, 'gradient')
  gradient = opts.state.gradient;
  if ~isempty(opts.gradient) && ~strcmp(opts.gradient, gradient)
    error('tv_solve: gradient must be the state''s (''%s'') to go on from it', gradient);
  end
elseif ~isempty(opts.gradient)
  gradient = opts.gradient;
end
method = choice.method;
if ~isempty(opts.method)
  method = opts.method;
end
if strcmp(engine, 'module') && ~strcmp(gradient, 'cell')
  error('tv_solve: the module engine has the cell gradient only; gradient ''%s'' needs engine ''program''', gradient);
end
if strcmp(engine, 'module') && ~strcmp(method, 'plain')
  error('tv_solve: the module engine runs the plain method only; method ''%s'' needs engine ''program''', method);
end
threads = 1;
if strcmp(engine, 'program')
  threads = opts.threads;
  if isempty(threads)
    threads = core_count();
  end
end

% sizes and memory
nu = vecs * pixels; nw = dm * grads * mimage * pixels; np = vecs * mimage * pixels;
largest = max([nu, nw, np]);
state_bytes = 8 * (2 * nu + 3 * nw + np + pixels);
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

nb = norm(manifold.b);
if isempty(opts.state)
  L = operator_norm(opts.norm, dims, manifold, nb);
  sigma = sqrt(0.99 / opts.ratio) / L;
  tau = opts.ratio * sigma;
  theta = opts.theta;
  X.u = ones(vecs, pixels) / sum(manifold.b);
  X.w = zeros(dm, grads, mimage, pixels);
  X.ubar = X.u;
  X.wbar = X.w;
  X.p = zeros(vecs, mimage, pixels);
  X.g = X.w;
  X.q = zeros(pixels, 1);
  total = 0;
else
  st = opts.state;
  if ~isstruct(st) || ~isfield(st, 'u') || ~isequal(size(st.u), [vecs, pixels])
    error('tv_solve: state must be the state of an earlier run of the same problem');
  end
  L = st.norm; sigma = st.sigma; tau = st.tau; theta = st.theta;
  X = struct('u', st.u, 'w', st.w, 'ubar', st.ubar, 'wbar', st.wbar, ...
             'p', st.p, 'g', st.g, 'q', st.q);
  total = st.iterations;
end
if opts.verbose
  if strcmp(engine, 'program')
    how = sprintf('engine program (%s, %d threads, %s method, %s gradient)', ...
                  program, threads, method, gradient);
  else
    how = 'engine module';
  end
  fprintf('tv_solve: %d pixels, %d vertices, %d simplices; |K| %.4g, sigma %.4g, tau %.4g; peak memory about %s; %s\n', ...
          pixels, vecs, grads, L, sigma, tau, bytes_text(need), how);
end

info = struct('iterations', 0, 'converged', false, 'stopped', false, 'time', 0, ...
              'engine', engine, 'program', program, 'threads', threads, 'iter', [], 'energy', [], ...
              'constraint', [], 'normalisation', [], 'kkt', [], ...
              'primal_residual', [], 'dual_residual', [], 'bound', [], 'gap', [], ...
              'summary', []);
if opts.maxiter > 0
  if strcmp(engine, 'program')
    [X, info, steps] = run_program(program, X, info, dims, manifold, s, lambda, sigma, tau, ...
                                   theta, opts, method, gradient, threads, total);
    if ~isequal(steps, [sigma, tau])
      % the program chose steps of its own (those of the forward gradient's
      % operator, with the same ratio): the state carries them on
      sigma = steps(1); tau = steps(2);
      L = sqrt(0.99 / (sigma * tau));
    end
  else
    [X, info] = run_module(X, info, dims, manifold, s, lambda, sigma, tau, theta, ...
                           opts, nb, total, start);
  end
end
done = info.iterations;

u = X.u;
state = X;
state.sigma = sigma; state.tau = tau; state.theta = theta; state.norm = L;
state.lambda = lambda; state.iterations = total + done; state.gradient = gradient;
if isfield(manifold, 'kind') && isfield(manifold, 'vertices')
  result = lifted_mean(manifold, u, imsize, opts.mean_iter);
else
  result = [];   % a hand-made struct: no vertices to average
end
info.time = toc(start);
% the closing line, once per run: the program prints its own when it ran
if opts.verbose && ~(strcmp(engine, 'program') && opts.maxiter > 0)
  if info.converged
    how = 'converged';
  else
    how = 'stopped at the iteration limit';
  end
  fprintf('tv_solve: %s after %d iterations, %.1f s\n', how, done, info.time);
end

function [X, info] = run_module(X, info, dims, manifold, s, lambda, sigma, tau, theta, opts, nb, total, start)
% TROVASK in chunks of opts.chunk iterations, with the figures of the
% state at the start and after every chunk: the checks of the program, at
% the same iterations and by the same formulas (see check_figures).
fixed = check_tables(manifold, s, lambda, nb);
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
  X = step(X, n, dims, manifold, s, lambda, sigma, tau, theta);
  done = done + n;
end
info.iterations = done;

function [X, info, steps] = run_program(program, X, info, dims, manifold, s, lambda, sigma, tau, ...
                                        theta, opts, method, gradient, threads, total)
% Writes the problem into a temporary folder, runs the program on it and
% reads the final state back.  The folder goes however the call ends: an
% error, Ctrl-C, or the program failing.
folder = tempname();
[made, why] = mkdir(folder);
if ~made
  error('tv_solve: cannot create the temporary folder %s (%s)', folder, why);
end
cleanup = onCleanup(@() remove_folder(folder)); %#ok<NASGU>
input = fullfile(folder, 'problem.mtv');
output = fullfile(folder, 'result.mtv');
summary = fullfile(folder, 'summary.json');
history = fullfile(folder, 'history.csv');
trovask(X.u, X.w, X.ubar, X.wbar, X.p, X.g, X.q, dims, manifold, s, lambda, ...
        opts.maxiter, sigma, tau, theta, input);
X = [];        % the state lives in the file now
extents = [dims.image, 1];
args = {'--threads', sprintf('%d', threads), '--iterations', sprintf('%d', opts.maxiter), ...
        '--check-every', sprintf('%d', opts.chunk), '--tol', sprintf('%.17g', opts.tol), ...
        '--method', method, '--gradient', gradient, ...
        '--extents', sprintf('%dx%d', extents(1), extents(2)), ...
        '--summary', summary, '--log', history};
if ~opts.verbose
  args{end + 1} = '--quiet';
end
command = shell_quote(program);
for k = 1:numel(args)
  command = [command, ' ', shell_quote(args{k})]; %#ok<AGROW>
end
command = [command, ' ', shell_quote(input), ' ', shell_quote(output)];
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  fflush(stdout);
end
% the program's progress and messages go to the standard error, which
% passes through; its standard output (nothing, normally) is kept here
[status, text] = system(command);
if opts.verbose && ~isempty(text)
  fprintf('%s', text);
end
switch status
  case 0
  case 2
    info.stopped = true;
  case 1
    error('tv_solve: %s failed with exit status 1 (bad usage, input or I/O; its message is above)', program);
  case 3
    error('tv_solve: the state turned non-finite in %s (exit status 3); a smaller ratio or a finite s may help', program);
  otherwise
    error('tv_solve: %s ended with exit status %d (its message, if any, is above)', program, status);
end
if exist(output, 'file') ~= 2
  error('tv_solve: %s wrote no result (exit status %d)', program, status);
end
[~, ~, params, X] = read_problem_file(output);
X = struct('u', X.u, 'w', X.w, 'ubar', X.ubar, 'wbar', X.wbar, 'p', X.p, 'g', X.g, 'q', X.q);
steps = [params.sigma, params.tau];
% the iterations that ran: the summary's count (a converged run leaves
% nothing to run in the file), else what the file says is left
info.iterations = opts.maxiter - double(params.maxiter);
if exist(summary, 'file') == 2
  info.summary = jsondecode(fileread(summary));
  fields = {'iterations', 'iterations'; 'converged', 'converged'; ...
            'interrupted', 'stopped'; 'threads', 'threads'};
  for k = 1:size(fields, 1)
    if isfield(info.summary, fields{k, 1})
      info.(fields{k, 2}) = double(info.summary.(fields{k, 1}));
    end
  end
  info.converged = logical(info.converged);
  info.stopped = logical(info.stopped) || status == 2;
end
if exist(history, 'file') == 2
  info = read_program_log(history, info, 'tv_solve');
  if ~isempty(info.iter)
    info.iter = info.iter + total;   % the program counts this run's iterations
  end
end
if info.stopped
  warning('tv_solve:stopped', ['tv_solve: %s was stopped after %d iterations; the state so far ' ...
          'is returned (pass it as ''state'' to go on)'], program, info.iterations);
end

function s = check_cost(s, vecs, imsize)
% s is vecs x pixels, or vecs x N0 x N1 for a two-dimensional image: never
% an array that merely has the same number of elements.
pixels = prod(imsize);
if ~isnumeric(s) || ~isreal(s)
  error('tv_solve: s must be a real numeric array');
end
shape = size(s);
if ~isequal(shape, [vecs, pixels]) && ~(numel(imsize) == 2 && isequal(shape, [vecs, imsize]))
  given = sprintf(' x %d', shape);
  if numel(imsize) == 2
    error('tv_solve: s must be vecs x pixels (%d x %d) or vecs x N0 x N1 (%d x %d x %d); it is %s', ...
          vecs, pixels, vecs, imsize(1), imsize(2), given(4:end));
  end
  error('tv_solve: s must be vecs x pixels (%d x %d); it is %s', vecs, pixels, given(4:end));
end
s = reshape(double(s), vecs, pixels);
bad = sum(~isfinite(s(:)));
if bad > 0
  error('tv_solve: s must be finite (it holds %d NaN or Inf values)', bad);
end

function check_options(opts)
% Every option's type and range; the message names the option.
whole = @(x, low) isnumeric(x) && isreal(x) && isscalar(x) && isfinite(x) && x == round(x) && x >= low;
if ~whole(opts.maxiter, 0) || opts.maxiter > 2147483647
  error('tv_solve: maxiter must be a whole number from 0 to 2147483647');
end
if ~whole(opts.chunk, 1) || opts.chunk > 2147483647
  error('tv_solve: chunk must be a whole number of at least 1');
end
if ~isnumeric(opts.tol) || ~isreal(opts.tol) || ~isscalar(opts.tol) || ~(opts.tol >= 0) || ~isfinite(opts.tol)
  error('tv_solve: tol must be a finite number of at least 0');
end
if ~isnumeric(opts.ratio) || ~isreal(opts.ratio) || ~isscalar(opts.ratio) || ~(opts.ratio > 0) || ~isfinite(opts.ratio)
  error('tv_solve: ratio must be a finite number greater than 0');
end
if ~isnumeric(opts.theta) || ~isreal(opts.theta) || ~isscalar(opts.theta) || ~isfinite(opts.theta)
  error('tv_solve: theta must be a finite number');
end
if ~isscalar(opts.verbose) || ~(islogical(opts.verbose) || isnumeric(opts.verbose))
  error('tv_solve: verbose must be true or false');
end
if ~whole(opts.mean_iter, 0)
  error('tv_solve: mean_iter must be a whole number of at least 0');
end
if ~isempty(opts.memory) && (~isnumeric(opts.memory) || ~isscalar(opts.memory) || ~(opts.memory >= 0))
  error('tv_solve: memory must be a number of bytes (at least 0) or []');
end
if ~isempty(opts.threads) && (~whole(opts.threads, 1) || opts.threads > 65535)
  error('tv_solve: threads must be a whole number of at least 1');
end
choices = {'engine', {'program', 'module'}; 'method', {'plain', 'adaptive'}; ...
           'gradient', {'cell', 'forward'}};
for k = 1:size(choices, 1)
  value = opts.(choices{k, 1});
  if ~isempty(value) && ~(ischar(value) && any(strcmp(value, choices{k, 2})))
    error('tv_solve: %s must be ''%s''', choices{k, 1}, strjoin(choices{k, 2}, ''' or '''));
  end
end
if ~isempty(opts.mtv_solve) && ~(ischar(opts.mtv_solve) && size(opts.mtv_solve, 1) == 1)
  error('tv_solve: mtv_solve must be the path of the program, a character row');
end

function choice = engine_defaults(engine)
% The method and the image gradient each engine runs unless told
% otherwise: the one place that decides them.
switch engine
  case 'program'
    choice = struct('method', 'adaptive', 'gradient', 'forward');
  otherwise
    choice = struct('method', 'plain', 'gradient', 'cell');
end

function [engine, program] = choose_engine(opts)
% 'program' when asked for or, without 'engine', when the program is found.
program = '';
if isempty(opts.engine) || strcmp(opts.engine, 'program')
  program = find_solver_program(opts.mtv_solve, 'tv_solve');
end
if ~isempty(opts.engine)
  engine = opts.engine;
  if strcmp(engine, 'program') && isempty(program)
    error(['tv_solve: engine ''program'' needs the solver program mtv-solve, which was not found: ' ...
           'build it (target mtv-solve) and set MTV_SOLVE or the option ''mtv_solve'' to its path']);
  end
  if strcmp(engine, 'module')
    program = '';
  end
elseif isempty(program)
  engine = 'module';
else
  engine = 'program';
end

function text = bytes_text(bytes)
% GiB from 1 GiB on, MiB below.
if bytes >= 2^30
  text = sprintf('%.2f GiB', bytes / 2^30);
elseif bytes >= 100 * 2^20
  text = sprintf('%.0f MiB', bytes / 2^20);
elseif bytes >= 2^20
  text = sprintf('%.1f MiB', bytes / 2^20);
else
  text = sprintf('%.3f MiB', bytes / 2^20);
end

function X = step(X, n, dims, manifold, s, lambda, sigma, tau, theta)
[X.u, X.w, X.ubar, X.wbar, X.p, X.g, X.q] = trovask(X.u, X.w, X.ubar, X.wbar, ...
    X.p, X.g, X.q, dims, manifold, s, lambda, n, sigma, tau, theta);

function fixed = check_tables(manifold, s, lambda, nb)
% What the checks of one run share: c = b.*s and its norm, and for every
% simplex the inverse of A_s' (zeros where A_s is singular, marked).
md = manifold.mdims;
dm = md.dmanifold;
grads = md.gradients;
c = s .* repmat(manifold.b(:), 1, size(s, 2));
fixed = struct('c', c, 'cnorm', sqrt(sum(c(:) .^ 2)), 'lambda', lambda, 'nb', nb, ...
               'inverse', zeros(dm, dm, grads), 'singular', false(1, grads));
for k = 1:grads
  At = manifold.A(:, :, k)';
  [Lf, Uf, Pf] = lu(At);
  if dm > 0 && ~all(diag(Uf) ~= 0)
    fixed.singular(k) = true;
  elseif dm > 0
    fixed.inverse(:, :, k) = Uf \ (Lf \ Pf);
  end
end

function fig = check_figures(X, dims, manifold, s, fixed)
% The figures of a check at the state X, those of the program's checks:
% with c = b.*s, the image gradient D of BELQUIN and m = mimage,
%   energy          <c, u> + lambda * sum of the nuclear norms of A w
%   bound           sum over pixels x of min over l of (c + D'(alpha p))(l, x) / b(l),
%                   with alpha(x) = min(1, lambda / max over simplices s of
%                   |A_s^-T (B'P p)(:, s, :, x)|_2): (alpha p, A^-T B'P (alpha p))
%                   is feasible for the dual of the problem with u >= 0 and
%                   b'u = 1 kept as the domain, so bound <= the optimal energy
%   gap             |energy - bound| / (1 + |energy| + |bound|)
%   constraint      |D u - P'B w| / sqrt(pixels)
%   normalisation   max over pixels of |b'u - 1|
%   primal_residual sqrt(|D u - P'B w|^2 + sum over pixels (b'u - 1)^2) / sqrt(pixels)
%   dual_residual   sqrt(|min(0, c + D'p + b q/|b|)|^2 + |A'g - B'P p|^2) / (1 + |c|)
%   kkt             the largest of primal_residual, dual_residual and gap
% BELQUIN gives D u - P'B w, A w and (b'u - 1)/|b|; MORDREL gives
% c + D'p + b q/|b| and A'g - B'P p, and B'P p follows with A'g.
pixels = size(s, 2);
root = sqrt(pixels);
[pc, gc] = belquin(X.u, X.w, dims, manifold, s);
tv = prennic(gc, dims, manifold.mdims);
clear gc;
bu = (manifold.b(:)' * X.u - 1)';           % b'u - 1 per pixel
fig.energy = sum(fixed.c(:) .* X.u(:)) + fixed.lambda * sum(tv(:));
cons2 = sum(pc(:) .^ 2);
clear pc;
fig.constraint = sqrt(cons2) / root;
fig.normalisation = max([0; abs(bu)]);
fig.primal_residual = sqrt(cons2 + sum(bu .^ 2)) / root;
[ru, rw] = mordrel(X.p, X.g, X.q, dims, manifold, s);
fig.dual_residual = sqrt(sum(min(0, ru(:)) .^ 2) + sum(rw(:) .^ 2)) / (1 + fixed.cnorm);
clear ru;
% B'P p = A'g - (A'g - B'P p), one component of the manifold's
% dimension at a time: grads x (m * pixels) each
md = manifold.mdims;
dm = md.dmanifold; grads = md.gradients;
rest = numel(rw) / max(1, dm * grads);
rw = reshape(rw, dm, grads, rest);
g = reshape(X.g, dm, grads, rest);
gk = cell(1, dm);
for k = 1:dm
  gk{k} = reshape(g(k, :, :), grads, rest);
end
clear g;
bp = per_simplex(permute(manifold.A, [2 1 3]), gk);
clear gk;
for k = 1:dm
  bp{k} = bp{k} - reshape(rw(k, :, :), grads, rest);
end
clear rw;
fig.bound = dual_bound(X.p, bp, dims, manifold, s, fixed);
fig.gap = abs(fig.energy - fig.bound) / (1 + abs(fig.energy) + abs(fig.bound));
fig.kkt = max([fig.primal_residual, fig.dual_residual, fig.gap]);

function y = per_simplex(T, x)
% y{i}(s, r) = sum over k of T(i, k, s) * x{k}(s, r): a dm x dm matrix per
% simplex s applied to the components x{k} (grads x R each), the terms
% added in increasing k.
dm = numel(x);
y = cell(1, dm);
for i = 1:dm
  y{i} = zeros(size(x{1}));
  for k = 1:dm
    y{i} = y{i} + reshape(T(i, k, :), [], 1) .* x{k};
  end
end

function bound = dual_bound(p, bp, dims, manifold, s, fixed)
% The dual bound of check_figures at the dual image p, with bp{k} the
% component k of B'P p (grads x (m * pixels)).
md = manifold.mdims;
dm = md.dmanifold; grads = md.gradients; m = dims.mimage;
pixels = size(s, 2);
alpha = ones(1, pixels);
if dm > 0 && grads > 0
  % G = A_s^-T B'P p for every simplex s, image direction and pixel, and
  % the spectral norm of every dm x m matrix G(:, s, :, x) from the
  % eigenvalues of its m x m Gram matrix
  G = per_simplex(fixed.inverse, bp);
  a = 0; b = 0; c = 0;
  for i = 1:dm
    Gi = reshape(G{i}, grads, m, pixels);
    a = a + Gi(:, 1, :) .^ 2;
    if m > 1
      c = c + Gi(:, 2, :) .^ 2;
      b = b + Gi(:, 1, :) .* Gi(:, 2, :);
    end
  end
  clear G Gi;
  if m == 1
    nrm = sqrt(a);
  else
    h = 0.5 * (a - c);
    nrm = sqrt(0.5 * (a + c) + sqrt(h .^ 2 + b .^ 2));
  end
  nrm = reshape(nrm, grads, pixels);
  clear a b c h;
  % a singular A_s: no g matches B'P p there unless it is zero
  if any(fixed.singular)
    nonzero = false(nnz(fixed.singular), pixels);
    for k = 1:dm
      part = reshape(bp{k}(fixed.singular, :), [], m, pixels);
      nonzero = nonzero | reshape(any(part ~= 0, 2), [], pixels);
    end
    part = nrm(fixed.singular, :);
    part(nonzero) = Inf;
    part(~nonzero) = 0;
    nrm(fixed.singular, :) = part;
  end
  most = max(nrm, [], 1);
  most(any(isnan(nrm), 1)) = NaN;
  hit = most > 0;
  if fixed.lambda > 0
    alpha(hit) = min(1, fixed.lambda ./ most(hit));
  else
    alpha(hit) = 0;
  end
  alpha(isnan(most)) = 0;
end
zg = zeros(dm, grads, m, pixels);
ra = mordrel(p .* reshape(alpha, 1, 1, pixels), zg, zeros(pixels, 1), dims, manifold, s);   % c + D'(alpha p)
clear zg;
b = manifold.b(:);
pos = b > 0;
per = ra(pos, :) ./ repmat(b(pos), 1, pixels);
least = min(per, [], 1);
least(any(isnan(per), 1)) = NaN;
if isempty(least)
  least = Inf(1, pixels);
end
% a vertex outside the normalisation (b = 0) with a negative reduced cost
% leaves u there unbounded
least(any(ra(~pos, :) < 0, 1)) = -Inf;
if size(ra, 1) == 0
  least = zeros(1, pixels);
end
bound = sum(least);

function L = operator_norm(how, dims, manifold, nb)
if isnumeric(how)
  L = double(how);
  return;
end
switch how
  case 'normest'
    T = castyne(dims, manifold);
    K = sparse(T(:, 1), T(:, 2), T(:, 3));
    L = 1.01 * normest(K, 1e-6);
  case 'power'
    % Power iteration on K'K from a fixed pseudo-random start, so that a
    % run is reproducible; K x is belquin without its constant term, K'y
    % is mordrel with a zero data cost.  It runs on the image cut to at
    % most 16 x 16 pixels (64 for a one-dimensional one): the norm grows
    % with the grid only through its border, by well under 1% from there
    % on, and the factor 1.05 covers that and the estimate's approach from
    % below.
    cap = 16;
    if dims.mimage == 1
      cap = 64;
    end
    small = struct('image', min(dims.image, cap), 'mimage', dims.mimage, 'components', 1);
    md = manifold.mdims;
    vecs = md.vecs;
    pixels = prod(small.image);
    zs = zeros(vecs, pixels);
    wshape = [md.dmanifold, md.gradients, dims.mimage, pixels];
    xu = mod((1:vecs * pixels)' * 0.6180339887498949, 1) - 0.5;
    xw = mod((1:prod(wshape))' * 0.4142135623730950, 1) - 0.5;
    scale = 1 / sqrt(sum(xu .^ 2) + sum(xw .^ 2));
    xu = xu * scale; xw = xw * scale;
    est = 0;
    for k = 1:500
      [kp, kg, kq] = belquin(reshape(xu, vecs, pixels), reshape(xw, wshape), ...
                             small, manifold, zs);
      kq = kq + 1 / nb;
      [yu, yw] = mordrel(kp, kg, kq, small, manifold, zs);
      ray = sqrt(sum(kp(:) .^ 2) + sum(kg(:) .^ 2) + sum(kq(:) .^ 2));
      ny = sqrt(sum(yu(:) .^ 2) + sum(yw(:) .^ 2));
      xu = yu(:) / ny; xw = yw(:) / ny;
      if k >= 5 && abs(ray - est) <= 1e-5 * ray
        est = ray;
        break;
      end
      est = ray;
    end
    L = 1.05 * est;
  otherwise
    error('tv_solve: norm must be ''power'', ''normest'' or a number');
end
if ~(L > 0) || ~isfinite(L)
  error('tv_solve: the operator norm estimate is not a positive number');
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
