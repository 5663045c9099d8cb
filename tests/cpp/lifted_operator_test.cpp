// SPDX-License-Identifier: GPL-3.0-or-later
// The forward operator, its adjoint and its triplets through the module
// entries.
#include <gtest/gtest.h>

#include <utility>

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

namespace {

using testhost::CallResult;
using testhost::make_double;
using testhost::values;

const char* const belquin_usage =
    "Syntax: [p,g,q] = belquin(u, w, dims, manifold, s)\n"
    "  Implements <u,s> + <D u, p> + <w, A' g - B' P p> + <q, b' u - 1>\n"
    "  Note P is 0-based!\n";
const char* const mordrel_usage =
    "Syntax: [u,w] = mordrel(p, g, q, dims, manifold, s)\n"
    "  Implements <u,s> + <D u, p> + <w, A' g - B' P p> + <q, b' u - 1>\n"
    "  Note P is 0-based!\n";
const char* const castyne_usage =
    "Syntax: M = castyne(dims, manifold)\n"
    "  Returns the linear part of <u,s> + <D u, p> + <w, A' g - B' P p> + (1/norm(b,2)) "
    "<q, b' u - 1> as a sparse matrix\n"
    "  Note P is 0-based!\n";

void expect_clean(const CallResult& r) {
  EXPECT_FALSE(r.failed) << r.error;
  EXPECT_TRUE(r.misuse.empty()) << r.misuse;
  EXPECT_FALSE(r.inputs_changed);
  EXPECT_TRUE(r.printed.empty()) << r.printed;
}

struct Forward {
  std::vector<double> p, g, q;
};
struct Adjoint {
  std::vector<double> u, w;
};

Forward belquin(const Problem& pr, const std::vector<double>& u, const std::vector<double>& w,
                const std::vector<double>& s = {}) {
  Array ua = make_double(pr.u_dims(), u);
  Array wa = make_double(pr.w_dims(), w);
  Array sa = make_double(pr.u_dims(), s);
  CallResult r = testhost::call(mex_belquin, 3, {ua.get(), wa.get(), pr.dims.get(), pr.manifold.get(), sa.get()});
  expect_clean(r);
  if (r.failed) return {};
  return {values(r.outputs[0].get()), values(r.outputs[1].get()), values(r.outputs[2].get())};
}

Adjoint mordrel(const Problem& pr, const std::vector<double>& p, const std::vector<double>& g,
                const std::vector<double>& q, const std::vector<double>& s) {
  Array pa = make_double(pr.p_dims(), p);
  Array ga = make_double(pr.w_dims(), g);
  Array qa = make_double(pr.q_dims(), q);
  Array sa = make_double(pr.u_dims(), s);
  CallResult r = testhost::call(mex_mordrel, 2, {pa.get(), ga.get(), qa.get(), pr.dims.get(), pr.manifold.get(), sa.get()});
  expect_clean(r);
  if (r.failed) return {};
  return {values(r.outputs[0].get()), values(r.outputs[1].get())};
}

// castyne's M as three columns.
struct Triplets {
  std::vector<double> rows, cols, vals;
  std::size_t size() const { return rows.size(); }
};

Triplets castyne(const Problem& pr) {
  CallResult r = testhost::call(mex_castyne, 1, {pr.dims.get(), pr.manifold.get()});
  expect_clean(r);
  Triplets t;
  if (r.failed) return t;
  EXPECT_EQ(testhost::dims_of(r.outputs[0].get())[1], 3u);
  std::vector<double> m = values(r.outputs[0].get());
  const std::size_t n = m.size() / 3;
  t.rows.assign(m.begin(), m.begin() + n);
  t.cols.assign(m.begin() + n, m.begin() + 2 * n);
  t.vals.assign(m.begin() + 2 * n, m.end());
  return t;
}

// A problem with the given arrays in place of the random ones.
Problem exact_problem(const std::vector<int>& extents, Manifold m) {
  Problem pr;
  pr.extents = extents;
  pr.mimage = static_cast<int>(extents.size());
  pr.pixels = static_cast<int>(product(extents));
  pr.m = std::move(m);
  pr.dims = make_dims(extents);
  pr.manifold = make_manifold(pr.m);
  return pr;
}

double reciprocal_norm(const std::vector<double>& b) {
  double sum = 0.0;
  for (double v : b) sum += v * v;
  return 1.0 / std::sqrt(sum);
}

// ---- A plain reference, written entry by entry from the definition ----

struct Grid {
  std::vector<int> N;
  int m, pixels;
  std::vector<int> coords(int x) const {
    std::vector<int> c(static_cast<std::size_t>(m));
    for (int k = 0; k < m; ++k) {
      c[k] = x % N[k];
      x /= N[k];
    }
    return c;
  }
  int number(const std::vector<int>& c) const {
    int x = 0;
    for (int k = m - 1; k >= 0; --k) x = x * N[k] + c[k];
    return x;
  }
  bool cell(int x) const {
    if (m == 0) return false;
    std::vector<int> c = coords(x);
    for (int k = 0; k < m; ++k)
      if (c[k] > N[k] - 2) return false;
    return true;
  }
  // The lowest corner of edge r of direction j of the cube at cell x: the
  // bits of r, lowest first, step along the dimensions other than j.
  std::vector<int> corner(int x, int j, int r) const {
    std::vector<int> c = coords(x);
    int bit = 0;
    for (int k = 0; k < m; ++k) {
      if (k == j) continue;
      if ((r >> bit) & 1) ++c[k];
      ++bit;
    }
    return c;
  }
  // The pixels at the lower and the upper end of that edge.
  std::pair<int, int> edge_ends(int x, int j, int r) const {
    std::vector<int> c = corner(x, j, r);
    const int y0 = number(c);
    ++c[j];
    return {y0, number(c)};
  }
  int edges() const { return m == 0 ? 1 : 1 << (m - 1); }
};

Grid grid_of(const Problem& pr) { return {pr.extents, pr.mimage, pr.pixels}; }

Forward reference_forward(const Problem& pr, const std::vector<double>& u,
                          const std::vector<double>& w) {
  const Grid G = grid_of(pr);
  const Manifold& M = pr.m;
  const int V = M.vecs, dm = M.dmanifold, gr = M.gradients, pts = M.points, m = G.m;
  const double L = G.edges();
  auto U = [&](int l, int x) { return u[l + V * x]; };
  auto W = [&](int k, int s, int j, int x) { return w[k + dm * (s + gr * (j + m * x))]; };
  Forward f;
  for (int x = 0; x < G.pixels; ++x)
    for (int j = 0; j < m; ++j)
      for (int l = 0; l < V; ++l) {
        double acc = 0.0;
        if (G.cell(x))
          for (int r = 0; r < G.edges(); ++r) {
            const auto [y0, y1] = G.edge_ends(x, j, r);
            acc += (M.b[l] / L) * U(l, y1);
            acc += (-(M.b[l] / L)) * U(l, y0);
          }
        for (int s = 0; s < gr; ++s)
          for (int k = 0; k < dm; ++k)
            for (int t = 0; t < pts; ++t)
              if (M.P[t + pts * s] == l) acc += (M.B[t + pts * (k + dm * s)] * (-1.0)) * W(k, s, j, x);
        f.p.push_back(acc);
      }
  for (int x = 0; x < G.pixels; ++x)
    for (int j = 0; j < m; ++j)
      for (int s = 0; s < gr; ++s)
        for (int i = 0; i < dm; ++i) {
          double acc = 0.0;
          for (int mm = 0; mm < dm; ++mm) acc += W(mm, s, j, x) * M.A[i + dm * (mm + dm * s)];
          f.g.push_back(acc);
        }
  const double N = reciprocal_norm(M.b);
  for (int x = 0; x < G.pixels; ++x) {
    double acc = 0.0;
    for (int l = 0; l < V; ++l) acc += (N * M.b[l]) * U(l, x);
    acc -= N;
    f.q.push_back(acc);
  }
  return f;
}

Adjoint reference_adjoint(const Problem& pr, const std::vector<double>& p,
                          const std::vector<double>& g, const std::vector<double>& q,
                          const std::vector<double>& s) {
  const Grid G = grid_of(pr);
  const Manifold& M = pr.m;
  const int V = M.vecs, dm = M.dmanifold, gr = M.gradients, pts = M.points, m = G.m;
  const double L = G.edges();
  const double N = reciprocal_norm(M.b);
  Adjoint a;
  for (int y = 0; y < G.pixels; ++y)
    for (int l = 0; l < V; ++l) {
      // Every edge of every cell that ends or starts at y, in the order of
      // the cells, directions and edges.
      double acc = 0.0;
      for (int x = 0; x < G.pixels; ++x) {
        if (!G.cell(x)) continue;
        for (int j = 0; j < m; ++j)
          for (int r = 0; r < G.edges(); ++r) {
            const auto [y0, y1] = G.edge_ends(x, j, r);
            const double pv = p[l + V * (j + m * x)];
            if (y1 == y) acc += (M.b[l] / L) * pv;
            if (y0 == y) acc += (-(M.b[l] / L)) * pv;
          }
      }
      acc += (N * M.b[l]) * q[y];
      acc += M.b[l] * s[l + V * y];
      a.u.push_back(acc);
    }
  for (int x = 0; x < G.pixels; ++x)
    for (int j = 0; j < m; ++j)
      for (int sg = 0; sg < gr; ++sg)
        for (int k = 0; k < dm; ++k) {
          double acc = 0.0;
          for (int t = 0; t < pts; ++t)
            acc += (M.B[t + pts * (k + dm * sg)] * (-1.0)) *
                   p[M.P[t + pts * sg] + V * (j + m * x)];
          for (int i = 0; i < dm; ++i)
            acc += g[i + dm * (sg + gr * (j + m * x))] * M.A[i + dm * (k + dm * sg)];
          a.w.push_back(acc);
        }
  return a;
}

struct Shape {
  std::vector<int> extents;
  int vecs, dm, gr, pts;
};

// Seeded problems in 0 to 4 image dimensions, with extents of 1 and 2,
// repeated vertices in P (vecs 1 and 2) and several simplices.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> list = {
      {{}, 3, 2, 2, 2},         {{7}, 3, 1, 2, 2},        {{1}, 2, 2, 1, 3},
      {{2}, 1, 1, 3, 2},        {{4, 3}, 3, 2, 2, 3},     {{5, 1}, 2, 1, 2, 2},
      {{2, 2}, 4, 3, 1, 4},     {{3, 2, 4}, 3, 2, 3, 2},  {{2, 3, 1}, 2, 2, 2, 2},
      {{2, 3, 2, 3}, 2, 2, 2, 3}, {{3, 2, 2, 2}, 5, 1, 4, 3}, {{2, 2, 2, 2}, 1, 2, 1, 2},
  };
  return list;
}

