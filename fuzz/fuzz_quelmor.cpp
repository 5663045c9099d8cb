// SPDX-License-Identifier: GPL-3.0-or-later
// quelmor(v [, w [, max_iter]]) with fuzzed arguments; v has 2 rows mostly.
#include "means_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  return fuzz::run_means(mex_quelmor, data, size, {2, 2, 2, 1, 3, 0, 2, 2});
}
