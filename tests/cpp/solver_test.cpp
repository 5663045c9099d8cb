// SPDX-License-Identifier: GPL-3.0-or-later
// The primal-dual iteration: the fused sweep against a plain version that
// runs the thirteen steps one after the other over the whole grid, the
// composition of the operator and the projection, and the module entry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "fixtures.h"
#include "operator/apply.h"
#include "solver/pixel_kernels.h"
#include "solver/primal_dual.h"
#include "spectral/gradients.h"

using namespace fixtures;

namespace {

const double nan_value = std::numeric_limits<double>::quiet_NaN();

// A seeded problem: the grid, the manifold and the eight arrays.
struct Seeded {
  std::vector<int> extents;
  Manifold man;
  ImageDims dims;
  // The first index runs fastest in each array. With V labels, N pixels and m image dimensions, u,
  // ubar and s are V x N, w, wbar and g are dm x gr x m x N, p is V x m x N and q has one value
  // per pixel.
  std::vector<double> u, w, ubar, wbar, p, g, q, s;

  ManifoldData data() const { return manifold_data(man); }
};

ImageDims image_dims(const std::vector<int>& extents) {
  ImageDims d;
  d.mimage = static_cast<int32_t>(extents.size());
  d.pixels = static_cast<int32_t>(product(extents));
  d.extents.assign(extents.begin(), extents.end());
  return d;
}

// One generator feeds the manifold first and then the arrays in a fixed order, so a seed fixes the
// whole problem. Adding, removing or reordering a draw changes every value drawn after it. The
// shapes must agree with image_dims and the manifold, because the solver gets bare pointers
// without lengths.
Seeded make_seeded(const std::vector<int>& extents, int vecs, int dm, int gr, int pts,
                     unsigned seed) {
  std::mt19937 rng(seed);
  Seeded pr;
  pr.extents = extents;
  pr.dims = image_dims(extents);
  pr.man = random_manifold(vecs, dm, gr, pts, rng);
  const std::size_t N = product(extents), m = extents.size();
  // The cast makes the whole product std::size_t instead of int. With dm or gr equal to 0 the
  // count nw is 0, and w, wbar and g are empty.
  const std::size_t nu = vecs * N, nw = std::size_t(dm) * gr * m * N;
  pr.u = random_values(nu, rng);
  pr.w = random_values(nw, rng);
  pr.ubar = random_values(nu, rng);
  pr.wbar = random_values(nw, rng);
  pr.p = random_values(vecs * m * N, rng);
  pr.g = random_values(nw, rng);
  pr.q = random_values(N, rng);
  pr.s = random_values(nu, rng, -2.0, 2.0);
  return pr;
}

using State = StateVectors;

// The braces fill the members by position, so this order must stay that of StateVectors. The
// vectors are copied, which lets a test run both versions from the same untouched problem.
State initial_state(const Seeded& pr) { return {pr.u, pr.w, pr.ubar, pr.wbar, pr.p, pr.g, pr.q}; }

// The rows of the case table fill these by position: {0.3, 3, 0.4, 0.3, 1.0} is lambda 0.3, three
// iterations, sigma 0.4, tau 0.3 and theta 1.0.
struct Params {
  double lambda;
  int32_t maxiter;
  double sigma, tau, theta;
};

// The plain iteration, step by step over the whole grid, straight from the
// description of the method.
State reference(const Seeded& pr, const Params& prm) {
  // ubar and wbar play two parts in each pass. Steps 1 to 5 read them as the extrapolated point
  // and update p, g and q in place. Steps 6 to 11 then overwrite them with the new u and w, built
  // from the old u and w and the updated p, g and q. Steps 12 and 13 store that result and
  // extrapolate again, so a step cannot move across these groups.
  State st = initial_state(pr);
  const Manifold& M = pr.man;
  const int V = M.vecs, dm = M.dmanifold, gr = M.gradients, pts = M.points;
  const int m = pr.dims.mimage, N = pr.dims.pixels;
  // Extents that do not exist count as 1, so the pixel index x0 + N0 * x1 holds for zero, one and
  // two image dimensions.
  const int N0 = m >= 1 ? pr.extents[0] : 1, N1 = m >= 2 ? pr.extents[1] : 1;
  const double sigma = prm.sigma, tau = prm.tau, theta = prm.theta;
  auto A = [&](int i, int mm, int s) { return M.A[i + dm * (mm + dm * s)]; };
  auto B = [&](int t, int k, int s) { return M.B[t + pts * (k + dm * s)]; };
  auto P = [&](int t, int s) { return M.P[t + pts * s]; };
  // U, Po and W return references, so the steps below both read and update the state through them.
  // U and W also take the array as an argument, because the same layout serves u and ubar, or w
  // and wbar.
  auto U = [&](std::vector<double>& a, int l, int x) -> double& { return a[l + V * x]; };
  auto Po = [&](int l, int o) -> double& { return st.p[l + V * o]; };
  auto W = [&](std::vector<double>& a, int k, int s, int o) -> double& {
    return a[k + dm * (s + gr * o)];
  };
  // True when (y0, y1) is the lower corner of a full 2 x 2 block of pixels: on a 5 x 4 grid, y0
  // from 0 to 3 and y1 from 0 to 2. The tests against 0 let step 7 ask about x0 - 1 and x1 - 1 at
  // the border. With N0 or N1 equal to 1 no cell exists, and the image differences drop out.
  auto cell = [&](int y0, int y1) { return y0 >= 0 && y1 >= 0 && y0 <= N0 - 2 && y1 <= N1 - 2; };

  // VertexIncidence, as many slots per label as the most named label needs.
  int capacity = 0;
  // Counts how often each label occurs in P and keeps the largest count. If three labels are named
  // 4, 2 and 0 times, each gets 4 slots.
  for (int l = 0; l < V; ++l) {
    int n = 0;
    for (int64_t v : M.P) n += v == l;
    capacity = std::max(capacity, n);
  }
  // A slot left at -1 names no simplex. Step 4 skips its product and adds a zero term for it.
  std::vector<int> simplex(std::size_t(capacity) * V, -1), corner(std::size_t(capacity) * V, -1);
  for (int l = 0; l < V; ++l) {
    int n = 0;
    // The pairs of a label are stored by simplex first and corner second. Step 4 adds its terms in
    // this order, and since floating-point sums depend on order, swapping the loops could change
    // the last bits.
    for (int s = 0; s < gr; ++s)
      for (int t = 0; t < pts; ++t)
        if (P(t, s) == l) {
          simplex[capacity * l + n] = s;
          corner[capacity * l + n] = t;
          ++n;
        }
  }
  double sum = 0.0;
  for (int l = 0; l < V; ++l) sum += M.b[l] * M.b[l];
  // rb scales steps 3 and 10 by the norm of b. In the case without labels the sum is empty, so nb
  // is 0 and rb is infinite: step 3 then drives q to minus infinity, and step 10 has no label to
  // touch. The fused sweep has to give the same values.
  const double nb = std::sqrt(sum), rb = 1.0 / nb;

  for (int it = 0; it < prm.maxiter; ++it) {
    // 1
    if (m == 1)
      for (int x = 0; x <= N0 - 2; ++x)
        for (int l = 0; l < V; ++l)
          Po(l, x) += (sigma * M.b[l]) * (U(st.ubar, l, x + 1) - U(st.ubar, l, x));
    if (m == 2)
      for (int x1 = 0; x1 < N1; ++x1)
        for (int x0 = 0; x0 < N0; ++x0) {
          if (!cell(x0, x1)) continue;
          const int x = x0 + N0 * x1;
          for (int l = 0; l < V; ++l) {
            // Each component averages the differences along two opposite edges of the cell. With
            // u00 = u01 = 0 and u10 = u11 = 1, the first sum is ((1 - 0) + 1) - 0 = 2, and the
            // factor 0.5 makes it a slope of 1, while the second sum is 0. The brackets fix the
            // order of rounding and are part of what the bitwise tests compare.
            const double u00 = U(st.ubar, l, x), u10 = U(st.ubar, l, x + 1),
                         u01 = U(st.ubar, l, x + N0), u11 = U(st.ubar, l, x + N0 + 1);
            const double f = (sigma * M.b[l]) * 0.5;
            // The two directions of pixel x sit side by side, in columns 2x and 2x + 1 of p.
            // Pixels without a cell keep their p in this step.
            Po(l, 2 * x) += f * (((u10 - u00) + u11) - u01);
            Po(l, 2 * x + 1) += f * (((u11 - u10) + u01) - u00);
          }
        }
    // 2
    for (int o = 0; o < m * N; ++o)
      for (int s = 0; s < gr; ++s)
        for (int i = 0; i < dm; ++i) {
          // Adds sigma times A wbar to g. The sum is formed on its own, from the last column down
          // to the first, and added to g once. Adding the terms straight to g, or running mm
          // upwards, would round differently.
          double acc = 0.0;
          for (int mm = dm - 1; mm >= 0; --mm) acc += (sigma * A(i, mm, s)) * W(st.wbar, mm, s, o);
          W(st.g, i, s, o) += acc;
        }
    // 3
    const double rs = rb * sigma;
    // Apart from rounding, q moves by rs times (the sum of b[l] * ubar[l] - 1), so it stands still
    // where the b-weighted sum of ubar is 1. Step 10 feeds q back into ubar along b.
    for (int x = 0; x < N; ++x) {
      double acc = 0.0;
      for (int l = 0; l < V; ++l) acc += (M.b[l] * U(st.ubar, l, x)) * rs;
      st.q[x] += (acc - rs);
    }
    // 4
    for (int o = 0; o < m * N; ++o)
      for (int l = 0; l < V; ++l) {
        // Subtracts sigma times B wbar from p, gathered per label through the incidence table.
        // Each slot is summed over k into its own term, the terms into acc, and acc goes into p
        // once; this nesting fixes the rounding. A label with no pairs gets a sum of zero.
        double acc = 0.0;
        for (int r = 0; r < capacity; ++r) {
          const int s = simplex[capacity * l + r], t = corner[capacity * l + r];
          double term = 0.0;
          if (s >= 0)
            for (int k = 0; k < dm; ++k) term -= (sigma * B(t, k, s)) * W(st.wbar, k, s, o);
          acc += term;
        }
        Po(l, o) += acc;
      }
    // 5
    project_gradients(st.g.data(), GradientShape{dm, gr, m}, N, prm.lambda, EigenNorm::PlainRoot);
    // 6
    for (int x = 0; x < N; ++x)
      for (int l = 0; l < V; ++l) U(st.ubar, l, x) = U(st.u, l, x) - (tau * M.b[l]) * pr.s[l + V * x];
    // 7
    for (int x = 0; x < N; ++x) {
      const int x0 = x % N0, x1 = x / N0;
      for (int l = 0; l < V; ++l) {
        double acc = 0.0;
        if (m == 1) {
          // The transpose of the 1-D difference in step 1, with its sign turned because a descent
          // step subtracts it. The first pixel has just the term of its own difference, the last
          // one just that of the difference before it, and a single pixel has neither.
          if (x <= N0 - 2) acc += tau * M.b[l] * Po(l, x);
          if (x >= 1) acc -= tau * M.b[l] * Po(l, x - 1);
        }
        if (m == 2) {
          // The factor is grouped as (tau * 0.5) * b, unlike the tau * b * p of the 1-D branch.
          // The grouping decides the rounding, so it is not free to be tidied.
          const double h = (tau * 0.5) * M.b[l];
          auto p0 = [&](int y0, int y1) { return Po(l, 2 * (y0 + N0 * y1)); };
          auto p1 = [&](int y0, int y1) { return Po(l, 2 * (y0 + N0 * y1) + 1); };
          // A pixel belongs to up to four cells, and its sign in each is the opposite of the one
          // it has in step 1. In its own cell it is u00, which step 1 subtracts, so the term is
          // added here. In the cell at (x0 - 1, x1) it is u10, which enters p0 with plus and p1
          // with minus, so p0 is subtracted and p1 added.
          if (cell(x0, x1)) acc += h * p0(x0, x1);
          if (cell(x0 - 1, x1)) acc -= h * p0(x0 - 1, x1);
          if (cell(x0 - 1, x1 - 1)) acc -= h * p0(x0 - 1, x1 - 1);
          if (cell(x0, x1 - 1)) acc += h * p0(x0, x1 - 1);
          if (cell(x0, x1)) acc += h * p1(x0, x1);
          if (cell(x0 - 1, x1)) acc += h * p1(x0 - 1, x1);
          if (cell(x0 - 1, x1 - 1)) acc -= h * p1(x0 - 1, x1 - 1);
          if (cell(x0, x1 - 1)) acc -= h * p1(x0, x1 - 1);
        }
        // Without an image dimension nothing may be added, not even zero: -0.0 + 0.0 is +0.0,
        // which the bitwise comparison would report.
        if (m == 1 || m == 2) U(st.ubar, l, x) += acc;
      }
    }
    // 8
    for (int o = 0; o < m * N; ++o)
      for (int s = 0; s < gr; ++s)
        for (int k = 0; k < dm; ++k) {
          // Unlike the steps around it, this one starts from w and adds the terms to it one at a
          // time, without a separate sum. With no corners, wbar simply becomes w.
          double v = W(st.w, k, s, o);
          for (int t = 0; t < pts; ++t) v += tau * Po(static_cast<int>(P(t, s)), o) * B(t, k, s);
          W(st.wbar, k, s, o) = v;
        }
    // 9
    for (int o = 0; o < m * N; ++o)
      for (int s = 0; s < gr; ++s)
        for (int k = 0; k < dm; ++k) {
          // Subtracts tau times the transpose of A applied to g: the sum runs over the row index
          // i, where step 2 summed over the column. It uses g after the projection of step 5.
          double acc = 0.0;
          for (int i = 0; i < dm; ++i) acc -= (tau * W(st.g, i, s, o)) * A(i, k, s);
          W(st.wbar, k, s, o) += acc;
        }
    // 10
    for (int l = 0; l < V; ++l)
      for (int x = 0; x < N; ++x) U(st.ubar, l, x) -= ((rb * tau) * st.q[x]) * M.b[l];
    // 11
    for (double& v : st.ubar)
      if (v < 0) v = 0.0;
    // 12
    for (std::size_t e = 0; e < st.u.size(); ++e) {
      // The old u has to be read before it is replaced. With old = 1, n = 2 and theta = 0.7 the
      // extrapolated value is (2 - 1) * 0.7 + 2 = 2.7, while u becomes 2. With theta = 0, ubar
      // equals the new u.
      const double n = st.ubar[e], old = st.u[e];
      st.ubar[e] = (n - old) * theta + n;
      st.u[e] = n;
    }
    // 13
    for (std::size_t e = 0; e < st.w.size(); ++e) {
      const double n = st.wbar[e], old = st.w[e];
      st.wbar[e] = (n - old) * theta + n;
      st.w[e] = n;
    }
  }
  return st;
}

// Starts from any state, not just the seeded one, so a result can be fed back in. The manifold,
// the grid and s still come from pr, so from must have the shapes of that problem.
State run(const Seeded& pr, const Params& prm, const State& from) {
  State out = from;  // sized like the inputs; overwritten
  run_primal_dual(from.u.data(), from.w.data(), from.ubar.data(), from.wbar.data(),
                  from.p.data(), from.g.data(), from.q.data(), pr.dims, pr.data(), pr.s.data(),
                  prm.lambda, prm.maxiter, prm.sigma, prm.tau, prm.theta, out.u.data(),
                  out.w.data(), out.ubar.data(), out.wbar.data(), out.p.data(), out.g.data(),
                  out.q.data());
  return out;
}

State run(const Seeded& pr, const Params& prm) { return run(pr, prm, initial_state(pr)); }

// Bit for bit, the sign of zero included.  Not-a-number values only need to
// be not-a-number on both sides: which of two such operands an addition or
// multiplication passes on (and so the sign of the result) depends on the
// operand order the compiler picks for the commutative instruction.
bool bits_match(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t e = 0; e < a.size(); ++e)
    if (std::memcmp(&a[e], &b[e], sizeof(double)) != 0 && !(std::isnan(a[e]) && std::isnan(b[e])))
      return false;
  return true;
}

