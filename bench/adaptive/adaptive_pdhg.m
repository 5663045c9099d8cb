function res = adaptive_pdhg(pb, o)
%ADAPTIVE_PDHG  Primal-dual iterations with diagonal steps, primal weight
%   and restarts, for the trials of adaptive_trials.m.
%   RES = ADAPTIVE_PDHG(PB, OPTS); OPTS fields (all optional):
%     steps     'plain' (scalar steps of tv_solve: tau/sigma = ratio,
%               sigma*tau*L^2 = 0.99) or 'pc' (ADAPTIVE_STEPS)
%     ratio     for 'plain' (0.1); L  the norm for 'plain' (required)
%     scale     step scale eta for 'pc': a number, or 'auto' for
%               safety/|S^1/2 K T^1/2| from ADAPTIVE_NORM (default 1)
%     safety    for 'auto' (0.99)
%     alpha     of the preconditioner (1);  blocks  multipliers of the
%               'pc' steps of u, w, p, g, q ([1 1 1 1 1]; with scale
%               'auto' the norm is taken after them)
%     omega     initial primal weight: tau = tau0/omega, sigma = sigma0*omega
%     pw        'none', 'check' (from the movements since the last check)
%               or 'restart' (PDLP: since the last restart, at restarts)
%     smooth    weight of the new value in the log-average of omega (0.5)
%     restart   'none' or 'kkt'
%     to        restart candidate: 'average', 'current' or 'best' (lower KKT)
%     beta      [sufficient necessary artificial] = [0.2 0.8 0.36]
%     theta     over-relaxation (1)
%     check     iterations between checks (50)
%     maxiter   (20000);  tol  stop when the reported KKT <= tol (1e-6)
%     average   keep the running average (default: true unless to = 'current'
%               and nothing else needs it)
%     engine    'octave' or 'trovask' (plain scalar steps only, no average)
%     pstar     known optimum, for the energy criterion (optional)
%     verbose   print one line per check (false)
%     form      'dual-first' (the order of trovask) or 'relaxed': primal
%               step first, then z = z + rho (T(z) - z)
%               or 'relaxed-df': the same relaxed steps in trovask's order
%     rho       relaxation for 'relaxed' (1; below 2)
%     halpern   for 'relaxed': Halpern's scheme, z = (k z + anchor)/(k + 1)
%               after every step, k counted from the last restart, the
%               anchor being the restart point (false)
%   RES: hist (one row per check: iter, kkt_cur, kkt_avg, kkt_rep, gap,
%   pfeas, dfeas, primal, dual, rms, maxq, omega, restarted, alpha_min of
%   the reported point), first (iterations at which the reported point
%   first met KKT 1e-4 / 1e-6 and the other criteria), x, y (the
%   reported point), time, sweeps (operator applications).

% SPDX-License-Identifier: GPL-3.0-or-later

d = struct('steps', 'plain', 'ratio', 0.1, 'L', [], 'scale', 1, 'safety', 0.99, ...
           'omega', 1, 'pw', 'none', 'smooth', 0.5, 'restart', 'none', 'to', 'best', ...
           'beta', [0.2 0.8 0.36], 'theta', 1, 'check', 50, 'maxiter', 20000, ...
           'tol', 1e-6, 'average', [], 'engine', 'octave', 'pstar', [], 'verbose', false, ...
           'alpha', 1, 'blocks', [1 1 1 1 1], 'form', 'dual-first', 'rho', 1, ...
           'halpern', false);
f = fieldnames(o);
for k = 1:numel(f)
  d.(f{k}) = o.(f{k});
end
o = d;
if isempty(o.average)
  o.average = ~strcmp(o.to, 'current') || strcmp(o.restart, 'none');
end
if strcmp(o.engine, 'trovask')
  o.average = false;
end
md = pb.manifold.mdims; dm = md.dmanifold; gr = md.gradients; mi = pb.dims.mimage;
px = pb.pixels;
% base steps
switch o.steps
  case 'plain'
    s0 = sqrt(0.99 / o.ratio) / o.L;
    tau0 = o.ratio * s0 * ones(pb.nu + pb.nw, 1);
    sig0 = s0 * ones(pb.np + pb.ng + pb.nq, 1);
    res.eta = 1;
  case 'pc'
    [tau0, sig0] = adaptive_steps(pb, 'pc', o.alpha);
    f = o.blocks;                    % block multipliers [u w p g q]
    tau0(pb.iu) = f(1) * tau0(pb.iu); tau0(pb.iw) = f(2) * tau0(pb.iw);
    sig0(pb.ip) = f(3) * sig0(pb.ip); sig0(pb.ig) = f(4) * sig0(pb.ig);
    sig0(pb.iq) = f(5) * sig0(pb.iq);
    if ischar(o.scale)
      res.normPC = adaptive_norm(pb, tau0, sig0);
      eta = o.safety / res.normPC;
    else
      eta = o.scale;
    end
    tau0 = eta * tau0; sig0 = eta * sig0;
    res.eta = eta;
