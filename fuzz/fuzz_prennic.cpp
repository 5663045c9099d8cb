// SPDX-License-Identifier: GPL-3.0-or-later
// result = prennic(g, dims, mdims) with fuzzed arguments.
#include "harness.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  Filler fill(in.byte(), in.byte());
  Shape s = decode_shape(in, {1, 2, 2, 1, 0, 3, 2, 4});
  fit_shape(s, ShapeUse::gradients);
  const int nlhs = decode_nlhs(in.byte(), 1);
  const __int128 pix = s.pixels(), m = s.mimage();
  std::vector<Array> args;
  args.push_back(dense(mwdims({s.dmanifold, s.gradients, m, pix}), fill));
  args.push_back(dims_struct(s));
  args.push_back(mdims_struct(s));
  mutate(in, fill, args);
  const auto r = checked_call(mex_prennic, nlhs, args);
  if (computed(r)) expect_outputs(r, nlhs);
  return 0;
}