void expect_same_bits(const State& a, const State& b, const std::string& what) {
  expect_arrays_match(a, b, what, bits_match);
}

// Tests below pick rows of the table by number, such as cases[3] or cases[13]. New rows belong at
// the end; one placed earlier would silently move those tests to other shapes.
struct Case {
  const char* name;
  std::vector<int> extents;
  int vecs, dm, gr, pts;
  Params prm;
};

// Grids with and without cells, every kernel of the projection, labels
// named more than 25 times, step sizes that make most matrices shrink.
const Case cases[] = {
    {"1-D, vector case", {7}, 4, 1, 3, 2, {0.3, 3, 0.4, 0.3, 1.0}},
    {"1-D, column", {6}, 5, 3, 4, 3, {0.5, 2, 0.5, 0.4, 0.7}},
    {"1-D, one pixel", {1}, 3, 2, 2, 3, {0.2, 2, 0.5, 0.5, 1.0}},
    {"2-D, 2 x 2 matrices", {5, 4}, 6, 2, 5, 3, {0.2, 3, 0.5, 0.4, 1.0}},
    {"2-D, 3 x 2 matrices", {4, 3}, 5, 3, 4, 3, {0.4, 2, 0.6, 0.3, 1.0}},
    {"2-D, 1 x 2 matrices", {3, 4}, 4, 1, 3, 2, {0.3, 2, 0.5, 0.5, 0.5}},
    {"2-D, N0 = 1", {1, 5}, 4, 2, 3, 3, {0.3, 2, 0.5, 0.5, 1.0}},
    {"2-D, N1 = 1", {5, 1}, 4, 2, 3, 3, {0.3, 2, 0.5, 0.5, 1.0}},
    {"2-D, 2 x 2 grid", {2, 2}, 3, 2, 2, 3, {0.1, 4, 0.5, 0.5, 1.0}},
    {"no image dimension", {}, 3, 2, 2, 3, {0.3, 2, 0.5, 0.5, 1.0}},
    {"labels named 30 times", {4, 3}, 3, 2, 30, 3, {0.2, 2, 0.3, 0.3, 1.0}},
    {"no manifold dimension", {3, 3}, 4, 0, 2, 2, {0.3, 2, 0.5, 0.5, 1.0}},
    {"large radius", {4, 4}, 5, 2, 4, 3, {50.0, 3, 0.5, 0.4, 1.0}},
    {"2-D, 8 simplices", {6, 5}, 9, 2, 8, 3, {0.2, 3, 0.5, 0.4, 1.0}},
    {"2-D, no simplices", {3, 3}, 3, 2, 0, 3, {0.2, 2, 0.5, 0.4, 1.0}},
    {"2-D, no corners", {3, 3}, 3, 2, 5, 0, {0.2, 2, 0.5, 0.4, 1.0}},
    {"2-D, no labels", {3, 3}, 0, 2, 0, 3, {0.2, 2, 0.5, 0.4, 1.0}},
    {"2-D, empty grid", {0, 3}, 3, 2, 4, 3, {0.2, 2, 0.5, 0.4, 1.0}},
};

}  // namespace

