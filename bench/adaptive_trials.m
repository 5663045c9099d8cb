% ADAPTIVE_TRIALS  Which accelerated primal-dual method pays on the lifted problem.
%
%   octave-cli --no-history bench/adaptive_trials.m
%
% runs every method of the table below on the 32 x 32 demo image over the
% 162-vertex sphere (lambda 0.8) and prints, per method, the iterations at
% which the reported point first reaches a relative KKT error of 1e-4 and
% 1e-6 and the three plain criteria (energy within 1e-3 of the optimum,
% RMS of D u - P'B w at most 1e-3 per pixel, max |b'u - 1| at most 1e-3),
% the operator sweeps per iteration (the checks included) and the final
% energy and dual bound.
%
% Environment:
%   MTV_TRIALS_SIZE   image size N (default 32); 16 also switches to the
%                     42-vertex sphere, for quick runs
%   MTV_TRIALS_ONLY   comma-separated method names: run only these and
%                     save each result to MTV_TRIALS_OUT/NAME.mat
%   MTV_TRIALS_OUT    folder for the saved results (default: a folder
%                     under tempdir); MTV_TRIALS_ONLY=table prints the
%                     table from the results saved there
%   MTV_TRIALS_MAXITER  iteration limit of the Octave methods (6000)
%
% A whole run takes about two hours on one core (the Octave methods run
% about 10 minutes each at 32 x 32); to use several cores, start one
% process per method with MTV_TRIALS_ONLY=name and the same
% MTV_TRIALS_OUT, then print the table with MTV_TRIALS_ONLY=table.
%
% The methods (ADAPTIVE_PDHG options; see bench/adaptive/):
%   plain     tv_solve's steps (tau/sigma = 0.1, sigma*tau*|K|^2 = 0.99)
%             through trovask
%   pc        Pock-Chambolle diagonal steps (alpha 1), per label / simplex
%   pc_eta    pc scaled by 0.99/|S^1/2 K T^1/2| (power estimate), primal
%             weight omega = 3 (tau /= omega, sigma *= omega)
%   pc_pw     pc_eta with the primal weight from the movements between
%             checks (no restarts)
%   pc_rs     pc_eta with restarts to the current point on the KKT rule
%   pc_rs_pw  pc_rs with PDLP's primal weight update at restarts
%   pc_rs_rho pc_rs with relaxation rho = 1.9 (z += rho (T(z) - z)); in
%             this form the state is (x, y) alone, so a restart to the
%             current point changes nothing: these are plain relaxed runs
%   final     pc_rs_rho with the u steps tripled (norm taken after)
%   plain_rho plain with relaxation rho = 1.9 (no restarts)
%   halpern   final with Halpern's scheme (reflection rho = 2) instead
%   final_avg final restarting to the average or the current point,
%             whichever has the smaller KKT error (keeps the average)
%   final_w5  final with omega = 5;  final_w2  with omega = 2

% SPDX-License-Identifier: GPL-3.0-or-later

here = fileparts(mfilename('fullpath'));
addpath(fullfile(here, '..', 'toolbox'));
addpath(fullfile(here, 'adaptive'));
if exist('trovask', 'file') ~= 3
  addpath(fullfile(here, '..', 'build-b', 'mex'));
end

n = str2double(getenv('MTV_TRIALS_SIZE'));
if isnan(n), n = 32; end
level = 2;
if n <= 16, level = 1; end
maxiter = str2double(getenv('MTV_TRIALS_MAXITER'));
if isnan(maxiter), maxiter = 6000; end
only = getenv('MTV_TRIALS_ONLY');
outdir = getenv('MTV_TRIALS_OUT');
if isempty(outdir)
  outdir = fullfile(tempdir, sprintf('mtv_adaptive_trials_%d', n));
end

% the certificate against an exact optimum: a one-dimensional image over a
% circle is a linear program, solved by GLPK
if isempty(only) || strcmp(only, 'table')
  lp = adaptive_lp_check(40, 12, 0.5, 3000);
  Hl = lp.hist;
  fprintf('certificate: LP optimum %.10f; dual bound at most %.10f over %d checks (%d above the optimum); last gap %.2e\n', ...
          lp.optimum, max(Hl(:, 9)), size(Hl, 1), sum(Hl(:, 9) > lp.optimum + 1e-12 * abs(lp.optimum)), ...
          (Hl(end, 8) - Hl(end, 9)) / (1 + abs(Hl(end, 8)) + abs(Hl(end, 9))));
