// SPDX-License-Identifier: GPL-3.0-or-later
// The manifold builders without a host: counts, the weights b against
// areas measured independently, A'A against the Gram matrix of the edges,
// the identifications of the lines and the strip, and the checks with
// their messages in their order.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "manifolds/builders.h"
#include "messages.h"
#include "support/errors.h"

namespace {

constexpr double pi = 3.141592653589793;

// The area of the triangle with corners a, b, c of R^3.
double triangle_area(const double* a, const double* b, const double* c) {
  double e[3], f[3];
  for (int r = 0; r < 3; ++r) e[r] = b[r] - a[r], f[r] = c[r] - a[r];
  const double x = e[1] * f[2] - e[2] * f[1], y = e[2] * f[0] - e[0] * f[2],
               z = e[0] * f[1] - e[1] * f[0];
  return std::sqrt(x * x + y * y + z * z) / 2;
}

// Every simplex's A'A against the Gram matrix E'E of its edges, E =
// [x1 - x0, ...] for the corners x as edge_corners gives them; B is
// [-1 ... -1; eye(d)].
void expect_geometry(const BuiltManifold& m,
                     const std::function<std::vector<double>(int64_t s)>& edge_corners) {
  const int32_t d = m.mdims.dmanifold, points = m.mdims.points, n = m.n;
  ASSERT_EQ(m.A.size(), static_cast<size_t>(d) * d * m.mdims.gradients);
  ASSERT_EQ(m.B.size(), static_cast<size_t>(points) * d * m.mdims.gradients);
  for (int64_t s = 0; s < m.mdims.gradients; ++s) {
    const std::vector<double> x = edge_corners(s);
    const double* A = &m.A[static_cast<size_t>(s) * d * d];
    for (int i = 0; i < d; ++i) {
      for (int k = 0; k < d; ++k) {
        double ata = 0, ete = 0;
        for (int l = 0; l < d; ++l) ata += A[i * d + l] * A[k * d + l];
        for (int r = 0; r < n; ++r)
          ete += (x[(i + 1) * n + r] - x[r]) * (x[(k + 1) * n + r] - x[r]);
        EXPECT_NEAR(ata, ete, 1e-14) << "simplex " << s;
        if (k < i) {
          EXPECT_EQ(A[k * d + i], 0.0);  // A(i, k) below the diagonal
        }
      }
      EXPECT_GT(A[i * d + i], 0.0);
    }
    const double* B = &m.B[static_cast<size_t>(s) * points * d];
    for (int k = 0; k < d; ++k)
      for (int t = 0; t < points; ++t)
        EXPECT_EQ(B[k * points + t], t == 0 ? -1.0 : t == k + 1 ? 1.0 : 0.0);
  }
}

std::vector<double> corners(const BuiltManifold& m, int64_t s) {
  std::vector<double> x;
  for (int t = 0; t < m.mdims.points; ++t) {
    const double* v = &m.vertices[static_cast<size_t>(m.P[s * m.mdims.points + t]) * m.n];
    x.insert(x.end(), v, v + m.n);
  }
  return x;
}

double sum_of(const std::vector<double>& b) {
  double s = 0;
  for (double x : b) s += x;
  return s;
}

// The edges of a triangulated closed surface: each in exactly two
// triangles; returns their count.
size_t closed_edges(const BuiltManifold& m) {
  std::multiset<std::pair<int64_t, int64_t>> edges;
  for (int64_t s = 0; s < m.mdims.gradients; ++s)
    for (int t = 0; t < 3; ++t) {
      const int64_t p = m.P[3 * s + t], q = m.P[3 * s + (t + 1) % 3];
      edges.insert({std::min(p, q), std::max(p, q)});
    }
  for (const auto& e : edges) EXPECT_EQ(edges.count(e), 2u);
  return edges.size() / 2;
}

}  // namespace

