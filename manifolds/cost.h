// SPDX-License-Identifier: GPL-3.0-or-later
// The data cost of an image of manifold values at the vertices (or data
// points), and the lifted mean: the image of manifold values that lifted
// coefficients stand for.
#ifndef MANIFOLDS_COST_H
#define MANIFOLDS_COST_H

#include <cstdint>
#include <string>
#include <vector>

#include "geometry.h"

enum class Power { squared, distance };

// "squared" or "distance", else "power must be 'squared' or 'distance'\n".
Power parse_power(const std::string& text);

// A data term of the distance (manifolds/terms.h) and its scale delta.
enum class Term { squared, distance, huber, truncated };
struct CostTerm {
  Term term = Term::squared;
  double scale = 0.0;  // delta of the huber and truncated terms
};

// The term of that name with the scale, checked: "term must be 'squared',
// 'distance', 'huber' or 'truncated'\n"; the scale of the huber and
// truncated terms "the NAME term's scale must be finite and above 0\n",
// that of the others "scale must be finite and 0 or more\n" (unused).
CostTerm parse_term(const std::string& name, double scale);

// The unit vectors (cos a, sin a) at count angles a in radians: v is
// 2 x count.  NaN passes (an unobserved pixel).
void angle_vectors(const double* a, int64_t count, double* v);

// The values of an image, checked and in the coordinates of the vertices:
// values (n x count) points into f itself or into converted.
struct CostValues {
  std::vector<double> converted;
  const double* values = nullptr;
  int64_t count = 0;
};

// The values f (rows x cols, column-major: the host's array with its
// first extent as rows and the others as cols) of a manifold with vertices
// of n coordinates: each in the coordinates of the vertices, or on the
// circle one row of angles in radians.  Checks, in order: "f must be finite
// (NaN or Inf at element K)\n" (K from 1 in f's order), "f must have N rows
// (one value of the manifold per pixel)\n", and where values are directions
// "f must have no zero vectors on the KIND (pixel K is zero)\n".
CostValues cost_values(const Geometry& geometry, int32_t n, const double* f, int64_t rows,
                       int64_t cols);

// The distances (or their squares) from every value to every vertex of V
// (n x vecs: the vertices or data points).  s: vecs x values.count.
void data_cost(const Geometry& geometry, Power power, const double* V, int32_t n, int32_t vecs,
               const CostValues& values, double* s);
// The same for any data term: rho(f, v) = phi(dist(f, v)) (terms.h), the
// squared and the distance terms with the bits of their powers.
void data_cost(const Geometry& geometry, const CostTerm& term, const double* V, int32_t n,
               int32_t vecs, const CostValues& values, double* s);

// The mean at every pixel of the vertices V (n x vecs) with the weights
// b .* u(:, x) (u: vecs x pixels, b: vecs), or with u itself when b is null
// (data points: u are the weights over the points).  iterations steps of
// the mean iteration where the geometry has one.  result: n x pixels.
void lifted_mean(const Geometry& geometry, const double* V, int32_t n, int32_t vecs,
                 const double* b, const double* u, int32_t pixels, int32_t iterations,
                 double* result);

#endif