std::string describe(const Shape& sh) {
  std::string t = "image";
  for (int e : sh.extents) t += " " + std::to_string(e);
  return t + ", vecs " + std::to_string(sh.vecs) + ", dm " + std::to_string(sh.dm) + ", gr " +
         std::to_string(sh.gr) + ", pts " + std::to_string(sh.pts);
}

}  // namespace

// ---- Argument counts ----

TEST(Modules, UsageWhenTheCountsDoNotFit) {
  std::mt19937 rng(2);
  Problem pr = make_problem({2, 2}, 2, 1, 1, 1, rng);
  Array u = make_double(pr.u_dims()), w = make_double(pr.w_dims()), p = make_double(pr.p_dims());
  Array q = make_double(pr.q_dims());
  const mxArray* d = pr.dims.get();
  const mxArray* m = pr.manifold.get();
  struct Case {
    testhost::Entry entry;
    int nlhs;
    std::vector<const mxArray*> inputs;
    const char* usage;
  };
  const std::vector<Case> cases = {
      {mex_belquin, 1, {}, belquin_usage},
      {mex_belquin, 3, {u.get(), w.get(), d, m}, belquin_usage},
      {mex_belquin, 3, {u.get(), w.get(), d, m, u.get(), u.get()}, belquin_usage},
      {mex_belquin, 4, {u.get(), w.get(), d, m, u.get()}, belquin_usage},
      {mex_belquin, 0, {d}, belquin_usage},
      {mex_mordrel, 2, {p.get(), w.get(), q.get(), d, m}, mordrel_usage},
      {mex_mordrel, 1, {p.get(), w.get(), q.get(), d, m, u.get(), u.get()}, mordrel_usage},
      {mex_mordrel, 3, {p.get(), w.get(), q.get(), d, m, u.get()}, mordrel_usage},
      {mex_castyne, 1, {d}, castyne_usage},
      {mex_castyne, 1, {d, m, m}, castyne_usage},
      {mex_castyne, 2, {d, m}, castyne_usage},
      {mex_castyne, 0, {}, castyne_usage},
  };
  for (const Case& c : cases) {
    CallResult r = testhost::call(c.entry, c.nlhs, c.inputs);
    EXPECT_TRUE(usage_only(r, c.usage));
    EXPECT_TRUE(r.misuse.empty()) << r.misuse;
    EXPECT_FALSE(r.inputs_changed);
  }
}

