// SPDX-License-Identifier: GPL-3.0-or-later
// Doubles that stand for counts become signed 32-bit integers by truncation
// toward zero.  A value that is not a number or lies outside the 32-bit range
// gives the smallest 32-bit integer; the comparisons come first, so no
// out-of-range conversion is ever performed.
#ifndef SUPPORT_CONVERT_H
#define SUPPORT_CONVERT_H

#include <cstdint>

inline int32_t to_int32(double x) {
  // NaN fails both comparisons.
  if (x > -2147483649.0 && x < 2147483648.0) return static_cast<int32_t>(x);
  return INT32_MIN;
}

#endif
