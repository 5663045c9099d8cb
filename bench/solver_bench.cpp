// SPDX-License-Identifier: GPL-3.0-or-later
// The primal-dual solver on a 64 x 64 image over triangulated spheres of 162
// and 642 vertices (mimage 2, dmanifold 2, points 3): time per iteration,
// the least bytes one iteration must move, and that traffic measured against
// a single-thread STREAM-style triad run in the same process.
//
//   build/bench/solver_bench
//
// Counters of each solver run:
//   MB/iter     bytes one iteration must at least read and write: every
//               state array read once and written once, s read once
//   GB/s        those bytes over the measured time per iteration
//   triad_GB/s  the triad bandwidth measured at the start of the run
//   ratio       time per iteration / (bytes / triad bandwidth); 1 would be a
//               sweep that moves exactly the least traffic at triad speed
//   shrunk      share of the gradient matrices that lie on the sphere of
//               radius lambda after the iteration (they had to shrink)
// A measurement, not a test.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "solver/primal_dual.h"

namespace {

// A triangulated unit sphere: the icosahedron, each triangle split into four
// `subdivisions` times, new vertices pushed out to the sphere.
struct Sphere {
  std::vector<double> vertices;  // 3 per vertex
  std::vector<int64_t> triangles;  // 3 vertex numbers per triangle
};

Sphere icosphere(int subdivisions) {
  const double f = (1.0 + std::sqrt(5.0)) / 2.0;
  Sphere s;
  const double v[12][3] = {{-1, f, 0}, {1, f, 0}, {-1, -f, 0}, {1, -f, 0},
                           {0, -1, f}, {0, 1, f}, {0, -1, -f}, {0, 1, -f},
                           {f, 0, -1}, {f, 0, 1}, {-f, 0, -1}, {-f, 0, 1}};
  auto add = [&](double x, double y, double z) {
    const double n = std::sqrt(x * x + y * y + z * z);
    s.vertices.insert(s.vertices.end(), {x / n, y / n, z / n});
    return static_cast<int64_t>(s.vertices.size() / 3 - 1);
  };
  for (const auto& p : v) add(p[0], p[1], p[2]);
  s.triangles = {0, 11, 5, 0, 5, 1,  0, 1, 7,  0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4,
                 11, 10, 2, 10, 7, 6, 7, 1, 8, 3, 9, 4,  3, 4, 2,  3, 2, 6, 3, 6, 8,
                 3, 8, 9,  4, 9, 5,  2, 4, 11, 6, 2, 10, 8, 6, 7, 9, 8, 1};
  for (int level = 0; level < subdivisions; ++level) {
    std::map<std::pair<int64_t, int64_t>, int64_t> middle;
    auto mid = [&](int64_t a, int64_t b) {
      const auto key = std::minmax(a, b);
      auto it = middle.find(key);
      if (it != middle.end()) return it->second;
      const double* pa = &s.vertices[3 * a];
      const double* pb = &s.vertices[3 * b];
      const int64_t m = add(pa[0] + pb[0], pa[1] + pb[1], pa[2] + pb[2]);
      middle.emplace(key, m);
      return m;
    };
    std::vector<int64_t> next;
    for (std::size_t t = 0; t < s.triangles.size(); t += 3) {
      const int64_t a = s.triangles[t], b = s.triangles[t + 1], c = s.triangles[t + 2];
      const int64_t ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
      next.insert(next.end(), {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca});
    }
    s.triangles = std::move(next);
  }
  return s;
}

// The manifold of a triangulated sphere: A = R of the thin QR factorisation
// of the edge matrix [v1 - v0, v2 - v0], B = [-1 -1; 1 0; 0 1], b the area
// shares of the vertices (a third of every adjacent triangle).
struct SphereManifold {
  std::vector<double> A, B, b;
  std::vector<int64_t> P;
  ManifoldData data;
};

SphereManifold sphere_manifold(const Sphere& s) {
  SphereManifold m;
  const int32_t vecs = static_cast<int32_t>(s.vertices.size() / 3);
  const int32_t gradients = static_cast<int32_t>(s.triangles.size() / 3);
  m.P = s.triangles;
  m.b.assign(static_cast<std::size_t>(vecs), 0.0);
  for (int32_t t = 0; t < gradients; ++t) {
    const double* v0 = &s.vertices[3 * s.triangles[3 * t]];
    const double* v1 = &s.vertices[3 * s.triangles[3 * t + 1]];
    const double* v2 = &s.vertices[3 * s.triangles[3 * t + 2]];
    double e1[3], e2[3];
    for (int k = 0; k < 3; ++k) e1[k] = v1[k] - v0[k], e2[k] = v2[k] - v0[k];
    const double r11 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
    double q1[3], r12 = 0.0;
    for (int k = 0; k < 3; ++k) q1[k] = e1[k] / r11, r12 += q1[k] * e2[k];
    double r22 = 0.0;
    for (int k = 0; k < 3; ++k) r22 += (e2[k] - r12 * q1[k]) * (e2[k] - r12 * q1[k]);
    r22 = std::sqrt(r22);
    m.A.insert(m.A.end(), {r11, 0.0, r12, r22});  // A(i, m', t), i fastest
    m.B.insert(m.B.end(), {-1.0, 1.0, 0.0, -1.0, 0.0, 1.0});
    const double area = 0.5 * r11 * r22;
    for (int c = 0; c < 3; ++c) m.b[static_cast<std::size_t>(s.triangles[3 * t + c])] += area / 3.0;
  }
  m.data.mdims = {vecs, 2, gradients, 3};
  m.data.A = m.A.data();
  m.data.B = m.B.data();
  m.data.P = m.P.data();
  m.data.b = m.b.data();
  return m;
}

struct Problem {
  ImageDims dims;
  SphereManifold manifold;
  std::vector<double> u, w, ubar, wbar, p, g, q, s;
  double bytes = 0.0;  // least traffic of one iteration

