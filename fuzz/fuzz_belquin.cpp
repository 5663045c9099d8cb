// SPDX-License-Identifier: GPL-3.0-or-later
// [p,g,q] = belquin(u, w, dims, manifold, s) with fuzzed arguments.
#include "harness.h"

using namespace fuzz;

// Fills five well-formed arguments, damages them with the mutation records, then calls the module
// and checks the outcome. The work bound follows mutate, which can change the counts, and needs
// all five arguments to find dims at index 2.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto [in, fill, s] = decode_start(data, size, {1, 2, 1, 2, 0, 3, 4, 5}, ShapeUse::lifted);
  const int nlhs = decode_nlhs(in.byte(), 3);
  std::vector<Array> args;
  args.push_back(u_like(s, fill));
  args.push_back(w_like(s, fill));
  args.push_back(dims_struct(s));
  args.push_back(manifold_struct(s, fill));
  args.push_back(u_like(s, fill));  // s
  mutate(in, fill, args);
  if (args.size() == 5 && lifted_work(args, 2) > max_work) return 0;
  call_expecting_outputs(mex_belquin, nlhs, args);
  return 0;
}