TEST(PrimalDual, MatchesThePlainStepsBitwise) {
  // The seed grows by one per row, so each case has its own data, and a row appended at the end
  // leaves the data of the earlier ones alone.
  unsigned seed = 11;
  for (const Case& c : cases) {
    Seeded pr = make_seeded(c.extents, c.vecs, c.dm, c.gr, c.pts, seed++);
    expect_same_bits(run(pr, c.prm), reference(pr, c.prm), c.name);
  }
}

TEST(PrimalDual, ScalarSweepWhereTheWideOneRuns) {
  // The sweep for processors without the wide kernels, on the shape the
  // wide kernels take.
  for (const Case& c : {cases[3], cases[10], cases[13]}) {
    Seeded pr = make_seeded(c.extents, c.vecs, c.dm, c.gr, c.pts, 17);
    State st = initial_state(pr);
    // The three chosen cases have two image dimensions and dm = 2. The final false asks for tables
    // without the wide kernels, and the assertion on t.wide makes sure the test does not quietly
    // run the other path. Each call of sweep is one iteration on st in place, so the count is kept
    // by the loop here, and the scratch is reused between calls.
    const SolverParams prm{c.prm.lambda, c.prm.maxiter, c.prm.sigma, c.prm.tau, c.prm.theta};
    const solver_detail::PixelTables t =
        solver_detail::make_pixel_tables(pr.dims, pr.data(), prm, false);
    ASSERT_FALSE(t.wide);
    solver_detail::SweepScratch sc = solver_detail::make_sweep_scratch(t);
    for (int32_t it = 0; it < prm.maxiter; ++it)
      solver_detail::sweep(t, sc, pr.s.data(),
                           {st.u.data(), st.w.data(), st.ubar.data(), st.wbar.data(), st.p.data(),
                            st.g.data(), st.q.data()});
    expect_same_bits(st, reference(pr, c.prm), c.name);
  }
}