// With no output requested the computation runs (its outputs are created)
// and nothing is returned; the checks still speak.
TEST(Modules, NoOutputRequested) {
  std::mt19937 rng(4);
  Problem pr = make_problem({3, 2}, 2, 1, 2, 2, rng);
  Array u = make_double(pr.u_dims()), w = make_double(pr.w_dims()), p = make_double(pr.p_dims());
  Array q = make_double(pr.q_dims());
  const mxArray* d = pr.dims.get();
  const mxArray* m = pr.manifold.get();
  CallResult f = testhost::call(mex_belquin, 0, {u.get(), w.get(), d, m, u.get()});
  CallResult b = testhost::call(mex_mordrel, 0, {p.get(), w.get(), q.get(), d, m, u.get()});
  CallResult c = testhost::call(mex_castyne, 0, {d, m});
  for (const CallResult* r : {&f, &b, &c}) {
    expect_clean(*r);
    EXPECT_EQ(r->outputs[0], nullptr);
  }
  EXPECT_EQ(f.allocations, 3);
  EXPECT_EQ(b.allocations, 2);
  EXPECT_EQ(c.allocations, 1);
  CallResult bad = testhost::call(mex_belquin, 0, {u.get(), u.get(), d, m, u.get()});
  EXPECT_EQ(bad.error, "w must have dimension 4\n");
}

