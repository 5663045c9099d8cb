// SPDX-License-Identifier: GPL-3.0-or-later
// Weighted means on the sphere: 4096 weight vectors over 162 and 642 unit
// vectors of R^3, 200 iterations each, with dense random weights and with
// weights like those of a lifted solution (a few vertices carry the mass,
// the rest are exactly zero).  The Octave side of the comparison is
// bench/means_octave.m.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "means/means.h"

namespace {

constexpr int32_t k_vectors = 4096;
constexpr int32_t k_iterations = 200;

std::vector<double> unit_vectors(int32_t n, std::mt19937& rng) {
  std::normal_distribution<double> g;
  std::vector<double> v(3 * static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    double* p = &v[3 * i];
    double s = 0.0;
    for (int r = 0; r < 3; ++r) p[r] = g(rng), s += p[r] * p[r];
    for (int r = 0; r < 3; ++r) p[r] /= std::sqrt(s);
  }
  return v;
}

// Dense: every weight uniform in (0, 1).  Solution-like: the 4 points
// nearest to a random direction get random positive weights summing to 1.
std::vector<double> weights(const std::vector<double>& v, int32_t n, bool dense,
                            std::mt19937& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<double> w(static_cast<std::size_t>(n) * k_vectors, 0.0);
  std::vector<double> c = unit_vectors(k_vectors, rng);
  std::vector<int32_t> order(n);
  for (int32_t j = 0; j < k_vectors; ++j) {
    double* wj = &w[static_cast<std::size_t>(j) * n];
    if (dense) {
      for (int32_t i = 0; i < n; ++i) wj[i] = u(rng);
      continue;
    }
    std::iota(order.begin(), order.end(), 0);
    auto closeness = [&](int32_t i) {
      return v[3 * i] * c[3 * j] + v[3 * i + 1] * c[3 * j + 1] + v[3 * i + 2] * c[3 * j + 2];
    };
    std::partial_sort(order.begin(), order.begin() + 4, order.end(),
                      [&](int32_t a, int32_t b) { return closeness(a) > closeness(b); });
    double total = 0.0;
    for (int q = 0; q < 4; ++q) total += (wj[order[q]] = u(rng));
    for (int q = 0; q < 4; ++q) wj[order[q]] /= total;
  }
  return w;
}

void BM_SphereMeans(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const bool dense = state.range(1) != 0;
  std::mt19937 rng(42);
  const std::vector<double> v = unit_vectors(n, rng);
  const std::vector<double> w = weights(v, n, dense, rng);
  std::vector<double> result(3 * static_cast<std::size_t>(k_vectors));
  for (auto _ : state) {
    sphere_means(v.data(), 3, n, w.data(), k_vectors, k_iterations, result.data());
    benchmark::DoNotOptimize(result.data());
  }
  state.SetLabel(dense ? "dense" : "solution-like");
  state.counters["log_maps_per_s"] = benchmark::Counter(
      static_cast<double>(n) * k_vectors * k_iterations * (dense ? 1.0 : 4.0 / n),
      benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_SphereMeans)
    ->ArgsProduct({{162, 642}, {1, 0}})
    ->ArgNames({"n", "dense"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
