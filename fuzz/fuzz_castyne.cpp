// SPDX-License-Identifier: GPL-3.0-or-later
// M = castyne(dims, manifold) with fuzzed arguments.  castyne takes no
// array sized by the pixels, so an input whose image would give a large
// triplet list is skipped: building it is a legitimate, slow request.
#include "harness.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto [in, fill, s] = decode_start(data, size, {1, 2, 1, 2, 0, 3, 4, 5}, ShapeUse::triplets);
  const int nlhs = decode_nlhs(in.byte(), 1);
  std::vector<Array> args;
  args.push_back(dims_struct(s));
  args.push_back(manifold_struct(s, fill));
  mutate(in, fill, args);
  if (args.size() == 2 && lifted_work(args, 0) > max_work) return 0;
  call_expecting_outputs(mex_castyne, nlhs, args);
  return 0;
}
