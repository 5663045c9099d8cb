% Checks of the comparison bench's own code (not of the toolbox).
%   octave-cli --no-history bench/peer/peer_checks.m MEXDIR
% Prints one line per check and exits non-zero when one fails: the
% energies against per-pixel singular values, the log map against the
% exponential map, the proximal steps of cppa against their one-dimensional
% problems, cppa's energy, stopping and options, the lines' sign
% invariance, the defect counter, and the inputs against the demos' own
% images.  About ten seconds.

% SPDX-License-Identifier: GPL-3.0-or-later

1;

function ok = check(ok, pass, what)
if pass
  printf ('ok    %s\n', what);
else
  printf ('FAIL  %s\n', what);
end
ok = ok && pass;
end

function x = random_unit(seed, d, n0, n1)
% Unit columns, d x n0 x n1, from a seeded generator.
x = reshape(bench_normal(seed, d, n0 * n1), d, []);
x = reshape(x ./ sqrt(sum(x .^ 2, 1)), d, n0, n1);
end

function x = near(c, spread, seed)
% Every column of c moved by a random vector of size about spread, and
% normalised: images whose neighbours are close, as after denoising.
d = size(c, 1);
x = reshape(c, d, []) + spread * bench_normal(seed, d, numel(c) / d);
x = reshape(x ./ sqrt(sum(x .^ 2, 1)), size(c));
end

function v = log_reference(a, b, lines)
% log_a(b) of one pair, written out again.
if lines && a' * b < 0
  b = -b;
