// SPDX-License-Identifier: GPL-3.0-or-later
// dessarn(v [, w [, max_iter]]) with fuzzed arguments.
#include "means_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return fuzz::run_means(mex_dessarn, data, size, {3, 2, 1, 4, 0, 5, 3, 2});
}
