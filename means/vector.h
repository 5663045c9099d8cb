// SPDX-License-Identifier: GPL-3.0-or-later
// Vector kernels of the mean iteration.  Every vector has d entries; sums
// run in index order and start from 0.0, so results are fixed bit for bit.
#ifndef MEANS_VECTOR_H
#define MEANS_VECTOR_H

#include <cmath>
#include <cstdint>

// Sum of p_r * x_r.
inline double vector_inner(const double* p, const double* x, int32_t d) {
  double s = 0.0;
  for (int32_t r = 0; r < d; ++r) s = s + p[r] * x[r];
  return s;
}

// Square root of the sum of a_r * a_r.
inline double vector_norm(const double* a, int32_t d) {
  double s = 0.0;
  for (int32_t r = 0; r < d; ++r) s = s + a[r] * a[r];
  return std::sqrt(s);
}

// a_r becomes c * t_r + a_r (product rounded first).
inline void vector_add_multiple(double c, const double* t, double* a, int32_t d) {
  for (int32_t r = 0; r < d; ++r) a[r] = c * t[r] + a[r];
}

// a_r becomes a_r * c.
inline void vector_scale(double* a, double c, int32_t d) {
  for (int32_t r = 0; r < d; ++r) a[r] = a[r] * c;
}

#endif
