// SPDX-License-Identifier: GPL-3.0-or-later
// Data points, data costs and lifted means without a host: the points'
// counts, barycentric coordinates and charts; the cost of the vertices
// themselves, the invariances of the values; the mean of one point; the
// checks with their messages.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "manifolds/builders.h"
#include "manifolds/cost.h"
#include "manifolds/points.h"
#include "messages.h"
#include "support/errors.h"

namespace {

constexpr double pi = 3.141592653589793;

PointSet points_of(const BuiltManifold& m, int32_t level) {
  return data_points(geometry_of(m.kind), m.vertices.data(), m.n, m.mdims.vecs, m.P.data(),
                     m.mdims.points, m.mdims.gradients, level);
}

std::vector<double> cost_of(const BuiltManifold& m, const std::vector<double>& V, int32_t vecs,
                            const std::vector<double>& f, int64_t rows, Power power) {
  const Geometry& g = geometry_of(m.kind);
  const CostValues values =
      cost_values(g, m.n, f.data(), rows, static_cast<int64_t>(f.size()) / rows);
  std::vector<double> s(static_cast<size_t>(vecs) * values.count);
  data_cost(g, power, V.data(), m.n, vecs, values, s.data());
  return s;
}

struct Case {
  const char* name;
  BuiltManifold m;
};

std::vector<Case> every_kind() {
  const std::vector<double> V = {0, 0, 1, 0, 1, 1, 0, 1};
  const std::vector<double> T = {1, 2, 3, 1, 3, 4};
  return {{"sphere", sphere_manifold(1, "area")},
          {"lines", lines_manifold(1, "area")},
          {"circle", circle_manifold(9, "area")},
          {"moebius", moebius_manifold(6, 3, 1, "area")},
          {"square", simplex_manifold(V.data(), 2, 4, T.data(), 3, 2, "euclidean", "area")}};
}

}  // namespace

