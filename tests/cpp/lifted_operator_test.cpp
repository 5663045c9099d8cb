// The forward operator, its adjoint and its triplets through the module
// entries.
#include <gtest/gtest.h>

#include "fixtures.h"

using namespace fixtures;

TEST(Belquin, UsageWhenCountsDoNotFit) {
  auto r = testhost::call(mex_belquin, 1, {});
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(r.printed,
            "Syntax: [p,g,q] = belquin(u, w, dims, manifold, s)\n"
            "  Implements <u,s> + <D u, p> + <w, A' g - B' P p> + <q, b' u - 1>\n"
            "  Note P is 0-based!\n");
  EXPECT_EQ(r.outputs[0], nullptr);
}

TEST(Belquin, ZeroInputGivesMinusReciprocalNorm) {
  std::mt19937 rng(1);
  Manifold m = random_manifold(3, 1, 2, 2, rng);
  m.b = {1.0, 2.0, 2.0};
  Array dims = make_dims({4});
  Array man = make_manifold(m);
  Array u = testhost::make_double({3, 4});
  Array w = testhost::make_double({1, 2, 1, 4});
  Array s = testhost::make_double({3, 4});
  auto r = testhost::call(mex_belquin, 3, {u.get(), w.get(), dims.get(), man.get(), s.get()});
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_TRUE(r.misuse.empty()) << r.misuse;
  for (double q : testhost::values(r.outputs[2].get())) EXPECT_EQ(q, -1.0 / 3.0);
}
