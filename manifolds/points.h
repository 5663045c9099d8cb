// SPDX-License-Identifier: GPL-3.0-or-later
// Data points between the vertices: the lattice points of the level-th
// regular subdivision of every simplex (barycentric coordinates that are
// multiples of 1/2^level), each listed once, and their lifted vectors.
#ifndef MANIFOLDS_POINTS_H
#define MANIFOLDS_POINTS_H

#include <cstdint>
#include <vector>

#include "geometry.h"

// The level as a count: a whole number from 0 to 4, else "level must be a
// whole number from 0 to 4\n".
int32_t points_level(double level);

struct PointSet {
  int64_t count = 0;
  std::vector<double> coordinates;  // n x count, on the manifold
  std::vector<int64_t> simplex;     // count, the simplex of every point, from 0
  std::vector<double> alpha;        // corners x count barycentric coordinates
};

// The points of the manifold with vertices V (n x vecs) and simplices P
// (corners x gradients, vertex numbers from 0).  A point on a face that
// several simplices share (the same vertices where its coordinates are
// nonzero, with the same numerators) belongs to the first simplex that
// holds it.  The vertices come first, in vertex order, so that point t is
// vertex t for t < vecs (with its coordinates as V holds them); the other
// points follow in the order of their simplex and, within it, of their
// numerators (descending at the first corner, then at the second, ...).
// Their coordinates are the chart's of their simplex.
// Checks: "P must hold vertex numbers from 0 to VECS-1\n", "vertex K lies in
// no simplex, so no point can stand for it\n" (K from 1), and "the
// subdivision must have at most 2147483647 lattice points\n".
PointSet data_points(const Geometry& geometry, const double* V, int32_t n, int32_t vecs,
                     const int64_t* P, int32_t corners, int32_t gradients, int32_t level);

// The lifted vectors of data points, as the triplets of a sparse vecs x
// count matrix L: column t holds alpha(c, t) / b(v) in row v = P(c, s),
// s = simplex[t], for every corner c with alpha(c, t) != 0, so that
// b' * L = ones(1, count).  Triplets in the order of alpha (corner
// fastest); rows and cols from 0.
//   P: corners x gradients, vertex numbers from 0;  b: vecs
//   simplex: count simplex numbers from 0 (as the hosts hold them, doubles)
//   alpha: alpha_rows x alpha_cols
// Checks, in order: "the points' alpha must be C x N (corners x points)\n",
// "the simplex of point T is S, must be from 0 to G-1\n" (T from 1), "P must
// hold vertex numbers from 0 to VECS-1\n", "point T has weight on vertex V,
// whose b is not positive\n" (T and V from 1).
struct Triplets {
  std::vector<int64_t> rows, cols;
  std::vector<double> values;
};
Triplets lift_points(const int64_t* P, int32_t corners, int32_t gradients, const double* b,
                     int32_t vecs, const double* simplex, int64_t count, const double* alpha,
                     int64_t alpha_rows, int64_t alpha_cols);

#endif