// Every point once (V + E*(N-1) + F*(N-1)(N-2)/2 on a closed surface of
// triangles), the vertices first; alpha >= 0, multiples of 1/2^level
// summing to 1 exactly; the point with one-hot alpha is the corner itself
// (the chart maps vertices to themselves).
TEST(ManifoldsData, Points) {
  const BuiltManifold S = sphere_manifold(2, "area");
  const int64_t edges = 162 + 320 - 2;
  for (int level = 0; level <= 4; ++level) {
    const PointSet p = points_of(S, level);
    const int64_t N = 1 << level;
    EXPECT_EQ(p.count, 162 + edges * (N - 1) + 320 * (N - 1) * (N - 2) / 2) << level;
  }
  EXPECT_EQ(points_of(circle_manifold(5, "area"), 3).count, 40);
  // The order: the vertices (each in the first simplex holding it), then
  // simplex by simplex in descending numerators at the first corner.
  const PointSet c3 = points_of(circle_manifold(3, "area"), 2);
  EXPECT_EQ(c3.simplex, (std::vector<int64_t>{0, 0, 1, 0, 0, 0, 1, 1, 1, 2, 2, 2}));
  std::vector<double> first;
  for (int64_t t = 0; t < c3.count; ++t) first.push_back(c3.alpha[2 * t]);
  EXPECT_EQ(first,
            (std::vector<double>{1, 0, 0, 0.75, 0.5, 0.25, 0.75, 0.5, 0.25, 0.75, 0.5, 0.25}));

  for (const Case& c : every_kind()) {
    const BuiltManifold& m = c.m;
    const int32_t k = m.mdims.points, n = m.n;
    const PointSet p = points_of(m, 2);
    ASSERT_EQ(p.coordinates.size(), static_cast<size_t>(p.count) * n);
    for (int64_t t = 0; t < p.count; ++t) {
      double sum = 0;
      for (int c2 = 0; c2 < k; ++c2) {
        const double a = p.alpha[t * k + c2];
        EXPECT_TRUE(a >= 0 && a * 4 == std::round(a * 4));
        sum += a;
      }
      EXPECT_EQ(sum, 1.0) << c.name << " point " << t;
      ASSERT_GE(p.simplex[t], 0);
      ASSERT_LT(p.simplex[t], m.mdims.gradients);
    }
    for (int32_t v = 0; v < m.mdims.vecs; ++v) {
      // vertex v is point v, at the corner of its simplex that alpha names
      const int64_t* P = &m.P[p.simplex[v] * k];
      for (int c2 = 0; c2 < k; ++c2) EXPECT_EQ(p.alpha[v * k + c2], P[c2] == v ? 1.0 : 0.0);
      for (int r = 0; r < n; ++r) EXPECT_EQ(p.coordinates[v * n + r], m.vertices[v * n + r]);
    }
    // The lifted vectors: b' * ell(t) = 1, one entry per nonzero alpha.
    const std::vector<double> simplex(p.simplex.begin(), p.simplex.end());
    const Triplets L = lift_points(m.P.data(), k, m.mdims.gradients, m.b.data(), m.mdims.vecs,
                                   simplex.data(), p.count, p.alpha.data(), k, p.count);
    std::vector<double> mass(static_cast<size_t>(p.count), 0.0);
    for (size_t e = 0; e < L.values.size(); ++e) mass[L.cols[e]] += m.b[L.rows[e]] * L.values[e];
    for (double x : mass) EXPECT_NEAR(x, 1.0, 1e-15) << c.name;
    size_t nonzero = 0;
    for (double a : p.alpha) nonzero += a != 0;
    EXPECT_EQ(L.values.size(), nonzero);
    // The chart of every simplex at each of its corners.
    std::vector<double> X, alpha;
    for (int32_t s = 0; s < m.mdims.gradients; ++s)
      for (int c2 = 0; c2 < k; ++c2) {
        for (int q = 0; q < k; ++q) {
          const double* x = &m.vertices[m.P[s * k + q] * n];
          X.insert(X.end(), x, x + n);
          alpha.push_back(q == c2 ? 1.0 : 0.0);
        }
      }
    const int64_t count = static_cast<int64_t>(alpha.size()) / k;
    std::vector<double> Y(static_cast<size_t>(count) * n);
    geometry_of(m.kind).chart(X.data(), n, k, alpha.data(), count, Y.data());
    // the directions are scaled to unit length again: within an ulp
    const double tol = geometry_of(m.kind).directions ? 2.3e-16 : 0.0;
    for (int64_t t = 0; t < count; ++t) {
      const double* want = &m.vertices[m.P[t] * n];  // corner t % k of simplex t / k
      const double* got = &Y[t * n];
      // a line may come back as the other vector of the line
      double inner = 0;
      for (int r = 0; r < n; ++r) inner += got[r] * want[r];
      const double sign = m.kind == Kind::lines && inner < 0 ? -1.0 : 1.0;
      for (int r = 0; r < n; ++r)
        EXPECT_NEAR(sign * got[r], want[r], tol) << c.name << " corner " << t;
    }
  }
}