TEST(PrimalDual, LabelsNeverNamedAndSpecialValues) {
  // Labels 4 and 5 are never named; -0, NaN and infinities travel through
  // every step the same way in both versions.
  Seeded pr = make_seeded({4, 3}, 6, 2, 3, 3, 5);
  // P has 3 x 3 = 9 entries, and e % 4 gives them labels 0 to 3 out of the six.
  for (std::size_t e = 0; e < pr.man.P.size(); ++e) pr.man.P[e] = static_cast<int64_t>(e % 4);
  pr.u[0] = -0.0;
  pr.ubar[3] = -0.0;
  pr.s[7] = nan_value;
  pr.g[5] = std::numeric_limits<double>::infinity();
  pr.wbar[9] = nan_value;
  pr.p[2] = -0.0;
  const Params prm{0.3, 3, 0.5, 0.5, 1.0};
  State got = run(pr, prm);
  expect_same_bits(got, reference(pr, prm), "special values");
  // A label never named gets no B part: with w = wbar = 0 its p entries
  // only see differences of ubar, here 0 on a constant ubar.
  Seeded flat = pr;
  // flat keeps the NaN in s and the infinity in g from above. Neither can reach p here, because p
  // is updated from ubar and wbar at the start of the iteration, before s and g are read for the
  // primal step.
  std::fill(flat.w.begin(), flat.w.end(), 0.0);
  std::fill(flat.wbar.begin(), flat.wbar.end(), 0.0);
  std::fill(flat.ubar.begin(), flat.ubar.end(), 0.25);
  std::fill(flat.p.begin(), flat.p.end(), 1.0);
  // One iteration is the limit for this check: afterwards ubar is no longer constant, and its
  // differences may move p.
  State one = run(flat, {0.3, 1, 0.5, 0.5, 1.0});
  // The 12 pixels with two directions each give 24 columns of p, each six labels long; entries 4
  // and 5 are the labels left out of P.
  for (int o = 0; o < 2 * 12; ++o) {
    EXPECT_EQ(one.p[4 + 6 * o], 1.0);
    EXPECT_EQ(one.p[5 + 6 * o], 1.0);
  }
}

TEST(PrimalDual, SpecialValuesInEveryLane) {
  // Enough simplices for the four-wide kernels, with NaN, infinities and
  // signed zeros in the arrays they read, and one label named far more
  // often than the others (its pairs are not padded to a common count).
  for (int skew : {0, 1}) {
    Seeded pr = make_seeded({5, 4}, 7, 2, 9, 3, 40 + skew);
    // Of the 27 entries of P, those at 4, 9, 14, 19 and 24 take the labels 4, 2, 0, 5 and 3, and
    // the rest take label 2. Label 2 is thus named 23 times, four others once, and labels 1 and 6
    // not at all.
    if (skew)
      for (std::size_t e = 0; e < pr.man.P.size(); ++e)
        pr.man.P[e] = e % 5 == 4 ? static_cast<int64_t>(e % 7) : 2;
    std::mt19937 rng(skew);
    // 1e300 is finite, but its square overflows to infinity, so it tests products formed inside
    // the steps and not just the input.
    const double specials[] = {nan_value, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(), -0.0, 0.0, 1e300};
    for (std::vector<double>* a : {&pr.u, &pr.w, &pr.ubar, &pr.wbar, &pr.p, &pr.g, &pr.q, &pr.s})
      for (int k = 0; k < 4; ++k) (*a)[rng() % a->size()] = specials[rng() % 6];
    const Params prm{0.3, 3, 0.5, 0.5, 1.0};
    expect_same_bits(run(pr, prm), reference(pr, prm), skew ? "skewed" : "even");
  }
}

