// SPDX-License-Identifier: GPL-3.0-or-later
// The image of manifold values a run ends with: the weighted means that the
// lifted state stands for (the start of the refinement), and the .npy file
// --result receives.
#ifndef ENGINE_RESULT_H
#define ENGINE_RESULT_H

#include <string>

#include "stages.h"

// At every pixel of this rank, the weighted mean of the vertices with the
// weights b.*u (over data points: of the points with the weights v), as
// the toolbox's lifted_mean computes it with 30 iterations of the mean of
// the manifold's kind, each started at the vertex (or point) of largest
// weight; d values a pixel.  The pixels are shared among the run's
// threads; each pixel's mean is its own, so the bits do not depend on the
// split.
template <class T>
Doubles lifted_mean(const Setup& s, const Local<T>& loc);

// Writes x (d values for each pixel of this rank) as the .npy file NAME of
// shape d x N0 (x N1), Fortran order.  Collective.
void write_result(const Setup& s, const Doubles& x, const std::string& name);

#endif
