// SPDX-License-Identifier: GPL-3.0-or-later
// The linear part of the lifted operator as the solver program applies it,
// on the sweep's tables (any stencil, data points): one pixel's pieces,
// which the checks' measures use too, and the operator and its transpose
// on ranges of pixels, for the power iteration of the norm estimate.  The
// modules' belquin and mordrel keep their own (operator/apply.h), for
// images of any dimension in the additions' documented order; the sweep
// fuses both into the iteration, so that every large array is read and
// written once.
#ifndef SOLVER_LINEAR_H
#define SOLVER_LINEAR_H

#include <cstdint>

#include "pixel_kernels.h"

namespace solver_detail {

// (B'(P p))(k, s, j) of one pixel into out (dm x gradients x m).
void gather_bp(const PixelTables& t, const double* px, double* out);
// (D u - P'B w)(l, j) of one pixel into out (vecs x m); fwd: u at the
// corners ahead of the pixel (PixelBlocks::fwd).
void forward_pixel(const PixelTables& t, const Place& at, const double* const fwd[4],
                   const double* wx, double* out);
// (A w)(i, s, j) of one pixel into out.
void apply_a(const PixelTables& t, const double* wx, double* out);
// (A'g)(k, s, j) - (B'(P p))(k, s, j) of one pixel into out.
void adjoint_w(const PixelTables& t, const double* gx, const double* px, double* out);

}  // namespace solver_detail

// With data points: u = L v for `pixels` pixels (u: vecs per pixel, v:
// npoints), each label's sum over the points in increasing order; and the
// transpose, v = L'u.
void lift_range(const solver_detail::PixelTables& t, const double* v, int64_t pixels, double* u);
void lift_range(const solver_detail::PixelTables& t, const float* v, int64_t pixels, double* u);
void lift_adjoint_range(const solver_detail::PixelTables& t, const double* u, int64_t pixels,
                        double* v);

// The linear part of the operator and its transpose on a whole small grid:
// (p, g, q) = (D u - P'B w, A w, b'u/|b|) and (u, w) = (D'p + b q/|b|, A'g - B'(P p)).
void apply_linear(const solver_detail::PixelTables& t, const double* u, const double* w, double* p,
                  double* g, double* q);
void apply_linear_adjoint(const solver_detail::PixelTables& t, const double* p, const double* g,
                          const double* q, double* u, double* w);
// The same on the pixels [begin, end) of the grid, with u over the vertices
// (lifted from data points before, and back after): every pixel's values
// are its own, so that the program's threads may share the pixels.
void apply_linear_range(const solver_detail::PixelTables& t, const double* u, const double* w,
                        double* p, double* g, double* q, int64_t begin, int64_t end);
void apply_linear_adjoint_range(const solver_detail::PixelTables& t, const double* p,
                                const double* g, const double* q, double* u, double* w,
                                int64_t begin, int64_t end);

#endif
