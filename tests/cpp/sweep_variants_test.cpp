// SPDX-License-Identifier: GPL-3.0-or-later
// The sweep's variants: data points finer than the vertices (the composed
// operator K L and its transpose, the model with the vertices as its
// points against the model without points at the optimum) and the
// over-relaxed steps; each sweep against whole-grid steps written with the
// operator, and the wide sweep against the scalar one.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fixtures.h"
#include "solver/measure.h"
#include "solver/pixel_kernels.h"
#include "spectral/gradients.h"

namespace {

using solver_detail::PixelTables;

struct Case {
  const char* name;
  std::vector<int32_t> extents;
  int vecs, dm, gradients;
  bool forward;
};

// A manifold of random A and B (A well away from singular), every label
// named by P, and points: the vertices, then points inside every simplex.
struct Model {
  ImageDims dims;
  fixtures::Manifold m;
  DataPoints pts;
  ManifoldData data() const {
    ManifoldData d;
    d.mdims = ManifoldDims{m.vecs, m.dmanifold, m.gradients, m.points};
    d.A = m.A.data();
    d.B = m.B.data();
    d.P = m.P.data();
    d.b = m.b.data();
    return d;
  }
  int64_t n() const { return pts.count; }
};

Model make_model(const Case& c, std::mt19937& rng, bool inner_points = true) {
  Model md;
  md.dims.mimage = static_cast<int32_t>(c.extents.size());
  md.dims.extents = c.extents;
  md.dims.pixels = 1;
  for (int32_t e : c.extents) md.dims.pixels *= e;
  md.m = fixtures::random_manifold(c.vecs, c.dm, c.gradients, c.dm + 1, rng);
  for (int s = 0; s < c.gradients; ++s)
    for (int i = 0; i < c.dm; ++i) md.m.A[i + c.dm * (i + c.dm * s)] += 3.0;
  const int corners = c.dm + 1;
  // Vertex l as a point: the first corner of a simplex that has it.
  for (int l = 0; l < c.vecs; ++l)
    for (int s = 0; s < c.gradients; ++s) {
      int at = -1;
      for (int k = 0; k < corners; ++k)
        if (md.m.P[k + corners * s] == l) at = k;
      if (at < 0) continue;
      md.pts.simplex.push_back(s);
      for (int k = 0; k < corners; ++k) md.pts.alpha.push_back(k == at ? 1.0 : 0.0);
      break;
    }
  if (inner_points) {
    std::uniform_real_distribution<double> d(0.0, 1.0);
    for (int s = 0; s < c.gradients; ++s)
      for (int r = 0; r < 2; ++r) {
        std::vector<double> a(static_cast<std::size_t>(corners));
        double sum = 0.0;
        for (double& v : a) sum += (v = d(rng));
        md.pts.simplex.push_back(s);
        for (double v : a) md.pts.alpha.push_back(v / sum);
      }
  }
  md.pts.count = static_cast<int32_t>(md.pts.simplex.size());
  return md;
}

solver_detail::Stencil stencil_of(const Case& c) {
  return c.forward ? solver_detail::forward_stencil(static_cast<int32_t>(c.extents.size()))
                   : solver_detail::cell_stencil(static_cast<int32_t>(c.extents.size()));
}

PixelTables tables(const Model& md, const Case& c, const SolverParams& prm, bool wide,
                   bool with_points = true) {
  return solver_detail::make_pixel_tables(md.dims, md.data(), prm, wide, stencil_of(c), nullptr,
                                          with_points ? &md.pts : nullptr);
}

const Case cases[] = {
    {"line_cell", {7}, 5, 1, 5, false},
    {"grid_cell_dm1", {4, 3}, 6, 1, 6, false},
    {"grid_forward_dm2", {4, 5}, 6, 2, 8, true},
    {"grid_cell_dm2", {5, 4}, 8, 2, 9, false},
};

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

}  // namespace

