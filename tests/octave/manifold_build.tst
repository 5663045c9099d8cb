## SPDX-License-Identifier: GPL-3.0-or-later
## The toolbox's builders, data points, data costs and lifted means are
## manifold_build's: each wrapper returns what the module returns, bit for
## bit (after the wrapper's conversions of its arguments), and its errors
## are the module's under the wrapper's name.

%!function same = same_bits (a, b)
%!  ## class, size and every bit (NaN and the sign of zero included)
%!  same = strcmp (class (a), class (b)) && isequal (size (a), size (b));
%!  if (same && isfloat (a))
%!    same = isequal (typecast (a(:), "uint64"), typecast (b(:), "uint64"));
%!  elseif (same)
%!    same = isequal (a, b);
%!  endif
%!endfunction

%!function out = as_module (M)
%!  ## a builder's manifold in the module's form: V, T, A, B, b
%!  T = double (M.P) + 1;
%!  out = {M.vertices, T, M.A, M.B, M.b};
%!  assert (isequal (M.mdims, struct ("vecs", columns (M.vertices), "dmanifold", rows (T) - 1,
%!                                    "gradients", columns (T), "points", rows (T))));
%!endfunction

%!test
%! [S, Vs, Ts] = sphere_manifold (2);
%! C = circle_manifold (7);
%! Q = moebius_manifold ();
%! E = simplex_manifold ([0 1 1 0; 0 0 1 1], [1 1; 2 3; 3 4]);
%! PS = data_points (S, 1);
%! PC = data_points (C, 2);
%! randn ("state", 5);
%! rand ("state", 5);
%! f = randn (3, 4, 5);
%! theta = 7 * randn (1, 3, 4);
%! u = rand (162, 20);
%! v = rand (PC.count, 6);
%! ##      the wrapper                                        the module
%! cases = {
%!   @() sphere_manifold (2),                                 @() manifold_build ("sphere", 2, "area")
%!   @() sphere_manifold (0, "weights", "ones"),              @() manifold_build ("sphere", 0, "ones")
%!   @() lines_manifold (int8 (3)),                           @() manifold_build ("lines", 3, "area")
%!   @() circle_manifold (single (7)),                        @() manifold_build ("circle", 7, "area")
%!   @() moebius_manifold (),                                 @() manifold_build ("moebius", 24, 5, 1, "area")
%!   @() moebius_manifold (6, 3, 0.5, struct ("weights", "ones")), @() manifold_build ("moebius", 6, 3, 0.5, "ones")
%!   @() simplex_manifold (Vs, int32 (Ts), "kind", "sphere"),  @() manifold_build ("simplex", Vs, Ts, "sphere", "area")
%!   @() data_points (S, 1),                                  @() manifold_build ("points", "sphere", Vs, double (S.P), 1)
%!   @() data_points (E, uint8 (3)),                          @() manifold_build ("points", "euclidean", E.vertices, double (E.P), 3)
%!   @() data_cost (S, f),                                    @() manifold_build ("cost", "sphere", Vs, f, "squared")
%!   @() data_cost (PS, single (f), "distance"),              @() manifold_build ("cost", "sphere", PS.vertices, double (single (f)), "distance")
%!   @() data_cost (PC, theta),                               @() manifold_build ("cost", "circle", PC.vertices, theta, "squared")
%!   @() data_cost (Q, [30 * f(1, :); f(2, :)], "distance"),  @() manifold_build ("cost", "moebius", Q.vertices, [30 * f(1, :); f(2, :)], "distance")
%!   @() lifted_mean (S, u, [4 5], 7),                        @() reshape (manifold_build ("mean", "sphere", Vs, S.b, u, 7), 3, 4, 5)
%!   @() lifted_mean (PC, v),                                 @() manifold_build ("mean", "circle", PC.vertices, [], v, 30)
%!   @() lifted_mean (E, u(1:4, :)),                          @() manifold_build ("mean", "euclidean", E.vertices, E.b, u(1:4, :), 30)
%! };
%! for k = 1:rows (cases)
%!   name = func2str (cases{k, 1});
%!   if (strncmp (name, "@() data_points", 15))
%!     P = cases{k, 1} ();
%!     got = {P.vertices, P.simplex, P.alpha};
%!     want = cell (1, 3);
%!   elseif (! isempty (regexp (name, '^@\(\) \w+_manifold', "once")))
%!     got = as_module (cases{k, 1} ());
%!     want = cell (1, 5);
%!   else
%!     got = {cases{k, 1}()};
%!     want = cell (1, 1);
%!   endif
%!   [want{:}] = cases{k, 2} ();
%!   for j = 1:numel (want)
%!     assert (same_bits (got{j}, want{j}), "%s: output %d", name, j);
%!   endfor
%! endfor

