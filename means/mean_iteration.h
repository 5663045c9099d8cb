// SPDX-License-Identifier: GPL-3.0-or-later
// The mean iteration shared by the three manifolds, written once over their
// maps (Maps::log_map and Maps::exp_map, signatures as in maps.h).
//
//   v:      d x n, column-major; point i at v + i*d.
//   w:      n x k, column-major; weight of point i in vector j at i + j*n.
//   result: d x k, column-major; column j is the mean for weight vector j.
//
// For each weight vector j in turn:
//   1. Start point: the first index of the strictly largest weight (a scan
//      from minus infinity; NaN never wins; index 0 when nothing exceeds
//      minus infinity).  x is a copy of that point.
//   2. iterations times: a = 0 and W = 0; for i = 0..n-1 in order, when the
//      log map of point i at x yields t, a_r = w_ij * t_r + a_r and
//      W = W + w_ij; then a_r = a_r * (1/W) with 1/W computed once; x = the
//      exp map of a at x.
//   3. Column j of the result is x.
// No convergence test; the weight vectors are independent.
//
// Skipping zero weights.  A point whose weight is +0 or -0 is not mapped when
// that leaves a and W unchanged bit for bit, which holds when the point and
// x are tame (every entry finite, magnitude at most 2^960):
//   - by maps.h the tangent t is then finite, so w_ij * t_r is +0 or -0;
//   - a_r and W are never -0: they start at +0, and a sum is -0 only when
//     both terms are -0 (round to nearest), so by induction neither becomes
//     -0;
//   - for such a value z, z + (+0) = z + (-0) = z exactly: for z = +0 the
//     sum is +0, for any other z (finite, infinite or NaN) it is z itself;
//   - a point the map leaves out changes nothing either way.
// An untame point (NaN, infinite or huge entries) is always mapped, since
// 0 * inf and 0 * NaN are NaN.  When x itself is untame (it became NaN, or
// the start point is untame) every point is mapped in that iteration.
#ifndef MEANS_MEAN_ITERATION_H
#define MEANS_MEAN_ITERATION_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// Every entry finite with magnitude at most 2^960.
inline bool mean_tame(const double* p, int32_t d) {
  for (int32_t r = 0; r < d; ++r)
    if (!(std::fabs(p[r]) <= 0x1p960)) return false;  // NaN fails too
  return true;
}

// Index of the first strictly largest weight; 0 when none exceeds -inf.
inline int32_t mean_start_index(const double* w, int32_t n) {
  double best = -std::numeric_limits<double>::infinity();
  int32_t chosen = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (w[i] > best) {
      best = w[i];
      chosen = i;
    }
  }
  return chosen;
}

// FixedD > 0 compiles the iteration for that d (the operations and their
// order are the same; the vector loops are unrolled).
template <class Maps, int32_t FixedD = 0>
void run_mean_iteration(const double* v, int32_t d_in, int32_t n, const double* w, int32_t k,
                        int32_t iterations, double* result) {
  const int32_t d = FixedD > 0 ? FixedD : d_in;
  const std::size_t sd = static_cast<std::size_t>(d);
  const std::size_t sn = static_cast<std::size_t>(n);
  std::vector<double> scratch(4 * sd);
  double* x = scratch.data();
  double* t = x + sd;
  double* a = t + sd;
  double* y = a + sd;

  // Points in index order: all of them, and per weight vector those that
  // must be mapped even when x is tame.
  std::vector<int32_t> all(sn), visit(sn);
  std::vector<char> tame(sn);
  for (int32_t i = 0; i < n; ++i) {
    all[i] = i;
    tame[i] = mean_tame(v + i * sd, d);
  }

  for (int32_t j = 0; j < k; ++j) {
    const double* wj = w + static_cast<std::size_t>(j) * sn;
    const double* start = v + static_cast<std::size_t>(mean_start_index(wj, n)) * sd;
    for (std::size_t r = 0; r < sd; ++r) x[r] = start[r];

    int32_t visits = 0;
    for (int32_t i = 0; i < n; ++i)
      if (!(wj[i] == 0.0 && tame[i])) visit[visits++] = i;

    for (int32_t it = 0; it < iterations; ++it) {
      const bool x_tame = mean_tame(x, d);
      const int32_t* order = x_tame ? visit.data() : all.data();
      const int32_t count = x_tame ? visits : n;
      for (std::size_t r = 0; r < sd; ++r) a[r] = 0.0;
      double W = 0.0;
      for (int32_t q = 0; q < count; ++q) {
        const int32_t i = order[q];
        if (!Maps::log_map(v + i * sd, x, d, t)) continue;  // left out this iteration
        vector_add_multiple(wj[i], t, a, d);
        W = W + wj[i];
      }
      // A zero total (all weights zero or cancelling) makes a NaN or
      // infinite here; that is the result, not an error.
      vector_scale(a, 1.0 / W, d);
      Maps::exp_map(x, a, d, y);
      for (std::size_t r = 0; r < sd; ++r) x[r] = y[r];
    }
    double* out = result + static_cast<std::size_t>(j) * sd;
    for (std::size_t r = 0; r < sd; ++r) out[r] = x[r];
  }
}

#endif
