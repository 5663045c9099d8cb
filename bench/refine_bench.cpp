// SPDX-License-Identifier: GPL-3.0-or-later
// The refinement on the true energy: a synthetic image of unit normals like
// toolbox/demo_sphere.m (three Gaussian bumps, every pixel moved by a
// Gaussian tangent vector of 0.3 rad per direction, seeded), 64 x 64 and
// 256 x 256, the forward gradient.  The phases run on OpenMP threads the
// way the program runs them: each thread a block of whole rows, every dual
// range, a barrier, every primal range, a barrier; the measures of a check
// are added per row in row order by one thread.
//
//   BM_Iteration/n/threads      ms per iteration (no checks)
//   BM_TermIteration/n/term/threads
//                               the same with the data term RefineData
//                               `term` (0 squared, 1 distance, 2 Huber with
//                               delta 0.3, 3 truncated with delta 0.8)
//   BM_ToTolerance/n/start/lambda*100/threads
//                               from the noisy image (start 0) or its 3 x 3
//                               box mean renormalised (start 1) to the
//                               default tolerance, checked every
//                               refine_default_check_every iterations:
//                               iterations, seconds, the mean angle to the
//                               clean image and E; then the same after a
//                               run 10 times as long (err_long, E_long) and
//                               E's relative distance to it (dE_rel).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "refine/refine.h"

namespace {

using Vec = std::vector<double>;

void normalise(double* p) {
  const double s = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  for (int r = 0; r < 3; ++r) p[r] /= s;
}

struct Image {
  int n = 0;
  Vec clean, noisy, box;
};

// The normals of z = h(x, y), h a sum of three Gaussian bumps (centre,
// height, width as in demo_sphere.m), then every pixel moved along a
// tangent vector with independent N(0, 0.3^2) coordinates in an
// orthonormal tangent basis.
Image sphere_image(int n) {
  Image im;
  im.n = n;
  const std::size_t P = static_cast<std::size_t>(n) * n;
  im.clean.resize(3 * P);
  im.noisy.resize(3 * P);
  im.box.resize(3 * P);
  const double bumps[3][4] = {{-0.4, -0.3, 0.5, 0.35}, {0.45, -0.35, 0.6, 0.3}, {0.0, 0.55, -0.5, 0.25}};
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const double x = -1.0 + 2.0 * i / (n - 1), y = -1.0 + 2.0 * j / (n - 1);
      double hx = 0.0, hy = 0.0;
      for (const auto& c : bumps) {
        const double w2 = c[3] * c[3];
        const double e = c[2] * std::exp(-((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1])) / (2 * w2));
        hx -= e * (x - c[0]) / w2;
        hy -= e * (y - c[1]) / w2;
      }
      double* p = &im.clean[3 * (i + static_cast<std::size_t>(n) * j)];
      p[0] = -hx, p[1] = -hy, p[2] = 1.0;
      normalise(p);
    }
  std::mt19937 rng(1);
  std::normal_distribution<double> g;
  for (std::size_t k = 0; k < P; ++k) {
    const double* c = &im.clean[3 * k];
    double a[3] = {1.0, 0.0, 0.0};
    if (std::fabs(c[0]) > 0.9) a[0] = 0.0, a[1] = 1.0;
    const double ac = a[0] * c[0] + a[1] * c[1] + a[2] * c[2];
    double e1[3];
    for (int r = 0; r < 3; ++r) e1[r] = a[r] - ac * c[r];
    normalise(e1);
    const double e2[3] = {c[1] * e1[2] - c[2] * e1[1], c[2] * e1[0] - c[0] * e1[2],
                          c[0] * e1[1] - c[1] * e1[0]};
    const double z1 = 0.3 * g(rng), z2 = 0.3 * g(rng);
    double v[3];
    for (int r = 0; r < 3; ++r) v[r] = z1 * e1[r] + z2 * e2[r];
    const double nu = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    double* q = &im.noisy[3 * k];
    for (int r = 0; r < 3; ++r) q[r] = std::cos(nu) * c[r] + std::sin(nu) / nu * v[r];
    normalise(q);
  }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double acc[3] = {0.0, 0.0, 0.0};
      for (int dj = -1; dj <= 1; ++dj)
        for (int di = -1; di <= 1; ++di) {
          const int a = i + di, b = j + dj;
          if (a < 0 || b < 0 || a >= n || b >= n) continue;
          for (int r = 0; r < 3; ++r) acc[r] += im.noisy[3 * (a + static_cast<std::size_t>(n) * b) + r];
        }
      normalise(acc);
      for (int r = 0; r < 3; ++r) im.box[3 * (i + static_cast<std::size_t>(n) * j) + r] = acc[r];
    }
  return im;
}

const Image& image(int n) {
  static const Image small = sphere_image(64), large = sphere_image(256);
  return n == 64 ? small : large;
}

double mean_angle(const Vec& x, const Vec& c) {
  double s = 0.0;
  const std::size_t P = x.size() / 3;
  for (std::size_t k = 0; k < P; ++k) {
    double g = x[3 * k] * c[3 * k] + x[3 * k + 1] * c[3 * k + 1] + x[3 * k + 2] * c[3 * k + 2];
    g = g > 1.0 ? 1.0 : (g < -1.0 ? -1.0 : g);
    s += std::acos(g);
  }
  return s / static_cast<double>(P);
}