TEST(PrimalDual, BatchedProjectionIsProjectPixel) {
  // Matrices of every branch: inside and on the ball, b = 0 with a >= c and
  // with a < c, rank one, zero, scaled to overflow, NaN and infinite
  // entries, eigenvectors that lose their orthogonality; and random ones
  // around the radius.
  std::vector<std::vector<double>> m = {
      {3, 0, 0, 1},  {1, 0, 0, 3}, {1, 2, 2, 4}, {0, 0, 0, 0},   {0.5, 0, 0, 0},
      {0.3, 0, 0, 0}, {1e200, 1e200, 3e200, -1e200}, {nan_value, 1, 2, 3},
      {std::numeric_limits<double>::infinity(), 0, 0, 1}, {-0.0, 0, 0, -0.0},
      {1, 1e-17, 1e-17, 1}, {2, 1, -1, 2}, {1e-160, 0, 0, 2e-160},
      // Closed-form eigenvectors that cancel: nearly isotropic, a < c with a tiny b.
      {2, 1e-9, 0, 2}, {1, 0, 1e-12, 1.0000001}, {0.7, 0.7, -0.7, 0.7 + 1e-14}};
  std::mt19937 rng(9);
  for (int k = 0; k < 40; ++k) m.push_back(random_values(4, rng, -0.6, 0.6));
  // Matrices whose larger singular value lies within a few roundings of
  // 0.5, rank one among them (there the trace is the largest eigenvalue).
  for (int k = 0; k < 200; ++k) {
    std::vector<double> v = random_values(4, rng);
    if (k >= 100) v[3] = v[1] * v[2] / v[0];  // rank one
    // a, b and c are the inner products of the matrix's two rows. The larger eigenvalue of [a b; b
    // c] is the square of the larger singular value: for {3, 0, 0, 1}, a = 9, c = 1 and b = 0 give
    // 5 + 4 = 9, so s1 = 3.
    const double a = v[0] * v[0] + v[1] * v[1], c = v[2] * v[2] + v[3] * v[3],
                 b = v[0] * v[2] + v[1] * v[3];
    const double s1 = std::sqrt(0.5 * (a + c) + std::sqrt(0.25 * (a - c) * (a - c) + b * b));
    // k % 11 - 5 runs from -5 to 5, so the scaled singular value aims at 0.5 and up to five steps
    // of 2^-52, relative, to either side. This is where the test against the radius 0.5 can tip
    // either way and a different rounding would show.
    const double f = 0.5 / s1 * (1.0 + (k % 11 - 5) * 0x1p-52);
    for (double& x : v) x *= f;
    m.push_back(v);
  }
  // All 16 + 40 + 200 = 256 matrices become the simplices of a single pixel, so one call per
  // radius covers them together, with ordinary and special ones side by side.
  const int gr = static_cast<int>(m.size());
  // Besides ordinary radii the list has zero, a tiny, a negative, a NaN and an infinite one. What
  // is asked for these is that both routines do the same, whatever the result.
  for (double lambda : {0.5, 0.3, 0.0, 1e-155, -1.0, 2.0, nan_value,
                        std::numeric_limits<double>::infinity()}) {
    // g of one pixel: direction 0 then direction 1, simplex s at 2 s.
    std::vector<double> g(4 * std::size_t(gr));
    for (int s = 0; s < gr; ++s) {
      // Simplex 3 of the 256, for example, has its direction 0 at 6 and 7 and its direction 1 at
      // 512 + 6 = 518 and 519.
      g[2 * s] = m[s][0];
      g[2 * s + 1] = m[s][1];
      g[2 * gr + 2 * s] = m[s][2];
      g[2 * gr + 2 * s + 1] = m[s][3];
    }
    std::vector<double> want = g;
    project_pixel(want.data(), GradientShape{2, gr, 2}, lambda, EigenNorm::PlainRoot);
    solver_detail::project_pixel_2x2(g.data(), gr, lambda);
    EXPECT_TRUE(bits_match(g, want)) << "lambda " << lambda;
  }
}

TEST(PrimalDual, VertexIncidenceKeepsEveryPairInOrder) {
  std::mt19937 rng(3);
  Manifold m = random_manifold(3, 1, 40, 2, rng);
  for (auto& v : m.P) v = 1;  // label 1 is named 80 times
  // Entry 5 is simplex 5 / 2 = 2, corner 5 % 2 = 1. Moving it to label 0 leaves label 1 with 79
  // pairs, which is the capacity expected below.
  m.P[5] = 0;                 // corner 1 of simplex 2
  const ManifoldData d = manifold_data(m);
  VertexIncidence vi = make_vertex_incidence(d);
  ASSERT_EQ(vi.capacity, 79);
  EXPECT_EQ(vi.simplex[0], 2);
  EXPECT_EQ(vi.corner[0], 1);
  EXPECT_EQ(vi.simplex[1], -1);
  for (int r = 0; r < 79; ++r) {
    // Skips the entry given to label 0: r = 4 maps to entry 4, and r = 5 to entry 6, which is
    // simplex 3, corner 0. Label l starts at slot 79 * l, so label 1 fills slots 79 to 157
    // completely.
    const int e = r < 5 ? r : r + 1;  // the pairs of label 1, pair 5 left out
    EXPECT_EQ(vi.simplex[79 + r], e / 2);
    EXPECT_EQ(vi.corner[79 + r], e % 2);
  }
  for (int r = 0; r < 79; ++r) EXPECT_EQ(vi.simplex[2 * 79 + r], -1);  // label 2: never
}

