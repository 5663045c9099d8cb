// SPDX-License-Identifier: GPL-3.0-or-later
// Weighted means on the sphere, of lines and on the Moebius strip: the
// kernels against a plain reference (bit for bit, zero-weight skipping
// included), the maps, the strip's wrap, and the three module entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "means/maps.h"
#include "means/means.h"

namespace {

using testhost::Array;
using Vec = std::vector<double>;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double T = 6.283185307179586;

enum class Kind { sphere, line, strip };

// ---------------------------------------------------------------------------
// Plain reference, written from the description of the iteration and maps.

double ref_dot(const double* p, const double* x, int d) {
  double s = 0.0;
  for (int r = 0; r < d; ++r) s += p[r] * x[r];
  return s;
}

double ref_clamp(double g) {
  double c = g > -1.0 ? g : -1.0;
  return c < 1.0 ? c : 1.0;
}

bool ref_log(Kind kind, const double* p, const double* x, int d, double* t) {
  if (kind == Kind::strip) {
    double d0 = std::sqrt((p[0] - x[0]) * (p[0] - x[0]) + (p[1] - x[1]) * (p[1] - x[1]));
    double d1 = std::sqrt(((p[0] + T) - x[0]) * ((p[0] + T) - x[0]) +
                          (-p[1] - x[1]) * (-p[1] - x[1]));
    double d2 = std::sqrt(((p[0] - T) - x[0]) * ((p[0] - T) - x[0]) +
                          (-p[1] - x[1]) * (-p[1] - x[1]));
    double m12 = d1 <= d2 ? d1 : d2;
    double m = d0 > m12 ? m12 : d0;
    double shift, sign, r;
    if (d0 == m) {
      shift = 0.0, sign = 1.0, r = m12;
    } else if (d1 == m) {
      shift = T, sign = -1.0, r = d0 <= d2 ? d0 : d2;
    } else {
      shift = -T, sign = -1.0, r = d0 <= d1 ? d0 : d1;
    }
    if (r - m < 3.552713678800501e-15) return false;
    t[0] = (p[0] + shift) - x[0];
    t[1] = sign * p[1] - x[1];
    return true;
  }
  double g = ref_clamp(ref_dot(p, x, d));
  double sigma = 1.0;
  if (kind == Kind::sphere) {
    if (g < -0.9999999999999964) return false;
  } else {
    sigma = g >= 0.0 ? 1.0 : -1.0;
    g = sigma * g;
  }
  double s = std::sqrt(1.0 - g * g);
  double f = std::acos(g) / (s > 2.220446049250313e-16 ? s : 2.220446049250313e-16);
  for (int r = 0; r < d; ++r) t[r] = (sigma * p[r] - g * x[r]) * f;
  return true;
}

void ref_exp(Kind kind, const double* x, const double* a, int d, double* y) {
  const double eps = 2.220446049250313e-16;
  if (kind == Kind::strip) {
    y[0] = a[0] + x[0];
    y[1] = a[1] + x[1];
    if (!std::isfinite(y[0])) {
      y[0] = y[1] = nan;
      return;
    }
    while (y[0] >= T) y[0] -= T, y[1] = -y[1];
    while (y[0] < 0) y[0] += T, y[1] = -y[1];
    return;
  }
  double nu = std::sqrt(ref_dot(a, a, d));
  double g = std::sin(nu) / (nu > eps ? nu : eps);
  for (int r = 0; r < d; ++r) y[r] = std::cos(nu) * x[r] + g * a[r];
  double mu = std::sqrt(ref_dot(y, y, d));
  double c = 1.0 / (mu < eps ? eps : mu);
  for (int r = 0; r < d; ++r) y[r] *= c;
}

Vec reference(Kind kind, const Vec& v, int d, int n, const Vec& w, int k, int iterations) {
  Vec result(static_cast<std::size_t>(d) * k);
  for (int j = 0; j < k; ++j) {
    double best = -inf;
    int chosen = 0;
    for (int i = 0; i < n; ++i)
      if (w[i + j * n] > best) best = w[i + j * n], chosen = i;
    Vec x(v.begin() + chosen * d, v.begin() + (chosen + 1) * d), t(d), y(d);
    for (int it = 0; it < iterations; ++it) {
      Vec a(d, 0.0);
      double W = 0.0;
      for (int i = 0; i < n; ++i) {
        if (!ref_log(kind, &v[i * d], x.data(), d, t.data())) continue;
        for (int r = 0; r < d; ++r) a[r] = w[i + j * n] * t[r] + a[r];
        W += w[i + j * n];
      }
      double c = 1.0 / W;
      for (int r = 0; r < d; ++r) a[r] *= c;
      ref_exp(kind, x.data(), a.data(), d, y.data());
      x = y;
    }
    for (int r = 0; r < d; ++r) result[r + j * d] = x[r];
  }
  return result;
}

Vec kernel(Kind kind, const Vec& v, int d, int n, const Vec& w, int k, int iterations) {
  Vec result(static_cast<std::size_t>(d) * k, -1.0);
  if (kind == Kind::sphere) sphere_means(v.data(), d, n, w.data(), k, iterations, result.data());
  if (kind == Kind::line) line_means(v.data(), d, n, w.data(), k, iterations, result.data());
  if (kind == Kind::strip) strip_means(v.data(), n, w.data(), k, iterations, result.data());
  return result;
}

// Bit for bit; a NaN matches any NaN, since the sign and payload of a NaN
// depend on the operand order the compiler picks, which nothing fixes.
bool same_bits(const Vec& a, const Vec& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t r = 0; r < a.size(); ++r) {
    if (std::isnan(a[r]) && std::isnan(b[r])) continue;
    if (std::memcmp(&a[r], &b[r], sizeof(double)) != 0) return false;
  }
  return true;
}