// The sphere and the lines at every level: counts, a closed surface of Euler
// characteristic 2 (1 for the projective plane), b the polyhedron's area
// (half of it for the lines), A'A the Gram matrix of the edges on the
// sphere, outward orientation.
TEST(ManifoldsBuilders, SphereAndLines) {
  const int32_t vecs[] = {12, 42, 162, 642, 2562};
  for (int level = 0; level <= 4; ++level) {
    const BuiltManifold S = sphere_manifold(level, "area");
    ASSERT_EQ(S.mdims.vecs, vecs[level]);
    ASSERT_EQ(S.mdims.gradients, 20 << (2 * level));
    EXPECT_EQ(S.kind, Kind::sphere);
    double area = 0;
    for (int64_t s = 0; s < S.mdims.gradients; ++s) {
      const std::vector<double> x = corners(S, s);
      area += triangle_area(&x[0], &x[3], &x[6]);
      // outward: the normal (x1 - x0) x (x2 - x0) points away from 0
      const double e[3] = {x[3] - x[0], x[4] - x[1], x[5] - x[2]};
      const double f[3] = {x[6] - x[0], x[7] - x[1], x[8] - x[2]};
      EXPECT_GT((e[1] * f[2] - e[2] * f[1]) * x[0] + (e[2] * f[0] - e[0] * f[2]) * x[1] +
                    (e[0] * f[1] - e[1] * f[0]) * x[2],
                0);
    }
    EXPECT_NEAR(sum_of(S.b), area, 1e-12);
    for (int32_t j = 0; j < S.mdims.vecs; ++j) {
      const double* v = &S.vertices[3 * j];
      EXPECT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1, 4e-16);
    }
    EXPECT_EQ(S.mdims.vecs - closed_edges(S) + S.mdims.gradients, 2);
    expect_geometry(S, [&](int64_t s) { return corners(S, s); });

    const BuiltManifold L = lines_manifold(level, "area");
    ASSERT_EQ(L.mdims.vecs, vecs[level] / 2);
    ASSERT_EQ(L.mdims.gradients, 10 << (2 * level));
    EXPECT_NEAR(sum_of(L.b), area / 2, 1e-12);
    EXPECT_EQ(L.mdims.vecs - closed_edges(L) + L.mdims.gradients, 1);
    // The line's vertex: last nonzero coordinate positive.
    for (int32_t j = 0; j < L.mdims.vecs; ++j) {
      const double* v = &L.vertices[3 * j];
      EXPECT_GT(v[2] != 0 ? v[2] : v[1] != 0 ? v[1] : v[0], 0);
    }
    // The geometry is measured between the representatives on the first
    // corner's side.
    expect_geometry(L, [&](int64_t s) {
      std::vector<double> x = corners(L, s);
      for (int t = 1; t < 3; ++t)
        if (x[3 * t] * x[0] + x[3 * t + 1] * x[1] + x[3 * t + 2] * x[2] < 0)
          for (int r = 0; r < 3; ++r) x[3 * t + r] = -x[3 * t + r];
      return x;
    });
  }
}

// The icosphere's vertex set is closed under negation exactly (the lines
// rely on it).
TEST(ManifoldsBuilders, IcosphereIsAntipodallySymmetric) {
  std::vector<double> V;
  std::vector<int64_t> T;
  icosphere(3, &V, &T);
  std::set<std::vector<double>> vertices;
  for (size_t j = 0; j < V.size(); j += 3) vertices.insert({V[j], V[j + 1], V[j + 2]});
  // (the set's order takes -0 and 0 for equal, as the builder does)
  for (size_t j = 0; j < V.size(); j += 3)
    EXPECT_EQ(vertices.count({-V[j], -V[j + 1], -V[j + 2]}), 1u) << j / 3;
}