// Requesting fewer outputs returns the first ones, the same values.
TEST(Modules, FewerOutputs) {
  std::mt19937 rng(6);
  Problem pr = make_problem({3, 2}, 2, 1, 2, 2, rng);
  Array u = make_double(pr.u_dims(), random_values(pr.u_size(), rng));
  Array w = make_double(pr.w_dims(), random_values(pr.w_size(), rng));
  std::vector<const mxArray*> in = {u.get(), w.get(), pr.dims.get(), pr.manifold.get(), u.get()};
  CallResult all = testhost::call(mex_belquin, 3, in);
  for (int n : {1, 2}) {
    CallResult r = testhost::call(mex_belquin, n, in);
    expect_clean(r);
    ASSERT_EQ(r.outputs.size(), static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) EXPECT_TRUE(testhost::same_array(r.outputs[k].get(), all.outputs[k].get()));
  }
  CallResult one = testhost::call(mex_mordrel, 1, {w.get(), w.get(), u.get(), pr.dims.get(), pr.manifold.get(), u.get()});
  EXPECT_TRUE(one.failed);  // w is no p: the checks run as for two outputs
  EXPECT_EQ(one.error, "p must have dimension 3\n");
}

// ---- Hand-computed results ----

// m = 1: three pixels (two cells), two labels with weights 1.5 and 2, one
// simplex whose corners are vertices 1 and 0, A = 2, B = (0.5, -1).
Problem line_problem() { return exact_problem({3}, Manifold{2, 1, 1, 2, {2.0}, {0.5, -1.0}, {1.5, 2.0}, {1, 0}}); }

TEST(Forward, HandComputedOneDimension) {
  Problem pr = line_problem();
  // u(l, x) = (1, 2), (4, 8), (16, 32); w(x) = 1, -2, 3.
  Forward f = belquin(pr, {1, 2, 4, 8, 16, 32}, {1, -2, 3});
  // D: b(l)(u(l, x+1) - u(l, x)) at x = 0, 1; then vertex 1 gets -0.5 w(x)
  // and vertex 0 gets +1 w(x) at every pixel.
  EXPECT_TRUE(same_bits(f.p, {4.5 + 1, 12 - 0.5, 18 - 2, 48 + 1, 3, -1.5}));
  EXPECT_TRUE(same_bits(f.g, {2, -4, 6}));
  const double N = 1.0 / 2.5;
  ASSERT_EQ(f.q.size(), 3u);
  for (int x = 0; x < 3; ++x) {
    const double u0 = std::ldexp(1.0, 2 * x), u1 = 2 * u0;
    EXPECT_EQ(f.q[x], (N * 1.5) * u0 + (N * 2.0) * u1 - N) << x;
  }
}