TEST(DataPoints, ComposedOperatorTransposeIsItsAdjoint) {
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    const Model md = make_model(c, rng);
    const PixelTables t = tables(md, c, SolverParams{1.0, 0, 1.0, 1.0, 1.0}, false);
    const std::size_t N = static_cast<std::size_t>(md.dims.pixels), m = c.extents.size();
    const std::size_t nv = md.n() * N, nw = static_cast<std::size_t>(c.dm) * c.gradients * m * N,
                      np = static_cast<std::size_t>(c.vecs) * m * N;
    const std::vector<double> v = fixtures::random_values(nv, rng), w = fixtures::random_values(nw, rng);
    const std::vector<double> p = fixtures::random_values(np, rng), g = fixtures::random_values(nw, rng),
                              q = fixtures::random_values(N, rng);
    std::vector<double> Kp(np), Kg(nw), Kq(N), Tv(nv), Tw(nw);
    apply_linear(t, v.data(), w.data(), Kp.data(), Kg.data(), Kq.data());
    apply_linear_adjoint(t, p.data(), g.data(), q.data(), Tv.data(), Tw.data());
    const double lhs = dot(Kp, p) + dot(Kg, g) + dot(Kq, q), rhs = dot(v, Tv) + dot(w, Tw);
    EXPECT_NEAR(lhs, rhs, 1e-12 * (std::fabs(lhs) + 1.0)) << c.name;
    // The columns of L: b'L = 1', so q = (1'v) / |b|.
    double nb = 0.0;
    for (double b : md.m.b) nb += b * b;
    nb = std::sqrt(nb);
    for (std::size_t x = 0; x < N; ++x) {
      double sum = 0.0;
      for (int64_t e = 0; e < md.n(); ++e) sum += v[x * md.n() + e];
      ASSERT_NEAR(Kq[x], sum / nb, 1e-13) << c.name << " pixel " << x;
    }
  }
}