std::string show(const Vec& a) {
  std::string s;
  char buf[40];
  for (double x : a) std::snprintf(buf, sizeof buf, "%a ", x), s += buf;
  return s;
}

// ---------------------------------------------------------------------------
// The kernels against the reference, bit for bit.  The weights mix dense
// values with many +0 and -0 (the skipped points), negative, NaN and
// infinite weights; some points carry NaN, infinite, huge or -0 entries, so
// the zero-weight skip is exercised exactly where it must not apply.

struct Config {
  Kind kind;
  int d;
  bool wild_points;
};

std::string config_name(const ::testing::TestParamInfo<Config>& info) {
  const char* names[] = {"sphere", "line", "strip"};
  return std::string(names[static_cast<int>(info.param.kind)]) + "_d" +
         std::to_string(info.param.d) + (info.param.wild_points ? "_wild" : "_tame");
}

class MeansAgainstReference : public ::testing::TestWithParam<Config> {};

TEST_P(MeansAgainstReference, BitForBit) {
  const Config c = GetParam();
  std::mt19937 rng(17 + c.d + 10 * static_cast<int>(c.kind));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n = 23, k = 40;
  Vec v(static_cast<std::size_t>(c.d) * n);
  for (double& e : v) e = c.kind == Kind::strip ? 4.0 * u(rng) : u(rng);
  if (c.kind != Kind::strip)
    for (int i = 0; i < n; i += 2) {  // about half the points of unit length
      double s = std::sqrt(ref_dot(&v[i * c.d], &v[i * c.d], c.d));
      for (int r = 0; r < c.d; ++r) v[i * c.d + r] /= s;
    }
  if (c.wild_points) {
    v[3 * c.d] = nan;
    v[5 * c.d + c.d - 1] = inf;
    v[7 * c.d] = -inf;
    v[9 * c.d] = 1e300;
    v[11 * c.d] = 0x1p961;   // just beyond the skip bound
    v[13 * c.d] = -0.0;
  }
  Vec w(static_cast<std::size_t>(n) * k);
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < n; ++i) {
      double& e = w[i + j * n];
      const int kind = (j % 4 == 0) ? 0 : static_cast<int>(rng() % 5);
      e = kind == 0 ? u(rng) + 1.2 : kind < 3 ? 0.0 : kind == 3 ? -0.0 : u(rng);
    }
  // Columns with one or two masses only, all zeros, and special weights.
  for (int i = 0; i < n; ++i) w[i + 1 * n] = (i == 4) ? 1.0 : (i % 2 ? 0.0 : -0.0);
  for (int i = 0; i < n; ++i) w[i + 2 * n] = 0.0;
  for (int i = 0; i < n; ++i) w[i + 5 * n] = -0.0;
  w[0 + 6 * n] = nan;
  w[1 + 7 * n] = inf;
  w[2 + 9 * n] = -inf;
  w[3 + 10 * n] = 5.0;  // start at a NaN point (when wild)
  w[9 + 13 * n] = 5.0;  // start at a huge point (when wild)
  for (int iterations : {0, 1, 6}) {
    Vec got = kernel(c.kind, v, c.d, n, w, k, iterations);
    Vec want = reference(c.kind, v, c.d, n, w, k, iterations);
    EXPECT_TRUE(same_bits(got, want)) << "iterations " << iterations << "\n got  " << show(got)
                                      << "\n want " << show(want);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MeansAgainstReference,
                         ::testing::Values(Config{Kind::sphere, 3, false},
                                           Config{Kind::sphere, 3, true},
                                           Config{Kind::sphere, 1, true},
                                           Config{Kind::sphere, 5, true},
                                           Config{Kind::line, 3, false},
                                           Config{Kind::line, 4, true},
                                           Config{Kind::strip, 2, false},
                                           Config{Kind::strip, 2, true}),
                         config_name);