// The cost of the vertices themselves: 0 on the diagonal (exactly where
// the distance is flat; acos(1 - one ulp) ~ 1.5e-8 for the directions),
// positive off it.  Values at any scale have one cost (powers of 2 exactly),
// a line's two vectors have one cost, angles on the circle cost what their
// unit vectors cost, and the squared cost is the distance squared.
TEST(ManifoldsData, CostOfTheVertices) {
  for (const Case& c : every_kind()) {
    const BuiltManifold& m = c.m;
    const int32_t vecs = m.mdims.vecs;
    const std::vector<double> d = cost_of(m, m.vertices, vecs, m.vertices, m.n, Power::distance);
    const std::vector<double> s = cost_of(m, m.vertices, vecs, m.vertices, m.n, Power::squared);
    const double diagonal = geometry_of(m.kind).directions ? 3e-8 : 0.0;
    for (int32_t j = 0; j < vecs; ++j)
      for (int32_t i = 0; i < vecs; ++i) {
        const double dij = d[static_cast<size_t>(j) * vecs + i];
        if (i == j)
          EXPECT_LE(dij, diagonal) << c.name << " vertex " << i;
        else
          EXPECT_GT(dij, 1e-3) << c.name << " " << i << " " << j;
        EXPECT_EQ(s[static_cast<size_t>(j) * vecs + i], dij * dij);
      }
  }
  std::mt19937 rng(3);
  std::normal_distribution<double> normal;
  std::vector<double> f(3 * 40);
  for (double& x : f) x = normal(rng);
  const BuiltManifold S = sphere_manifold(1, "area"), L = lines_manifold(1, "area");
  std::vector<double> scaled = f, negated = f;
  for (double& x : scaled) x *= 0x1p-600;
  for (double& x : negated) x = -x;
  EXPECT_EQ(cost_of(S, S.vertices, 42, f, 3, Power::squared),
            cost_of(S, S.vertices, 42, scaled, 3, Power::squared));
  EXPECT_EQ(cost_of(L, L.vertices, 21, f, 3, Power::distance),
            cost_of(L, L.vertices, 21, negated, 3, Power::distance));
  const BuiltManifold C = circle_manifold(12, "area");
  const std::vector<double> theta = {0.1, -0.1, pi, 7};
  std::vector<double> unit;
  for (double t : theta) unit.insert(unit.end(), {std::cos(t), std::sin(t)});
  const std::vector<double> a = cost_of(C, C.vertices, 12, theta, 1, Power::distance);
  EXPECT_EQ(a, cost_of(C, C.vertices, 12, unit, 2, Power::distance));
  EXPECT_NEAR(a[0], 0.1, 1e-14);
  EXPECT_NEAR(a[3 * 12], 7 - 2 * pi, 1e-14);
  // on the strip, (a + 2*pi*k, (-1)^k b) is the same value
  const BuiltManifold M = moebius_manifold(8, 3, 1, "area");
  const std::vector<double> g = {0.2,          0.5,  0.2 + 2 * pi, -0.5,
                                 0.2 - 2 * pi, -0.5, 0.2 + 6 * pi, -0.5};
  const std::vector<double> sm = cost_of(M, M.vertices, 24, g, 2, Power::distance);
  for (int j = 1; j < 4; ++j)
    for (int i = 0; i < 24; ++i) EXPECT_NEAR(sm[j * 24 + i], sm[i], 1e-12);
}

// The mean of one point (one-hot weights, in any of them) is the point;
// weights b .* u are u's masses on the vertices; zero weights give NaN.
TEST(ManifoldsData, MeanOfOnePoint) {
  for (const Case& c : every_kind()) {
    const BuiltManifold& m = c.m;
    const int32_t vecs = m.mdims.vecs, n = m.n;
    const Geometry& g = geometry_of(m.kind);
    std::vector<double> u(static_cast<size_t>(vecs) * vecs, 0.0), W = u;
    for (int32_t j = 0; j < vecs; ++j) {
      u[static_cast<size_t>(j) * vecs + j] = 1 / m.b[j];
      W[static_cast<size_t>(j) * vecs + j] = 1;
    }
    std::vector<double> mean(static_cast<size_t>(n) * vecs), plain(mean.size());
    lifted_mean(g, m.vertices.data(), n, vecs, m.b.data(), u.data(), vecs, 30, mean.data());
    for (size_t k = 0; k < mean.size(); ++k)
      EXPECT_NEAR(mean[k], m.vertices[k], g.directions ? 2.3e-16 : 0.0) << c.name;
    // b .* u against the weights themselves, bit for bit
    std::vector<double> bu(u.size());
    for (int32_t j = 0; j < vecs; ++j)
      for (int32_t i = 0; i < vecs; ++i) bu[j * vecs + i] = u[j * vecs + i] * m.b[i];
    lifted_mean(g, m.vertices.data(), n, vecs, nullptr, bu.data(), vecs, 30, plain.data());
    EXPECT_EQ(mean, plain);
    std::vector<double> zero(vecs, 0.0), none(n);
    lifted_mean(g, m.vertices.data(), n, vecs, nullptr, zero.data(), 1, 30, none.data());
    for (double x : none) EXPECT_TRUE(std::isnan(x)) << c.name;
  }
}

