// SPDX-License-Identifier: GPL-3.0-or-later
// The refinement's maps: the adjoint of the logarithm's differential in
// both arguments against central differences of <c, log_a(y)>, on the
// sphere (series and closed-form factors), the lines (with the
// representative flipped), the strip (across its seam) and R^d.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "refine/geometry.h"

namespace {

using Vec = std::vector<double>;

double dot(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (std::size_t r = 0; r < a.size(); ++r) s += a[r] * b[r];
  return s;
}

// A random unit vector orthogonal to a (a unit), scaled to length len.
Vec tangent(const Vec& a, double len, std::mt19937& rng) {
  std::normal_distribution<double> g;
  Vec v(a.size());
  for (auto& e : v) e = g(rng);
  const double av = dot(a, v);
  for (std::size_t r = 0; r < v.size(); ++r) v[r] -= av * a[r];
  const double n = std::sqrt(dot(v, v));
  for (auto& e : v) e *= len / n;
  return v;
}

Vec unit(int d, std::mt19937& rng) {
  std::normal_distribution<double> g;
  Vec v(d);
  for (auto& e : v) e = g(rng);
  const double n = std::sqrt(dot(v, v));
  for (auto& e : v) e /= n;
  return v;
}

// <c, log_a(y)>.
template <class G>
double pairing(const Vec& a, const Vec& y, const Vec& c) {
  typename G::Log L;
  G::log(a.data(), y.data(), static_cast<int32_t>(a.size()), L);
  double s = 0.0;
  for (std::size_t r = 0; r < a.size(); ++r) s += c[r] * L.t[r];
  return s;
}

// Moves p along the tangent v by eps with the kind's exponential.
template <class G>
Vec moved(const Vec& p, const Vec& v, double eps) {
  Vec step(v.size()), out(v.size());
  for (std::size_t r = 0; r < v.size(); ++r) step[r] = eps * v[r];
  G::exp(p.data(), step.data(), static_cast<int32_t>(p.size()), out.data());
  return out;
}

// The adjoint's gradients at a and y paired with the tangents alpha and
// eta against the central differences of <c, log_a(y)>.
template <class G>
void check_adjoint(const Vec& a, const Vec& y, const Vec& c, const Vec& alpha, const Vec& eta,
                   const std::string& what) {
  const int32_t d = static_cast<int32_t>(a.size());
  typename G::Log L;
  G::log(a.data(), y.data(), d, L);
  ASSERT_TRUE(L.used) << what;
  Vec ga(d, 0.0), gy(d);
  G::adjoint(a.data(), y.data(), d, L, c.data(), ga.data(), gy.data());
  const double h = 1e-6;
  const double fd_a =
      (pairing<G>(moved<G>(a, alpha, h), y, c) - pairing<G>(moved<G>(a, alpha, -h), y, c)) /
      (2 * h);
  const double fd_y =
      (pairing<G>(a, moved<G>(y, eta, h), c) - pairing<G>(a, moved<G>(y, eta, -h), c)) / (2 * h);
  EXPECT_NEAR(dot(ga, alpha), fd_a, 1e-7 * (1.0 + std::fabs(fd_a))) << what << " (at a)";
  EXPECT_NEAR(dot(gy, eta), fd_y, 1e-7 * (1.0 + std::fabs(fd_y))) << what << " (at y)";
  // On the sphere and the lines both gradients are tangent where they sit.
  if (!std::is_same<G, refine_detail::StripGeometry>::value &&
      !std::is_same<G, refine_detail::EuclideanGeometry<0>>::value) {
    EXPECT_NEAR(dot(ga, a), 0.0, 1e-12) << what;
    EXPECT_NEAR(dot(gy, y), 0.0, 1e-12) << what;
  }
}

// Sphere and lines: y at geodesic distance theta from a (series factors
// below 0.1, closed form above), y' = -y for the lines.
template <bool Lines>
void sphere_cases(const char* name) {
  using G = refine_detail::SphereGeometry<Lines, 0>;
  std::mt19937 rng(Lines ? 11 : 7);
  const double thetas[] = {1e-3, 0.05, 0.099, 0.101, 0.3, 1.2, Lines ? 1.5 : 2.5};
  for (int d : {2, 3, 5}) {
    for (double theta : thetas) {
      const Vec a = unit(d, rng);
      Vec y = moved<G>(a, tangent(a, 1.0, rng), theta);
      if (Lines)
        for (auto& e : y) e = -e;  // the representative on the other side
      for (int trial = 0; trial < 2; ++trial) {
        const Vec c = tangent(a, 1.0 + trial, rng);
        const Vec alpha = tangent(a, 1.0, rng), eta = tangent(y, 1.0, rng);
        check_adjoint<G>(a, y, c, alpha, eta,
                         std::string(name) + " d " + std::to_string(d) + " theta " +
                             std::to_string(theta));
      }
    }
  }
}

TEST(RefineMaps, SphereAdjointMatchesDifferences) { sphere_cases<false>("sphere"); }

TEST(RefineMaps, LinesAdjointMatchesDifferences) { sphere_cases<true>("lines"); }

// The strip, the nearest representative plain and across the seam (where
// the second coordinate flips), and R^3.
TEST(RefineMaps, StripAndEuclideanAdjointsMatchDifferences) {
  using S = refine_detail::StripGeometry;
  const double T = 6.283185307179586;
  const struct {
    Vec a, y;
  } strip[] = {{{1.0, 0.2}, {1.4, -0.3}},   // plain
               {{0.1, 0.4}, {T - 0.2, 0.1}},  // y seen at (-0.2, -0.1)
               {{T - 0.1, -0.3}, {0.3, 0.5}}};  // y seen at (2pi + 0.3, -0.5)
  const Vec c = {0.7, -1.3}, alpha = {0.4, 0.9}, eta = {-1.1, 0.6};
  for (const auto& k : strip) check_adjoint<S>(k.a, k.y, c, alpha, eta, "strip");

  using E = refine_detail::EuclideanGeometry<0>;
  check_adjoint<E>({0.3, -1.0, 2.0}, {1.5, 0.5, -0.5}, {1.0, 2.0, -0.5}, {0.2, 0.1, 0.3},
                   {-0.4, 0.8, 0.5}, "euclidean");
}

// sphere_log_fine: the tangent of length theta toward y at every distance,
// from 1e-12 (where acos of the inner product resolves nothing) to near
// the antipode, which the sphere leaves out as sphere_log does; the lines
// take the representative on a's side.
TEST(RefineMaps, FineLogarithmAtEveryDistance) {
  // y = (sin theta, 0, cos theta) is stored with its distance to a to
  // rounding: cos theta - 1 and sin theta lose nothing.
  const Vec a = {0.0, 0.0, 1.0}, u = {1.0, 0.0, 0.0};  // u: a unit tangent at a
  for (double theta : {1e-12, 1e-8, 1e-3, 0.5, 2.0, 3.1}) {
    for (bool lines : {false, true}) {
      Vec y(3), t(3), v(3);
      for (int r = 0; r < 3; ++r) y[r] = std::cos(theta) * a[r] + std::sin(theta) * u[r];
      double expect = theta, slack = 0.0;
      const bool far = lines && theta > 1.5707963267948966;
      if (lines)
        for (auto& e : y) e = -e;  // the same line
      if (far) {
        expect = 3.141592653589793 - theta;
        slack = 2.5e-16;  // pi's own rounding
      }
      SphereLogParts q;
      ASSERT_TRUE(sphere_log_fine(y.data(), a.data(), 3, lines, t.data(), v.data(), q));
      EXPECT_NEAR(q.theta, expect, 1e-15 * expect + slack) << theta;
      // Along u (toward y), or away from it for the lines' far side.
      EXPECT_NEAR(t[0], far ? -expect : expect, 2e-15 * expect + slack) << theta;
      EXPECT_NEAR(t[1], 0.0, 2e-15 * expect) << theta;
      EXPECT_NEAR(t[2], 0.0, 2e-15 * expect) << theta;
    }
  }
  const Vec antipode = {-a[0], -a[1], -a[2]};
  Vec t(3, 7.0), v(3);
  SphereLogParts q;
  EXPECT_FALSE(sphere_log_fine(antipode.data(), a.data(), 3, false, t.data(), v.data(), q));
  EXPECT_EQ(t[0], 7.0);  // left as it was
  EXPECT_TRUE(sphere_log_fine(antipode.data(), a.data(), 3, true, t.data(), v.data(), q));
  EXPECT_EQ(q.theta, 0.0);
}

// The strip's logarithm across the seam is the tangent to the nearest
// representative, and carrying a tangent across the seam flips its second
// coordinate, as the chart does.
TEST(RefineMaps, StripSeam) {
  using S = refine_detail::StripGeometry;
  const double T = 6.283185307179586;
  const Vec a = {0.1, 0.4}, y = {T - 0.2, 0.1};
  S::Log L;
  S::log(a.data(), y.data(), 2, L);
  EXPECT_NEAR(L.t[0], -0.3, 1e-15);
  EXPECT_NEAR(L.t[1], -0.5, 1e-15);
  double v[2] = {0.25, 0.5};
  S::carry(y.data(), a.data(), 2, v);
  EXPECT_EQ(v[0], 0.25);
  EXPECT_EQ(v[1], -0.5);
}

}  // namespace