TEST(Adjoint, HandComputedOneDimension) {
  Problem pr = line_problem();
  // p(l, 0, x) = (1, 2), (3, 4), (5, 6); g = 1, 2, 3; q = 0; s = 1.
  Adjoint a = mordrel(pr, {1, 2, 3, 4, 5, 6}, {1, 2, 3}, {0, 0, 0}, {1, 1, 1, 1, 1, 1});
  // u(l, y) = b(l)(p(l, y-1) - p(l, y)) where those pixels are cells, + b(l) s.
  EXPECT_TRUE(same_bits(a.u, {-1.5 + 1.5, -4 + 2, 1.5 - 4.5 + 1.5, 4 - 8 + 2, 4.5 + 1.5, 8 + 2}));
  // w(x) = -0.5 p(1, x) + p(0, x) + 2 g(x): p at the last pixel enters w only.
  EXPECT_TRUE(same_bits(a.w, {2, 5, 8}));
  Adjoint with_q = mordrel(pr, {0, 0, 0, 0, 0, 0}, {0, 0, 0}, {1, -2, 0.5}, {0, 0, 0, 0, 0, 0});
  const double N = 1.0 / 2.5;
  EXPECT_TRUE(same_bits(with_q.u, {N * 1.5, N * 2.0, (N * 1.5) * -2, (N * 2.0) * -2,
                                   (N * 1.5) * 0.5, (N * 2.0) * 0.5}));
}

// m = 2: a 2 x 2 image (only pixel 0 is a cell), one label of weight 2 (so
// b/L = 1 and 1/|b| = 0.5), A = 3, B = 1, P = 0.
Problem square_problem() { return exact_problem({2, 2}, Manifold{1, 1, 1, 1, {3.0}, {1.0}, {2.0}, {0}}); }

TEST(Forward, HandComputedTwoDimensions) {
  Problem pr = square_problem();
  // u at (0,0), (1,0), (0,1), (1,1) = 1, 2, 4, 8; w(j, x) = 1 .. 8.
  Forward f = belquin(pr, {1, 2, 4, 8}, {1, 2, 3, 4, 5, 6, 7, 8});
  // Direction 0: (2 - 1) + (8 - 4) = 5; direction 1: (4 - 1) + (8 - 2) = 9;
  // minus w everywhere.
  EXPECT_TRUE(same_bits(f.p, {5 - 1, 9 - 2, -3, -4, -5, -6, -7, -8}));
  EXPECT_TRUE(same_bits(f.g, {3, 6, 9, 12, 15, 18, 21, 24}));
  EXPECT_TRUE(same_bits(f.q, {0.5, 1.5, 3.5, 7.5}));
}

TEST(Adjoint, HandComputedTwoDimensions) {
  Problem pr = square_problem();
  // p(j, x): 1 and 10 at the cell, other pixels 100 .. 600; g = 1; q = 1;
  // s = 0.5.
  Adjoint a = mordrel(pr, {1, 10, 100, 200, 300, 400, 500, 600}, std::vector<double>(8, 1.0),
                      {1, 1, 1, 1}, {0.5, 0.5, 0.5, 0.5});
  // The cell's direction-0 edges 0->1 and 2->3 carry 1, its direction-1
  // edges 0->2 and 1->3 carry 10; then +1 (q) and +1 (s).
  EXPECT_TRUE(same_bits(a.u, {-1 - 10 + 2, 1 - 10 + 2, -1 + 10 + 2, 1 + 10 + 2}));
  EXPECT_TRUE(same_bits(a.w, {2, -7, -97, -197, -297, -397, -497, -597}));
}

// Every accumulator starts at +0: zero inputs, even negative zeros, give
// positive zeros (and for belquin q = -1/|b| exactly).
TEST(Operator, ZerosArePositive) {
  std::mt19937 rng(8);
  for (const Shape& sh : shapes()) {
    Problem pr = make_problem(sh.extents, sh.vecs, sh.dm, sh.gr, sh.pts, rng);
    const std::vector<double> zu(pr.u_size(), -0.0), zw(pr.w_size(), -0.0), zp(pr.p_size(), -0.0);
    const std::vector<double> zq(pr.pixels, -0.0);
    Forward f = belquin(pr, zu, zw);
    EXPECT_TRUE(same_bits(f.p, std::vector<double>(pr.p_size(), 0.0))) << describe(sh);
    EXPECT_TRUE(same_bits(f.g, std::vector<double>(pr.w_size(), 0.0))) << describe(sh);
    EXPECT_TRUE(same_bits(f.q, std::vector<double>(pr.pixels, -reciprocal_norm(pr.m.b)))) << describe(sh);
    Adjoint a = mordrel(pr, zp, zw, zq, zu);
    EXPECT_TRUE(same_bits(a.u, std::vector<double>(pr.u_size(), 0.0))) << describe(sh);
    EXPECT_TRUE(same_bits(a.w, std::vector<double>(pr.w_size(), 0.0))) << describe(sh);
  }
}