TEST(PrimalDual, NoIterationCopiesTheState) {
  Seeded pr = make_seeded({4, 3}, 4, 2, 3, 3, 7);
  // INT32_MIN is also the count that the module entry makes of an out-of-range maxiter such as
  // 3e9, so it has to behave like any other count below 1.
  for (int32_t n : {0, -1, INT32_MIN}) {
    State got = run(pr, {0.1, n, 0.5, 0.5, 1.0});
    expect_same_bits(got, initial_state(pr), "maxiter " + std::to_string(n));
  }
}

TEST(PrimalDual, TwoCallsEqualOne) {
  for (const Case& c : {cases[0], cases[3], cases[4]}) {
    Seeded pr = make_seeded(c.extents, c.vecs, c.dm, c.gr, c.pts, 21);
    Params half = c.prm, whole = c.prm;
    half.maxiter = 2;
    whole.maxiter = 4;
    State first = run(pr, half);
    // Two iterations resumed from a two-iteration result must equal four in one go. This holds
    // just as long as the seven arrays are the whole state; anything carried between iterations
    // outside them would be lost at the call boundary.
    expect_same_bits(run(pr, half, first), run(pr, whole), c.name);
  }
}

TEST(PrimalDual, AbsentOutputsAreSkipped) {
  Seeded pr = make_seeded({3, 3}, 4, 2, 3, 3, 8);
  const Params prm{0.3, 2, 0.5, 0.5, 1.0};
  State all = run(pr, prm);
  std::vector<double> g(pr.g.size());
  // Of the seven output pointers just the sixth, g, is given. g still depends on the other arrays
  // through the iterations, so the solver must keep them itself when the caller offers no room for
  // them.
  run_primal_dual(pr.u.data(), pr.w.data(), pr.ubar.data(), pr.wbar.data(), pr.p.data(),
                  pr.g.data(), pr.q.data(), pr.dims, pr.data(), pr.s.data(), prm.lambda,
                  prm.maxiter, prm.sigma, prm.tau, prm.theta, nullptr, nullptr, nullptr,
                  nullptr, nullptr, g.data(), nullptr);
  EXPECT_TRUE(bits_match(g, all.g));
}

TEST(PrimalDual, ZeroStepsProjectAndClamp) {
  Seeded pr = make_seeded({4, 3}, 5, 2, 3, 3, 9);
  const double lambda = 0.4;
  // With all three step factors at zero the updates vanish. What is left is the projection of g,
  // the clamp of u at 0, and the copying of u and w over the extrapolated arrays, which is why
  // wbar is compared with pr.w and not with pr.wbar.
  State got = run(pr, {lambda, 1, 0.0, 0.0, 0.0});
  for (std::size_t e = 0; e < pr.u.size(); ++e) {
    EXPECT_EQ(got.u[e], std::max(pr.u[e], 0.0));
    EXPECT_EQ(got.ubar[e], std::max(pr.u[e], 0.0));
  }
  EXPECT_EQ(got.w, pr.w);
  EXPECT_EQ(got.wbar, pr.w);
  EXPECT_EQ(got.p, pr.p);
  EXPECT_EQ(got.q, pr.q);
  std::vector<double> g = pr.g;
  project_gradients(g.data(), GradientShape{2, 3, 2}, pr.dims.pixels, lambda,
                    EigenNorm::PlainRoot);
  EXPECT_EQ(got.g, g);
}

// One iteration is the composition p+ = p + sigma K_p(ubar, wbar), g+ =
// proj(g + sigma A wbar), q+ = q + sigma K_q(ubar), (u+, w+) = (max(0, u -
// tau U), w - tau W) with (U, W) = K'(p+, g+, q+) + (b.s, 0), then the
// over-relaxation; the rounding differs, so the comparison has a tolerance.
TEST(PrimalDual, OneIterationIsTheOperatorComposition) {
  for (const Case& c : {cases[0], cases[1], cases[3], cases[4], cases[5]}) {
    Seeded pr = make_seeded(c.extents, c.vecs, c.dm, c.gr, c.pts, 31);
    // Just lambda is taken from the table. The step sizes are replaced by unequal values, and
    // theta differs from 1, so mixing up sigma, tau and theta would show.
    const Params prm{c.prm.lambda, 1, 0.7, 0.6, 0.9};
    State got = run(pr, prm);
    const ManifoldData d = pr.data();
    const std::size_t nu = pr.u.size(), nw = pr.w.size(), np = pr.p.size(), N = pr.q.size();
    std::vector<double> fp(np), fg(nw), fq(N);
    apply_forward(pr.dims, d, pr.ubar.data(), pr.wbar.data(), fp.data(), fg.data(), fq.data());
    State want = initial_state(pr);
    for (std::size_t e = 0; e < np; ++e) want.p[e] += prm.sigma * fp[e];
    for (std::size_t e = 0; e < nw; ++e) want.g[e] += prm.sigma * fg[e];
    for (std::size_t e = 0; e < N; ++e) want.q[e] += prm.sigma * fq[e];
    // The projection here uses the Hypot variant of the norm, while the plain steps above use
    // PlainRoot to match the sweep's bits. The two may round differently, which the tolerance has
    // to absorb.
    project_gradients(want.g.data(), GradientShape{c.dm, c.gr, pr.dims.mimage}, pr.dims.pixels,
                      prm.lambda, EigenNorm::Hypot);
    std::vector<double> au(nu), aw(nw);
    // The adjoint is applied to the dual arrays after their update and projection. Passing the
    // initial ones would describe a different iteration.
    apply_adjoint(pr.dims, d, want.p.data(), want.g.data(), want.q.data(), pr.s.data(),
                  au.data(), aw.data());
    for (std::size_t e = 0; e < nu; ++e) {
      const double n = std::max(pr.u[e] - prm.tau * au[e], 0.0);
      want.ubar[e] = n + prm.theta * (n - pr.u[e]);
      want.u[e] = n;
    }
    for (std::size_t e = 0; e < nw; ++e) {
      const double n = pr.w[e] - prm.tau * aw[e];
      want.wbar[e] = n + prm.theta * (n - pr.w[e]);
      want.w[e] = n;
    }
    const double tol = 1e-12;
    // The tolerance is absolute near zero and relative for large values: 1e-12 * (1 + |b|). A
    // failed ASSERT leaves just this lambda, so the remaining arrays are still compared.
    auto near = [&](const std::vector<double>& a, const std::vector<double>& b, const char* what) {
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t e = 0; e < a.size(); ++e)
        ASSERT_NEAR(a[e], b[e], tol * (1.0 + std::fabs(b[e]))) << c.name << ": " << what << e;
    };
    near(got.u, want.u, "u");
    near(got.w, want.w, "w");
    near(got.ubar, want.ubar, "ubar");
    near(got.wbar, want.wbar, "wbar");
    near(got.p, want.p, "p");
    near(got.g, want.g, "g");
    near(got.q, want.q, "q");
  }
}