end
g = min(1, max(-1, a' * b));
t = acos(g);
if t == 0
  v = zeros(size(a));
else
  v = t / sin(t) * (b - g * a);
end
end

function [fwd, cel] = tv_reference(x, lines)
% Both TVs pixel by pixel, the nuclear norms from SVD.
[d, n0, n1] = size(x);
fwd = 0;
cel = 0;
for j = 1:n1
  for i = 1:n0
    a = x(:, i, j);
    cols = zeros(d, 0);
    if i < n0
      cols(:, end + 1) = log_reference(a, x(:, i + 1, j), lines);
    end
    if j < n1
      cols(:, end + 1) = log_reference(a, x(:, i, j + 1), lines);
    end
    if ~isempty(cols)
      fwd = fwd + sum(svd(cols));
    end
    if i < n0 && j < n1
      l0 = cols(:, 1);
      l1 = cols(:, 2);
      l01 = log_reference(a, x(:, i + 1, j + 1), lines);
      cel = cel + sum(svd([l0 + l01 - l1, l1 + l01 - l0] / 2));
    end
  end
end
end

args = argv ();
here = fileparts (mfilename ('fullpath'));
addpath (here, fullfile (here, '..', '..', 'toolbox'));
if ~isempty(args)
  addpath (args{1});
end
ok = true;
relative = @(a, b) abs(a - b) / max(abs(b), realmin);

% the energies: forward and cell TV against singular values of the same
% matrices, on smooth and on rough images, the sphere, the circle and the
% lines, an image of one row too.  On the circle the matrices have rank
% one and the closed form takes the root of a Gram determinant that is a
% rounding residue (about 1e-17 |c|^4): about 1e-9 relative
for c = {{'sphere', 3}, {'circle', 2}, {'lines', 3}}
  [kind, d] = c{1}{:};
  lines = strcmp(kind, 'lines');
  tol = 1e-12 + 1e-8 * (d == 2);
  for shape = [7 5; 6 1; 1 4]'
    f = random_unit(1, d, shape(1), shape(2));
    for spread = [0.2 3]
      x = near(f, spread, 2);
      [fwd_ref, cel_ref] = tv_reference(x, lines);
      [e, data, tv] = true_energy(x, f, 0.7, kind, 'forward');
      data_ref = sum(acos(min(1, abs(sum(reshape(x .* f, d, []), 1)))) .^ 2);
      if ~lines
        data_ref = sum(acos(max(-1, min(1, sum(reshape(x .* f, d, []), 1)))) .^ 2);
      end
      [~, ~, tv_cell] = true_energy(x, f, 0.7, kind, 'cell');
      ok = check(ok, relative(tv, fwd_ref) < tol && relative(data, data_ref) < 1e-12 && ...
                 e == data + 0.7 * tv && (relative(tv_cell, cel_ref) < tol || cel_ref == tv_cell), ...
                 sprintf('%s %d x %d, spread %g: forward and cell TV, data term', kind, shape, spread));
    end
  end
end
% on a constant image every TV is 0; the mask leaves pixels out of the data
f = random_unit(3, 3, 5, 4);
x = repmat(f(:, 2, 3), [1 5 4]);
mask = true(5, 4);
mask(2, 3) = false;
[~, ~, t1] = true_energy(x, f, 1, 'sphere', 'forward');
[~, ~, t2] = true_energy(x, f, 1, 'sphere', 'cell');
[~, ~, t3] = true_energy(x, f, 1, 'sphere', 'anisotropic');
[~, masked] = true_energy(x, f, 1, 'sphere', 'forward', mask);
ok = check(ok, t1 == 0 && t2 == 0 && t3 == 0 && masked > 0 && ...
           true_energy(f(:, 2, 3), f(:, 2, 3), 1, 'sphere', 'forward') == 0, ...
           'constant image: every TV 0; the one masked pixel the only one without data');

% the log map: exp_a(log_a(b)) = b and |log_a(b)| = dist(a, b) away from
% the cut locus, and 0 at b = a
for kind = {'sphere', 'circle', 'lines'}
  geom = peer_geometry(kind{1});
  d = 3 - strcmp(kind{1}, 'circle');
  a = reshape(random_unit(4, d, 200, 1), d, []);
  b = reshape(random_unit(5, d, 200, 1), d, []);
  if ~strcmp(kind{1}, 'lines')
    keep = sum(a .* b, 1) > -0.99;
    a = a(:, keep);
    b = b(:, keep);
  end
  v = geom.log(a, b);
  nv = sqrt(sum(v .^ 2, 1));
  back = a .* cos(nv) + v ./ nv .* sin(nv);
  side = sign(sum(back .* b, 1));
  ok = check(ok, max(max(abs(back - b .* side))) < 1e-11 && max(abs(nv - geom.dist(a, b))) < 1e-11 && ...
             all(side == 1 | strcmp(kind{1}, 'lines')) && max(abs(geom.log(a, a)(:))) < 1e-15 && ...
             max(abs(sum(v .* a, 1))) < 1e-12, ...
             sprintf('%s: exp(log) round trip, |log| = dist, log_a(a) = 0, tangent', kind{1}));
end

% the proximal steps: toward() lands at the asked distance on the geodesic,
% and the steps of cppa solve their one-dimensional problems
geom = peer_geometry('sphere');
a = reshape(random_unit(6, 3, 50, 1), 3, []);
b = reshape(random_unit(7, 3, 50, 1), 3, []);
theta = geom.dist(a, b);
y = geom.toward(a, b, @(t) 0.3 * t);
ok = check(ok, max(abs(geom.dist(a, y) - 0.3 * theta)) < 1e-12 && ...
           max(abs(geom.dist(y, b) - 0.7 * theta)) < 1e-12 && ...
           max(max(abs(geom.toward(a, a, @(t) t) - a))) < 1e-15 && ...
           max(max(abs(geom.toward(a, b, @(t) t) - b))) < 1e-12, ...
           'toward: at the asked distance on the geodesic; all the way lands on b; a toward itself stays');
for t = [0.05 0.5 3]
  s = linspace(0, 1, 20001);           % the part of the distance moved
  th = 1.1;
  [~, best] = min(t * ((1 - s) * th) .^ 2 + (s * th) .^ 2 / 2);
  data_ok = abs(s(best) - 2 * t / (1 + 2 * t)) < 1e-4;
  alpha = 0.8;                         % pair: both move by m, 0 <= m <= th/2
  m = linspace(0, th / 2, 20001);
  [~, best] = min(t * alpha * (th - 2 * m) + m .^ 2);
  pair_ok = abs(m(best) - min(t * alpha, th / 2)) < 1e-4;
  ok = check(ok, data_ok && pair_ok, sprintf('step %g: the data and the pair steps minimise their problems', t));
end

% cppa: its energy history is the anisotropic energy, it decreases overall,
% it is the same bits twice, it stops by the rule or at the limit, start and
% mask do what they say, and its results are unit vectors
f = reshape(random_unit(8, 3, 1, 1), 3, 1);
clean = repmat(f, [1 12 10]);
clean(:, 7:end, :) = repmat([0; 0; 1], [1 6 10]);
noisy = near(clean, 0.2, 9);
[x, info] = cppa(noisy, 'sphere', 0.5);
[x2, info2] = cppa(noisy, 'sphere', 0.5);
ok = check(ok, relative(info.energy(end), true_energy(x, noisy, 0.5, 'sphere', 'anisotropic')) < 1e-12 && ...
           info.energy(end) < info.energy(1) && isequal(x, x2) && isequal(info.energy, info2.energy) && ...
           info.converged && max(abs(sqrt(sum(reshape(x, 3, []) .^ 2, 1)) - 1)) < 1e-15 && ...
           mean_angle(x, clean, 'sphere') < mean_angle(noisy, clean, 'sphere') / 2, ...
           'cppa: energy history, decrease, same bits twice, stopping rule, unit results, denoises');
[~, limited] = cppa(noisy, 'sphere', 0.5, 'maxcycles', 3, 'tol', 0);
[x3, started] = cppa(noisy, 'sphere', 0.5, 'start', x, 'maxcycles', 1);
ok = check(ok, limited.cycles == 3 && ~limited.converged && numel(limited.energy) == 4 && ...
           relative(started.energy(1), true_energy(x, noisy, 0.5, 'sphere', 'anisotropic')) < 1e-12, ...
           'cppa: the cycle limit; the start image');
mask = true(12, 10);
mask(3:4, 2:3) = false;
wild = noisy;
wild(:, 3:4, 2:3) = repmat([-1; 0; 0], [1 2 2]);
xm = cppa(wild, 'sphere', 0.5, 'mask', mask, 'start', noisy);
ok = check(ok, mean_angle(xm(:, 3:4, 2:3), clean(:, 3:4, 2:3), 'sphere') < 0.2, ...
           'cppa: masked pixels are filled in from their neighbours, not from f');
% one cycle of cppa takes those steps: the data alone (alpha 0) moves x by
% 2t/(1+2t) of its distance to f; a pair without data (masked out) comes
% 2 t alpha closer, and meets when that is more than their distance
p = reshape(random_unit(13, 3, 2, 1), 3, 2);
g = reshape(random_unit(14, 3, 2, 1), 3, 2);
y = reshape(cppa(g, 'sphere', 0, 'start', p, 'maxcycles', 1, 't0', 0.7), 3, 2);
moved = geom.dist(p, y) ./ geom.dist(p, g);
y = reshape(cppa(g, 'sphere', 0.2, 'start', p, 'maxcycles', 1, 't0', 0.7, 'mask', [false false]), 3, 2);
y2 = reshape(cppa(g, 'sphere', 20, 'start', p, 'maxcycles', 1, 't0', 0.7, 'mask', [false false]), 3, 2);
ok = check(ok, max(abs(moved - 1.4 / 2.4)) < 1e-12 && ...
           abs(geom.dist(y(:, 1), y(:, 2)) - (geom.dist(p(:, 1), p(:, 2)) - 2 * 0.7 * 0.2)) < 1e-12 && ...
           geom.dist(y2(:, 1), y2(:, 2)) < 1e-7, 'cppa: one cycle takes the data and the pair steps');
% rho = dist: the data step is min(t, dist); a point within t of f lands on it
y = cppa(noisy(:, 1, 1), 'sphere', 0, 'rho', 'distance', 'start', f, 'maxcycles', 1, 't0', 10);
ok = check(ok, mean_angle(y, noisy(:, 1, 1), 'sphere') < 1e-7, 'cppa rho = dist: the data step reaches f');

% the lines: flipping the signs of any pixels of x or f changes no energy,
% and cppa's result only by signs
f = random_unit(10, 3, 6, 7);
x = near(f, 0.3, 11);
flip = reshape(bench_normal(12, 1, 42) < 0, 6, 7);
sx = x;
sx(:, flip) = -sx(:, flip);
sf = f;
sf(:, ~flip) = -sf(:, ~flip);
same = true;
for g = {'forward', 'cell', 'anisotropic'}
  same = same && relative(true_energy(sx, sf, 0.6, 'lines', g{1}), true_energy(x, f, 0.6, 'lines', g{1})) < 1e-12;
end
r1 = cppa(f, 'lines', 0.4);
r2 = cppa(sf, 'lines', 0.4);
ok = check(ok, same && mean_angle(r1, r2, 'lines') < 1e-12, ...
           'lines: energies and cppa blind to the signs of the pixels');

% the defect counter: vortices of either sign, a pair, none
[gx, gy] = ndgrid(linspace(-1, 1, 20));
angle = @(phase) permute(cat(3, cos(phase), sin(phase)), [3 1 2]);
[n1, w1] = winding_defects(angle(atan2(gy - 0.04, gx + 0.02)));
[n2, w2] = winding_defects(angle(-atan2(gy - 0.04, gx + 0.02)));
n3 = winding_defects(angle(atan2(gy, gx - 0.51) - atan2(gy + 0.02, gx + 0.49)));
n4 = winding_defects(angle(3 * gx + gy));
n5 = winding_defects(reshape(atan2(gy - 0.04, gx + 0.02), [1 20 20]));
ok = check(ok, n1 == 1 && sum(w1(:)) == 1 && n2 == 1 && sum(w2(:)) == -1 && n3 == 2 && n4 == 0 && n5 == 1, ...
           'defects: one vortex of either sign, a pair, a wrapping ramp without any, angles');

% the inputs: the photograph crop and the sphere demo's image are the
% demos' own, bit for bit (the demos are asked for their images only)
if ~isempty(args)
  in = peer_inputs({'photo64', 'sphere64'});
  d = demo_photograph ([], 'crop', [1 33 64 64], 'maxiter', 0, 'pictures', false, 'verbose', false);
  s = demo_sphere ([], 'maxiter', 0, 'pictures', false, 'verbose', false);
  ok = check(ok, isequal(in(1).clean, d.clean) && isequal(in(1).noisy, d.noisy) && ...
             isequal(in(2).clean, s.clean) && isequal(in(2).noisy, s.noisy), ...
             'inputs: photo64 and sphere64 are the demos'' images');
end
exit (~ok);