// Skipped -0 and +0 weights beside zero tangents and zero sums: every a_r
// and W keep the bits of the unskipped iteration (a +0 never becomes -0).
TEST(MeanIteration, SkipKeepsSignsOfZero) {
  // Points 0 and 1 equal the start up to the sign of a zero, so their
  // tangents are zero; the second weight vector is all zeros of both signs.
  const Vec v = {1.0, 0.0, 1.0, -0.0, 0.0, 1.0};
  const Vec w = {2.0, -0.0, 0.0, 0.0, -0.0, 0.0};
  for (Kind kind : {Kind::sphere, Kind::line}) {
    EXPECT_TRUE(same_bits(kernel(kind, v, 2, 3, w, 2, 3), reference(kind, v, 2, 3, w, 2, 3)));
  }
}

// A huge estimate makes a tame zero-weight point's tangent infinite
// (gamma near -1 with |x| near the largest double), so 0 * t is NaN and the
// point must be mapped: the result is NaN, as without the skip.
TEST(MeanIteration, HugeEstimateMapsEveryPoint) {
  const double H = 1.7e308;
  const Vec v = {H, H, 0.0, -0.99 / H, 1.0, 0.0};
  const Vec w = {2.0, 0.0, 1.0};
  Vec t(2);
  ASSERT_TRUE(sphere_log(&v[2], &v[0], 2, t.data()));
  ASSERT_TRUE(std::isinf(t[0]));
  const Vec want = reference(Kind::sphere, v, 2, 3, w, 1, 1);
  EXPECT_TRUE(std::isnan(want[0]));
  EXPECT_TRUE(same_bits(kernel(Kind::sphere, v, 2, 3, w, 1, 1), want));
}

// ---------------------------------------------------------------------------
// Cases with known results.

struct Case {
  const char* what;
  Kind kind;
  int d;
  Vec v, w;
  int iterations;
  Vec want;
  double tol;  // 0: bit for bit
};

void expect_case(const Case& c) {
  const int n = static_cast<int>(c.v.size()) / c.d;
  const int k = static_cast<int>(c.w.size()) / n;
  Vec got = kernel(c.kind, c.v, c.d, n, c.w, k, c.iterations);
  ASSERT_EQ(got.size(), c.want.size()) << c.what;
  for (std::size_t r = 0; r < got.size(); ++r) {
    if (std::isnan(c.want[r])) {
      EXPECT_TRUE(std::isnan(got[r])) << c.what << " entry " << r;
    } else if (c.tol == 0.0) {
      EXPECT_TRUE(std::memcmp(&got[r], &c.want[r], sizeof(double)) == 0)
          << c.what << " entry " << r << ": " << got[r] << " want " << c.want[r];
    } else {
      EXPECT_NEAR(got[r], c.want[r], c.tol) << c.what << " entry " << r;
    }
  }
}

