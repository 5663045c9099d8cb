// SPDX-License-Identifier: GPL-3.0-or-later
// The geometry of every kind of manifold: distances of values to the
// vertices, the chart of a simplex, the weighted mean.  The kind is turned
// into a Geometry once (geometry_of); nothing below it asks for the kind
// again.
//
//   distance(V, n, vecs, f, count, d)
//       d: vecs x count, d(i, j) the geodesic distance from column j of f
//       (n x count, in the coordinates of the vertices, every value a point
//       of the manifold) to vertex i of V (n x vecs).
//   chart(X, n, corners, alpha, count, Y)
//       Y: n x count, column t the point with barycentric coordinates
//       alpha(:, t) (corners x count) in the simplex whose corners are
//       X(:, :, t) (n x corners x count, as the vertices hold them), on the
//       manifold.
//   mean(V, n, vecs, W, count, iterations, M)
//       M: n x count, column j the weighted mean of the vertices V with the
//       weights W(:, j) (vecs x count); iterations steps of the mean
//       iteration where there is one.  A column whose weights sum to zero
//       gives NaN.
// All arrays column-major.  Every sum runs in index order from 0.0: inner
// products over the coordinates, combinations over the corners, weighted
// sums over the vertices.
#ifndef MANIFOLDS_GEOMETRY_H
#define MANIFOLDS_GEOMETRY_H

#include <cstdint>

#include "manifold.h"

struct Geometry {
  Kind kind;
  // Values are directions: a zero vector stands for no point.
  bool directions;
  // A value may be given as one row of angles in radians (the circle).
  bool angles;
  void (*distance)(const double* V, int32_t n, int32_t vecs, const double* f, int64_t count,
                   double* d);
  void (*chart)(const double* X, int32_t n, int32_t corners, const double* alpha, int64_t count,
                double* Y);
  void (*mean)(const double* V, int32_t n, int32_t vecs, const double* W, int32_t count,
               int32_t iterations, double* M);
};

const Geometry& geometry_of(Kind kind);

// The columns of f (rows x count) scaled to unit length in place: divided
// by their largest magnitude first, so that tiny or huge vectors neither
// underflow nor overflow in the sum of squares, then by their length.
void unit_columns(double* f, int32_t rows, int64_t count);

// The points f (rows x count, rows >= 2, coordinates (a; b) in the first
// two) brought to a in [0, 2*pi) in place: every period removed flips the
// sign of b.
void wrap_strip(double* f, int32_t rows, int64_t count);

#endif
