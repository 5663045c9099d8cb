// SPDX-License-Identifier: GPL-3.0-or-later
// [u,w] = mordrel(p, g, q, dims, manifold, s) with fuzzed arguments.
#include "harness.h"

using namespace fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  Filler fill(in.byte(), in.byte());
  Shape s = decode_shape(in, {1, 2, 1, 2, 0, 3, 4, 5});
  fit_shape(s, ShapeUse::lifted);
  const int nlhs = decode_nlhs(in.byte(), 2);
  const __int128 pix = s.pixels(), m = s.mimage();
  std::vector<Array> args;
  args.push_back(dense(mwdims({s.vecs, m, pix}), fill));
  args.push_back(dense(mwdims({s.dmanifold, s.gradients, m, pix}), fill));
  args.push_back(dense(mwdims({pix, 1}), fill));
  args.push_back(dims_struct(s));
  args.push_back(manifold_struct(s, fill));
  args.push_back(dense(mwdims({s.vecs, pix}), fill));
  mutate(in, fill, args);
  if (args.size() == 6 && loop_work(read_counts(args[3].get(), args[4].get(), true)) > max_work)
    return 0;
  const auto r = checked_call(mex_mordrel, nlhs, args);
  if (computed(r)) expect_outputs(r, nlhs);
  return 0;
}
