// SPDX-License-Identifier: GPL-3.0-or-later
// The three mean modules take the same arguments: v (d x n), optionally
// w (n x k) and max_iter.  One driver serves their targets.
#ifndef FUZZ_MEANS_TARGET_H
#define FUZZ_MEANS_TARGET_H

#include <cmath>

#include "harness.h"

namespace fuzz {

// Iterations times points times weight vectors times coordinates above
// this are slow but legitimate requests; max_iter is lowered to fit, or
// the input skipped when the default of 200 applies.
constexpr double max_mean_work = 4e5;

inline int run_means(testhost::Entry entry, const uint8_t* data, std::size_t size,
                     std::initializer_list<int64_t> ds) {
  Bytes in(data, size);
  Filler fill = decode_filler(in);
  const int64_t d = decode_count(in.byte(), ds);
  const int64_t n = decode_count(in.byte(), {2, 3, 1, 4, 5, 0, 8, 2});
  const int64_t k = decode_count(in.byte(), {1, 2, 3, 0, 1, 4, 1, 2});
  const uint8_t form = in.byte() % 4;
  const uint8_t iters = in.byte();
  const int nlhs = decode_nlhs(in.byte(), 1);
  auto small = [](int64_t c) { return c > 64 ? c % 5 : c; };
  std::vector<Array> args;
  args.push_back(dense(mwdims({small(d), small(n)}), fill));
  if (form != 1) args.push_back(dense(mwdims({small(n), small(k)}), fill));
  if (form == 0 || form == 3)
    args.push_back(testhost::make_scalar(iters < 160 ? iters % 7 : special_double(iters)));
  mutate(in, fill, args);

  if (args.empty() || mxGetClassID(args[0].get()) != mxDOUBLE_CLASS) {
    // The call fails on v's class or prints the usage: no iteration.
  } else {
    const double rows = static_cast<double>(mxGetM(args[0].get()));
    const double points = static_cast<double>(mxGetN(args[0].get()));
    double vectors = 1;
    if (args.size() >= 2 && mxGetClassID(args[1].get()) == mxDOUBLE_CLASS)
      vectors = static_cast<double>(mxGetN(args[1].get()));
    const double per_iteration = (rows + 1) * (points + 1) * (vectors + 1);
    if (args.size() >= 3) {
      double it = first_value(args[2].get());
      const double limit = std::floor(max_mean_work / per_iteration);
      if (it > limit) set_first_value(args[2].get(), limit);
    } else if (200 * per_iteration > max_mean_work) {
      return 0;
    }
  }
  const auto r = checked_call(entry, nlhs, args);
  if (computed(r) && !args.empty()) expect_outputs(r, 1);  // one output whatever nlhs
  return 0;
}

}  // namespace fuzz

#endif