TEST(MeanIteration, KnownResults) {
  const double h = 1.0 / std::sqrt(2.0);
  const double lim = -0.9999999999999964;
  const double below = std::nextafter(lim, -2.0);
  const Case cases[] = {
      {"orthogonal pair, no iteration: the first of the tie", Kind::sphere, 2, {1, 0, 0, 1}, {1, 1}, 0, {1, 0}, 0},
      {"orthogonal pair, one iteration", Kind::sphere, 2, {1, 0, 0, 1}, {1, 1}, 1, {h, h}, 1e-15},
      {"orthogonal pair, 200 iterations", Kind::sphere, 2, {1, 0, 0, 1}, {1, 1}, 200, {h, h}, 1e-15},
      {"start point unchanged", Kind::sphere, 2, {2, 0}, {1}, 0, {2, 0}, 0},
      {"one iteration normalises", Kind::sphere, 2, {2, 0}, {1}, 1, {1, 0}, 0},
      {"antipodal point left out", Kind::sphere, 2, {1, 0, -1, 0}, {1, 1}, 5, {1, 0}, 0},
      {"antipodal, start follows the weight", Kind::sphere, 2, {1, 0, -1, 0}, {1, 2}, 5, {-1, 0}, 0},
      {"antipodal left out: W is the other weight", Kind::sphere, 2, {1, 0, -1, 0}, {1, -1}, 1, {1, 0}, 0},
      {"just below the antipodal limit: left out", Kind::sphere, 2,
       {1, 0, below, std::sqrt(1 - below * below)}, {2, 1}, 1, {1, 0}, 0},
      {"all-NaN weights start at point 0", Kind::sphere, 2, {0, 1, 1, 0}, {nan, nan}, 0, {0, 1}, 0},
      {"all -inf weights start at point 0", Kind::sphere, 2, {0, 1, 1, 0}, {-inf, -inf}, 0, {0, 1}, 0},
      {"NaN weight never chosen", Kind::sphere, 2, {0, 1, 1, 0}, {nan, -5}, 0, {1, 0}, 0},
      {"all-zero weights: NaN column", Kind::sphere, 2, {0, 1, 1, 0}, {0, 0}, 1, {nan, nan}, 0},
      {"all-zero weights, no iteration: point 0", Kind::sphere, 2, {0, 1, 1, 0}, {0, 0}, 0, {0, 1}, 0},
      {"cancelling weights: NaN column", Kind::sphere, 2, {1, 0, 0, 1}, {1, -1}, 3, {nan, nan}, 0},
      {"zero start point stays zero", Kind::sphere, 2, {0, 0, 1, 0}, {2, 0}, 3, {0, 0}, 0},
      {"lines: a line and its negative", Kind::line, 2, {1, 0, -1, 0}, {1, 1}, 4, {1, 0}, 0},
      {"lines: opposite representative", Kind::line, 2, {1, 0, -0.6, -0.8}, {1, 1}, 200,
       {2 / std::sqrt(5.0), 1 / std::sqrt(5.0)}, 1e-15},
      {"lines: same representative", Kind::line, 2, {1, 0, 0.6, 0.8}, {1, 1}, 200,
       {2 / std::sqrt(5.0), 1 / std::sqrt(5.0)}, 1e-15},
      {"lines: orthogonal pair", Kind::line, 2, {1, 0, 0, 1}, {1, 1}, 200, {h, h}, 1e-15},
      {"lines: sign follows the start", Kind::line, 2, {1, 0, -1, 0}, {1, 2}, 7, {-1, 0}, 0},
      {"lines: no iteration keeps sign and length", Kind::line, 2, {-3, 4}, {1}, 0, {-3, 4}, 0},
      {"lines: the same line, cancelling weights", Kind::line, 2, {1, 0, -1, 0}, {1, -1}, 1, {nan, nan}, 0},
      {"lines: two lines, cancelling weights", Kind::line, 2, {1, 0, 0.6, 0.8}, {1, -1}, 2, {nan, nan}, 0},
      {"strip: across the seam", Kind::strip, 2, {0.1, 0.3, 6.2, -0.3}, {1, 1}, 200,
       {0.1 + (6.2 - T - 0.1) / 2, 0.3}, 1e-15},
      {"strip: across the seam, same sign", Kind::strip, 2, {0.1, 0.3, 6.2, 0.3}, {1, 1}, 200,
       {0.1 + (6.2 - T - 0.1) / 2, 0}, 1e-15},
      {"strip: a tie never counts", Kind::strip, 2, {0, 0, T / 2, 0}, {1, 1}, 200, {0, 0}, 0},
      {"strip: start point unchanged", Kind::strip, 2, {7, 1}, {1}, 0, {7, 1}, 0},
      {"strip: one wrap", Kind::strip, 2, {7, 1}, {1}, 200, {7 - T, -1}, 0},
      {"strip: three in a row", Kind::strip, 2, {1, 0.5, 2, 0.5, 3, 0.5}, {1, 1, 1}, 200, {2, 0.5}, 1e-15},
      {"strip: all-zero weights", Kind::strip, 2, {1, 0.5, 2, 0.5}, {0, 0}, 1, {nan, nan}, 0},
      {"strip: infinite data", Kind::strip, 2, {inf, 1}, {1}, 1, {nan, nan}, 0},
  };
  for (const Case& c : cases) expect_case(c);
}