namespace {

// One iteration in whole-grid steps, with K and K' of apply_linear and the
// projection of the modules: the same method as the sweep, added in
// another order.  Relaxed (relax > 0): every step z -> T(z) becomes
// z + relax (T(z) - z), the primal point x = 2 x~ - xbar kept as its
// result x~ and its extrapolation xbar.  Without data points v is u and
// the data term b.*s.
struct State {
  std::vector<double> v, w, ubar, wbar, p, g, q, vbar;
};

void relax_towards(std::vector<double>& y, const std::vector<double>& y0, double relax) {
  if (relax > 0.0)
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = y0[i] + relax * (y[i] - y0[i]);
}

// The primal step of one entry: from its relaxed point, clamped or not.
void primal_entry(double& xt, double& xbar, double grad, double tau, double theta, double relax,
                  bool clamp) {
  double base = xt;
  if (relax > 0.0) {
    const double x = 2.0 * xt - xbar;
    base = x + relax * (xt - x);
  }
  double n = base - tau * grad;
  if (clamp) n = std::max(0.0, n);
  xbar = relax > 0.0 ? 2.0 * n - base : n + theta * (n - base);
  xt = n;
}

void reference_iteration(const PixelTables& unit, const Model& md, const std::vector<double>& cost,
                         const SolverParams& prm, double relax, State& x) {
  const int64_t N = md.dims.pixels;
  const std::size_t V = static_cast<std::size_t>(md.m.vecs);
  const bool points = unit.npoints > 0;
  std::vector<double> P(x.p.size()), G(x.g.size()), Q(x.q.size());
  // K acts on the lifted ubar.
  PixelTables plain = unit;
  plain.npoints = 0;
  plain.nu = plain.vecs;
  apply_linear(plain, x.ubar.data(), x.wbar.data(), P.data(), G.data(), Q.data());
  const std::vector<double> p0 = x.p, g0 = x.g, q0 = x.q;
  const double rb = unit.rb;
  for (std::size_t i = 0; i < P.size(); ++i) x.p[i] += prm.sigma * P[i];
  for (std::size_t i = 0; i < G.size(); ++i) x.g[i] += prm.sigma * G[i];
  for (std::size_t i = 0; i < Q.size(); ++i) x.q[i] += prm.sigma * (Q[i] - rb);
  const GradientShape shape{md.m.dmanifold, md.m.gradients, md.dims.mimage};
  const std::size_t Gx = static_cast<std::size_t>(md.m.dmanifold) * md.m.gradients * md.dims.mimage;
  for (int64_t k = 0; k < N; ++k) project_pixel(x.g.data() + Gx * k, shape, prm.lambda, EigenNorm::PlainRoot);
  relax_towards(x.p, p0, relax);
  relax_towards(x.g, g0, relax);
  relax_towards(x.q, q0, relax);
  std::vector<double> Tv(x.v.size()), Tw(x.w.size());
  apply_linear_adjoint(unit, x.p.data(), x.g.data(), x.q.data(), Tv.data(), Tw.data());
  std::vector<double> vbar = points && relax > 0.0 ? x.vbar : std::vector<double>(x.v.size());
  std::vector<double>& xbar = points ? vbar : x.ubar;
  for (std::size_t i = 0; i < x.v.size(); ++i) {
    const double c = points ? cost[i] : md.m.b[i % V] * cost[i];
    primal_entry(x.v[i], xbar[i], c + Tv[i], prm.tau, prm.theta, relax, true);
  }
  for (std::size_t i = 0; i < x.w.size(); ++i)
    primal_entry(x.w[i], x.wbar[i], Tw[i], prm.tau, prm.theta, relax, false);
  if (!points) return;
  x.ubar.assign(V * N, 0.0);
  lift_range(unit, vbar.data(), N, x.ubar.data());
  if (relax > 0.0) x.vbar = vbar;
}

State random_state(const Model& md, int64_t nv, std::mt19937& rng) {
  const std::size_t N = static_cast<std::size_t>(md.dims.pixels), m = md.dims.mimage;
  const std::size_t nw = static_cast<std::size_t>(md.m.dmanifold) * md.m.gradients * m * N;
  State x;
  x.v = fixtures::random_values(nv * N, rng, 0.0, 0.2);
  x.vbar = fixtures::random_values(nv * N, rng, 0.0, 0.2);
  x.w = fixtures::random_values(nw, rng);
  x.ubar = fixtures::random_values(static_cast<std::size_t>(md.m.vecs) * N, rng, 0.0, 1.0);
  x.wbar = fixtures::random_values(nw, rng);
  x.p = fixtures::random_values(static_cast<std::size_t>(md.m.vecs) * m * N, rng);
  x.g = fixtures::random_values(nw, rng);
  x.q = fixtures::random_values(N, rng);
  return x;
}

SolverState view(State& x) {
  return SolverState{x.v.data(), x.w.data(), x.ubar.data(), x.wbar.data(),
                     x.p.data(), x.g.data(), x.q.data(), x.vbar.data()};
}

double largest_difference(const State& a, const State& b) {
  double most = 0.0;
  auto cmp = [&](const std::vector<double>& x, const std::vector<double>& y) {
    for (std::size_t i = 0; i < x.size(); ++i) most = std::max(most, std::fabs(x[i] - y[i]));
  };
  cmp(a.v, b.v);
  cmp(a.w, b.w);
  cmp(a.ubar, b.ubar);
  cmp(a.wbar, b.wbar);
  cmp(a.p, b.p);
  cmp(a.g, b.g);
  cmp(a.q, b.q);
  cmp(a.vbar, b.vbar);
  return most;
}

// body(c, points, relax, what) for every case with and without data
// points, with the plain and the over-relaxed steps.
template <class Body>
void for_each_variant(Body&& body) {
  for (const Case& c : cases)
    for (const bool points : {true, false})
      for (const double relax : {0.0, 1.7})
        body(c, points, relax,
             std::string(c.name) + (points ? ", data points" : ", vertices") +
                 (relax > 0.0 ? ", relaxed" : ""));
}

const SolverParams variant_steps{0.3, 0, 0.4, 0.05, 1.0};

}  // namespace