  SolverState state() {
    return {u.data(), w.data(), ubar.data(), wbar.data(), p.data(), g.data(), q.data()};
  }
};

Problem make_problem(int subdivisions, int side) {
  Problem pr;
  pr.dims.mimage = 2;
  pr.dims.extents = {side, side};
  pr.dims.pixels = side * side;
  pr.manifold = sphere_manifold(icosphere(subdivisions));
  const ManifoldDims& md = pr.manifold.data.mdims;
  const std::size_t N = static_cast<std::size_t>(pr.dims.pixels);
  const std::size_t nu = md.vecs * N, nw = std::size_t{2} * md.gradients * 2 * N,
                    np = md.vecs * 2 * N;
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0), small(-0.1, 0.1);
  auto fill = [&](std::vector<double>& a, std::size_t n, auto& d) {
    a.resize(n);
    for (double& x : a) x = d(rng);
  };
  fill(pr.u, nu, unit);
  pr.ubar = pr.u;
  fill(pr.w, nw, small);
  pr.wbar = pr.w;
  fill(pr.p, np, small);
  fill(pr.g, nw, small);
  fill(pr.q, N, small);
  fill(pr.s, nu, unit);
  // Read and write u, w, ubar, wbar, p, g, q; read s.
  pr.bytes = 8.0 * (2.0 * (2 * nu + 3 * nw + np + N) + nu);
  return pr;
}

// Share of the gradient matrices whose larger singular value is lambda.
double shrunk_share(const std::vector<double>& g, const ManifoldDims& md, int32_t pixels,
                    double lambda) {
  const std::size_t column = std::size_t{2} * md.gradients;
  std::size_t on = 0, all = 0;
  for (int32_t x = 0; x < pixels; ++x)
    for (int32_t s = 0; s < md.gradients; ++s) {
      const double* m = g.data() + 4 * md.gradients * std::size_t(x) + 2 * std::size_t(s);
      const double a = m[0] * m[0] + m[1] * m[1], c = m[column] * m[column] +
                       m[column + 1] * m[column + 1], b = m[0] * m[column] + m[1] * m[column + 1];
      const double h = 0.5 * (a + c), r = std::sqrt(std::max(0.0, 0.25 * (a - c) * (a - c) + b * b));
      all += 1;
      on += std::fabs(std::sqrt(h + r) - lambda) <= 1e-9 * lambda;
    }
  return static_cast<double>(on) / static_cast<double>(all);
}

// STREAM triad a = b + k c on arrays far larger than the caches; the best
// of several passes, counting 24 bytes per element as STREAM does.
double triad_bandwidth() {
  const std::size_t n = std::size_t{1} << 25;  // 3 x 256 MiB
  std::vector<double> a(n, 0.0), b(n, 1.0), c(n, 2.0);
  double best = 0.0;
  for (int pass = 0; pass < 8; ++pass) {
    const double k = 0.5 + pass;
    const auto t0 = std::chrono::steady_clock::now();
    double* pa = a.data();
    const double* pb = b.data();
    const double* pc = c.data();
    for (std::size_t i = 0; i < n; ++i) pa[i] = pb[i] + k * pc[i];
    benchmark::DoNotOptimize(pa);
    benchmark::ClobberMemory();
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::max(best, 24.0 * n / dt);
  }
  benchmark::DoNotOptimize(a.data());
  return best;
}

void solver_run(benchmark::State& bs, int subdivisions, double lambda, double triad) {
  Problem pr = make_problem(subdivisions, 64);
  const SolverParams prm{lambda, 1, 0.05, 0.05, 1.0};
  double seconds = 0.0;
  for (auto _ : bs) {
    const auto t0 = std::chrono::steady_clock::now();
    iterate_primal_dual(pr.dims, pr.manifold.data, pr.s.data(), prm, pr.state());
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double per_iteration = seconds / static_cast<double>(bs.iterations());
  bs.counters["MB/iter"] = pr.bytes / 1e6;
  bs.counters["GB/s"] = pr.bytes / per_iteration / 1e9;
  bs.counters["triad_GB/s"] = triad / 1e9;
  bs.counters["ratio"] = per_iteration / (pr.bytes / triad);
  bs.counters["shrunk"] = shrunk_share(pr.g, pr.manifold.data.mdims, pr.dims.pixels, lambda);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const double triad = triad_bandwidth();
  benchmark::RegisterBenchmark("Triad", [triad](benchmark::State& bs) {
    for (auto _ : bs) {
    }
    bs.counters["GB/s"] = triad / 1e9;
  })->Iterations(1);
  // lambda 0.002 makes almost every matrix shrink; with lambda 100 none does.
  for (int sub : {2, 3})
    for (double lambda : {0.002, 100.0}) {
      const std::string name = std::string("Solver/vertices:") + (sub == 2 ? "162" : "642") +
                               "/lambda:" + (lambda < 1 ? "0.002" : "100");
      benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& bs) {
        solver_run(bs, sub, lambda, triad);
      })->Unit(benchmark::kMillisecond)->MinTime(2.0);
    }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