// gamma exactly at the antipodal limit counts; one step below it does not.
TEST(MeanIteration, AntipodalLimitIsExact) {
  EXPECT_EQ(sphere_antipodal_limit, -0.9999999999999964);
  const double at = sphere_antipodal_limit;
  const double below = std::nextafter(at, -2.0);
  Vec t(2, 7.0);
  const Vec x = {1, 0};
  const Vec p_at = {at, std::sqrt(1 - at * at)}, p_below = {below, std::sqrt(1 - below * below)};
  EXPECT_TRUE(sphere_log(p_at.data(), x.data(), 2, t.data()));
  EXPECT_GT(t[1], 3.0);  // about pi
  EXPECT_FALSE(sphere_log(p_below.data(), x.data(), 2, t.data()));
  // Through the iteration: the counted point moves the estimate.
  Vec moved = kernel(Kind::sphere, {1, 0, at, p_at[1]}, 2, 2, {2, 1}, 1, 1);
  EXPECT_GT(moved[1], 0.5);
  EXPECT_TRUE(same_bits(moved, reference(Kind::sphere, {1, 0, at, p_at[1]}, 2, 2, {2, 1}, 1, 1)));
}

// Ties on the strip: with x = (0, 0) and p = (pi + j ulp, 0) the runner-up
// distance exceeds the nearest by j 2^-50, so j = 3 is a tie (left out) and
// j = 4 (exactly 2^-48) is not.
TEST(StripLog, TieWithin2ToMinus48) {
  const Vec x = {0, 0};
  Vec t(2, 7.0);
  const double pi = T / 2, ulp = std::nextafter(pi, 4.0) - pi;
  for (int j : {-3, -1, 0, 1, 3}) {
    const Vec p = {pi + j * ulp, 0.0};
    EXPECT_FALSE(strip_log(p.data(), x.data(), 2, t.data())) << j;
    EXPECT_EQ(t[0], 0.0);
    EXPECT_EQ(t[1], 0.0);
  }
  Vec p = {pi + 4 * ulp, 0.5};
  ASSERT_TRUE(strip_log(p.data(), x.data(), 2, t.data()));
  EXPECT_EQ(t[0], p[0] - T);  // nearer through the -2pi representative
  EXPECT_EQ(t[1], -0.5);
  p = {pi - 4 * ulp, 0.5};
  ASSERT_TRUE(strip_log(p.data(), x.data(), 2, t.data()));
  EXPECT_EQ(t[0], p[0]);
  EXPECT_EQ(t[1], 0.5);
  // The +2pi representative where it is the nearest: shift +2pi, sign -1.
  p = {-3.5, 0.25};
  ASSERT_TRUE(strip_log(p.data(), x.data(), 2, t.data()));
  EXPECT_EQ(t[0], -3.5 + T);
  EXPECT_EQ(t[1], -0.25);
}

// ---------------------------------------------------------------------------
// The maps: round trips away from the cut locus, and the line sign rule.

TEST(Maps, RoundTripsAwayFromTheCutLocus) {
  std::mt19937 rng(5);
  std::normal_distribution<double> g;
  for (int trial = 0; trial < 200; ++trial) {
    Vec p(3), x(3), t(3), y(3);
    for (int r = 0; r < 3; ++r) p[r] = g(rng), x[r] = g(rng);
    double np = vector_norm(p.data(), 3), nx = vector_norm(x.data(), 3);
    for (int r = 0; r < 3; ++r) p[r] /= np, x[r] /= nx;
    const double gamma = vector_inner(p.data(), x.data(), 3);
    if (gamma > -0.9) {
      ASSERT_TRUE(sphere_log(p.data(), x.data(), 3, t.data()));
      sphere_exp(x.data(), t.data(), 3, y.data());
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(y[r], p[r], 1e-13);
    }
    // Lines: the exponential map reaches the representative on x's side.
    if (std::fabs(gamma) > 0.05) {
      ASSERT_TRUE(line_log(p.data(), x.data(), 3, t.data()));
      sphere_exp(x.data(), t.data(), 3, y.data());
      const double sigma = gamma >= 0 ? 1.0 : -1.0;
      for (int r = 0; r < 3; ++r) EXPECT_NEAR(y[r], sigma * p[r], 1e-13);
    }
    // Strip: x + log gives the nearest representative; wrapped, the point.
    Vec sp = {T * (0.5 + 0.5 * std::tanh(g(rng))), g(rng)}, sx = {sp[0] + 2 * g(rng), g(rng)};
    Vec st(2), sy(2);
    if (strip_log(sp.data(), sx.data(), 2, st.data())) {
      strip_exp(sx.data(), st.data(), 2, sy.data());
      EXPECT_NEAR(sy[0], sp[0], 1e-13);
      EXPECT_NEAR(sy[1], sp[1], 1e-13);
    }
  }
}