%!test
%! ## the module's errors under the wrapper's name; the checks of the
%! ## arguments' types reach the module as values it refuses
%! M = sphere_manifold (0);
%! P = data_points (M, 1);
%! cases = {
%!   @() sphere_manifold (5),                        "sphere_manifold",  @() manifold_build ("sphere", 5, "area")
%!   @() sphere_manifold ("a"),                      "sphere_manifold",  @() manifold_build ("sphere", NaN, "area")
%!   @() sphere_manifold (1, "weights", 3),          "sphere_manifold",  @() manifold_build ("sphere", 1, "")
%!   @() circle_manifold ([3 4]),                    "circle_manifold",  @() manifold_build ("circle", NaN, "area")
%!   @() moebius_manifold (8, 3, -1),                "moebius_manifold", @() manifold_build ("moebius", 8, 3, -1, "area")
%!   @() simplex_manifold ({1}, [1; 2]),             "simplex_manifold", @() manifold_build ("simplex", [], [1; 2], "euclidean", "area")
%!   @() simplex_manifold ([0 1], true (2, 1)),      "simplex_manifold", @() manifold_build ("simplex", [0 1], [], "euclidean", "area")
%!   @() simplex_manifold ([0 1 2], [1; 2; 3]),      "simplex_manifold", @() manifold_build ("simplex", [0 1 2], [1; 2; 3], "euclidean", "area")
%!   @() data_points (M, 5),                         "data_points",      @() manifold_build ("points", "sphere", M.vertices, double (M.P), 5)
%!   @() data_cost (M, [1 0; 0 0; 0 0]),             "data_cost",        @() manifold_build ("cost", "sphere", M.vertices, [1 0; 0 0; 0 0], "squared")
%!   @() data_cost (M, "abc"),                       "data_cost",        @() manifold_build ("cost", "sphere", M.vertices, "abc", "squared")
%!   @() lifted_mean (M, ones (5, 1)),               "lifted_mean",      @() manifold_build ("mean", "sphere", M.vertices, M.b, ones (5, 1), 30)
%!   @() tv_solve ([2 2], M, zeros (P.count, 4), 0.1, "points", setfield (P, "simplex", 1:P.count)), ...
%!                                                   "tv_solve",         @() manifold_build ("lift", double (M.P), M.b, 1:P.count, P.alpha)
%! };
%! for k = 1:rows (cases)
%!   try
%!     cases{k, 3} ();
%!     error ("no error");
%!   catch err
%!     assert (strncmp (err.message, "manifold_build: ", 16), err.message);
%!     expected = [cases{k, 2} ": " err.message(17:end)];
%!   end_try_catch
%!   try
%!     cases{k, 1} ();
%!     error ("no error");
%!   catch err
%!     assert (err.message, expected);
%!   end_try_catch
%! endfor

%!test
%! ## no argument, an unknown operation or a count that does not fit: usage
%! for call = {"manifold_build ()", "manifold_build ('cube', 1, 'area')", ...
%!             "manifold_build ('sphere', 1)", "manifold_build (1)"}
%!   assert (strncmp (evalc (call{1}), "Syntax: [V, T, A, B, b] = manifold_build(", 41), call{1});
%! endfor
