// SPDX-License-Identifier: GPL-3.0-or-later
// result = prennic(g, dims, mdims) with fuzzed arguments.
#include "harness.h"

using namespace fuzz;

// Builds g, dims and mdims from one fitted shape, mutates them and checks the call. No work bound
// applies, so the module runs whatever counts the mutations leave.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto [in, fill, s] = decode_start(data, size, {1, 2, 2, 1, 0, 3, 2, 4}, ShapeUse::gradients);
  const int nlhs = decode_nlhs(in.byte(), 1);
  std::vector<Array> args;
  args.push_back(w_like(s, fill));  // g
  args.push_back(dims_struct(s));
  args.push_back(mdims_struct(s));
  mutate(in, fill, args);
  call_expecting_outputs(mex_prennic, nlhs, args);
  return 0;
}