// ---- Against the plain reference, bit for bit ----

TEST(Operator, MatchesThePlainReferenceBitwise) {
  std::mt19937 rng(11);
  for (const Shape& sh : shapes())
    for (int round = 0; round < 3; ++round) {
      Problem pr = make_problem(sh.extents, sh.vecs, sh.dm, sh.gr, sh.pts, rng);
      const auto u = random_values(pr.u_size(), rng), w = random_values(pr.w_size(), rng);
      const auto p = random_values(pr.p_size(), rng), g = random_values(pr.w_size(), rng);
      const auto q = random_values(pr.pixels, rng), s = random_values(pr.u_size(), rng);
      Forward f = belquin(pr, u, w, s);
      Forward fr = reference_forward(pr, u, w);
      EXPECT_TRUE(same_bits(f.p, fr.p)) << describe(sh);
      EXPECT_TRUE(same_bits(f.g, fr.g)) << describe(sh);
      EXPECT_TRUE(same_bits(f.q, fr.q)) << describe(sh);
      Adjoint a = mordrel(pr, p, g, q, s);
      Adjoint ar = reference_adjoint(pr, p, g, q, s);
      EXPECT_TRUE(same_bits(a.u, ar.u)) << describe(sh);
      EXPECT_TRUE(same_bits(a.w, ar.w)) << describe(sh);
    }
}

// s is checked but never read by belquin.
TEST(Forward, DataTermIsNotRead) {
  std::mt19937 rng(12);
  Problem pr = make_problem({3, 3}, 3, 2, 2, 2, rng);
  const auto u = random_values(pr.u_size(), rng), w = random_values(pr.w_size(), rng);
  Forward a = belquin(pr, u, w, random_values(pr.u_size(), rng));
  Forward b = belquin(pr, u, w, random_values(pr.u_size(), rng));
  EXPECT_TRUE(same_bits(a.p, b.p) && same_bits(a.g, b.g) && same_bits(a.q, b.q));
}

// <K(u, w), (p, g, q)> = <(u, w), K'(p, g, q)>, K without its constant.
TEST(Operator, AdjointIdentity) {
  std::mt19937 rng(13);
  for (const Shape& sh : shapes())
    for (int round = 0; round < 3; ++round) {
      Problem pr = make_problem(sh.extents, sh.vecs, sh.dm, sh.gr, sh.pts, rng);
      const auto u = random_values(pr.u_size(), rng), w = random_values(pr.w_size(), rng);
      const auto p = random_values(pr.p_size(), rng), g = random_values(pr.w_size(), rng);
      const auto q = random_values(pr.pixels, rng);
      Forward k = belquin(pr, u, w);
      Forward k0 = belquin(pr, std::vector<double>(pr.u_size()), std::vector<double>(pr.w_size()));
      Adjoint kt = mordrel(pr, p, g, q, std::vector<double>(pr.u_size()));
      double lhs = 0, rhs = 0, scale = 0;
      for (std::size_t i = 0; i < p.size(); ++i) lhs += k.p[i] * p[i], scale += std::fabs(k.p[i] * p[i]);
      for (std::size_t i = 0; i < g.size(); ++i) lhs += k.g[i] * g[i], scale += std::fabs(k.g[i] * g[i]);
      for (std::size_t i = 0; i < q.size(); ++i) {
        const double kq = k.q[i] - k0.q[i];
        lhs += kq * q[i];
        scale += std::fabs(kq * q[i]);
      }
      for (std::size_t i = 0; i < u.size(); ++i) rhs += u[i] * kt.u[i], scale += std::fabs(u[i] * kt.u[i]);
      for (std::size_t i = 0; i < w.size(); ++i) rhs += w[i] * kt.w[i], scale += std::fabs(w[i] * kt.w[i]);
      EXPECT_NEAR(lhs, rhs, 1e-13 * scale + 1e-300) << describe(sh);
    }
}

// ---- castyne ----