end
omega = o.omega;
tau = tau0 / omega; sig = sig0 * omega;
% start: u = 1/sum(b), everything else 0
x = [ones(pb.nu, 1) / sum(pb.manifold.b); zeros(pb.nw, 1)];
xbar = x;
y = zeros(pb.np + pb.ng + pb.nq, 1);
xs = zeros(size(x)); ys = zeros(size(y)); na = 0;
xr = x; yr = y;                      % last restart point
xc = x; yc = y;                      % last check point (pw 'check')
r0 = adaptive_kkt(pb, x, y);
kkt_restart = r0.kkt; kkt_prev = inf; last_restart = 0;
H = zeros(0, 14);
first = struct('kkt4', NaN, 'kkt6', NaN, 'crit3', NaN);
started = tic;
it = 0; sweeps = 0;
Kty = pb.K' * y;
Ktyr = Kty; hk = 0;
if strcmp(o.form, 'relaxed-df')
  xbar = half_step(pb, x, Kty, tau);
end
while it < o.maxiter
  n = min(o.check, o.maxiter - it);
  if strcmp(o.engine, 'trovask')
    [x, xbar, y] = run_trovask(pb, x, xbar, y, n, sig0(1) * omega, tau0(1) / omega, o.theta);
    Kty = pb.K' * y;
  else
    if strcmp(o.form, 'dual-first')
      for k = 1:n
        Kxb = pb.Kt' * xbar;
        y = y + sig .* (Kxb - pb.h);
        y(pb.ig) = project(pb, y(pb.ig));
        Kty = pb.K' * y;
        xn = x - tau .* (pb.c + Kty);
        xn(pb.iu) = max(xn(pb.iu), 0);
        xbar = xn + o.theta * (xn - x);
        x = xn;
        if o.average
          xs = xs + x; ys = ys + y; na = na + 1;
        end
      end
    elseif strcmp(o.form, 'relaxed-df')
      % the relaxed steps in the order of trovask's sweep: the state is
      % (x, xbar = 2 T_x(z) - x, y); the dual step relaxes y, the primal
      % step first moves x to x + rho/2 (xbar - x), the relaxed primal point
      for k = 1:n
        yh = y + sig .* (pb.Kt' * xbar - pb.h);
        yh(pb.ig) = project(pb, yh(pb.ig));
        y = y + o.rho * (yh - y);
        x = x + (o.rho / 2) * (xbar - x);
        Kty = pb.K' * y;
        xh = x - tau .* (pb.c + Kty);
        xh(pb.iu) = max(xh(pb.iu), 0);
        xbar = 2 * xh - x;
        if o.average
          xs = xs + x; ys = ys + y; na = na + 1;
        end
      end
    else
      % primal-first steps z -> T(z), then z + rho (T(z) - z), and for
      % Halpern's scheme the mean with the anchor (the restart point)
      for k = 1:n
        xh = x - tau .* (pb.c + Kty);
        xh(pb.iu) = max(xh(pb.iu), 0);
        yh = y + sig .* (pb.Kt' * (2 * xh - x) - pb.h);
        yh(pb.ig) = project(pb, yh(pb.ig));
        Ktyh = pb.K' * yh;
        x = x + o.rho * (xh - x); y = y + o.rho * (yh - y);
        Kty = Kty + o.rho * (Ktyh - Kty);
        if o.halpern
          hk = hk + 1;
          a = hk / (hk + 1);
          x = a * x + (1 - a) * xr; y = a * y + (1 - a) * yr;
          Kty = a * Kty + (1 - a) * Ktyr;
        end
        if o.average
          xs = xs + x; ys = ys + y; na = na + 1;
        end
      end
      xbar = x;
    end
  end
  it = it + n;
  sweeps = sweeps + 2 * n;
  % the check
  rc = adaptive_kkt(pb, x, y, [], Kty);
  sweeps = sweeps + 2;               % K x and the dual bound's sweeps
  kc = rc.kkt; ka = inf;
  if o.average && na > 0
    xa = xs / na; ya = ys / na;
    ra = adaptive_kkt(pb, xa, ya);
    sweeps = sweeps + 3;
    ka = ra.kkt;
  end
  % the candidate (also the reported point)
  switch o.to
    case 'current'
      usecur = true;
    case 'average'
      usecur = ~(o.average && na > 0);
    otherwise
      usecur = kc <= ka;
  end
  if usecur
    rr = rc; xcand = x; ycand = y;
  else
    rr = ra; xcand = xa; ycand = ya;
  end
  kr = rr.kkt;
  restarted = 0;
  if strcmp(o.restart, 'kkt')
    b = o.beta;
    if kr <= b(1) * kkt_restart
      restarted = 1;
    elseif kr <= b(2) * kkt_restart && kr > kkt_prev
      restarted = 2;
    elseif it - last_restart >= b(3) * it
      restarted = 3;
    end
    if restarted
      if strcmp(o.pw, 'restart')
        omega = new_omega(omega, xcand - xr, ycand - yr, tau0, sig0, o.smooth);
      end
      x = xcand; y = ycand; xbar = x;
      Kty = pb.K' * y;
      if strcmp(o.form, 'relaxed-df')
        xbar = half_step(pb, x, Kty, tau0 / omega);
      end
      xr = x; yr = y; Ktyr = Kty; hk = 0;
      xs(:) = 0; ys(:) = 0; na = 0;
      kkt_restart = kr; last_restart = it;
    end
    kkt_prev = kr;
  end
  if strcmp(o.pw, 'check')
    omega = new_omega(omega, x - xc, y - yc, tau0, sig0, o.smooth);
    xc = x; yc = y;
  end
  tau = tau0 / omega; sig = sig0 * omega;
  H(end + 1, :) = [it, kc, ka, kr, rr.gap, rr.pfeas, rr.dfeas, rr.primal, rr.dual, ...
                   rr.rms, rr.maxq, omega, restarted, rr.alpha_min]; %#ok<AGROW>
  if o.verbose
    fprintf('%6d kkt %9.3e avg %9.3e gap %9.2e pf %9.2e df %9.2e P %.8g D %.8g alpha %.4f omega %.3g %d\n', ...
            it, kc, ka, rr.gap, rr.pfeas, rr.dfeas, rr.primal, rr.dual, rr.alpha_min, omega, restarted);
  end
  if isnan(first.kkt4) && kr <= 1e-4, first.kkt4 = it; end
  if isnan(first.kkt6) && kr <= 1e-6, first.kkt6 = it; end
  if isnan(first.crit3) && ~isempty(o.pstar) && rr.rms <= 1e-3 && rr.maxq <= 1e-3 && ...
     abs(rr.primal - o.pstar) <= 1e-3 * abs(o.pstar)
    first.crit3 = it;
  end
  if kr <= o.tol
    break;
  end
end
res.time = toc(started);
res.hist = H;
res.first = first;
res.x = xcand; res.y = ycand;
res.iterations = it;
res.sweeps = sweeps;
res.omega = omega;

function omega = new_omega(omega, dx, dy, tau0, sig0, smooth)
% PDLP's primal weight: the ratio of the dual to the primal movement in
% the norms of the base steps, log-averaged with the old weight.
mx = sqrt(sum(dx .^ 2 ./ tau0));
my = sqrt(sum(dy .^ 2 ./ sig0));
if mx > 1e-10 && my > 1e-10
  omega = exp(smooth * log(my / mx) + (1 - smooth) * log(omega));
end

function [x, xbar, y] = run_trovask(pb, x, xbar, y, n, sigma, tau, theta)
md = pb.manifold.mdims; dm = md.dmanifold; gr = md.gradients; mi = pb.dims.mimage;
px = pb.pixels; vecs = md.vecs;
ws = [dm, gr, mi, px];
[u, w, ub, wb, p, g, q] = trovask(reshape(x(pb.iu), vecs, px), reshape(x(pb.iw), ws), ...
    reshape(xbar(pb.iu), vecs, px), reshape(xbar(pb.iw), ws), ...
    reshape(y(pb.ip), vecs, mi, px), reshape(y(pb.ig), ws), y(pb.iq), ...
    pb.dims, pb.manifold, pb.s, pb.lambda, n, sigma, tau, theta);
x = [u(:); w(:)]; xbar = [ub(:); wb(:)]; y = [p(:); g(:); q(:)];

function g = project(pb, g)
md = pb.manifold.mdims;
g = reshape(ulvesto(reshape(g, md.dmanifold, md.gradients, pb.dims.mimage, pb.pixels), ...
                    pb.dims, md, pb.lambda), [], 1);

function xbar = half_step(pb, x, Kty, tau)
% xbar = 2 T_x(x, y) - x, the extrapolated point the relaxed dual step reads
xh = x - tau .* (pb.c + Kty);
xh(pb.iu) = max(xh(pb.iu), 0);
xbar = 2 * xh - x;
