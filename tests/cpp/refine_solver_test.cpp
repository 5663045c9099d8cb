// SPDX-License-Identifier: GPL-3.0-or-later
// The refinement's iteration: the closed-form minimiser of two pixels, a
// result that lowers the energy and that no small move lowers further,
// the same bits for any split into ranges, and inpainting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "means/maps.h"
#include "refine/refine.h"
#include "refine_fixtures.h"
#include "support/errors.h"

namespace {

using Vec = std::vector<double>;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double T = 6.283185307179586;


// exp_a(v) and dist(a, y) of the kind (the shared maps, or R^d).
Vec exp_at(RefineKind kind, const double* a, const Vec& v) {
  const int d = static_cast<int>(v.size());
  Vec y(d);
  if (kind == RefineKind::Strip) {
    strip_exp(a, v.data(), 2, y.data());
  } else if (kind == RefineKind::Euclidean) {
    for (int r = 0; r < d; ++r) y[r] = a[r] + v[r];
  } else {
    sphere_exp(a, v.data(), d, y.data());
  }
  return y;
}

double dist(RefineKind kind, const double* a, const double* y, int d) {
  Vec t(d);
  if (kind == RefineKind::Strip) {
    StripLogParts q;
    strip_log_parts(y, a, t.data(), q);
    return q.dist;
  }
  Vec v(d);
  SphereLogParts q;
  if (kind == RefineKind::Lines || kind == RefineKind::Sphere)
    sphere_log_fine(y, a, d, kind == RefineKind::Lines, t.data(), v.data(), q);
  if (kind == RefineKind::Euclidean)
    for (int r = 0; r < d; ++r) t[r] = y[r] - a[r];
  return vector_norm(t.data(), d);
}

// A random tangent at a of length len (the strip and R^d: any vector).
Vec random_tangent(RefineKind kind, const double* a, int d, double len, std::mt19937& rng) {
  std::normal_distribution<double> g;
  Vec v(d);
  for (auto& e : v) e = g(rng);
  if (kind == RefineKind::Sphere || kind == RefineKind::Lines) {
    const double av = vector_inner(a, v.data(), d);
    for (int r = 0; r < d; ++r) v[r] -= av * a[r];
  }
  const double n = vector_norm(v.data(), d);
  for (auto& e : v) e *= len / n;
  return v;
}

// A seeded image: a smooth field of values, each moved by a random tangent
// of about `noise` (the data), and a start of the data moved again by
// about half as much.
struct Problem {
  RefineParams p;
  Vec f, start;
};

Problem seeded(const RefineParams& p, double noise, unsigned seed) {
  std::mt19937 rng(seed);
  const int d = p.d;
  const int64_t n = static_cast<int64_t>(p.N0) * p.N1;
  Problem pr{p, Vec(d * n), Vec(d * n)};
  for (int64_t k = 0; k < n; ++k) {
    const double s = 0.3 * static_cast<double>(k % p.N0) / p.N0, u = 0.2 * (k / p.N0);
    Vec c(d, 0.0);
    if (p.kind == RefineKind::Strip) {
      c = {std::fmod(6.0 + s + 0.1 * u, T), 0.2 + 0.1 * u};  // across the seam
    } else {
      c[0] = std::cos(s + u);
      c[1] = std::sin(s + u) * std::cos(u);
      if (d > 2) c[2] = std::sin(s + u) * std::sin(u);
    }
    const Vec fk = exp_at(p.kind, c.data(), random_tangent(p.kind, c.data(), d, noise, rng));
    const Vec sk = exp_at(p.kind, fk.data(), random_tangent(p.kind, fk.data(), d, noise / 2, rng));
    for (int r = 0; r < d; ++r) pr.f[d * k + r] = fk[r], pr.start[d * k + r] = sk[r];
  }
  return pr;
}

// Two pixels f1, f2 at distance D: the minimiser of d(x1, f1)^2 +
// d(x2, f2)^2 + lambda d(x1, x2) moves each lambda/2 toward the other along
// the geodesic while lambda < D, and puts both at the midpoint otherwise.
// The refinement of pr to its tolerance (in at most maxiter iterations)
// converges below the start's energy, and no small move of one pixel or of
// every pixel lowers the energy of its result.
void expect_local_minimum(const Problem& pr, int maxiter, std::mt19937& rng,
                          const std::string& what) {
  const RefineTables t = make_refine_tables(pr.p);
  const int d = pr.p.d;
  Vec x(pr.start.size());
  const RefineResult res = refine_run(t, pr.f.data(), pr.start.data(), x.data(), maxiter, 1e-9, 10);
  EXPECT_TRUE(res.converged) << what;
  const double e = res.energy.energy;
  EXPECT_LT(e, refine_energy(t, pr.f.data(), pr.start.data()).energy) << what;
  for (int trial = 0; trial < 20; ++trial) {
    Vec y = x;
    const bool all = trial % 2 == 0;
    const int64_t only = static_cast<int64_t>(rng() % t.pixels);
    for (int64_t k = 0; k < t.pixels; ++k) {
      if (!all && k != only) continue;
      const Vec v = random_tangent(pr.p.kind, &x[d * k], d, 1e-4, rng);
      const Vec yk = exp_at(pr.p.kind, &x[d * k], v);
      for (int r = 0; r < d; ++r) y[d * k + r] = yk[r];
    }
    EXPECT_GE(refine_energy(t, pr.f.data(), y.data()).energy, e - 1e-10) << what;
  }
}

TEST(RefineSolver, TwoPixelsReachTheClosedForm) {
  const double D = 1.0;
  for (int d : {2, 3}) {
    Vec f(2 * d, 0.0);
    f[0] = 1.0;                    // f1 = e0
    f[d] = std::cos(D);            // f2 at D along e1
    f[d + 1] = std::sin(D);
    for (RefineGradient g : {RefineGradient::Forward, RefineGradient::Cell}) {
      for (double lambda : {0.4, 1.6}) {
        const RefineTables t =
            make_refine_tables(refine_params(RefineKind::Sphere, d, 1, 2, 1, lambda, g));
        Vec x(2 * d);
        const RefineResult res = refine_run(t, f.data(), f.data(), x.data(), 50000, 1e-10, 10);
        const double move = lambda < D ? lambda / 2 : D / 2;
        const std::string what = "d " + std::to_string(d) + " lambda " + std::to_string(lambda);
        EXPECT_TRUE(res.converged) << what;
        EXPECT_NEAR(x[0], std::cos(move), 1e-9) << what;
        EXPECT_NEAR(x[1], std::sin(move), 1e-9) << what;
        EXPECT_NEAR(x[d], std::cos(D - move), 1e-9) << what;
        EXPECT_NEAR(x[d + 1], std::sin(D - move), 1e-9) << what;
      }
    }
  }
}

// Seeded images of every kind: the result has a lower energy than the
// start, and moving it by small random tangents (every pixel, or one) never
// lowers its energy: it is a stationary point of E itself.
TEST(RefineSolver, LowersTheEnergyToALocalMinimum) {
  const Problem problems[] = {
      seeded(refine_params(RefineKind::Sphere, 3, 2, 9, 7, 0.6), 0.3, 1),
      seeded(refine_params(RefineKind::Sphere, 3, 2, 8, 6, 0.6, RefineGradient::Cell), 0.3, 2),
      seeded(refine_params(RefineKind::Lines, 3, 2, 7, 6, 0.5), 0.3, 3),
      seeded(refine_params(RefineKind::Strip, 2, 2, 8, 5, 0.4), 0.2, 4),
      seeded(refine_params(RefineKind::Sphere, 2, 1, 30, 1, 0.8), 0.3, 5),
      seeded(refine_params(RefineKind::Euclidean, 2, 2, 6, 6, 0.5), 0.3, 6),
  };
  std::mt19937 rng(99);
  for (const Problem& pr : problems)
    expect_local_minimum(pr, 20000, rng,
                         "kind " + std::to_string(static_cast<int>(pr.p.kind)) + " " +
                             std::to_string(pr.p.N0) + " x " + std::to_string(pr.p.N1));
}

// Phases run range by range (every dual range, then every primal range),
// with the arrays seen from a different origin per range, give the bits of
// whole-image phases, the per-unit measures included.
TEST(RefineSolver, SplitsGiveTheSameBits) {
  const Problem problems[] = {
      seeded(refine_params(RefineKind::Sphere, 3, 2, 7, 9, 0.7), 0.4, 7),
      seeded(refine_params(RefineKind::Sphere, 3, 2, 7, 9, 0.7, RefineGradient::Cell), 0.4, 8),
      seeded(refine_params(RefineKind::Strip, 2, 1, 40, 1, 0.5), 0.3, 9),
  };
  for (const Problem& pr : problems) {
    const RefineTables t = make_refine_tables(pr.p);
    const int64_t d = pr.p.d, n = t.pixels, units = n / t.unit;
    // Ranges of whole units: one range, and uneven ones with an empty one.
    const std::vector<std::vector<int64_t>> splits = {
        {0, units}, {0, 1, 1, 4, units - 1, units}, {0, 2, 3, 5, units}};
    std::vector<Vec> finals, measures;
    for (const auto& cut : splits) {
      Vec x(d * n), xbar(d * n), xi(d * t.columns * n), grad(d * t.corners * n);
      Vec sums(R_COUNT * units, -1.0);
      RefineState whole{x.data(), xbar.data(), xi.data(), grad.data()};
      refine_start(t, pr.start.data(), whole, 0, 0, n);
      RefineScalars s = refine_first_scalars(t);
      for (int k = 0; k < 6; ++k) {
        const bool check = k == 5;
        for (int phase = 0; phase < 2; ++phase) {
          for (std::size_t r = 0; r + 1 < cut.size(); ++r) {
            const int64_t begin = cut[r] * t.unit, end = cut[r + 1] * t.unit;
            const int64_t origin = begin > t.unit ? begin - t.unit : 0;
            RefineState st{x.data() + d * origin, xbar.data() + d * origin,
                           xi.data() + d * t.columns * origin,
                           grad.data() + d * t.corners * origin};
            double* out = check ? sums.data() + R_COUNT * cut[r] : nullptr;
            if (phase == 0)
              refine_dual_range(t, s, st, origin, begin, end, out);
            else
              refine_primal_range(t, s, pr.f.data() + d * origin, st, origin, begin, end, out);
          }
        }
        s = refine_next_scalars(t, s);
      }
      Vec all = x;
      all.insert(all.end(), xbar.begin(), xbar.end());
      all.insert(all.end(), xi.begin(), xi.end());
      finals.push_back(all);
      measures.push_back(sums);
    }
    for (std::size_t k = 1; k < splits.size(); ++k) {
      EXPECT_EQ(finals[k], finals[0]) << "split " << k;
      EXPECT_EQ(measures[k], measures[0]) << "split " << k;
    }
    EXPECT_EQ(refine_scalars(t, 6).tau, refine_next_scalars(t, refine_scalars(t, 5)).tau);
  }
}

// A constant image with unobserved pixels: they take the value around them,
// on the sphere and on the strip, whose data are given by both
// representatives and whose holes start across the seam.
TEST(RefineSolver, UnobservedPixelsTakeTheirNeighboursValue) {
  struct Case {
    RefineKind kind;
    int d;
    Vec value, other, hole_start;
  };
  const Case cases[] = {
      {RefineKind::Sphere, 3, {0.6, 0.0, 0.8}, {0.6, 0.0, 0.8}, {0.0, 0.6, 0.8}},
      {RefineKind::Strip, 2, {0.05, 0.3}, {0.05 + T, -0.3}, {T - 0.3, -0.1}},
  };
  const int N0 = 6, N1 = 5;
  for (const Case& c : cases) {
    for (RefineGradient g : {RefineGradient::Forward, RefineGradient::Cell}) {
      const RefineTables t = make_refine_tables(refine_params(c.kind, c.d, 2, N0, N1, 0.5, g));
      Vec f, start;
      for (int k = 0; k < N0 * N1; ++k) {
        const bool hole = k == 2 + N0 * 2 || k == 3 + N0 * 2;
        const Vec& v = k % 3 == 0 ? c.other : c.value;
        for (int r = 0; r < c.d; ++r) {
          f.push_back(hole ? nan : v[r]);
          start.push_back(hole ? c.hole_start[r] : v[r]);
        }
      }
      Vec x(f.size());
      const RefineResult res = refine_run(t, f.data(), start.data(), x.data(), 20000, 1e-9, 10);
      EXPECT_TRUE(res.converged);
      for (int k = 0; k < N0 * N1; ++k)
        EXPECT_LT(dist(c.kind, &x[c.d * k], c.value.data(), c.d), 1e-8) << "pixel " << k;
    }
  }
}

}  // namespace

