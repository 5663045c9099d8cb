// SPDX-License-Identifier: GPL-3.0-or-later
// Output arrays: new zero-filled real double arrays of the given extents.
#ifndef SUPPORT_HOST_H
#define SUPPORT_HOST_H

#include <cstdint>
#include <initializer_list>

#include "mex.h"

inline mxArray* create_array(std::initializer_list<int32_t> extents) {
  mwSize dims[8];
  mwSize n = 0;
  for (int32_t e : extents) dims[n++] = static_cast<mwSize>(e);
  return mxCreateNumericArray(n, dims, mxDOUBLE_CLASS, mxREAL);
}

inline double* data_of(mxArray* a) { return mxGetPr(a); }

#endif