// The circle's perimeter and closing segment; the strip's area 2*pi times
// its width, its closing column measured across the identification.
TEST(ManifoldsBuilders, CircleAndStrip) {
  for (int n : {3, 7, 64}) {
    const BuiltManifold C = circle_manifold(n, "area");
    ASSERT_EQ(C.mdims.vecs, n);
    EXPECT_EQ(C.P[2 * n - 1], 0);
    EXPECT_NEAR(sum_of(C.b), n * 2 * std::sin(pi / n), 1e-14);
    expect_geometry(C, [&](int64_t s) { return corners(C, s); });
  }
  const double hw = 0.75;
  const BuiltManifold M = moebius_manifold(8, 4, hw, "area");
  ASSERT_EQ(M.mdims.vecs, 32);
  ASSERT_EQ(M.mdims.gradients, 2 * 8 * 3);
  EXPECT_NEAR(sum_of(M.b), 2 * pi * 2 * hw, 1e-12);
  expect_geometry(M, [&](int64_t s) {
    // every corner at the representative (a + 2*pi*k, (-1)^k b) nearest
    // to the first corner
    std::vector<double> x = corners(M, s);
    for (int t = 1; t < 3; ++t) {
      double best = std::numeric_limits<double>::infinity(), a = 0, b = 0;
      for (int k = -1; k <= 1; ++k) {
        const double ak = x[2 * t] + 2 * pi * k, bk = k == 0 ? x[2 * t + 1] : -x[2 * t + 1];
        const double d = std::hypot(ak - x[0], bk - x[1]);
        if (d < best) best = d, a = ak, b = bk;
      }
      x[2 * t] = a, x[2 * t + 1] = b;
    }
    return x;
  });
  const BuiltManifold ones = moebius_manifold(8, 4, hw, "ones");
  EXPECT_EQ(ones.b, std::vector<double>(32, 1.0));
  EXPECT_EQ(ones.A, M.A);
}

// The general builder: tetrahedra in R^3 (volumes), triangles in R^4.
TEST(ManifoldsBuilders, Simplices) {
  const std::vector<double> V = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  const std::vector<double> T = {1, 2, 3, 4, 2, 3, 4, 5};
  const BuiltManifold M = simplex_manifold(V.data(), 3, 5, T.data(), 4, 2, "euclidean", "area");
  EXPECT_EQ(M.mdims.dmanifold, 3);
  EXPECT_EQ(M.P, (std::vector<int64_t>{0, 1, 2, 3, 1, 2, 3, 4}));
  // volumes 1/6 and |det [x3 - x2, x4 - x2, x5 - x2]| / 6 = 2/6
  EXPECT_NEAR(sum_of(M.b), 0.5, 1e-15);
  EXPECT_NEAR(M.b[4], 2.0 / 6 / 4, 1e-16);
  expect_geometry(M, [&](int64_t s) { return corners(M, s); });

  std::vector<double> V4(4 * 5, 0.0);
  for (int j = 0; j < 4; ++j) V4[5 * j] = 1;
  for (int r = 0; r < 4; ++r) V4[16 + r] = 1;
  const std::vector<double> T4 = {1, 2, 3, 2, 3, 4, 5, 4, 1};
  const BuiltManifold R = simplex_manifold(V4.data(), 4, 5, T4.data(), 3, 3, "sphere", "ones");
  EXPECT_EQ(R.kind, Kind::sphere);
  EXPECT_EQ(R.b, std::vector<double>(5, 1.0));
  expect_geometry(R, [&](int64_t s) { return corners(R, s); });
}

