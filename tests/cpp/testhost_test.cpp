// SPDX-License-Identifier: GPL-3.0-or-later
// Our own host: the rules the module tests rely on.
#include <gtest/gtest.h>

#include "fixtures.h"

using testhost::Array;
using testhost::make_double;

namespace {

// Entries that break the host contract on purpose.
extern "C" void ask_empty_struct(int, mxArray**, int, const mxArray** prhs) {
  mxGetField(prhs[0], 0, "x");
}
extern "C" void write_input(int, mxArray**, int, const mxArray** prhs) { mxGetPr(prhs[0])[0] = 1; }
extern "C" void return_input(int, mxArray** plhs, int, const mxArray** prhs) {
  plhs[0] = const_cast<mxArray*>(prhs[0]);
}
extern "C" void print_and_fail(int, mxArray**, int, const mxArray**) {
  mexPrintf("%s %d\n", "before", 1);
  mxCreateDoubleMatrix(2, 2, mxREAL);  // left to the host, which releases it
  mexErrMsgTxt("stop\n");
}

}  // namespace

TEST(TestHost, TrailingExtentsOfOneBeyondTheSecondAreNotCounted) {
  Array a = make_double({2, 3, 1, 1});
  EXPECT_EQ(mxGetNumberOfDimensions(a.get()), 2u);
  Array b = make_double({2, 1, 3, 1});
  EXPECT_EQ(testhost::dims_of(b.get()), (testhost::Dims{2, 1, 3}));
  EXPECT_EQ(mxGetN(b.get()), 3u);
  Array c = make_double({1, 1, 1});
  EXPECT_EQ(testhost::dims_of(c.get()), (testhost::Dims{1, 1}));
}

TEST(TestHost, MisuseAndChangedInputsAreReported) {
  Array empty = testhost::make_struct({0, 1}, {"x"});
  auto r = testhost::call(ask_empty_struct, 0, {empty.get()});
  EXPECT_FALSE(r.misuse.empty());
  Array x = make_double({1, 1}, {0.0});
  EXPECT_TRUE(testhost::call(write_input, 0, {x.get()}).inputs_changed);
  Array y = make_double({1, 1}, {0.0});
  auto ret = testhost::call(return_input, 1, {y.get()});
  EXPECT_FALSE(ret.misuse.empty());
  EXPECT_EQ(ret.outputs[0], nullptr);
}

TEST(TestHost, ErrorEndsTheCallAfterPrinting) {
  auto r = testhost::call(print_and_fail, 1, {});
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.error, "stop\n");
  EXPECT_EQ(r.printed, "before 1\n");
  EXPECT_EQ(r.outputs[0], nullptr);
  EXPECT_EQ(r.allocations, 1);
}

// Memory running out at any host allocation of a module call ends it with
// the host's error; everything the call made is released (the sanitizer
// build checks for leaks).
TEST(TestHost, AllocationFailuresInsideTheModules) {
  std::mt19937 rng(1);
  fixtures::Problem pr = fixtures::make_problem({3, 2}, 2, 1, 2, 2, rng);
  Array u = make_double(pr.u_dims()), w = make_double(pr.w_dims()), p = make_double(pr.p_dims());
  Array q = make_double(pr.q_dims());
  for (long k = 1; k <= 3; ++k) {
    auto f = testhost::call(mex_belquin, 3, {u.get(), w.get(), pr.dims.get(), pr.manifold.get(), u.get()},
                            {k});
    EXPECT_TRUE(f.failed);
    EXPECT_EQ(f.error, "Out of memory.");
  }
  auto b = testhost::call(mex_mordrel, 2, {p.get(), w.get(), q.get(), pr.dims.get(), pr.manifold.get(), u.get()},
                          {2});
  EXPECT_TRUE(b.failed);
  auto c = testhost::call(mex_castyne, 1, {pr.dims.get(), pr.manifold.get()}, {1});
  EXPECT_TRUE(c.failed);
}
