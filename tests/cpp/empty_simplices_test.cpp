// SPDX-License-Identifier: GPL-3.0-or-later
// A manifold of dimension 0 has no entries in w and g, whatever its number
// of simplices: the modules must not loop over 2^31 - 1 empty simplices, and
// give what they give for a single one.
#include <gtest/gtest.h>

#include <climits>

#include "fixtures.h"

using namespace fixtures;

namespace {

Array empty_manifold(mwSize gradients) {
  Array st = testhost::make_struct({1, 1}, {});
  testhost::set_field(st.get(), 0, "mdims", make_mdims(3, 0, static_cast<int>(gradients), 0));
  testhost::set_field(st.get(), 0, "A", testhost::make_double({0, 0, gradients}));
  testhost::set_field(st.get(), 0, "B", testhost::make_double({0, 0, gradients}));
  testhost::set_field(st.get(), 0, "P", testhost::make_int64({0, gradients}, {}));
  testhost::set_field(st.get(), 0, "b", testhost::make_double({3, 1}, {1.0, 0.5, 2.0}));
  return st;
}

// Outputs of one module for the many-simplex and the one-simplex manifold.
void expect_same_outputs(testhost::Entry entry, int nlhs,
                         const std::vector<const mxArray*>& many,
                         const std::vector<const mxArray*>& one) {
  auto a = testhost::call(entry, nlhs, many);
  auto b = testhost::call(entry, nlhs, one);
  ASSERT_FALSE(a.failed) << a.error;
  ASSERT_FALSE(b.failed) << b.error;
  for (int k = 0; k < nlhs; ++k) {
    auto va = testhost::values(a.outputs[k].get()), vb = testhost::values(b.outputs[k].get());
    EXPECT_TRUE(same_bits(va, vb)) << "output " << k;
  }
}

}  // namespace

TEST(EmptySimplices, ModulesSkipThem) {
  std::mt19937 rng(5);
  const mwSize huge = INT32_MAX;
  Array many = empty_manifold(huge), one = empty_manifold(1);
  Array dims = make_dims({4, 3});
  Array u = testhost::make_double({3, 12}, random_values(36, rng));
  Array s = testhost::make_double({3, 12}, random_values(36, rng));
  Array p = testhost::make_double({3, 2, 12}, random_values(72, rng));
  Array q = testhost::make_double({12, 1}, random_values(12, rng));
  Array w_many = testhost::make_double({0, huge, 2, 12}), w_one = testhost::make_double({0, 1, 2, 12});

  expect_same_outputs(mex_belquin, 3, {u.get(), w_many.get(), dims.get(), many.get(), s.get()},
                      {u.get(), w_one.get(), dims.get(), one.get(), s.get()});
  expect_same_outputs(mex_mordrel, 2,
                      {p.get(), w_many.get(), q.get(), dims.get(), many.get(), s.get()},
                      {p.get(), w_one.get(), q.get(), dims.get(), one.get(), s.get()});

  Array lambda = testhost::make_scalar(0.5), maxiter = testhost::make_scalar(3),
        sigma = testhost::make_scalar(0.2), tau = testhost::make_scalar(0.3),
        theta = testhost::make_scalar(1.0);
  auto trovask_args = [&](const Array& w, const Array& man) {
    return std::vector<const mxArray*>{u.get(), w.get(), u.get(), w.get(), p.get(), w.get(),
                                       q.get(), dims.get(), man.get(), s.get(), lambda.get(),
                                       maxiter.get(), sigma.get(), tau.get(), theta.get()};
  };
  expect_same_outputs(mex_trovask, 7, trovask_args(w_many, many), trovask_args(w_one, one));

  // castyne's lists differ only in the numbering of the q rows and w
  // columns, which depends on the simplex count; the count of triplets
  // does not.
  auto a = testhost::call(mex_castyne, 1, {dims.get(), many.get()});
  auto b = testhost::call(mex_castyne, 1, {dims.get(), one.get()});
  ASSERT_FALSE(a.failed) << a.error;
  EXPECT_EQ(testhost::dims_of(a.outputs[0].get()), testhost::dims_of(b.outputs[0].get()));
}

// No simplex at all, but 2^30 corners per simplex: every table of the
// solver is empty, and no size formed from the corner count may overflow.
TEST(EmptySimplices, NoSimplexWithManyCorners) {
  const mwSize corners = mwSize{1} << 30;
  Array man = testhost::make_struct({1, 1}, {});
  testhost::set_field(man.get(), 0, "mdims", make_mdims(2, 2, 0, static_cast<int>(corners)));
  testhost::set_field(man.get(), 0, "A", testhost::make_double({2, 2, 0}));
  testhost::set_field(man.get(), 0, "B", testhost::make_double({corners, 2, 0}));
  testhost::set_field(man.get(), 0, "P", testhost::make_int64({corners, 0}, {}));
  testhost::set_field(man.get(), 0, "b", testhost::make_double({2, 1}, {1.0, 1.0}));
  Array dims = make_dims({3, 2});
  Array u = testhost::make_double({2, 6}, {0.5, 0.5, 1, 0, 0, 1, 0.2, 0.8, 0.3, 0.7, 0.9, 0.1});
  Array w = testhost::make_double({2, 0, 2, 6});
  Array p = testhost::make_double({2, 2, 6}), q = testhost::make_double({6, 1});
  Array lambda = testhost::make_scalar(0.5), maxiter = testhost::make_scalar(2),
        sigma = testhost::make_scalar(0.2), tau = testhost::make_scalar(0.3),
        theta = testhost::make_scalar(1.0);
  auto r = testhost::call(mex_trovask, 7,
                          {u.get(), w.get(), u.get(), w.get(), p.get(), w.get(), q.get(),
                           dims.get(), man.get(), u.get(), lambda.get(), maxiter.get(),
                           sigma.get(), tau.get(), theta.get()});
  EXPECT_FALSE(r.failed) << r.error;
  EXPECT_TRUE(r.misuse.empty()) << r.misuse;
}
