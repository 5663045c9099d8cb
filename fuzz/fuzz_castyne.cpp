// SPDX-License-Identifier: GPL-3.0-or-later
// M = castyne(dims, manifold) with fuzzed arguments.  castyne takes no
// array sized by the pixels, so an input whose image would give a large
// triplet list is skipped: building it is a legitimate, slow request.
#include "harness.h"

using namespace fuzz;


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  Filler fill(in.byte(), in.byte());
  Shape s = decode_shape(in, {1, 2, 1, 2, 0, 3, 4, 5});
  fit_shape(s, ShapeUse::triplets);
  const int nlhs = decode_nlhs(in.byte(), 1);
  std::vector<Array> args;
  args.push_back(dims_struct(s));
  args.push_back(manifold_struct(s, fill));
  mutate(in, fill, args);
  if (args.size() == 2 && loop_work(read_counts(args[0].get(), args[1].get(), true)) > max_work) return 0;
  const auto r = checked_call(mex_castyne, nlhs, args);
  if (computed(r)) expect_outputs(r, nlhs);
  return 0;
}
