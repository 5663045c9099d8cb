// SPDX-License-Identifier: GPL-3.0-or-later
// [u,w] = mordrel(p, g, q, dims, manifold, s) with fuzzed arguments.
#include "harness.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto [in, fill, s] = decode_start(data, size, {1, 2, 1, 2, 0, 3, 4, 5}, ShapeUse::lifted);
  const int nlhs = decode_nlhs(in.byte(), 2);
  std::vector<Array> args;
  add_adjoint_arguments(args, s, fill);
  mutate(in, fill, args);
  if (args.size() == 6 && lifted_work(args, 3) > max_work) return 0;
  call_expecting_outputs(mex_mordrel, nlhs, args);
  return 0;
}