// ---- The module entry --------------------------------------------------

namespace {

const std::string usage_text =
    "Syntax: [u,w,ubark,wbar,p,g,q] = trovask(u, w, ubar, wbar, p, g, q, dims, manifold, s, "
    "lambda, maxiter, sigma, tau, theta [, filename])\n"
    "  Performs maxiter primal-dual iterations.\n";

// The fifteen arguments of a problem as host arrays.
struct Args {
  // owned keeps the arrays alive, and list holds the bare pointers that the entry receives, in the
  // same slots. list is usable no longer than owned is.
  std::vector<Array> owned;
  std::vector<const mxArray*> list;

  // Replacing an argument changes both vectors together; assigning to owned alone would leave list
  // pointing at the array it replaced. The slot must exist already, since set does not grow the
  // vectors.
  void set(int k, Array a) {
    owned[k] = std::move(a);
    list[k] = owned[k].get();
  }
};

// The slots follow the argument order of the usage text, with theta last and no file name. maxiter
// is a double so that tests can pass fractions, NaN and values beyond the integer range.
Args host_args(const Seeded& pr, double maxiter) {
  Args a;
  a.owned.resize(15);
  a.list.resize(15);
  const mwSize V = pr.man.vecs, dm = pr.man.dmanifold, gr = pr.man.gradients,
               m = pr.dims.mimage, N = pr.dims.pixels;
  a.set(0, testhost::make_double({V, N}, pr.u));
  a.set(1, testhost::make_double({dm, gr, m, N}, pr.w));
  a.set(2, testhost::make_double({V, N}, pr.ubar));
  a.set(3, testhost::make_double({dm, gr, m, N}, pr.wbar));
  a.set(4, testhost::make_double({V, m, N}, pr.p));
  a.set(5, testhost::make_double({dm, gr, m, N}, pr.g));
  a.set(6, testhost::make_double({N, 1}, pr.q));
  a.set(7, make_dims(pr.extents));
  a.set(8, make_manifold(pr.man));
  a.set(9, testhost::make_double({V, N}, pr.s));
  // Tests that compare the entry with run() repeat these scalars by hand as {0.3, n, 0.5, 0.4,
  // 1.0}, so a change here has to be made there too.
  a.set(10, testhost::make_scalar(0.3));
  a.set(11, testhost::make_scalar(maxiter));
  a.set(12, testhost::make_scalar(0.5));
  a.set(13, testhost::make_scalar(0.4));
  a.set(14, testhost::make_scalar(1.0));
  return a;
}

}  // namespace

TEST(Trovask, UsageWhenCountsDoNotFit) {
  Seeded pr = make_seeded({3, 2}, 3, 2, 2, 3, 1);
  Args a = host_args(pr, 1);
  std::vector<const mxArray*> fourteen(a.list.begin(), a.list.end() - 1);
  std::vector<const mxArray*> seventeen = a.list;
  Array name = testhost::make_string("x.bin");
  seventeen.push_back(name.get());
  seventeen.push_back(name.get());
  // One call for each way to miss the counts: 14 inputs lack theta, 17 have one more than the
  // optional file name allows, and 8 outputs are one more than the entry has.
  struct {
    int nlhs;
    const std::vector<const mxArray*>* inputs;
  } calls[] = {{1, &fourteen}, {0, &seventeen}, {8, &a.list}};
  for (const auto& c : calls) {
    EXPECT_TRUE(usage_only(testhost::call(mex_trovask, c.nlhs, *c.inputs), usage_text));
  }
}

TEST(Trovask, OutputsAreTheIteration) {
  for (const Case& c : {cases[0], cases[3]}) {
    Seeded pr = make_seeded(c.extents, c.vecs, c.dm, c.gr, c.pts, 41);
    Args a = host_args(pr, 2.9);  // runs 2 iterations
    auto r = testhost::call(mex_trovask, 7, a.list);
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_TRUE(r.misuse.empty()) << r.misuse;
    EXPECT_FALSE(r.inputs_changed);
    State want = run(pr, {0.3, 2, 0.5, 0.4, 1.0});
    const std::vector<double>* parts[] = {&want.u, &want.w, &want.ubar, &want.wbar,
                                          &want.p, &want.g, &want.q};
    for (int k = 0; k < 7; ++k) {
      ASSERT_NE(r.outputs[k], nullptr);
      EXPECT_TRUE(bits_match(testhost::values(r.outputs[k].get()), *parts[k])) << c.name << k;
      // The shapes of the state inputs, so the outputs can be fed back.
      EXPECT_EQ(testhost::dims_of(r.outputs[k].get()), testhost::dims_of(a.list[k]));
    }
  }
}

TEST(Trovask, MaxiterConversion) {
  Seeded pr = make_seeded({4}, 3, 1, 2, 2, 2);
  auto outputs_for = [&](double maxiter) {
    Args a = host_args(pr, maxiter);
    auto r = testhost::call(mex_trovask, 7, a.list);
    EXPECT_FALSE(r.failed) << r.error;
    std::vector<std::vector<double>> v;
    for (const auto& o : r.outputs) v.push_back(testhost::values(o.get()));
    return v;
  };
  // The result for 0 is first pinned to the inputs and then serves as the yardstick for the other
  // values. Fractions are cut toward zero: -0.5 runs nothing and 1.99 runs once. The last check
  // shows that an iteration does change the state, without which the equalities would prove
  // little.
  const auto initial = outputs_for(0);
  EXPECT_EQ(initial[0], pr.u);
  EXPECT_EQ(initial[6], pr.q);
  EXPECT_EQ(outputs_for(nan_value), initial);
  EXPECT_EQ(outputs_for(-0.5), initial);
  EXPECT_EQ(outputs_for(-7), initial);
  EXPECT_EQ(outputs_for(3e9), initial);  // out of range: the smallest integer
  EXPECT_EQ(outputs_for(1.99), outputs_for(1));
  EXPECT_NE(outputs_for(1), initial);
}

