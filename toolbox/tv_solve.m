function [result, u, state, info] = tv_solve(imsize, manifold, s, lambda, varargin)
%TV_SOLVE  Total-variation regularisation of a manifold-valued image.
%   [RESULT, U, STATE, INFO] = TV_SOLVE(IMSIZE, MANIFOLD, S, LAMBDA)
%   minimises the lifted convex relaxation of
%     sum over pixels of s(f(x), x)  +  LAMBDA * TV(f)
%   over images f with values on MANIFOLD, and returns the regularised
%   image.  The lifted problem is
%     min over u >= 0, w  of  <b.*s, u> + LAMBDA * sum |A w|_nuclear
%     subject to  D u = P'B w  and  b'u = 1 at every pixel,
%   solved by the first-order primal-dual method of TROVASK, run in chunks.
%
%   [...] = TV_SOLVE(..., NAME, VALUE, ...) or TV_SOLVE(..., OPTS) with a
%   struct OPTS sets options:
%     'maxiter'   iterations of this call (default 1000)
%     'tol'       stop when both primal-dual residuals are at most tol
%                 (default 1e-3; 0 runs all iterations)
%     'chunk'     iterations per TROVASK call and per progress line
%                 (default 50)
%     'ratio'     tau/sigma (default 0.1: on the lifted problems tried, larger
%                 dual than primal steps converged several times faster)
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
%
%   Arguments:
%     IMSIZE    image size, [N0] or [N0 N1] (TROVASK handles one- and
%               two-dimensional images only)
%     MANIFOLD  a struct from SPHERE_MANIFOLD, CIRCLE_MANIFOLD,
%               LINES_MANIFOLD, MOEBIUS_MANIFOLD or SIMPLEX_MANIFOLD
%     S         vecs x pixels data cost (see DATA_COST), unweighted
%     LAMBDA    regularisation weight, a scalar >= 0
%
%   Outputs:
%     RESULT  n x IMSIZE image of manifold values: at every pixel the
%             weighted mean of the vertices with the weights b.*U(:, x)
%             (see LIFTED_MEAN); [] for a manifold struct without the
%             fields kind and vertices that the builders add
%     U       vecs x pixels lifted solution
%     STATE   struct with the primal-dual state (u, w, ubar, wbar, p, g,
%             q), sigma, tau, theta, norm (the |K| used), lambda and
%             iterations (the total so far); pass it as 'state' to go on
%     INFO    struct: iterations (this call), converged, time (seconds),
%             and per chunk the history of iter, energy, constraint
%             (RMS of D u - P'B w per pixel), normalisation (max |b'u - 1|),
%             primal and dual (the primal-dual residuals)
%
%   Step sizes: with L = |K| (for 'power' 1.05 times the estimate on the
%   image cut to at most 16 x 16 pixels, which approaches |K| from below), sigma = sqrt(0.99/ratio)/L
%   and tau = ratio*sigma, so that sigma*tau*L^2 = 0.99 < 1.  The start is
%   u = 1/sum(b) at every pixel and vertex, ubar = u, everything else 0.
%
%   Progress: one line per chunk with the iteration, the energy (data term
%   plus LAMBDA times the sum of PRENNIC of A w), the two constraint
%   residuals (from BELQUIN's p and q), the primal and dual residuals of
%   the chunk's last iteration, the time so far and an estimate of the
%   time left.  The primal residual is |(x_k - x_k+1)/tau|, the dual one
%   |(y_k - y_k+1)/sigma + K(xbar_k - x_k+1)|, both per pixel (the norm
%   divided by sqrt(pixels)).
%
%   Errors: arguments of the wrong shape; images of more than two
%   dimensions; a problem whose state would not fit in memory ("the
%   problem needs about ... GiB ..."), or whose arrays exceed the modules'
%   32-bit counts.
%
%   Example:
%     [M, V] = sphere_manifold(2);
%     f = randn(3, 32 * 32);                      % a noisy image
%     s = data_cost(M, f);
%     r = tv_solve([32 32], M, s, 0.3, 'maxiter', 200);
%
%   See also DATA_COST, LIFTED_MEAN, TROVASK, SPHERE_MANIFOLD, DEMO_SPHERE.

defaults = struct('maxiter', 1000, 'tol', 1e-3, 'chunk', 50, 'ratio', 0.1, ...
                  'theta', 1, 'verbose', true, 'state', [], 'norm', 'power', ...
                  'memory', [], 'mean_iter', 30);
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
if ~isnumeric(s) || ~isreal(s) || numel(s) ~= vecs * pixels
  error('tv_solve: s must be a real vecs x pixels matrix (%d x %d)', vecs, pixels);
end
s = reshape(double(s), vecs, pixels);
if ~isnumeric(lambda) || ~isscalar(lambda) || ~(lambda >= 0)
  error('tv_solve: lambda must be a scalar of at least 0');
end
if ~isscalar(opts.chunk) || opts.chunk < 1 || opts.chunk ~= round(opts.chunk)
  error('tv_solve: chunk must be a whole number of at least 1');
end
dims = struct('image', imsize, 'mimage', mimage, 'components', 1);

% memory: the state, plus what one trovask call holds at once (its copies
% of the inputs, its working copies and its outputs) and the previous
% state kept for the residuals
nu = vecs * pixels; nw = dm * grads * mimage * pixels; np = vecs * mimage * pixels;
if max([nu, nw, np]) > 2147483647
  error('tv_solve: the problem is too large for the modules (an array of %.3g elements; at most 2147483647)', max([nu, nw, np]));
end
state_bytes = 8 * (2 * nu + 3 * nw + np + pixels);
need = 5 * state_bytes + 8 * 3 * nu;
avail = opts.memory;
if isempty(avail)
  avail = available_memory();
end
if ~isempty(avail) && need > avail
  error(['tv_solve: the problem needs about %.2f GiB of memory (state %.2f GiB) ' ...
         'but only %.2f GiB are available; use a coarser manifold or a smaller image'], ...
        need / 2^30, state_bytes / 2^30, avail / 2^30);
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
  fprintf('tv_solve: %d pixels, %d vertices, %d simplices; |K| %.4g, sigma %.4g, tau %.4g; state %.1f MiB\n', ...
          pixels, vecs, grads, L, sigma, tau, state_bytes / 2^20);
  fprintf('%7s %12s %10s %10s %10s %10s %8s %8s\n', 'iter', 'energy', ...
          '|Du-PBw|', 'max|bu-1|', 'primal', 'dual', 'elapsed', 'left');
end

hist = struct('iter', [], 'energy', [], 'constraint', [], 'normalisation', [], ...
              'primal', [], 'dual', []);
done = 0;
converged = false;
iter_start = tic;
while done < opts.maxiter
  n = min(opts.chunk, opts.maxiter - done);
  if n > 1
    X = step(X, n - 1, dims, manifold, s, lambda, sigma, tau, theta);
  end
  prev = X;
  X = step(X, 1, dims, manifold, s, lambda, sigma, tau, theta);
  done = done + n;
  [energy, constraint, normalisation] = measure(X, dims, manifold, s, lambda, nb);
  [rp, rd] = residuals(prev, X, dims, manifold, s, sigma, tau, nb, pixels);
  hist.iter(end + 1) = total + done;
  hist.energy(end + 1) = energy;
  hist.constraint(end + 1) = constraint;
  hist.normalisation(end + 1) = normalisation;
  hist.primal(end + 1) = rp;
  hist.dual(end + 1) = rd;
  if opts.verbose
    spent = toc(iter_start);
    left = spent / done * (opts.maxiter - done);
    fprintf('%7d %12.6g %10.3g %10.3g %10.3g %10.3g %7.1fs %7.1fs\n', total + done, ...
            energy, constraint, normalisation, rp, rd, toc(start), left);
  end
  if max(rp, rd) <= opts.tol
    converged = true;
    break;
  end
end

u = X.u;
state = X;
state.sigma = sigma; state.tau = tau; state.theta = theta; state.norm = L;
state.lambda = lambda; state.iterations = total + done;
if isfield(manifold, 'kind') && isfield(manifold, 'vertices')
  result = lifted_mean(manifold, u, imsize, opts.mean_iter);
else
  result = [];   % a hand-made struct: no vertices to average
end
info = hist;
info.iterations = done;
info.converged = converged;
info.time = toc(start);
if opts.verbose
  if converged
    how = 'converged';
  else
    how = 'stopped at the iteration limit';
  end
  fprintf('tv_solve: %s after %d iterations, %.1f s\n', how, done, info.time);
end

function X = step(X, n, dims, manifold, s, lambda, sigma, tau, theta)
[X.u, X.w, X.ubar, X.wbar, X.p, X.g, X.q] = trovask(X.u, X.w, X.ubar, X.wbar, ...
    X.p, X.g, X.q, dims, manifold, s, lambda, n, sigma, tau, theta);

function [energy, constraint, normalisation] = measure(X, dims, manifold, s, lambda, nb)
% energy = <b.*s, u> + lambda * sum of the nuclear norms of A w; the
% constraints D u - P'B w = 0 and b'u - 1 = 0 from belquin's p and q.
[pc, gc, qc] = belquin(X.u, X.w, dims, manifold, s);
bs = s .* repmat(manifold.b(:), 1, size(s, 2));
tv = prennic(gc, dims, manifold.mdims);
energy = sum(bs(:) .* X.u(:)) + lambda * sum(tv(:));
constraint = norm(pc(:)) / sqrt(size(s, 2));
normalisation = max(abs(qc(:))) * nb;

function [rp, rd] = residuals(prev, X, dims, manifold, s, sigma, tau, nb, pixels)
% The primal-dual residuals of the last iteration, from the state before
% (prev) and after it (X): the dual step used prev.ubar, prev.wbar.
rp = sqrt(sum((prev.u(:) - X.u(:)) .^ 2) + sum((prev.w(:) - X.w(:)) .^ 2)) / tau;
[kp, kg, kq] = belquin(prev.ubar - X.u, prev.wbar - X.w, dims, manifold, s);
kq = kq + 1 / nb;     % the linear part only
dp = (prev.p - X.p) / sigma + kp;
dg = (prev.g - X.g) / sigma + kg;
dq = (prev.q - X.q) / sigma + kq;
rd = sqrt(sum(dp(:) .^ 2) + sum(dg(:) .^ 2) + sum(dq(:) .^ 2));
rp = rp / sqrt(pixels);
rd = rd / sqrt(pixels);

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
