// SPDX-License-Identifier: GPL-3.0-or-later
// manifold_build's entry through our own host: every operation's outputs
// (extents and classes), the readers that turn arguments of other types
// into values the kernels refuse with their own messages, the usage text;
// no call may break the host's contract or change its inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testhost.h"

// Runs the manifold entry point on whole argument lists and looks at what a caller would get back.
// Small helpers build the host arrays, a table pairs each argument list with the extents or the
// error text it should give, and one loop makes the calls, so succeeding and failing rows alike
// are checked for host misuse and changed inputs. Two further tests read the values of one integer
// output and the usage text printed for calls that match no operation.
extern "C" void mex_manifold_build(int, mxArray**, int, const mxArray**);

namespace {

using testhost::Array;

// One row of the table. It owns its arrays, because the call itself is given raw pointers to them.
struct Call {
  std::vector<Array> args;
  int nlhs;
  // the extents of every output, or the error text
  std::vector<testhost::Dims> outputs;
  // Empty means the call must succeed; otherwise the text must match exactly and the extents are
  // not looked at.
  std::string error;
};

Array text(const std::string& s) { return testhost::make_string(s); }
Array num(double x) { return testhost::make_scalar(x); }
// Values run down the columns: {2, 4} with 0, 0, 1, 0, ... gives the points (0, 0), (1, 0), and so
// on.
Array mat(const testhost::Dims& d, const std::vector<double>& v) {
  return testhost::make_double(d, v);
}

// Moves every argument, named ones too, into the list, where a braced list would copy them. The
// fold keeps them in written order, which is the order the entry reads them in.
template <class... Arrays>
std::vector<Array> args(Arrays&&... a) {
  std::vector<Array> v;
  (v.push_back(std::move(a)), ...);
  return v;
}

}  // namespace

TEST(ManifoldsEntry, Operations) {
  // The corners in two count from 1, as the simplex operation takes them; the points and lift rows
  // below count from 0.
  const std::vector<double> square = {0, 0, 1, 0, 1, 1, 0, 1}, two = {1, 2, 3, 1, 3, 4};
  std::vector<Call> calls;
  const auto add = [&](std::vector<Array> a, int nlhs, std::vector<testhost::Dims> out,
                       std::string error = "") {
    calls.push_back({std::move(a), nlhs, std::move(out), std::move(error)});
  };
  add(args(text("sphere"), num(1), text("area")), 5,
      {{3, 42}, {3, 80}, {2, 2, 80}, {3, 2, 80}, {42, 1}});
  // Half of an icosahedron's 12 vertices and 20 faces, since opposite directions are one line.
  add(args(text("lines"), num(0), text("ones")), 2, {{3, 6}, {3, 10}});
  add(args(text("circle"), num(5), text("area")), 3, {{2, 5}, {2, 5}, {1, 1, 5}});
  add(args(text("moebius"), num(4), num(2), num(1), text("area")), 1, {{2, 8}});
  add(args(text("simplex"), mat({2, 4}, square), mat({3, 2}, two), text("euclidean"), text("area")),
      5, {{2, 4}, {3, 2}, {2, 2, 2}, {3, 2, 2}, {4, 1}});
  // Level 1 halves every edge: 4 vertices and the midpoints of 5 edges make 9 points.
  add(args(text("points"), text("euclidean"), mat({2, 4}, square), mat({3, 2}, {0, 1, 2, 0, 2, 3}),
           num(1)),
      3, {{2, 9}, {1, 9}, {3, 9}});
  // One row of f means angles, and its other extents are flattened: 1 x 2 x 2 is 4 pixels against
  // 3 vertices.
  add(args(text("cost"), text("circle"), mat({2, 3}, {1, 0, 0, 1, -1, 0}),
           testhost::make_double({1, 2, 2}, {0, 1, 2, 3}), text("distance")),
      1, {{3, 4}});
  add(args(text("mean"), text("euclidean"), mat({2, 4}, square), mat({4, 1}, {1, 1, 1, 1}),
           mat({4, 2}, {1, 0, 0, 0, 0.5, 0.5, 0, 0}), num(30)),
      1, {{2, 2}});
  add(args(text("mean"), text("euclidean"), mat({2, 4}, square), mat({0, 0}, {}),
           mat({4, 1}, {1, 0, 0, 0}), num(30)),
      1, {{2, 1}});
  // One entry per nonzero alpha: the four columns hold 1, 2, 2 and 1 of them, so 6.
  add(args(text("lift"), mat({2, 3}, {0, 1, 1, 2, 2, 0}), mat({3, 1}, {1, 1, 1}),
           mat({1, 4}, {0, 1, 2, 0}), mat({2, 4}, {1, 0, 0.5, 0.5, 0.25, 0.75, 0, 1})),
      3, {{6, 1}, {6, 1}, {6, 1}});
  // values of other types: a number that is not one real double, an array
  // that is not a real double matrix, an option that is not a row of text
  add(args(text("sphere"), testhost::make_numeric(mxINT32_CLASS, {1, 1}), text("area")), 1, {},
      "level must be one of 0, 1, 2, 3, 4\n");
  add(args(text("circle"), mat({1, 2}, {3, 4}), text("area")), 1, {},
      "n must be a whole number of at least 3\n");
  add(args(text("sphere"), num(1), testhost::make_char({2, 2})), 1, {},
      "weights must be 'area' or 'ones'\n");
  add(args(text("simplex"), text("V"), mat({3, 1}, {1, 2, 3}), text("euclidean"), text("area")), 1,
      {}, "V must be a real n x vecs matrix of finite coordinates\n");
  add(args(text("simplex"), mat({1, 2}, {0, 1}), testhost::make_double({2, 1, 1}, {1, 2}), num(0),
           text("area")),
      1, {}, "kind must be 'sphere', 'circle', 'lines', 'moebius' or 'euclidean'\n");
  add(args(text("points"), text("sphere"), mat({2, 4}, square), mat({3, 2}, {0, 1, 2, 0, 2, 3}),
           text("1")),
      1, {}, "level must be a whole number from 0 to 4\n");
  add(args(text("points"), text("euclidean"), mat({2, 4}, square),
           mat({3, 2}, {0, 1, 2, 0, 2, 3.5}), num(1)),
      1, {}, "P must hold vertex numbers from 0 to 3\n");
  // Both f and power are wrong here; the message shows that power is refused first. The next row
  // does the same for the kind, and the one after leaves only f wrong.
  add(args(text("cost"), text("sphere"), mat({2, 4}, square), text("ab"), num(1)), 1, {},
      "power must be 'squared' or 'distance'\n");
  add(args(text("cost"), text("cone"), mat({2, 4}, square), text("ab"), text("squared")), 1, {},
      "unknown manifold kind 'cone'\n");
  add(args(text("cost"), text("euclidean"), mat({2, 4}, square), text("ab"), text("squared")), 1,
      {}, "f must be a real array\n");
  add(args(text("mean"), text("euclidean"), mat({2, 4}, square), mat({0, 0}, {}),
           mat({3, 1}, {1, 0, 0}), num(30)),
      1, {}, "u must be a real array with 4 rows (one per vertex or point)\n");
  // Text is not converted to a number, even when it spells one.
  add(args(text("mean"), text("euclidean"), mat({2, 4}, square), mat({0, 0}, {}),
           mat({4, 1}, {1, 0, 0, 0}), text("30")),
      1, {}, "max_iter must be a scalar\n");

  for (const Call& c : calls) {
    std::vector<const mxArray*> in;
    for (const Array& a : c.args) in.push_back(a.get());
    const auto r = testhost::call(mex_manifold_build, c.nlhs, in);
    // Checked before the branch on errors, so refused calls must also leave the host and their
    // inputs intact.
    EXPECT_EQ(r.misuse, "");
    EXPECT_FALSE(r.inputs_changed);
    if (!c.error.empty()) {
      EXPECT_TRUE(r.failed);
      EXPECT_EQ(r.error, c.error);
      continue;
    }
    ASSERT_FALSE(r.failed) << r.error;
    // Has to stop the test on a mismatch, because the loop below indexes both lists by the same k.
    ASSERT_EQ(r.outputs.size(), c.outputs.size());
    for (size_t k = 0; k < c.outputs.size(); ++k)
      EXPECT_EQ(testhost::dims_of(r.outputs[k].get()), c.outputs[k]) << "output " << k;
  }
}

