// SPDX-License-Identifier: GPL-3.0-or-later
// The refinement's energy on small images against hand computations (both
// gradients, every kind, an unobserved pixel, representatives flipped and
// the strip's seam), and the refusals of make_refine_tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "refine/refine.h"
#include "refine_fixtures.h"
#include "support/errors.h"

namespace {

using Vec = std::vector<double>;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double T = 6.283185307179586;

Vec circle(const Vec& angles) {
  Vec v;
  for (double a : angles) {
    v.push_back(std::cos(a));
    v.push_back(std::sin(a));
  }
  return v;
}

struct Fixture {
  std::string name;
  RefineParams p;
  Vec x, f;
  double data, tv;
};

// The weight of every fixture: 0.7.
RefineParams params(RefineKind kind, int d, int m, int N0, int N1,
                    RefineGradient g = RefineGradient::Forward) {
  return refine_params(kind, d, m, N0, N1, 0.7, g);
}

std::vector<Fixture> fixtures() {
  std::vector<Fixture> out;
  // The circle, 2 x 2, angles 0, 0.3 (e0), 0.5 (e1), 1.1 (e0 + e1); the data
  // 0.1 off at three pixels, unobserved at (0, 1).  The columns of every J
  // are parallel, so the nuclear norm is the length of the differences.
  const Vec phi = {0.0, 0.3, 0.5, 1.1};
  Vec f = circle({0.1, 0.2, 0.0, 1.0});
  f[4] = nan;
  for (RefineGradient g : {RefineGradient::Forward, RefineGradient::Cell}) {
    const bool cell = g == RefineGradient::Cell;
    const double tv = cell ? std::hypot(0.5 * (0.3 + 1.1 - 0.5), 0.5 * (0.5 + 1.1 - 0.3))
                           : std::sqrt(0.3 * 0.3 + 0.5 * 0.5) + 0.8 + 0.6;
    out.push_back({cell ? "circle cell" : "circle forward",
                   params(RefineKind::Sphere, 2, 2, 2, 2, g), circle(phi), f, 0.03, tv});
    // The same lines through the origin, two values and one datum given by
    // their other representative.
    Vec xl = circle(phi), fl = f;
    for (int r : {2, 3, 6, 7, 0, 1}) xl[r] = -xl[r];
    fl[2] = -fl[2], fl[3] = -fl[3];
    out.push_back({cell ? "lines cell" : "lines forward",
                   params(RefineKind::Lines, 2, 2, 2, 2, g), xl, fl, 0.03, tv});
  }
  // The sphere: x00 the pole, x10 and x01 at 0.3 along e1 and 0.4 along e2,
  // x11 at 0.5 along (0.6, 0.8).  J of (0, 0) is [0.3 e1, 0.4 e2] in both
  // gradients (nuclear norm 0.7); forward adds the distances x10-x11 and
  // x01-x11.  Data: x00's datum 0.2 along e2.
  const double s3 = std::sin(0.3), s4 = std::sin(0.4), s5 = std::sin(0.5);
  const Vec xs = {0, 0, 1, s3, 0, std::cos(0.3), 0, s4, std::cos(0.4),
                  0.6 * s5, 0.8 * s5, std::cos(0.5)};
  Vec fs = xs;
  fs[0] = 0, fs[1] = std::sin(0.2), fs[2] = std::cos(0.2);
  const double d1011 = std::acos(s3 * 0.6 * s5 + std::cos(0.3) * std::cos(0.5));
  const double d0111 = std::acos(s4 * 0.8 * s5 + std::cos(0.4) * std::cos(0.5));
  out.push_back({"sphere forward", params(RefineKind::Sphere, 3, 2, 2, 2, RefineGradient::Forward),
                 xs, fs, 0.04, 0.7 + d1011 + d0111});
  out.push_back({"sphere cell", params(RefineKind::Sphere, 3, 2, 2, 2, RefineGradient::Cell), xs,
                 fs, 0.04, 0.7});
  // The strip in one dimension: (0.1, 0.4), (2pi - 0.2, 0.1) = (-0.2, -0.1),
  // (0.3, 0.2), each step (-0.3, -0.5) and (0.5, -0.3) from the nearest
  // representative; the last datum is the same point as its value, the
  // first is 0.5 away.
  out.push_back({"strip", params(RefineKind::Strip, 2, 1, 3, 1, RefineGradient::Forward),
                 {0.1, 0.4, T - 0.2, 0.1, 0.3, 0.2},
                 {0.4, 0.8, T - 0.2, 0.1, 0.3 + T, -0.2},
                 0.25, 2.0 * std::sqrt(0.34)});
  // R^3 in one dimension.
  out.push_back({"euclidean", params(RefineKind::Euclidean, 3, 1, 2, 1, RefineGradient::Cell),
                 {0, 0, 0, 1, 2, 2}, {nan, 0, 0, 1, 2, 1}, 1.0, 3.0});
  return out;
}

TEST(RefineEnergy, HandComputedFixtures) {
  for (const Fixture& c : fixtures()) {
    const RefineTables t = make_refine_tables(c.p);
    const RefineEnergy e = refine_energy(t, c.f.data(), c.x.data());
    EXPECT_NEAR(e.data, c.data, 1e-14) << c.name;
    EXPECT_NEAR(e.tv, c.tv, 1e-14) << c.name;
    EXPECT_EQ(e.energy, e.data + 0.7 * e.tv) << c.name;
  }
}

TEST(RefineEnergy, RefusedParameters) {
  const struct {
    RefineParams p;
    const char* message;
  } cases[] = {
      {params(RefineKind::Sphere, 3, 3, 2, 2), "the image must have 1 or 2 dimensions, not 3\n"},
      {params(RefineKind::Sphere, 3, 1, 2, 2), "a one-dimensional image has N1 = 1\n"},
      {params(RefineKind::Sphere, 3, 2, 0, 2), "the image extents must be positive\n"},
      {params(RefineKind::Strip, 3, 2, 2, 2), "the Moebius strip has d = 2, not 3\n"},
      {params(RefineKind::Lines, 1, 2, 2, 2), "the sphere and the lines need d >= 2, not 1\n"},
      {params(RefineKind::Euclidean, 33, 2, 2, 2), "d must lie in 1 .. 32, not 33\n"},
  };
  for (const auto& c : cases) {
    try {
      make_refine_tables(c.p);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const ArgError& e) {
      EXPECT_EQ(e.message, c.message);
    }
  }
  RefineParams p = params(RefineKind::Sphere, 3, 2, 2, 2, RefineGradient::Forward);
  for (double bad : {-1.0, nan, std::numeric_limits<double>::infinity()}) {
    p.lambda = bad;
    EXPECT_THROW(make_refine_tables(p), ArgError);
  }
  p.lambda = 1.0;
  p.tau = -1.0;
  EXPECT_THROW(make_refine_tables(p), ArgError);
}

}  // namespace