namespace {

RefineParams with_term(RefineParams p, RefineData data, double scale) {
  p.data = data;
  p.scale = scale;
  return p;
}

// One iteration on a single pixel from x, its datum f: the point it moves
// to and the check's sums.
struct OneStep {
  Vec x;
  double sums[R_COUNT] = {};
};

OneStep one_step(const RefineTables& t, const Vec& x, const Vec& f) {
  const std::size_t d = x.size();
  OneStep r;
  r.x.resize(d);
  Vec xbar(d), xi(d), grad(2 * d);
  RefineState st{r.x.data(), xbar.data(), xi.data(), grad.data()};
  refine_start(t, x.data(), st, 0, 0, 1);
  const RefineScalars s = refine_first_scalars(t);
  refine_dual_range(t, s, st, 0, 0, 1, r.sums);
  refine_primal_range(t, s, f.data(), st, 0, 0, 1, r.sums);
  return r;
}

}  // namespace

// One pixel with lambda 0: the primal step is the data term's proximal map
// at x itself.  From x at distance D of f, with tau = 0.2 (1 + 2 tau = 1.4)
// and delta = 0.5, the new point lies on the geodesic at the distance a of
// the closed form from f; the energy is phi(D) before, and the step's data
// measure phi(a) after.  On the sphere and the strip (its datum given by
// the other representative, across the seam).
TEST(RefineSolver, OneStepOfEachTermIsItsProximalMap) {
  const double q = 1.0 / 1.4;  // the quadratic step's remaining part
  const struct {
    RefineData data;
    double D, a, phi;
  } rows[] = {
      {RefineData::SquaredDistance, 1.0, q, 1.0},
      {RefineData::Distance, 1.0, 0.8, 1.0},    // D - tau
      {RefineData::Distance, 0.15, 0.0, 0.15},  // f reached
      {RefineData::Huber, 0.4, 0.4 * q, 0.16},
      {RefineData::Huber, 0.68, 0.68 * q, 0.5 * 0.86},  // beyond delta, D <= delta (1 + 2 tau)
      {RefineData::Huber, 1.0, 0.8, 0.75},              // linear: D - 2 tau delta
      {RefineData::Truncated, 0.4, 0.4 * q, 0.16},
      {RefineData::Truncated, 0.58, 0.58 * q, 0.25},  // D^2 = 0.3364 <= delta^2 1.4 = 0.35
      {RefineData::Truncated, 0.6, 0.6, 0.25},        // 0.36 > 0.35: stays put
      {RefineData::Truncated, 2.0, 2.0, 0.25},
  };
  const double delta = 0.5;
  for (RefineKind kind : {RefineKind::Sphere, RefineKind::Strip}) {
    const bool sphere = kind == RefineKind::Sphere;
    const int d = sphere ? 3 : 2;
    for (const auto& row : rows) {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " term " +
                   std::to_string(static_cast<int>(row.data)) + " D " + std::to_string(row.D));
      RefineParams p = with_term(refine_params(kind, d, 1, 1, 1, 0.0), row.data, delta);
      p.tau = 0.2;
      p.sigma = 1.0;
      p.gamma = 0.0;
      const RefineTables t = make_refine_tables(p);
      // x and f: on the sphere 0.3 and 0.3 + D along a great circle; on the
      // strip (6.2, 0.1) and, D along (0.6, 0.8) from it, f's other
      // representative (t - 2 pi, -s).
      Vec x, f;
      if (sphere) {
        x = {std::cos(0.3), std::sin(0.3) * 0.6, std::sin(0.3) * 0.8};
        f = {std::cos(0.3 + row.D), std::sin(0.3 + row.D) * 0.6, std::sin(0.3 + row.D) * 0.8};
      } else {
        x = {6.2, 0.1};
        f = {6.2 + 0.6 * row.D - T, -(0.1 + 0.8 * row.D)};
      }
      EXPECT_NEAR(refine_energy(t, f.data(), x.data()).data, row.phi, 1e-14);
      const OneStep step = one_step(t, x, f);
      const Vec& xs = step.x;
      const double* sums = step.sums;
      EXPECT_NEAR(dist(kind, xs.data(), f.data(), d), row.a, 1e-13);
      EXPECT_NEAR(dist(kind, x.data(), xs.data(), d), row.D - row.a, 1e-13);
      const double phi_a = row.data == RefineData::SquaredDistance ? row.a * row.a
                           : row.data == RefineData::Distance      ? row.a
                           : row.data == RefineData::Huber
                               ? (row.a <= delta ? row.a * row.a : delta * (2 * row.a - delta))
                               : std::min(row.a * row.a, delta * delta);
      EXPECT_NEAR(sums[R_DATA], phi_a, 1e-13);
    }
  }
  // The Huber and the truncated term need a scale.
  for (RefineData data : {RefineData::Huber, RefineData::Truncated})
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
      try {
        make_refine_tables(with_term(refine_params(RefineKind::Sphere, 3, 2, 2, 2, 0.5), data, bad));
        ADD_FAILURE() << "scale " << bad << " accepted";
      } catch (const ArgError& e) {
        EXPECT_EQ(e.message, "the data term's scale must be finite and above 0\n");
      }
    }
}