// K applied to (u, w) in emission order, each row from 0, gives belquin's
// p and g bit for bit, and its q without the constant -1/|b|.
TEST(Triplets, ApplyLikeTheForwardOperator) {
  std::mt19937 rng(14);
  for (const Shape& sh : shapes()) {
    Problem pr = make_problem(sh.extents, sh.vecs, sh.dm, sh.gr, sh.pts, rng);
    const auto u = random_values(pr.u_size(), rng), w = random_values(pr.w_size(), rng);
    Triplets t = castyne(pr);
    std::vector<double> z = u;
    z.insert(z.end(), w.begin(), w.end());
    const std::size_t rows = pr.p_size() + pr.w_size() + pr.pixels;
    std::vector<double> y(rows, 0.0);
    double max_row = 0, max_col = 0;
    for (std::size_t n = 0; n < t.size(); ++n) {
      const double r = t.rows[n], c = t.cols[n];
      ASSERT_TRUE(r >= 1 && r <= rows && c >= 1 && c <= z.size() && r == std::floor(r) && c == std::floor(c))
          << describe(sh) << " triplet " << n;
      y[static_cast<std::size_t>(r) - 1] += t.vals[n] * z[static_cast<std::size_t>(c) - 1];
      max_row = std::max(max_row, r);
      max_col = std::max(max_col, c);
    }
    Forward f = belquin(pr, u, w);
    Forward f0 = belquin(pr, std::vector<double>(pr.u_size()), std::vector<double>(pr.w_size()));
    std::vector<double> expected = f.p;
    expected.insert(expected.end(), f.g.begin(), f.g.end());
    const std::size_t q0 = expected.size();
    expected.insert(expected.end(), f.q.begin(), f.q.end());
    for (std::size_t x = 0; x < static_cast<std::size_t>(pr.pixels); ++x) y[q0 + x] += f0.q[x];
    EXPECT_TRUE(same_bits(y, expected)) << describe(sh);
    // The last q row and the last w column carry triplets.
    EXPECT_EQ(max_row, static_cast<double>(rows)) << describe(sh);
    EXPECT_EQ(max_col, static_cast<double>(z.size())) << describe(sh);
    // The count follows from the sizes.
    const Grid G = grid_of(pr);
    std::size_t cells = 0;
    for (int x = 0; x < G.pixels; ++x) cells += G.cell(x);
    EXPECT_EQ(t.size(), 2 * cells * pr.m.vecs * pr.mimage * G.edges() + pr.w_size() * sh.pts +
                            pr.w_size() * sh.dm + pr.u_size())
        << describe(sh);
  }
}

// A 2 x 2 image: only pixel 0 is a cell; for direction 0 the edges 0->1 and
// 2->3, for direction 1 the edges 0->2 and 1->3, all labels of direction 0
// first.
TEST(Triplets, OrderOfTheDifferencesOnASquare) {
  Problem pr = exact_problem({2, 2}, Manifold{2, 1, 1, 2, {1.0}, {1.0, 2.0}, {3.0, 5.0}, {0, 1}});
  Triplets t = castyne(pr);
  const int V = 2;
  struct T {
    double row, col, val;
  };
  std::vector<T> expected;
  for (int l = 0; l < V; ++l) {
    const double h = pr.m.b[l] / 2;
    for (int c : {l + V, l, l + 3 * V, l + 2 * V}) expected.push_back({l + 1.0, c + 1.0, 0});
    expected[expected.size() - 4].val = h, expected[expected.size() - 3].val = -h;
    expected[expected.size() - 2].val = h, expected[expected.size() - 1].val = -h;
  }
  for (int l = 0; l < V; ++l) {
    const double h = pr.m.b[l] / 2;
    const int c[4] = {l + 2 * V, l, l + 3 * V, l + V};
    for (int k = 0; k < 4; ++k) expected.push_back({V + l + 1.0, c[k] + 1.0, k % 2 == 0 ? h : -h});
  }
  ASSERT_GE(t.size(), expected.size());
  for (std::size_t n = 0; n < expected.size(); ++n) {
    EXPECT_EQ(t.rows[n], expected[n].row) << n;
    EXPECT_EQ(t.cols[n], expected[n].col) << n;
    EXPECT_EQ(t.vals[n], expected[n].val) << n;
  }
  // Then the B block: pixel 0, direction 0, simplex 0, k 0, corners 0 and 1.
  const double w0 = pr.pixels * V + 1.0;
  EXPECT_EQ(t.rows[16], 1.0);
  EXPECT_EQ(t.cols[16], w0);
  EXPECT_EQ(t.vals[16], -1.0);
  EXPECT_EQ(t.rows[17], 2.0);
  EXPECT_EQ(t.cols[17], w0);
  EXPECT_EQ(t.vals[17], -2.0);
}