end

% the relaxed steps in trovask's order (the layout of the solver's sweep)
% against the primal-first form, on a small problem
if isempty(only) || strcmp(only, 'table')
  ps = adaptive_problem(16, 1, 0.8, 1);
  o = struct('steps', 'pc', 'scale', 'auto', 'omega', 3, 'to', 'current', 'form', 'relaxed', ...
             'rho', 1.9, 'blocks', [3 1 1 1 1], 'maxiter', 300, 'tol', 0, 'average', false, 'check', 100);
  r1 = adaptive_pdhg(ps, o);
  o.form = 'relaxed-df';
  r2 = adaptive_pdhg(ps, o);
  fprintf('relaxed steps in both orders, 300 iterations: max difference %.2e (x), %.2e (y)\n', ...
          max(abs(r1.x - r2.x)), max(abs(r1.y - r2.y)));
end

lambda = 0.8;
pb = adaptive_problem(n, level, lambda, 1);
[~, ~, st] = tv_solve([n n], pb.manifold, pb.s, lambda, 'maxiter', 0, 'verbose', false);
Lplain = st.norm;

% the diagonal steps in closed form (interior pixels), against the row and
% column sums of the sparse operator
M = pb.manifold; md = M.mdims; mi = pb.dims.mimage;
[~, ~, grp] = adaptive_steps(pb, 'pc');
sb = zeros(md.vecs, 1);                  % sum over the (simplex, corner) pairs of l of sum_k |B|
for sgm = 1:md.gradients
  for t = 1:md.points
    l = double(M.P(t, sgm)) + 1;
    sb(l) = sb(l) + sum(abs(M.B(t, :, sgm)));
  end
end
cf.sigma_p = 1 ./ (2 * M.b(:) + sb);
cf.sigma_g = 1 ./ reshape(max(sum(abs(M.A), 2), [], 1), [], 1);
cf.sigma_q = norm(M.b) / sum(abs(M.b));
cf.tau_u = 1 ./ (2 * mi * M.b(:) + M.b(:) / norm(M.b));
cf.tau_w = 1 ./ (reshape(sum(abs(M.B), 1), md.dmanifold, md.gradients) + ...
                 reshape(sum(abs(M.A), 1), md.dmanifold, md.gradients));
fn = fieldnames(cf);
for k = 1:numel(fn)
  e = max(abs(cf.(fn{k})(:) - grp.(fn{k})(:)) ./ abs(cf.(fn{k})(:)));
  if e > 1e-14
    error('adaptive_trials: closed-form %s differs from the sums by %g', fn{k}, e);
  end
end
fprintf('diagonal steps: sigma_p %.4g..%.4g, sigma_g %.4g..%.4g, sigma_q %.4g, tau_u %.4g..%.4g, tau_w %.4g..%.4g\n', ...
        min(cf.sigma_p), max(cf.sigma_p), min(cf.sigma_g), max(cf.sigma_g), cf.sigma_q, ...
        min(cf.tau_u), max(cf.tau_u), min(cf.tau_w(:)), max(cf.tau_w(:)));

pcb = {'steps', 'pc', 'scale', 'auto', 'omega', 3};
rs = {'restart', 'kkt', 'to', 'current'};
methods = {
  'plain',     {'steps', 'plain', 'L', Lplain, 'engine', 'trovask', 'to', 'current', 'maxiter', 6 * maxiter}
  'pc',        {'steps', 'pc', 'to', 'current'}
  'pc_eta',    [pcb, {'to', 'current'}]
  'pc_pw',     [pcb, {'to', 'current', 'pw', 'check'}]
  'pc_rs',     [pcb, rs]
  'pc_rs_pw',  [pcb, rs, {'pw', 'restart'}]
  'pc_rs_rho', [pcb, rs, {'form', 'relaxed', 'rho', 1.9}]
  'final',     [pcb, rs, {'form', 'relaxed', 'rho', 1.9, 'blocks', [3 1 1 1 1]}]
  'plain_rho', {'steps', 'plain', 'L', Lplain, 'to', 'current', 'form', 'relaxed', 'rho', 1.9}
  'halpern',   [pcb, rs, {'form', 'relaxed', 'rho', 2, 'halpern', true, 'blocks', [3 1 1 1 1]}]
  'final_avg', [pcb, rs, {'form', 'relaxed', 'rho', 1.9, 'blocks', [3 1 1 1 1], 'to', 'best'}]
  'final_w5',  [pcb, rs, {'form', 'relaxed', 'rho', 1.9, 'blocks', [3 1 1 1 1], 'omega', 5}]
  'final_w2',  [pcb, rs, {'form', 'relaxed', 'rho', 1.9, 'blocks', [3 1 1 1 1], 'omega', 2}]
};