// A datum on the cut locus of the point: on the sphere its antipode, on the
// strip at half a period (its two nearest representatives tie).  There is
// no direction to go, so the proximal step stays put, and the data term
// the step reports is the one at the point it stays at, the whole distance
// pi away, for every term.
TEST(RefineSolver, AStepThatStaysOnTheCutLocusReportsItsWholeDataTerm) {
  const double pi = 0.5 * T;
  for (RefineKind kind : {RefineKind::Sphere, RefineKind::Strip}) {
    const bool sphere = kind == RefineKind::Sphere;
    const int d = sphere ? 3 : 2;
    const Vec x = sphere ? Vec{0.0, 0.0, 1.0} : Vec{pi, 0.0};
    const Vec f = sphere ? Vec{0.0, 0.0, -1.0} : Vec{0.0, 0.0};
    for (RefineData data : {RefineData::SquaredDistance, RefineData::Distance, RefineData::Huber,
                            RefineData::Truncated}) {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + " term " +
                   std::to_string(static_cast<int>(data)));
      RefineParams p = with_term(refine_params(kind, d, 1, 1, 1, 0.0), data, 0.5);
      p.tau = 0.2;
      const RefineTables t = make_refine_tables(p);
      const OneStep step = one_step(t, x, f);
      EXPECT_EQ(step.x, x);
      EXPECT_EQ(step.sums[R_DATA], refine_energy(t, f.data(), x.data()).data);
    }
  }
}

