// SPDX-License-Identifier: GPL-3.0-or-later
#include "means.h"

#include "maps.h"
#include "mean_iteration.h"

namespace {

// Bound at compile time through the template parameter, with no object made. A false from log_map
// leaves the point out of both a and W for that iteration.
struct SphereMaps {
  static bool log_map(const double* p, const double* x, int32_t d, double* t) {
    return sphere_log(p, x, d, t);
  }
  static void exp_map(const double* x, const double* a, int32_t d, double* y) {
    sphere_exp(x, a, d, y);
  }
};

struct LineMaps {
  static bool log_map(const double* p, const double* x, int32_t d, double* t) {
    return line_log(p, x, d, t);
  }
  static void exp_map(const double* x, const double* a, int32_t d, double* y) {
    // Lines differ from the sphere in the log map only; the averaged tangent is followed from x by
    // the sphere's own step.
    sphere_exp(x, a, d, y);
  }
};

struct StripMaps {
  static bool log_map(const double* p, const double* x, int32_t d, double* t) {
    return strip_log(p, x, d, t);
  }
  static void exp_map(const double* x, const double* a, int32_t d, double* y) {
    strip_exp(x, a, d, y);
  }
};

}  // namespace

// Points of R^3 (and the strip's pairs) take an instance compiled for that
// d; the results are the same bit for bit as for any d.
void sphere_means(const double* v, int32_t d, int32_t n, const double* w, int32_t k,
                  int32_t iterations, double* result) {
  // A FixedD of 3 makes the template ignore the d it is passed, so this instance may run only
  // behind the test.
  if (d == 3) return run_mean_iteration<SphereMaps, 3>(v, d, n, w, k, iterations, result);
  run_mean_iteration<SphereMaps>(v, d, n, w, k, iterations, result);
}

void line_means(const double* v, int32_t d, int32_t n, const double* w, int32_t k,
                int32_t iterations, double* result) {
  if (d == 3) return run_mean_iteration<LineMaps, 3>(v, d, n, w, k, iterations, result);
  run_mean_iteration<LineMaps>(v, d, n, w, k, iterations, result);
}

void strip_means(const double* v, int32_t n, const double* w, int32_t k, int32_t iterations,
                 double* result) {
  // n = 5 points and k = 3 weight vectors mean 10 doubles read from v and 6 written to result.
  run_mean_iteration<StripMaps, 2>(v, 2, n, w, k, iterations, result);
}