if isempty(only)
  run = 1:size(methods, 1);
elseif strcmp(only, 'table')
  run = [];
else
  run = find(ismember(methods(:, 1), strsplit(only, ',')));
end
if ~isempty(run) && exist(outdir, 'dir') ~= 7
  mkdir(outdir);
end
for k = run(:)'
  c = methods{k, 2};
  o = struct(c{:});
  if ~isfield(o, 'maxiter'), o.maxiter = maxiter; end
  o.tol = 1e-6;
  o.check = 50;
  r = adaptive_pdhg(pb, o);
  r.name = methods{k, 1};
  r = rmfield(r, {'x', 'y'});
  file = fullfile(outdir, [r.name '.mat']);
  save('-binary', [file '.part'], 'r');
  rename([file '.part'], file);
  fprintf('adaptive_trials: %-10s %6d iterations, %.0f s\n', r.name, r.iterations, r.time);
end

% the table, from whatever results are saved
R = {};
for k = 1:size(methods, 1)
  file = fullfile(outdir, [methods{k, 1} '.mat']);
  if exist(file, 'file')
    S = load(file);
    R{end + 1} = S.r; %#ok<SAGROW>
  end
end
if isempty(R)
  return;
end
% the optimum: between the largest dual bound met anywhere and the
% smallest energy among the checks whose constraints are met to 1e-6
lo = -inf; hi = inf;
for k = 1:numel(R)
  H = R{k}.hist;
  lo = max(lo, max(H(:, 9)));
  ok = H(:, 10) <= 1e-6 & H(:, 11) <= 1e-6;
  if any(ok), hi = min(hi, min(H(ok, 8))); end
end
best = R{1}.hist(end, 8);
for k = 1:numel(R)
  if R{k}.hist(end, 4) < R{1}.hist(end, 4)
    best = R{k}.hist(end, 8);
  end
end
pstar = lo;   % a certified lower bound; the energy criterion is tested against it
fprintf('\n%d x %d image, %d labels: largest dual bound %.8f; energy of the most accurate final point %.8f\n', ...
        n, n, pb.manifold.mdims.vecs, lo, best);
if isfinite(hi)
  fprintf('smallest energy with constraints below 1e-6: %.8f\n', hi);
end
fprintf('\n%-10s %7s %7s %7s %7s %10s %13s %13s %8s %7s %5s\n', 'method', 'kkt1e-4', 'kkt1e-6', ...
        'plain3', 'x plain', 'sweeps/it', 'final energy', 'final bound', 'kkt', 'omega', 'rest');
base = NaN;
for k = 1:numel(R)
  r = R{k}; H = r.hist;
  i4 = H(find(H(:, 4) <= 1e-4, 1), 1); if isempty(i4), i4 = NaN; end
  i6 = H(find(H(:, 4) <= 1e-6, 1), 1); if isempty(i6), i6 = NaN; end
  c3 = find(H(:, 10) <= 1e-3 & H(:, 11) <= 1e-3 & abs(H(:, 8) - pstar) <= 1e-3 * abs(pstar), 1);
  if isempty(c3), c3 = NaN; else c3 = H(c3, 1); end
  if strcmp(r.name, 'plain'), base = i4; end
  fprintf('%-10s %7d %7d %7d %7.2f %10.3f %13.6f %13.6f %8.2e %7.3g %5d\n', r.name, i4, i6, c3, ...
          base / i4, r.sweeps / r.iterations, H(end, 8), H(end, 9), H(end, 4), H(end, 12), ...
          sum(H(:, 13) > 0));
  if any(H(:, 9) > hi)
    fprintf('  the dual bound of %s exceeds an energy with met constraints\n', r.name);
  end
end