TEST(SweepVariants, SweepIsTheWholeGridIteration) {
  std::mt19937 rng(5);
  for_each_variant([&](const Case& c, bool points, double relax, const std::string& what) {
    const Model md = make_model(c, rng);
    const SolverParams prm = variant_steps;
    auto make = [&](const SolverParams& p, bool wide) {
      PixelTables t = tables(md, c, p, wide, points);
      t.relax = relax;
      return t;
    };
    const PixelTables unit = make(SolverParams{prm.lambda, 0, 1.0, 1.0, 1.0}, false);
    const int64_t nv = points ? md.n() : md.m.vecs;
    const std::vector<double> cost = fixtures::random_values(nv * md.dims.pixels, rng, 0.0, 2.0);
    State ref = random_state(md, nv, rng);
    if (!points || relax == 0.0) ref.vbar.clear();
    State sweep = ref, wide = ref;
    const PixelTables t = make(prm, false), tw = make(prm, true);
    solver_detail::SweepScratch sc = solver_detail::make_sweep_scratch(t),
                                scw = solver_detail::make_sweep_scratch(tw);
    for (int it = 0; it < 3; ++it) {
      reference_iteration(unit, md, cost, prm, relax, ref);
      solver_detail::sweep(t, sc, cost.data(), view(sweep));
      solver_detail::sweep(tw, scw, cost.data(), view(wide));
    }
    EXPECT_LT(largest_difference(ref, sweep), 1e-11) << what;  // rounding only
    // The wide sweep (dmanifold = mimage = 2) performs the scalar one's
    // operations: the same bits.
    EXPECT_TRUE(fixtures::same_bits(sweep.v, wide.v) &&
                fixtures::same_bits(sweep.ubar, wide.ubar) &&
                fixtures::same_bits(sweep.p, wide.p) && fixtures::same_bits(sweep.g, wide.g) &&
                fixtures::same_bits(sweep.w, wide.w) && fixtures::same_bits(sweep.q, wide.q) &&
                fixtures::same_bits(sweep.vbar, wide.vbar))
        << what << (tw.wide ? " (wide)" : "");
  });
}

namespace {

// The energy and the dual bound after many iterations from the standard
// start (u = 1/sum(b), or v = 1/n), summed over the grid as the program does.
struct Certificate {
  double energy, bound;
};

Certificate solve(const Model& md, const Case& c, const std::vector<double>& cost, bool with_points,
                  int iterations) {
  const int64_t N = md.dims.pixels;
  const std::size_t V = static_cast<std::size_t>(md.m.vecs), m = md.dims.mimage;
  const std::size_t nw = static_cast<std::size_t>(md.m.dmanifold) * md.m.gradients * m * N;
  const SolverParams unit{0.5, 0, 1.0, 1.0, 1.0};
  const PixelTables u1 = tables(md, c, unit, false, with_points);
  // Steps from a few power iterations of the composed operator.
  const std::size_t nu = static_cast<std::size_t>(u1.nu) * N;
  std::mt19937 rng(1);
  std::vector<double> xu = fixtures::random_values(nu, rng), xw = fixtures::random_values(nw, rng);
  std::vector<double> p(V * m * N), g(nw), q(N);
  double norm = 0.0;
  for (int k = 0; k < 200; ++k) {
    apply_linear(u1, xu.data(), xw.data(), p.data(), g.data(), q.data());
    apply_linear_adjoint(u1, p.data(), g.data(), q.data(), xu.data(), xw.data());
    double s = 0.0;
    for (double v : xu) s += v * v;
    for (double v : xw) s += v * v;
    norm = std::sqrt(std::sqrt(s));
    for (double& v : xu) v /= norm * norm;
    for (double& v : xw) v /= norm * norm;
  }
  const double L = 1.1 * norm;
  const SolverParams prm{0.5, 0, 1.0 / L, 1.0 / L, 1.0};
  const PixelTables t = tables(md, c, prm, true, with_points);
  State x;
  double bsum = 0.0;
  for (double b : md.m.b) bsum += b;
  x.v.assign(nu, with_points ? 1.0 / md.n() : 1.0 / bsum);
  x.ubar.assign(V * N, 0.0);
  if (with_points)
    lift_range(t, x.v.data(), N, x.ubar.data());
  else
    x.ubar = x.v;
  x.w.assign(nw, 0.0);
  x.wbar = x.w;
  x.p.assign(V * m * N, 0.0);
  x.g.assign(nw, 0.0);
  x.q.assign(N, 0.0);
  solver_detail::SweepScratch sc = solver_detail::make_sweep_scratch(t);
  for (int it = 0; it < iterations; ++it) solver_detail::sweep(t, sc, cost.data(), view(x));
  MeasureScratch ms = make_measure_scratch(u1);
  std::vector<double> lifted(V * N), alpha(N), sums(M_COUNT * N, 0.0);
  if (with_points) lift_range(u1, x.v.data(), N, lifted.data());
  measure_range(u1, ms, cost.data(), view(x), with_points ? lifted.data() : nullptr, alpha.data(), 0,
                0, 0, N, 1, sums.data());
  Certificate r{0.0, 0.0};
  for (int64_t k = 0; k < N; ++k) {
    r.energy += sums[M_COUNT * k + M_DATA] + unit.lambda * sums[M_COUNT * k + M_TV];
    r.bound += sums[M_COUNT * k + M_BOUND];
  }
  return r;
}

}  // namespace