TEST(Maps, LineSignRule) {
  const Vec x = {1, 0};
  Vec t(2);
  // Orthogonal (inner product +0): the point's own sign, t = (pi/2) p.
  Vec p = {0, -1};
  ASSERT_TRUE(line_log(p.data(), x.data(), 2, t.data()));
  EXPECT_EQ(t[0], 0.0);
  EXPECT_EQ(t[1], -std::acos(0.0));
  // On x's line, either representative: t = 0, and the point counts.
  for (double s : {1.0, -1.0}) {
    p = {s, 0};
    ASSERT_TRUE(line_log(p.data(), x.data(), 2, t.data()));
    EXPECT_EQ(t[0], 0.0);
    EXPECT_EQ(t[1], 0.0);
  }
  // Behind x: the negative representative.
  p = {-0.6, -0.8};
  ASSERT_TRUE(line_log(p.data(), x.data(), 2, t.data()));
  EXPECT_GT(t[1], 0.0);
}

TEST(Maps, SphereExpKeepsATinyEstimate) {
  // A start point shorter than eps stays as it is scaled by 1/eps.
  const Vec x = {1e-300, 0}, a = {0, 0};
  Vec y(2);
  sphere_exp(x.data(), a.data(), 2, y.data());
  EXPECT_EQ(y[0], 1e-300 * (1.0 / 2.220446049250313e-16));
  EXPECT_EQ(y[1], 0.0);
}

// ---------------------------------------------------------------------------
// The strip's wrap.

void loop_wrap(double& y0, double& y1) {
  while (y0 >= T) y0 -= T, y1 = -y1;
  while (y0 < 0) y0 += T, y1 = -y1;
}

TEST(StripWrap, OrdinaryValuesStepOnePeriodAtATime) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-64 * T, 64 * T);
  Vec values = {0.0, -0.0, T, -T, 2 * T, -1e-300, -1e-17, std::nextafter(64 * T, 0.0),
                std::nextafter(-64 * T, 0.0), 63.5 * T, -63.5 * T};
  for (int i = 0; i < 2000; ++i) values.push_back(u(rng));
  for (double y0 : values) {
    double a0 = y0, a1 = 1.0, b0 = y0, b1 = 1.0;
    strip_wrap(a0, a1);
    loop_wrap(b0, b1);
    EXPECT_TRUE(std::memcmp(&a0, &b0, sizeof a0) == 0 && a1 == b1) << y0;
    EXPECT_TRUE(a0 >= 0.0 && a0 <= T) << y0;
  }
  // A tiny negative value rounds up to 2pi exactly.
  double y0 = -1e-17, y1 = 2.0;
  strip_wrap(y0, y1);
  EXPECT_EQ(y0, T);
  EXPECT_EQ(y1, -2.0);
}

TEST(StripWrap, FarValuesInOneRemainderStep) {
  // Values q periods and a remainder of 1 away from 0, with q known; the
  // parity of q decides the sign of the second coordinate.
  struct Far {
    double y0;
    bool flipped;
  };
  // 64 T and -64 T are exact multiples (a power of two times T).
  const Far fars[] = {{64 * T, false}, {-64 * T, false}, {64 * T + 1.0, false}, {65 * T + 1.0, true}, {-64 * T - 1.0, true},
                      {-65 * T - 1.0, false}};
  for (const Far& f : fars) {
    double y0 = f.y0, y1 = 3.0;
    strip_wrap(y0, y1);
    EXPECT_TRUE(y0 >= 0.0 && y0 <= T && !std::signbit(y0)) << f.y0 << " -> " << y0;
    EXPECT_EQ(y1, f.flipped ? -3.0 : 3.0) << f.y0;
    // The remainder differs from the value by a whole number of periods.
    const double periods = (f.y0 - y0) / T;
    EXPECT_NEAR(periods, std::round(periods), 1e-9) << f.y0;
  }
  // Values where stepping by 2pi would no longer change y0, or would take
  // forever: the wrap ends in range with a finite second coordinate.
  for (double y0 : {1e17, -1e17, 1e300, -1e300, std::numeric_limits<double>::max(),
                    -std::numeric_limits<double>::max()}) {
    double a0 = y0, a1 = 3.0;
    strip_wrap(a0, a1);
    EXPECT_TRUE(a0 >= 0.0 && a0 <= T) << y0;
    EXPECT_EQ(std::fabs(a1), 3.0);
  }
  // Just beyond the boundary the remainder step agrees with the loop (which
  // rounds once per step).
  for (double y0 : {64 * T + 0.5, -64 * T - 0.5, std::nextafter(64 * T, 1e9), 1e4, -1e4}) {
    double a0 = y0, a1 = 1.0, b0 = y0, b1 = 1.0;
    strip_wrap(a0, a1);
    loop_wrap(b0, b1);
    EXPECT_NEAR(a0, b0, 1e-10) << y0;
    EXPECT_EQ(a1, b1);
  }
  for (double y0 : {inf, -inf, nan}) {
    double a0 = y0, a1 = 3.0;
    strip_wrap(a0, a1);
    EXPECT_TRUE(std::isnan(a0) && std::isnan(a1));
  }
}