TEST(Trovask, RunsWithoutOutputs) {
  Seeded pr = make_seeded({3, 3}, 3, 2, 2, 3, 3);
  Args a = host_args(pr, 2);
  auto r = testhost::call(mex_trovask, 0, a.list);
  EXPECT_FALSE(r.failed) << r.error;
  EXPECT_TRUE(r.misuse.empty()) << r.misuse;
  EXPECT_FALSE(r.inputs_changed);
  // A mex function may fill its first output even when none is requested, and the host then shows
  // it as ans. The entry is expected to leave that slot empty.
  EXPECT_EQ(r.outputs[0], nullptr);
}

TEST(Trovask, Messages) {
  Seeded pr = make_seeded({3, 2}, 3, 2, 2, 3, 4);  // vecs 3, pixels 6
  // slot is the position in the argument list, value the array put there in place of the good one,
  // and message the full expected error text with its newline.
  struct Bad {
    int slot;
    Array value;
    const char* message;
  };
  auto sparse = [](Array a) {
    testhost::set_sparse(a.get(), true);
    return a;
  };
  std::vector<Bad> bad;
  bad.push_back({7, make_dims({2, 2, 2}), "only one- or two-dimensional images supported at this moment\n"});
  bad.push_back({0, testhost::make_double({3, 5}), "u must have dimensions 3 x 6\n"});
  bad.push_back({0, testhost::make_numeric(mxSINGLE_CLASS, {3, 6}), "u must be double-valued\n"});
  // 2 x 2 x 12 has the same 48 elements as the right 2 x 2 x 2 x 6, so a check of the element
  // count alone would let it pass.
  bad.push_back({1, testhost::make_double({2, 2, 12}), "w must have dimension 4\n"});
  bad.push_back({1, testhost::make_complex({2, 2, 2, 6}, std::vector<double>(48), std::vector<double>(48)),
                 "w must be real-valued\n"});
  bad.push_back({2, testhost::make_double({6, 3}), "ubar must have dimensions 3 x 6\n"});
  bad.push_back({3, testhost::make_double({2, 2, 2, 5}), "wbar must have dimensions 2 x 2 x 2 x 6\n"});
  bad.push_back({4, testhost::make_double({3, 1, 6}), "p must have dimensions 3 x 2 x 6\n"});
  // The shape is wrong as well, so the expected text also pins the order: sparse arrays are turned
  // away before their dimensions are compared.
  bad.push_back({5, sparse(testhost::make_double({2, 24})), "g must be dense\n"});
  bad.push_back({6, testhost::make_double({1, 6}), "q must have dimensions 6 x 1\n"});
  bad.push_back({9, testhost::make_double({3, 7}), "s must have dimensions 3 x 6\n"});
  bad.push_back({10, testhost::make_double({1, 2}), "lambda must be a scalar\n"});
  bad.push_back({10, sparse(testhost::make_double({1, 1})), "lambda must be dense\n"});
  // A one-character string has a single element and is still no scalar here, so the size alone
  // does not decide.
  bad.push_back({11, testhost::make_string("3"), "maxiter must be a scalar\n"});
  bad.push_back({12, testhost::make_complex({1, 1}, {1}, {1}), "sigma must be a scalar\n"});
  bad.push_back({13, testhost::make_double({0, 0}), "tau must be a scalar\n"});
  bad.push_back({14, testhost::make_double({1, 1, 2}), "theta must be a scalar\n"});
  // Each round builds fresh arguments and spoils one slot, so the message can come from that slot
  // alone. The value is moved out of the entry, which means the list can be walked just once.
  for (Bad& b : bad) {
    Args a = host_args(pr, 1);
    a.set(b.slot, std::move(b.value));
    auto r = testhost::call(mex_trovask, 7, a.list);
    EXPECT_TRUE(r.failed) << b.message;
    EXPECT_EQ(r.error, b.message);
    EXPECT_TRUE(r.misuse.empty()) << r.misuse;
  }
  // The restriction comes after both structs and before every array.
  Args a = host_args(pr, 1);
  a.set(7, make_dims({2, 2, 2}));
  a.set(0, testhost::make_double({1, 1}));
  EXPECT_EQ(testhost::call(mex_trovask, 1, a.list).error,
            "only one- or two-dimensional images supported at this moment\n");
  a.set(8, testhost::make_double({1, 1}));
  EXPECT_EQ(testhost::call(mex_trovask, 1, a.list).error, "manifold must be struct\n");
  // The first failing check decides: w before ubar, theta last.
  Args two = host_args(pr, 1);
  two.set(14, testhost::make_double({2, 1}));
  two.set(1, testhost::make_double({1, 1}));
  two.set(2, testhost::make_double({1, 1}));
  EXPECT_EQ(testhost::call(mex_trovask, 1, two.list).error, "w must have dimension 4\n");
}

TEST(Trovask, ComplexUUsesItsRealPart) {
  Seeded pr = make_seeded({3, 2}, 3, 2, 2, 3, 6);
  Args a = host_args(pr, 2);
  auto plain = testhost::call(mex_trovask, 1, a.list);
  // The imaginary parts are all 5, so any use of them would show in the result. This leniency is
  // for u: a complex w is an error in the messages test above.
  a.set(0, testhost::make_complex({3, 6}, pr.u, std::vector<double>(18, 5.0)));
  auto complex = testhost::call(mex_trovask, 1, a.list);
  ASSERT_FALSE(complex.failed) << complex.error;
  EXPECT_EQ(testhost::values(complex.outputs[0].get()), testhost::values(plain.outputs[0].get()));
}