TEST(DataPoints, VerticesAsPointsReachTheOptimumOfTheModelWithout) {
  // The model over the vertices with c = b.*s against the same vertices as
  // data points with rho = s: the same optimal energy; adding points inside
  // the simplices can only lower it.  The bounds stay below the energies.
  std::mt19937 rng(3);
  const Case c{"circle_like", {5, 4}, 6, 1, 6, true};
  Model vertices = make_model(c, rng, false);
  for (int s = 0; s < c.gradients; ++s) {
    vertices.m.P[2 * s] = s;
    vertices.m.P[2 * s + 1] = (s + 1) % c.vecs;
    vertices.m.B[2 * s] = -1.0;
    vertices.m.B[2 * s + 1] = 1.0;
    vertices.m.A[s] = 1.0;
  }
  vertices.pts = DataPoints{};
  for (int l = 0; l < c.vecs; ++l) {
    vertices.pts.simplex.push_back(l);
    vertices.pts.alpha.push_back(1.0);
    vertices.pts.alpha.push_back(0.0);
  }
  vertices.pts.count = c.vecs;
  const int64_t N = vertices.dims.pixels;
  const std::vector<double> s = fixtures::random_values(static_cast<std::size_t>(c.vecs) * N, rng, 0.0, 1.0);
  const Certificate without = solve(vertices, c, s, false, 6000);
  const Certificate with = solve(vertices, c, s, true, 6000);
  EXPECT_LE(without.bound, without.energy + 1e-9);
  EXPECT_LE(with.bound, with.energy + 1e-9);
  EXPECT_NEAR(without.energy, with.energy, 1e-3 * std::fabs(without.energy));
  EXPECT_NEAR(without.bound, with.bound, 1e-3 * std::fabs(without.energy));
  // The midpoints of the edges too, at costs of their own.
  Model finer = vertices;
  for (int l = 0; l < c.vecs; ++l) {
    finer.pts.simplex.push_back(l);
    finer.pts.alpha.push_back(0.5);
    finer.pts.alpha.push_back(0.5);
  }
  finer.pts.count = 2 * c.vecs;
  std::vector<double> rho(static_cast<std::size_t>(finer.pts.count) * N);
  const std::vector<double> mid = fixtures::random_values(static_cast<std::size_t>(c.vecs) * N, rng, 0.0, 1.0);
  for (int64_t x = 0; x < N; ++x)
    for (int e = 0; e < finer.pts.count; ++e)
      rho[finer.pts.count * x + e] = e < c.vecs ? s[c.vecs * x + e] : mid[c.vecs * x + e - c.vecs];
  const Certificate fine = solve(finer, c, rho, true, 6000);
  EXPECT_LE(fine.bound, fine.energy + 1e-9);
  EXPECT_LT(fine.energy, without.energy);
  EXPECT_NEAR(fine.energy, fine.bound, 1e-3 * std::fabs(fine.energy));
}

