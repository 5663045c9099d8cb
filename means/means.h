// SPDX-License-Identifier: GPL-3.0-or-later
// Weighted means on the sphere, of lines and on the Moebius strip: the
// mean iteration of mean_iteration.h with the maps of maps.h.
//
//   v:      d x n points, column-major (d = 2 for the strip).
//   w:      n x k weights, column-major, one weight vector per column.
//   result: d x k, column j the mean for weight vector j.
// iterations <= 0 runs none: each column is then the start point.
#ifndef MEANS_MEANS_H
#define MEANS_MEANS_H

#include <cstdint>

void sphere_means(const double* v, int32_t d, int32_t n, const double* w, int32_t k,
                  int32_t iterations, double* result);
void line_means(const double* v, int32_t d, int32_t n, const double* w, int32_t k,
                int32_t iterations, double* result);
void strip_means(const double* v, int32_t n, const double* w, int32_t k, int32_t iterations,
                 double* result);

#endif