// 3 labels, dmanifold 1, 2 simplices of 2 corners, 4 pixels in a line:
// 18 + 16 + 8 + 12 = 54 triplets, block by block.
TEST(Triplets, CountAndBlocksOfALine) {
  std::mt19937 rng(15);
  Problem pr = make_problem({4}, 3, 1, 2, 2, rng);
  Triplets t = castyne(pr);
  ASSERT_EQ(t.size(), 54u);
  const Manifold& m = pr.m;
  std::size_t n = 0;
  for (int x = 0; x < 3; ++x)  // D block: (p(l, 0, x), u(l, x+1), b) then (p(l, 0, x), u(l, x), -b)
    for (int l = 0; l < 3; ++l) {
      EXPECT_EQ(t.rows[n], 3 * x + l + 1.0);
      EXPECT_EQ(t.cols[n], 3 * (x + 1) + l + 1.0);
      EXPECT_EQ(t.vals[n], m.b[l]);
      ++n;
      EXPECT_EQ(t.rows[n], 3 * x + l + 1.0);
      EXPECT_EQ(t.cols[n], 3 * x + l + 1.0);
      EXPECT_EQ(t.vals[n], -m.b[l]);
      ++n;
    }
  for (int x = 0; x < 4; ++x)  // B block
    for (int s = 0; s < 2; ++s)
      for (int c = 0; c < 2; ++c, ++n) {
        EXPECT_EQ(t.rows[n], m.P[c + 2 * s] + 3 * x + 1.0) << n;
        EXPECT_EQ(t.cols[n], 12 + s + 2 * x + 1.0) << n;
        EXPECT_EQ(t.vals[n], m.B[c + 2 * s] * -1.0) << n;
      }
  for (int x = 0; x < 4; ++x)  // A block
    for (int s = 0; s < 2; ++s, ++n) {
      EXPECT_EQ(t.rows[n], 12 + s + 2 * x + 1.0) << n;
      EXPECT_EQ(t.cols[n], 12 + s + 2 * x + 1.0) << n;
      EXPECT_EQ(t.vals[n], m.A[s]) << n;
    }
  const double N = reciprocal_norm(m.b);
  for (int x = 0; x < 4; ++x)  // b block
    for (int l = 0; l < 3; ++l, ++n) {
      EXPECT_EQ(t.rows[n], 20 + x + 1.0) << n;
      EXPECT_EQ(t.cols[n], 3 * x + l + 1.0) << n;
      EXPECT_EQ(t.vals[n], N * m.b[l]) << n;
    }
}

// Degenerate values: zero entries of A and B still give triplets (B's as
// -0), an extent of 1 leaves no D block, a zero b gives values that are
// not numbers.
TEST(Triplets, DegenerateValues) {
  Problem pr = exact_problem({3, 1}, Manifold{2, 1, 1, 2, {0.0}, {0.0, 1.0}, {0.0, 0.0}, {1, 0}});
  Triplets t = castyne(pr);
  // mimage 2: B block 3 pixels x 2 directions x 2 corners, A block 3 x 2,
  // b block 3 x 2 labels.
  ASSERT_EQ(t.size(), 12u + 6u + 6u);
  // Starts with the B block: vertex 1 of pixel 0, column of w(0, 0, 0, 0).
  EXPECT_EQ(t.rows[0], 2.0);
  EXPECT_EQ(t.cols[0], 7.0);
  EXPECT_EQ(t.vals[0], 0.0);
  EXPECT_TRUE(std::signbit(t.vals[0]));
  EXPECT_EQ(t.vals[1], -1.0);
  EXPECT_EQ(t.vals[12], 0.0);  // A block
  EXPECT_FALSE(std::signbit(t.vals[12]));
  for (std::size_t n = 18; n < t.size(); ++n) EXPECT_TRUE(std::isnan(t.vals[n])) << n;
}

// A problem without labels or simplices gives a 0 x 3 matrix.
TEST(Triplets, EmptyList) {
  Problem pr = exact_problem({4, 4}, Manifold{0, 0, 0, 0, {}, {}, {}, {}});
  CallResult r = testhost::call(mex_castyne, 1, {pr.dims.get(), pr.manifold.get()});
  expect_clean(r);
  EXPECT_EQ(testhost::dims_of(r.outputs[0].get()), (testhost::Dims{0, 3}));
}