namespace {

// The state held as floats, as the program's single precision holds it.
struct Floats {
  std::vector<float> v, w, ubar, wbar, p, g, q, vbar;
};

std::vector<float> to_floats(const std::vector<double>& a) {
  return std::vector<float>(a.begin(), a.end());
}
std::vector<double> to_doubles(const std::vector<float>& a) {
  return std::vector<double>(a.begin(), a.end());
}
void round_to_floats(std::vector<double>& a) {
  for (double& x : a) x = static_cast<float>(x);
}

SingleState view(Floats& x) {
  return SingleState{x.v.data(), x.w.data(), x.ubar.data(), x.wbar.data(),
                     x.p.data(), x.g.data(), x.q.data(), x.vbar.empty() ? nullptr : x.vbar.data()};
}

bool same_state(const Floats& f, const State& d) {
  using fixtures::same_bits;
  return same_bits(to_doubles(f.v), d.v) && same_bits(to_doubles(f.w), d.w) &&
         same_bits(to_doubles(f.ubar), d.ubar) && same_bits(to_doubles(f.wbar), d.wbar) &&
         same_bits(to_doubles(f.p), d.p) && same_bits(to_doubles(f.g), d.g) &&
         same_bits(to_doubles(f.q), d.q) && same_bits(to_doubles(f.vbar), d.vbar);
}

}  // namespace

TEST(SweepVariants, SinglePrecisionRoundsWhatEachStepStores) {
  // The reference: every pixel's dual steps on the whole grid in double,
  // p, g, q rounded to floats, then every pixel's primal steps, their
  // results rounded.  The sweep over the state held as floats must give
  // those bits (the wide kernels too), and stay within the floats'
  // rounding of the sweep in double.
  std::mt19937 rng(17);
  for_each_variant([&](const Case& c, bool points, double relax, const std::string& what) {
    const Model md = make_model(c, rng);
    auto make = [&](bool wide) {
      PixelTables t = tables(md, c, variant_steps, wide, points);
      t.relax = relax;
      return t;
    };
    const int64_t nv = points ? md.n() : md.m.vecs, N = md.dims.pixels;
    std::vector<double> cost = fixtures::random_values(nv * N, rng, 0.0, 2.0);
    round_to_floats(cost);
    State ref = random_state(md, nv, rng);
    if (!points || relax == 0.0) ref.vbar.clear();
    for (std::vector<double>* a :
         {&ref.v, &ref.w, &ref.ubar, &ref.wbar, &ref.p, &ref.g, &ref.q, &ref.vbar})
      round_to_floats(*a);
    State plain = ref;
    const Floats start{to_floats(ref.v),    to_floats(ref.w),   to_floats(ref.ubar),
                       to_floats(ref.wbar), to_floats(ref.p),   to_floats(ref.g),
                       to_floats(ref.q),    to_floats(ref.vbar)};
    Floats scalar = start, wide = start;
    const std::vector<float> cost_f = to_floats(cost);
    const PixelTables t = make(false), tw = make(true);
    solver_detail::SweepScratch sc = solver_detail::make_sweep_scratch(t),
                                scw = solver_detail::make_sweep_scratch(tw);
    for (int it = 0; it < 3; ++it) {
      solver_detail::sweep_range(t, sc, cost.data(), view(ref), 0, 0, N,
                                 solver_detail::SweepPart::Dual);
      for (std::vector<double>* a : {&ref.p, &ref.g, &ref.q}) round_to_floats(*a);
      solver_detail::sweep_range(t, sc, cost.data(), view(ref), 0, 0, N,
                                 solver_detail::SweepPart::Primal);
      for (std::vector<double>* a : {&ref.v, &ref.w, &ref.ubar, &ref.wbar, &ref.vbar})
        round_to_floats(*a);
      solver_detail::sweep(t, sc, cost.data(), view(plain));
      solver_detail::sweep(t, sc, cost_f.data(), view(scalar));
      solver_detail::sweep(tw, scw, cost_f.data(), view(wide));
    }
    EXPECT_TRUE(same_state(scalar, ref)) << what;
    EXPECT_TRUE(same_state(wide, ref)) << what << (tw.wide ? " (wide)" : "");
    EXPECT_LT(largest_difference(ref, plain), 1e-5) << what;
  });
}
