// SPDX-License-Identifier: GPL-3.0-or-later
// The gradient matrices held in g and their closed-form kernels.
//
// For pixel x and simplex s, G(s, x) is the dmanifold x mimage matrix whose
// entry (k, j) is g(k, s, j, x) at flat index k + dmanifold*(s + gradients*(j + mimage*x)):
// row stride 1, column stride dmanifold*gradients; successive simplices of a
// pixel start dmanifold apart, successive pixels dmanifold*gradients*mimage apart.
// Only matrices whose smaller side is 0, 1 or 2 have a kernel.
#ifndef SPECTRAL_GRADIENTS_H
#define SPECTRAL_GRADIENTS_H

#include <cstdint>

struct GradientShape {
  int32_t dmanifold = 0;
  int32_t gradients = 0;
  int32_t mimage = 0;
};

// How the two-row projection normalises its eigenvectors: hypot, or the
// square root of the plain sum of squares (the solver's form).
enum class EigenNorm { Hypot, PlainRoot };

// min(dmanifold, mimage).
int32_t smaller_side(const GradientShape& shape);

// Projects every matrix of one pixel (dmanifold*gradients*mimage doubles,
// starting at gx) onto the spectral-norm ball of radius lambda, simplex by
// simplex, in place.  Requires smaller_side(shape) <= 2.
void project_pixel(double* gx, const GradientShape& shape, double lambda, EigenNorm norm);

// The same for every pixel, pixel by pixel.
void project_gradients(double* g, const GradientShape& shape, int32_t pixels, double lambda,
                       EigenNorm norm);

// The sum of the singular values of every matrix, written to result
// (gradients x pixels, value of G(s, x) at s + gradients*x).  Requires
// smaller_side(shape) <= 2.
void singular_value_sums(const double* g, const GradientShape& shape, int32_t pixels,
                         double* result);

#endif
