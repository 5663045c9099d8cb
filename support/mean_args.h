// SPDX-License-Identifier: GPL-3.0-or-later
// The shared entry of the three mean modules: the checks of v, w and
// max_iter in their fixed order, and the defaults.
//   v: d x n double, dense, two dimensions, d >= 1 (d = 2 for the strip),
//      n >= 1.
//   w (optional): n x k double, dense, two dimensions; without it k = 1 and
//      every weight is 1.
//   max_iter (optional): dense real double 1 x 1, truncated toward zero to
//      a 32-bit count (NaN or out of range gives INT32_MIN: no iteration);
//      default 200.
// Inputs after the third are ignored.  Complex v and w pass; only their
// real parts are read.
#ifndef SUPPORT_MEAN_ARGS_H
#define SUPPORT_MEAN_ARGS_H

#include <cstdint>
#include <vector>

#include "mex.h"

enum class MeanPoints { any_dimension, strip };

struct MeanArgs {
  const double* v = nullptr;  // d x n
  int32_t d = 0;
  int32_t n = 0;
  const double* w = nullptr;  // n x k: the host's array, or null for all ones
  int32_t k = 1;
  int32_t iterations = 200;
  std::vector<double> ones;   // n ones when w was not given

  const double* weights() const { return w != nullptr ? w : ones.data(); }
};

// Requires nrhs >= 1.  Throws ArgError with the first failing check.
MeanArgs read_mean_args(int nrhs, const mxArray* const prhs[], MeanPoints points);

#endif