// ---------------------------------------------------------------------------
// The module entries through our own host.

using Entry = testhost::Entry;

struct Module {
  const char* name;
  Entry entry;
  bool strip;
};

const Module modules[] = {{"gavolt", mex_gavolt, false},
                          {"dessarn", mex_dessarn, false},
                          {"quelmor", mex_quelmor, true}};

std::string usage_of(const Module& m) {
  const std::string d = m.strip ? "2" : "d";
  return std::string("Syntax: ") + m.name + "(v [, w [, max_iter]]). v vectors (" + d +
         " x n), w weights (n x k), result is k vectors (" + d + " x k).\n";
}

TEST(MeanModules, UsageWithoutInputs) {
  for (const Module& m : modules)
    for (int nlhs : {0, 1}) {
      auto r = testhost::call(m.entry, nlhs, {});
      EXPECT_FALSE(r.failed) << m.name;
      EXPECT_EQ(r.printed, usage_of(m));
      EXPECT_EQ(r.outputs[0], nullptr);
    }
}

// The checks in their order: each row passes the checks before the one it
// names and, where it can, fails later ones too, so the first failing check
// is the one reported.
TEST(MeanModules, ChecksInOrder) {
  using testhost::make_double;
  auto sparse = [](Array a) {
    testhost::set_sparse(a.get(), true);
    return a;
  };
  for (const Module& m : modules) {
    const mwSize d = m.strip ? 2 : 3;
    struct Row {
      std::vector<Array> in;
      std::string message;
    };
    std::vector<Row> rows;
    auto add = [&](std::string message, Array v, Array w = nullptr, Array it = nullptr) {
      Row row;
      row.message = std::move(message);
      row.in.push_back(std::move(v));
      if (w) row.in.push_back(std::move(w));
      if (it) row.in.push_back(std::move(it));
      rows.push_back(std::move(row));
    };
    // 1: class of v (also sparse, three dimensions, no rows)
    add("v must be double\n", sparse(testhost::make_numeric(mxINT32_CLASS, {0, 2, 2})));
    add("v must be double\n", testhost::make_numeric(mxSINGLE_CLASS, {d, 2}));
    // 2, 3
    add("v must be dense\n", sparse(make_double({0, 2, 2})));
    add("v must have dimension 2\n", make_double({0, 2, 2}));
    // 4, 5
    if (m.strip) {
      for (mwSize rows_ : {0, 1, 3}) add("moebius strip must be 2-dimensional\n", make_double({rows_, 0}));
    } else {
      add("need at least one dimension\n", make_double({0, 0}));
      add("need at least one dimension\n", make_double({0, 3}));
    }
    add("need at least one vector\n", make_double({d, 0}), testhost::make_string("x"));
    // 6 to 9
    add("w must be double\n", make_double({d, 2}), sparse(testhost::make_numeric(mxINT8_CLASS, {1, 2, 2})));
    add("w must be dense\n", make_double({d, 2}), sparse(make_double({1, 2, 2})));
    add("w must have dimension 2\n", make_double({d, 2}), make_double({2, 1, 2}));
    const std::string columns = "v must have same number of columns as w has number of weights\n";
    add(columns, make_double({d, 2}), make_double({1, 2}), testhost::make_string("x"));
    add(columns, make_double({d, 2}), make_double({0, 0}));
    add(columns, make_double({d, 1}), make_double({0, 1}));
    // 10, 11
    add("max_iter must be dense\n", make_double({d, 2}), make_double({2, 1}),
        sparse(make_double({2, 2})));
    add("max_iter must be a scalar\n", make_double({d, 2}), make_double({2, 1}), make_double({1, 2}));
    add("max_iter must be a scalar\n", make_double({d, 2}), make_double({2, 1}),
        testhost::make_numeric(mxINT32_CLASS, {1, 1}));
    add("max_iter must be a scalar\n", make_double({d, 2}), make_double({2, 1}),
        testhost::make_complex({1, 1}, {5}, {1}));
    add("max_iter must be a scalar\n", make_double({d, 2}), make_double({2, 1}), make_double({1, 1, 1, 2}));
    for (const Row& row : rows) {
      std::vector<const mxArray*> in;
      for (const Array& a : row.in) in.push_back(a.get());
      auto r = testhost::call(m.entry, 1, in);
      EXPECT_TRUE(r.failed) << m.name << ": " << row.message;
      EXPECT_EQ(r.error, row.message) << m.name;
      EXPECT_EQ(r.outputs[0], nullptr);
      EXPECT_TRUE(r.misuse.empty()) << r.misuse;
    }
  }
}

