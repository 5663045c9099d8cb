// SPDX-License-Identifier: GPL-3.0-or-later
// What a check of the solver program measures at the current state: the
// primal objective, the residuals of the constraints, the reduced costs and
// a dual bound, per pixel, summed per row so that the totals do not depend
// on how the rows are shared.
//
// At pixel x, with c(l, x) = b(l) s(l, x) and the image gradient D of the
// stencil (weights b(l), halved for the cell stencil in two dimensions):
//   data         sum over l of c(l,x) u(l,x)
//   tv           sum over simplices of the nuclear norm of A w(., s, ., x)
//   cons2        sum over l, j of ((D u)(l,j,x) - (P'B w)(l,j,x))^2
//   norm_max     |b'u(., x) - 1| (and norm2 its square)
//   reduced2     sum over l of min(0, c + (D'p) + b q(x)/|b|)^2
//   wres2        sum over k, s, j of (A'g - B'(P p))(k,s,j,x)^2
//   bound        min over l of (c + D'(alpha p))(l,x) / b(l), where
//                alpha(x) = min(1, lambda / max over s of |A_s^-T (B'P p)(., s, ., x)|_2)
//                scales p so that g = A^-T B'P (alpha p) lies in the spectral ball:
//                that point is feasible for the dual of the problem with
//                u >= 0 and b'u = 1 kept as the domain, so the sum of the
//                bounds is a lower bound of the optimal energy.
#ifndef SOLVER_MEASURE_H
#define SOLVER_MEASURE_H

#include <cstdint>
#include <vector>

#include "linear.h"
#include "pixel_kernels.h"

enum Measure {
  M_DATA, M_TV, M_CONS2, M_NORM_MAX, M_NORM2, M_REDUCED2, M_WRES2, M_BOUND, M_C2, M_COUNT
};

// Per-thread scratch of the measures.
struct MeasureScratch {
  std::vector<double> ainvt;          // A_s^-T of every simplex, dmanifold x dmanifold x gradients
  std::vector<unsigned char> singular;  // per simplex: A_s is singular
  std::vector<double> kw;   // A w or B'P p of one pixel, dmanifold x gradients x mimage
  std::vector<double> sv;   // per simplex sums of singular values
  std::vector<double> red;  // c + D'p per label
  std::vector<double> stage;  // double copies of one pixel's blocks (state held as floats)
};
MeasureScratch make_measure_scratch(const solver_detail::PixelTables& t);

// alpha of pixels begin .. end-1 into alpha (alpha[x - origin_alpha]); p
// points at pixel origin_p.
void measure_alpha(const solver_detail::PixelTables& t, MeasureScratch& sc, const double* p, int64_t origin_p,
                   int64_t begin, int64_t end, double* alpha, int64_t origin_alpha);
void measure_alpha(const solver_detail::PixelTables& t, MeasureScratch& sc, const float* p,
                   int64_t origin_p, int64_t begin, int64_t end, double* alpha,
                   int64_t origin_alpha);

// Adds the measures of pixels begin .. end-1 to sums[M_COUNT * (unit) + k],
// one unit being `unit` pixels, numbered from origin.  st and s point at
// pixel origin.  With data points, st.u and s hold v and the cost at the
// points, and lifted (at pixel origin, with the unit after end) holds
// u = L v, which the constraints' differences read; without, lifted is null
// and st.u is u.  The data term is then <rho, v>, the normalisation
// |sum v - 1|, and the reduced costs and the bound are taken per point.  alpha (its element 0 that of pixel origin_alpha) receives
// alpha of the pixels as they are measured, and must already hold it for
// the unit before begin, which the bound reads (measure_alpha).  The tables
// must be those of sigma = tau = 1 (rb = 1/|b|).  State held as floats is
// measured in double on its values as stored.
void measure_range(const solver_detail::PixelTables& t, MeasureScratch& sc, const double* s,
                   SolverState st, const double* lifted, double* alpha, int64_t origin_alpha,
                   int64_t origin, int64_t begin, int64_t end, int64_t unit, double* sums);
void measure_range(const solver_detail::PixelTables& t, MeasureScratch& sc, const float* s,
                   SingleState st, const double* lifted, double* alpha, int64_t origin_alpha,
                   int64_t origin, int64_t begin, int64_t end, int64_t unit, double* sums);
inline void measure_range(const solver_detail::PixelTables& t, MeasureScratch& sc, const double* s,
                          SolverState st, double* alpha, int64_t origin_alpha, int64_t origin,
                          int64_t begin, int64_t end, int64_t unit, double* sums) {
  measure_range(t, sc, s, st, nullptr, alpha, origin_alpha, origin, begin, end, unit, sums);
}

#endif
