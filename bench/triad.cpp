// SPDX-License-Identifier: GPL-3.0-or-later
// STREAM-style triad a = b + k c on T threads (OpenMP), the physical bound
// of the solver program's sweep: best of 8 passes over three arrays of
// MiB each, 24 bytes per element.  Usage: triad THREADS [MiB_PER_ARRAY]
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : omp_get_max_threads();
  const long mib = argc > 2 ? std::atol(argv[2]) : 512;
  const long n = mib * 1024 * 1024 / 8;
  std::unique_ptr<double[]> a(new double[n]), b(new double[n]), c(new double[n]);
  // Each thread touches the pages it later streams.
#pragma omp parallel for num_threads(threads) schedule(static)
  for (long i = 0; i < n; ++i) {
    a[i] = 0.0;
    b[i] = 1.0;
    c[i] = 2.0;
  }
  double best = 1e30;
  for (int pass = 0; pass < 8; ++pass) {
    const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for num_threads(threads) schedule(static)
    for (long i = 0; i < n; ++i) a[i] = b[i] + 3.0 * c[i];
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  std::printf("%.2f\n", 24.0 * n / best / 1e9);  // GB/s
  return a[n / 2] == 7.0 ? 0 : 1;
}