// Results through the entry: the defaults, max_iter truncation and the
// special values, extra inputs ignored, complex inputs read by real part,
// exactly one output even when none is requested, inputs untouched.
TEST(MeanModules, CallForms) {
  std::mt19937 rng(9);
  for (const Module& m : modules) {
    const int d = m.strip ? 2 : 3, n = 5, k = 3;
    Vec v = fixtures::random_values(static_cast<std::size_t>(d) * n, rng);
    Vec w = fixtures::random_values(static_cast<std::size_t>(n) * k, rng, 0.0, 1.0);
    const Kind kind = m.strip ? Kind::strip : std::string(m.name) == "gavolt" ? Kind::sphere : Kind::line;
    Array va = testhost::make_double({mwSize(d), mwSize(n)}, v);
    Array wa = testhost::make_double({mwSize(n), mwSize(k)}, w);
    auto run = [&](int nlhs, std::vector<const mxArray*> in) {
      auto r = testhost::call(m.entry, nlhs, in);
      EXPECT_FALSE(r.failed) << m.name << ": " << r.error;
      EXPECT_TRUE(r.misuse.empty()) << r.misuse;
      EXPECT_FALSE(r.inputs_changed);
      EXPECT_NE(r.outputs[0], nullptr);
      return r.outputs[0] ? testhost::values(r.outputs[0].get()) : Vec();
    };
    Vec ones(n, 1.0);
    EXPECT_TRUE(same_bits(run(1, {va.get()}), reference(kind, v, d, n, ones, 1, 200)));
    EXPECT_TRUE(same_bits(run(0, {va.get(), wa.get()}), reference(kind, v, d, n, w, k, 200)));
    struct IterCase {
      double value;
      int runs;
    };
    for (IterCase c : {IterCase{2.9, 2}, {-3, 0}, {-2.9, 0}, {0, 0}, {nan, 0}, {inf, 0},
                       {3e9, 0}, {-3e9, 0}, {1, 1}}) {
      Array it = testhost::make_scalar(c.value);
      Array extra = testhost::make_string("ignored");
      EXPECT_TRUE(same_bits(run(1, {va.get(), wa.get(), it.get(), extra.get()}),
                            reference(kind, v, d, n, w, k, c.runs)))
          << m.name << " max_iter " << c.value;
    }
    // Complex v and w: the real parts are read.
    Array vc = testhost::make_complex({mwSize(d), mwSize(n)}, v, Vec(v.size(), 9.0));
    Array wc = testhost::make_complex({mwSize(n), mwSize(k)}, w, Vec(w.size(), -9.0));
    Array three = testhost::make_scalar(3);
    EXPECT_TRUE(same_bits(run(1, {vc.get(), wc.get(), three.get()}),
                          reference(kind, v, d, n, w, k, 3)));
    // No weight vector: a d x 0 result.
    Array w0 = testhost::make_double({mwSize(n), 0});
    auto r = testhost::call(m.entry, 1, {va.get(), w0.get()});
    ASSERT_FALSE(r.failed);
    EXPECT_EQ(testhost::dims_of(r.outputs[0].get()), (testhost::Dims{mwSize(d), 0}));
  }
}

}  // namespace
