function fixed = check_tables(manifold, s, lambda)
%CHECK_TABLES  What the module engine's checks of one run of TV_SOLVE share.
%   FIXED = CHECK_TABLES(MANIFOLD, S, LAMBDA): c = b.*s and its norm, and
%   for every simplex the inverse of A_s' (zeros where A_s is singular,
%   marked), for CHECK_FIGURES.

% SPDX-License-Identifier: GPL-3.0-or-later

md = manifold.mdims;
dm = md.dmanifold;
grads = md.gradients;
c = s .* repmat(manifold.b(:), 1, size(s, 2));
fixed = struct('c', c, 'cnorm', sqrt(sum(c(:) .^ 2)), 'lambda', lambda, ...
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