// The checks of the points, the costs and the kinds, with their messages.
TEST(ManifoldsData, Checks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const BuiltManifold S = sphere_manifold(0, "area"), C = circle_manifold(4, "area");
  const std::vector<double> square = {0, 0, 1, 0, 5, 5};
  const std::vector<int64_t> one = {0, 1};
  // three segments 0-1, 1-2, 2-0; vertex 1 (from 0) has b = 0
  const auto lift = [](std::vector<double> alpha, std::vector<double> simplex, int64_t rows) {
    return [=] {
      const std::vector<int64_t> P = {0, 1, 1, 2, 2, 0};
      const std::vector<double> b = {1, 0, 1};
      lift_points(P.data(), 2, 3, b.data(), 3, simplex.data(), static_cast<int64_t>(simplex.size()),
                  alpha.data(), rows, static_cast<int64_t>(alpha.size()) / rows);
    };
  };
  const auto cost = [](const BuiltManifold& m, std::vector<double> f, int64_t rows) {
    return [=] { cost_of(m, m.vertices, m.mdims.vecs, f, rows, Power::squared); };
  };
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { parse_kind("torus"); }, "unknown manifold kind 'torus'\n"},
      {[] { parse_power("cubed"); }, "power must be 'squared' or 'distance'\n"},
      {[] { points_level(5); }, "level must be a whole number from 0 to 4\n"},
      {[] { points_level(0.5); }, "level must be a whole number from 0 to 4\n"},
      {[&] { points_level(nan); }, "level must be a whole number from 0 to 4\n"},
      {[&] { data_points(geometry_of(Kind::euclidean), square.data(), 2, 3, one.data(), 2, 1, 1); },
       "vertex 3 lies in no simplex, so no point can stand for it\n"},
      {[&] {
         const std::vector<int64_t> bad = {0, 3};
         data_points(geometry_of(Kind::euclidean), square.data(), 2, 3, bad.data(), 2, 1, 1);
       },
       "P must hold vertex numbers from 0 to 2\n"},
      {lift({1, 0}, {0, 1, 2}, 2), "the points' alpha must be 2 x 3 (corners x points)\n"},
      {lift({1, 0, 1, 0, 0.5, 0.5}, {0, 3, 1.5}, 2),
       "the simplex of point 2 is 3, must be from 0 to 2\n"},
      {lift({1, 0, 1, 0, 0.5, 0.5}, {0, 1, 1.5}, 2),
       "the simplex of point 3 is 1.5, must be from 0 to 2\n"},
      {lift({1, 0, 0, 1, 0.5, 0.5}, {0, 0, 2}, 2),
       "point 2 has weight on vertex 2, whose b is not positive\n"},
      {cost(S, {1, 0, 0, 0, 0, nan}, 3), "f must be finite (NaN or Inf at element 6)\n"},
      {cost(S, {1, 0, 0, 0}, 2), "f must have 3 rows (one value of the manifold per pixel)\n"},
      {cost(S, {1, 0, 0, 0, 0, 0}, 3),
       "f must have no zero vectors on the sphere (pixel 2 is zero)\n"},
      {cost(C, {1, 0, 0, 0, 1, 1}, 2),
       "f must have no zero vectors on the circle (pixel 2 is zero)\n"},
      // angles are never zero vectors; Inf among them is not finite
      {cost(C, {0, 0, 0}, 1), "no error"},
      {cost(C, {0, 1.0 / 0.0}, 1), "f must be finite (NaN or Inf at element 2)\n"},
      {[] {
         const std::vector<double> V = {0, 1, 2};
         const std::vector<double> f = {0};
         std::vector<double> s(3);
         data_cost(geometry_of(Kind::moebius), Power::squared, V.data(), 1, 3,
                   cost_values(geometry_of(Kind::moebius), 1, f.data(), 1, 1), s.data());
       },
       "moebius strip must be 2-dimensional\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.first), c.second);
}