// Every check of the builders with its message, in the order they run: a
// case that fails two checks reports the first.
TEST(ManifoldsBuilders, Checks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> tri = {0, 0, 1, 0, 0, 1};  // 2 x 3
  const auto simplex = [](std::vector<double> V, int32_t n, std::vector<double> T, int32_t points,
                          const char* kind = "euclidean", const char* weights = "area") {
    return [=] {
      simplex_manifold(V.data(), n, static_cast<int32_t>(V.size() / (n ? n : 1)), T.data(), points,
                       static_cast<int32_t>(T.size() / (points ? points : 1)), kind, weights);
    };
  };
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[] { sphere_manifold(5, "area"); }, "level must be one of 0, 1, 2, 3, 4\n"},
      {[&] { lines_manifold(nan, "ones"); }, "level must be one of 0, 1, 2, 3, 4\n"},
      {[] { sphere_manifold(1, "unit"); }, "weights must be 'area' or 'ones'\n"},
      {[] { circle_manifold(2, "area"); }, "n must be a whole number of at least 3\n"},
      {[] { circle_manifold(3.5, "area"); }, "n must be a whole number of at least 3\n"},
      {[] { circle_manifold(1e10, "area"); }, "n must be at most 2147483647\n"},
      {[] { moebius_manifold(2.5, 1, 0, ""); }, "na must be a whole number of at least 3\n"},
      {[] { moebius_manifold(8, 1, 0, ""); }, "nb must be a whole number of at least 2\n"},
      {[&] { moebius_manifold(8, 3, nan, ""); }, "halfwidth must be a positive number\n"},
      {[] { moebius_manifold(8, 3, 1.0 / 0.0, ""); }, "halfwidth must be a positive number\n"},
      {[] { moebius_manifold(8, 3, 1, "x"); }, "weights must be 'area' or 'ones'\n"},
      {simplex({}, 0, {1, 2, 3}, 3), "V must be a real n x vecs matrix of finite coordinates\n"},
      {simplex({0, 0, 1, nan, 0, 1}, 2, {}, 0),
       "V must be a real n x vecs matrix of finite coordinates\n"},
      {simplex(tri, 2, {}, 0), "T must be a points x gradients matrix of vertex numbers\n"},
      {simplex(tri, 2, {1, 2, 4}, 3), "T must hold vertex numbers from 1 to 3\n"},
      {simplex(tri, 2, {1, 2, 1.5}, 3), "T must hold vertex numbers from 1 to 3\n"},
      {simplex(tri, 2, {0, 1, 2}, 3), "T must hold vertex numbers from 1 to 3\n"},
      {simplex(tri, 2, {1, 2, 3, 1, 2, 2}, 3), "simplex 2 repeats a vertex\n"},
      {simplex(tri, 2, {1, 2, 3, 1, 2, 2}, 3, "torus"), "simplex 2 repeats a vertex\n"},
      {simplex(tri, 2, {1, 2, 3}, 3, "torus"),
       "kind must be 'sphere', 'circle', 'lines', 'moebius' or 'euclidean'\n"},
      {simplex(tri, 2, {1, 2, 3}, 3, "euclidean", "x"), "weights must be 'area' or 'ones'\n"},
      {simplex({0, 1, 2}, 1, {1, 2, 3}, 3), "simplices of dimension 2 cannot be embedded in R^1\n"},
      {simplex({0, 1}, 2, {1}, 1), "every simplex needs at least 2 vertices\n"},
      // a degenerate simplex is reported before bad weights
      {simplex({0, 0, 1, 0, 2, 0}, 2, {1, 2, 3}, 3, "euclidean", "x"),
       "simplex 1 is degenerate (its vertices are affinely dependent)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(c.first), c.second);
}

// Of several degenerate simplices the one reported is the first that fails
// at the earliest column: simplex 1 fails at its second edge (three
// collinear corners), simplex 2 at its first (two corners at one place).
TEST(ManifoldsBuilders, DegenerateSimplexReported) {
  const std::vector<double> V = {0, 0, 1, 0, 2, 0, 5, 5, 5, 5, 6, 7};
  const std::vector<double> T = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(
      message_of([&] { simplex_manifold(V.data(), 2, 6, T.data(), 3, 2, "euclidean", "area"); }),
      "simplex 2 is degenerate (its vertices are affinely dependent)\n");
}
