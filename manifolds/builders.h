// SPDX-License-Identifier: GPL-3.0-or-later
// The manifold builders: the sphere, lines through the origin, the circle,
// the Moebius strip and a manifold from any vertices and simplices.  Each
// checks its arguments in a fixed order and throws ArgError with the first
// failing check's message (no caller name: the host puts its own in front).
//
// Counts arrive as the doubles a host holds; a value that is not a number
// fails every check.  weights is "area" (b = every vertex's share of the
// volumes of the simplices around it, 1/points of each) or "ones"; it is
// checked after the geometry: "weights must be 'area' or 'ones'\n".
//
// Every sum below runs in index order from 0.0, so the results are fixed
// bit for bit (and are the ones the toolbox's element-wise code gave).
#ifndef MANIFOLDS_BUILDERS_H
#define MANIFOLDS_BUILDERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "manifold.h"

// The icosahedron subdivided level times (level 0..4, else "level must be
// one of 0, 1, 2, 3, 4\n"), its vertices pushed onto the unit sphere:
// 12, 42, 162, 642, 2562 vertices, 20*4^level triangles counter-clockwise
// seen from outside.  vertices 3 x count, triangles 3 x faces from 0.
void icosphere(double level, std::vector<double>* vertices, std::vector<int64_t>* triangles);

// The icosphere: kind sphere, n 3, points 3.
BuiltManifold sphere_manifold(double level, const std::string& weights);
// The icosphere with every vertex identified with its antipode and of
// every antipodal pair of triangles the first kept; A and B measure the
// kept triangles on the sphere.  The vertex of a pair is the one whose last
// nonzero coordinate is positive.  Kind lines.
BuiltManifold lines_manifold(double level, const std::string& weights);
// The regular closed polygon of n >= 3 vertices at the angles 2*pi*k/n
// ("n must be a whole number of at least 3\n").  Kind circle, n 2, points 2.
BuiltManifold circle_manifold(double n, const std::string& weights);
// The flat Moebius strip in the coordinates (a, b), a of period 2*pi with
// (a + 2*pi, -b) = (a, b): the grid a = 2*pi*i/na (na >= 3) times b from
// -halfwidth to halfwidth in nb >= 2 steps, every square split into two
// triangles, the last column of squares closing through the identification.
// Checks na, nb, halfwidth in that order ("na must be a whole number of at
// least 3\n", "nb must be a whole number of at least 2\n", "halfwidth must
// be a positive number\n").  Kind moebius, n 2, points 3.
BuiltManifold moebius_manifold(double na, double nb, double halfwidth, const std::string& weights);
// A manifold from vertices V (n x vecs) and simplices T (points x
// gradients, vertex numbers from 1, as the hosts' users count them), of the
// kind named by kind.  The checks, in order:
//   "V must be a real n x vecs matrix of finite coordinates\n" (empty V, or
//     NaN or Inf in it),
//   "T must be a points x gradients matrix of vertex numbers\n" (empty T),
//   "T must hold vertex numbers from 1 to VECS\n",
//   "simplex S repeats a vertex\n" (S the first such column, from 1),
//   "kind must be 'sphere', 'circle', 'lines', 'moebius' or 'euclidean'\n",
//   then those of simplex_geometry, then weights.
BuiltManifold simplex_manifold(const double* V, int32_t n, int32_t vecs, const double* T,
                               int32_t points, int32_t gradients, const std::string& kind,
                               const std::string& weights);

// A, B and the volumes of simplices given by their corners.
//   X:      n x points x gradients; corner t of simplex s at X + n*(t + points*s)
//   A:      d x d x gradients (d = points - 1), the factor R of the thin QR
//           factorisation E = Q*R of the edge matrix E = [x1 - x0, ..., xd - x0],
//           with a positive diagonal
//   B:      points x d x gradients, [-1 ... -1; eye(d)] for every simplex
//   volume: gradients, the d-dimensional volume prod(diag(R)) / d!
// Checks: "every simplex needs at least 2 vertices\n" (d < 1),
// "simplices of dimension D cannot be embedded in R^N\n" (d > n), and
// "simplex S is degenerate (its vertices are affinely dependent)\n".
// The outputs are resized here.
void simplex_geometry(const double* X, int32_t n, int32_t points, int32_t gradients,
                      std::vector<double>* A, std::vector<double>* B, std::vector<double>* volume);

#endif