// The simplices of the points come back as int64.
TEST(ManifoldsEntry, PointSimplicesAreInt64) {
  Array op = text("points"), kind = text("circle"), V = mat({2, 3}, {1, 0, 0, 1, -1, 0}),
        P = mat({2, 3}, {0, 1, 1, 2, 2, 0}), level = num(1);
  const auto r =
      testhost::call(mex_manifold_build, 2, {op.get(), kind.get(), V.get(), P.get(), level.get()});
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_EQ(mxGetClassID(r.outputs[1].get()), mxINT64_CLASS);
  const int64_t* s = static_cast<const int64_t*>(mxGetData(r.outputs[1].get()));
  // The three vertices come first, each with the first segment that holds it (0, 0, 1), then the
  // midpoints of segments 0, 1 and 2.
  EXPECT_EQ(std::vector<int64_t>(s, s + 6), (std::vector<int64_t>{0, 0, 1, 0, 1, 2}));
}

// No argument, an unknown operation, a count that does not fit: the usage.
TEST(ManifoldsEntry, Usage) {
  Array sphere = text("sphere"), cube = text("cube"), one = num(1);
  // In turn: nothing, an unknown name with a plausible count, a known name with too few arguments,
  // and a number where the name belongs.
  for (const auto& in : std::vector<std::vector<const mxArray*>>{
           {}, {cube.get(), one.get(), one.get()}, {sphere.get(), one.get()}, {one.get()}}) {
    const auto r = testhost::call(mex_manifold_build, 1, in);
    // Printing the usage counts as a normal return, not as an error.
    EXPECT_FALSE(r.failed);
    // Searching backwards from position 0 can only match at the start, so this tests the prefix
    // and leaves the rest of the text free.
    EXPECT_EQ(r.printed.rfind("Syntax: [V, T, A, B, b] = manifold_build(", 0), 0u);
  }
}