RefineTables tables(int n, double lambda, RefineData data = RefineData::SquaredDistance,
                    double scale = 0.0) {
  RefineParams p;
  p.data = data;
  p.scale = scale;
  p.kind = RefineKind::Sphere;
  p.d = 3;
  p.m = 2;
  p.N0 = n;
  p.N1 = n;
  p.lambda = lambda;
  p.gradient = RefineGradient::Forward;
  return make_refine_tables(p);
}

struct Outcome {
  int64_t iterations = 0;
  double stationarity = 0.0;
};

// maxiter iterations, or until the stationarity measure of a check (every
// check_every iterations) is at most tol (tol <= 0: no checks); x starts as
// `start`.
Outcome run_threaded(const RefineTables& t, const double* f, const double* start, double* x,
                     int threads, int64_t maxiter, double tol, int64_t check_every) {
  const std::size_t P = static_cast<std::size_t>(t.pixels), d = static_cast<std::size_t>(t.p.d);
  Vec xbar(d * P), xi(d * t.columns * P), grad(d * t.corners * P);
  const int64_t units = t.pixels / t.unit;
  Vec sums(static_cast<std::size_t>(R_COUNT * units));
  RefineState st{x, xbar.data(), xi.data(), grad.data()};
  refine_start(t, start, st, 0, 0, t.pixels);
  Outcome out;
  bool stop = false;
#pragma omp parallel num_threads(threads)
  {
    const int id = omp_get_thread_num(), nt = omp_get_num_threads();
    const int64_t u0 = units * id / nt, u1 = units * (id + 1) / nt;
    const int64_t begin = u0 * t.unit, end = u1 * t.unit;
    RefineScalars s = refine_first_scalars(t);
    for (int64_t k = 0; k < maxiter; ++k) {
      const bool check = tol > 0.0 && ((k + 1) % check_every == 0 || k + 1 == maxiter);
      double* mine = check ? sums.data() + R_COUNT * u0 : nullptr;
      refine_dual_range(t, s, st, 0, begin, end, mine);
#pragma omp barrier
      refine_primal_range(t, s, f, st, 0, begin, end, mine);
#pragma omp barrier
      s = refine_next_scalars(t, s);
      if (!check) continue;
#pragma omp single
      {
        double totals[R_COUNT] = {0.0, 0.0, 0.0, 0.0};
        for (int64_t u = 0; u < units; ++u)
          for (int q = 0; q < R_COUNT; ++q) totals[q] = totals[q] + sums[R_COUNT * u + q];
        out.stationarity = refine_stationarity(t, totals);
        out.iterations = k + 1;
        stop = out.stationarity <= tol;
      }
      if (stop) break;
    }
  }
  if (tol <= 0.0) out.iterations = maxiter;
  return out;
}

// The ms per iteration of the tables on the n x n image's box start, the
// iterations timed per_call at a time (no checks).
void time_iterations(benchmark::State& state, const RefineTables& t, int n, int threads) {
  const Image& im = image(n);
  Vec x(im.box.size());
  const int64_t per_call = n == 64 ? 200 : 20;
  double seconds = 0.0;
  int64_t calls = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    run_threaded(t, im.noisy.data(), im.box.data(), x.data(), threads, per_call, 0.0, 1);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++calls;
  }
  state.counters["ms_per_it"] = 1e3 * seconds / static_cast<double>(calls * per_call);
}

void BM_Iteration(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(1));
  time_iterations(state, tables(n, 0.8), n, threads);
}
BENCHMARK(BM_Iteration)
    ->ArgsProduct({{64, 256}, {1, 6}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TermIteration(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0)), threads = static_cast<int>(state.range(2));
  const RefineData data = static_cast<RefineData>(state.range(1));
  const double scale = data == RefineData::Huber ? 0.3 : 0.8;
  time_iterations(state, tables(n, 0.8, data, scale), n, threads);
}
BENCHMARK(BM_TermIteration)
    ->ArgsProduct({{256}, {0, 1, 2, 3}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ToTolerance(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const bool box = state.range(1) != 0;
  const double lambda = static_cast<double>(state.range(2)) / 100.0;
  const int threads = static_cast<int>(state.range(3));
  const Image& im = image(n);
  const RefineTables t = tables(n, lambda);
  const Vec& start = box ? im.box : im.noisy;
  Vec x(start.size());
  Outcome o;
  for (auto _ : state)
    o = run_threaded(t, im.noisy.data(), start.data(), x.data(), threads, 100000,
                     refine_default_tolerance, refine_default_check_every);
  const RefineEnergy e = refine_energy(t, im.noisy.data(), x.data());
  Vec xl(start.size());
  run_threaded(t, im.noisy.data(), start.data(), xl.data(), threads, 10 * o.iterations, 0.0, 1);
  const RefineEnergy el = refine_energy(t, im.noisy.data(), xl.data());
  state.counters["iterations"] = static_cast<double>(o.iterations);
  state.counters["start_err"] = mean_angle(start, im.clean);
  state.counters["err"] = mean_angle(x, im.clean);
  state.counters["E"] = e.energy;
  state.counters["err_long"] = mean_angle(xl, im.clean);
  state.counters["E_long"] = el.energy;
  state.counters["dE_rel"] = (e.energy - el.energy) / el.energy;
}
BENCHMARK(BM_ToTolerance)
    ->ArgsProduct({{64, 256}, {0, 1}, {50, 80, 120}, {6}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
