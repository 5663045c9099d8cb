## SPDX-License-Identifier: GPL-3.0-or-later
## Manifold builders of the toolbox: counts, weights, exact gradients,
## identifications, input validation.

%!function area = triangle_areas (X)
%!  ## X: 3 x 3 x faces corner coordinates (in R^3 or padded R^2)
%!  e1 = squeeze (X(:,2,:) - X(:,1,:));
%!  e2 = squeeze (X(:,3,:) - X(:,1,:));
%!  area = sqrt (sum (cross (e1, e2) .^ 2, 1)) / 2;
%!endfunction

%!function check_gradients (M, X)
%!  ## For a random linear function c'x of R^n, A'g = B'Pp must give as g
%!  ## the coordinates, in an orthonormal basis of the simplex's plane, of
%!  ## the projection of c onto that plane.
%!  n = size (X, 1);
%!  c = [0.3; -1.7; 0.9; 0.4](1:n);
%!  for s = 1:size (X, 3)
%!    x = X(:,:,s);
%!    p = c' * x;                       # values at the corners
%!    A = M.A(:,:,s); B = M.B(:,:,s);
%!    g = A' \ (B' * p');
%!    E = x(:,2:end) - x(:,1);
%!    Q = E / A;                        # basis in which A is the R factor
%!    assert (Q' * Q, eye (columns (E)), 1e-12);
%!    assert (Q * g, E * (E \ c), 1e-12);
%!  endfor
%!endfunction

%!test
%! ## sphere: counts, P range, b = one third of the triangle areas
%! vecs = [12 42 162 642 2562];
%! for level = 0:4
%!   [M, V, T] = sphere_manifold (level);
%!   assert (M.mdims, struct ("vecs", vecs(level+1), "dmanifold", 2,
%!                            "gradients", 20 * 4^level, "points", 3));
%!   assert (class (M.P), "int64");
%!   assert (size (M.A), [2 2 20*4^level]);
%!   assert (size (M.B), [3 2 20*4^level]);
%!   assert (all (M.P(:) >= 0 & M.P(:) < vecs(level+1)));
%!   assert (double (M.P) + 1, T);
%!   assert (sqrt (sum (V .^ 2, 1)), ones (1, vecs(level+1)), 1e-15);
%!   X = reshape (V(:, T), 3, 3, []);
%!   area = triangle_areas (X);
%!   assert (sum (M.b), sum (area), 1e-12);
%!   assert (M.b, accumarray (T(:), repmat (area / 3, 3, 1)(:)), 1e-14);
%!   assert (M.B, repmat ([-1 -1; 1 0; 0 1], [1 1 20*4^level]));
%!   ## outward orientation: the normal of every triangle points away
%!   e1 = squeeze (X(:,2,:) - X(:,1,:)); e2 = squeeze (X(:,3,:) - X(:,1,:));
%!   assert (all (sum (cross (e1, e2) .* squeeze (X(:,1,:)), 1) > 0));
%! endfor
%! ## every edge in exactly two triangles, Euler characteristic 2
%! edges = sort ([T([1 2],:), T([2 3],:), T([3 1],:)], 1)';
%! [u, ~, j] = unique (edges, "rows");
%! assert (all (accumarray (j, 1) == 2));
%! assert (columns (V) - rows (u) + columns (T), 2);

%!test
%! [M, V, T] = sphere_manifold (1);
%! check_gradients (M, reshape (V(:, T), 3, 3, []));
%! M1 = sphere_manifold (1, "weights", "ones");
%! assert (M1.b, ones (42, 1));
%! assert (M1.A, M.A);

%!test
%! ## circle: the polygon's perimeter, closing segment, exact gradient
%! [M, V] = circle_manifold (7);
%! assert (M.mdims, struct ("vecs", 7, "dmanifold", 1, "gradients", 7, "points", 2));
%! assert (double (M.P), [0:6; 1:6 0]);
%! assert (sum (M.b), 7 * 2 * sin (pi / 7), 1e-14);
%! assert (squeeze (M.A)', repmat (2 * sin (pi / 7), 1, 7), 1e-14);
%! assert (M.B, repmat ([-1; 1], [1 1 7]));
%! check_gradients (M, reshape (V(:, double (M.P) + 1), 2, 2, []));

%!test
%! ## lines: antipodal vertices identified, a closed surface of Euler
%! ## characteristic 1, b half the sphere polyhedron's area
%! vecs = [6 21 81 321 1281];
%! for level = 0:3
%!   [M, V, T] = lines_manifold (level);
%!   [~, S] = sphere_manifold (level);
%!   assert (M.mdims.vecs, vecs(level+1));
%!   assert (M.mdims.gradients, 10 * 4^level);
%!   assert (all (M.P(:) >= 0 & M.P(:) < vecs(level+1)));
%!   assert (double (M.P) + 1, T);
%!   ## every sphere vertex is, up to sign, exactly one line vertex
%!   [found, where] = ismember (S', V', "rows");
%!   [found_neg, where_neg] = ismember (-S', V', "rows");
%!   assert (all (xor (found, found_neg)));
%!   assert (sort ([where(found); where_neg(found_neg)])', sort ([1:vecs(level+1), 1:vecs(level+1)]));
%!   edges = sort ([T([1 2],:), T([2 3],:), T([3 1],:)], 1)';
%!   [u, ~, j] = unique (edges, "rows");
%!   assert (all (accumarray (j, 1) == 2));
%!   assert (columns (V) - rows (u) + columns (T), 1);
%!   assert (sum (M.b), sum (sphere_manifold (level).b) / 2, 1e-12);
%!   ## the recorded geometry: every triangle's A'A is the Gram matrix of
%!   ## edges between the lines' representatives nearest to each other
%!   for s = 1:columns (T)
%!     x = V(:, T(:, s));
%!     for t = 2:3
%!       if (dot (x(:,t), x(:,1)) < 0), x(:,t) = -x(:,t); endif
%!     endfor
%!     E = x(:,2:3) - x(:,1);
%!     assert (M.A(:,:,s)' * M.A(:,:,s), E' * E, 1e-14);
%!   endfor
%! endfor

%!test
%! ## Moebius strip: (a + 2 pi, -b) ~ (a, b); one boundary loop, Euler
%! ## characteristic 0, area 2 pi times the width
%! na = 8; nb = 4; hw = 0.75;
%! [M, V, T] = moebius_manifold (na, nb, hw);
%! assert (M.mdims, struct ("vecs", na*nb, "dmanifold", 2, "gradients", 2*na*(nb-1), "points", 3));
%! assert (all (M.P(:) >= 0 & M.P(:) < na*nb));
%! assert (sum (M.b), 2 * pi * 2 * hw, 1e-12);
%! edges = sort ([T([1 2],:), T([2 3],:), T([3 1],:)], 1)';
%! [u, ~, j] = unique (edges, "rows");
%! count = accumarray (j, 1);
%! assert (all (count == 1 | count == 2));
%! assert (columns (V) - rows (u) + columns (T), 0);
%! boundary = u(count == 1, :);
%! assert (rows (boundary), 2 * na);      # one loop around twice the length
%! assert (all (abs (V(2, unique (boundary(:)))) == hw));
%! ## walk the boundary: it is a single cycle
%! visited = boundary(1, 1); prev = 0; cur = boundary(1, 1);
%! for k = 1:rows (boundary)
%!   nb_ = setdiff (boundary(any (boundary == cur, 2), :)(:), [cur prev]);
%!   prev = cur; cur = nb_(1);
%!   visited(end+1) = cur;
%! endfor
%! assert (visited(end), visited(1));
%! assert (numel (unique (visited)), 2 * na);
%! ## every edge's length through the identification (nearest
%! ## representative) matches the recorded geometry
%! strip = @(p, x) min ([norm(p - x), norm([p(1) + 2*pi; -p(2)] - x), norm([p(1) - 2*pi; -p(2)] - x)]);
%! for s = 1:columns (T)
%!   x = V(:, T(:, s));
%!   G = M.A(:,:,s)' * M.A(:,:,s);
%!   assert (sqrt (diag (G))', [strip(x(:,2), x(:,1)), strip(x(:,3), x(:,1))], 1e-14);
%! endfor

%!test
%! ## general builder: tetrahedra in R^3 and triangles in R^4
%! V = [0 1 0 0 1; 0 0 1 0 1; 0 0 0 1 1];
%! T = [1 2; 2 3; 3 4; 4 5];
%! M = simplex_manifold (V, T);
%! assert (M.mdims, struct ("vecs", 5, "dmanifold", 3, "gradients", 2, "points", 4));
%! vol2 = abs (det ([V(:,3)-V(:,2), V(:,4)-V(:,2), V(:,5)-V(:,2)])) / 6;
%! assert (sum (M.b), 1/6 + vol2, 1e-15);
%! assert (M.kind, "euclidean");
%! check_gradients (M, reshape (V(:, T), 3, 4, []));
%! V4 = [eye(4), ones(4, 1)];
%! M4 = simplex_manifold (V4, [1 2; 2 3; 5 4]);
%! check_gradients (M4, reshape (V4(:, [1 2; 2 3; 5 4]), 4, 3, []));
%! assert (M4.P, int64 ([0 1; 1 2; 4 3]));

%!error <T must hold vertex numbers from 1 to 3> simplex_manifold ([0 1 0; 0 0 1], [1; 2; 4])
%!error <T must hold vertex numbers from 1 to 3> simplex_manifold ([0 1 0; 0 0 1], [1; 2; 1.5])
%!error <T must hold vertex numbers from 1 to 3> simplex_manifold ([0 1 0; 0 0 1], [0; 1; 2])
%!error <simplex 2 repeats a vertex> simplex_manifold ([0 1 0; 0 0 1], [1 1; 2 2; 3 2])
%!error <simplex 2 is degenerate> simplex_manifold ([0 1 0 2; 0 0 1 0], [1 1; 2 2; 3 4])
%!error <cannot be embedded in R\^1> simplex_manifold ([0 1 2], [1; 2; 3])
%!error <finite coordinates> simplex_manifold ([0 1 NaN; 0 0 1], [1; 2; 3])
%!error <every simplex needs at least 2 vertices> simplex_manifold ([0 1], [1 2])
%!error <unknown option 'weight'> sphere_manifold (1, "weight", "ones")
%!error <weights must be 'area' or 'ones'> sphere_manifold (1, "weights", "unit")
%!error <level must be one of 0, 1, 2, 3, 4> sphere_manifold (5)
%!error <level must be one of> lines_manifold (-1)
%!error <n must be a whole number of at least 3> circle_manifold (2)
%!error <nb must be a whole number of at least 2> moebius_manifold (8, 1)
%!error <halfwidth must be a positive number> moebius_manifold (8, 3, 0)
