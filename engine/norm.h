// SPDX-License-Identifier: GPL-3.0-or-later
// The norm of the lifted operator's linear part with a stencil, for the
// steps of the plain method and the scale of the diagonal one.
#ifndef ENGINE_NORM_H
#define ENGINE_NORM_H

#include "../solver/pixel_kernels.h"

// The norm of the operator's linear part with this stencil, S^1/2 K T^1/2
// when pc is given: a power iteration on the image cut to at most 16 x 16
// pixels (64 in one dimension) from a fixed start, times 1.05, its pixels
// shared among `threads` threads.  The same bits on every run and for any
// number of threads.
double estimate_norm(const ImageDims& dims, const ManifoldData& manifold,
                     const solver_detail::Stencil& stencil,
                     const solver_detail::DiagonalSteps* pc = nullptr,
                     const DataPoints* points = nullptr, int threads = 1);

// A bound of the norm (no power iteration): the square root of the largest
// absolute column sum times the largest absolute row sum.
double norm_bound(const ImageDims& dims, const ManifoldData& manifold,
                  const solver_detail::Stencil& stencil, const DataPoints* points = nullptr);

#endif