// Two pixels at distance 1 with the distance term: lambda d(x1, x2) < the
// data terms' slope 1, so the minimiser is the data itself (any move costs
// more data than it saves), which the iteration reaches exactly from a start
// moved off it.
TEST(RefineSolver, TheDistanceTermKeepsTwoPixelsOnTheirData) {
  const Vec f = {1.0, 0.0, 0.0, std::cos(1.0), std::sin(1.0), 0.0};
  const Vec start = {std::cos(0.3), std::sin(0.3), 0.0, std::cos(0.6), std::sin(0.6), 0.0};
  for (RefineGradient g : {RefineGradient::Forward, RefineGradient::Cell}) {
    const RefineTables t = make_refine_tables(
        with_term(refine_params(RefineKind::Sphere, 3, 1, 2, 1, 0.6, g), RefineData::Distance, 0.0));
    Vec x(6);
    const RefineResult res = refine_run(t, f.data(), start.data(), x.data(), 20000, 1e-10, 10);
    EXPECT_TRUE(res.converged);
    EXPECT_LT(dist(RefineKind::Sphere, x.data(), f.data(), 3), 1e-12);
    EXPECT_LT(dist(RefineKind::Sphere, x.data() + 3, f.data() + 3, 3), 1e-12);
  }
}

// Seeded images with a tenth of their data moved 1.2 rad (outliers to every
// term but the squared one): each term's result has a lower energy than the
// start, and no small move of every pixel, or of one, lowers its energy.
TEST(RefineSolver, EveryTermReachesALocalMinimum) {
  const struct {
    RefineKind kind;
    int d, m, N0, N1;
    RefineData data;
    double scale;
  } rows[] = {
      {RefineKind::Sphere, 3, 2, 8, 7, RefineData::Distance, 0.0},
      {RefineKind::Sphere, 3, 2, 8, 7, RefineData::Huber, 0.2},
      {RefineKind::Sphere, 3, 2, 8, 7, RefineData::Truncated, 0.6},
      {RefineKind::Strip, 2, 2, 7, 6, RefineData::Truncated, 0.5},
      {RefineKind::Lines, 3, 1, 30, 1, RefineData::Huber, 0.3},
  };
  std::mt19937 rng(17);
  for (const auto& row : rows) {
    const std::string what = "kind " + std::to_string(static_cast<int>(row.kind)) + " term " +
                             std::to_string(static_cast<int>(row.data));
    Problem pr =
        seeded(with_term(refine_params(row.kind, row.d, row.m, row.N0, row.N1, 0.6), row.data, row.scale),
               0.2, 31);
    const int d = row.d;
    const RefineTables t = make_refine_tables(pr.p);
    for (int64_t k = 3; k < t.pixels; k += 10) {
      const Vec v = random_tangent(row.kind, &pr.f[d * k], d, 1.2, rng);
      const Vec moved = exp_at(row.kind, &pr.f[d * k], v);
      for (int r = 0; r < d; ++r) pr.f[d * k + r] = moved[r];
    }
    expect_local_minimum(pr, 40000, rng, what);
  }
}
