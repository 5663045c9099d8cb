// SPDX-License-Identifier: GPL-3.0-or-later
// The lifted mean of a run and its --result file.
#include "result.h"

#include <omp.h>

#include <algorithm>
#include <type_traits>
#include <vector>

#include "../means/means.h"
#include "checkpoint.h"

namespace {

// The iterations of the mean, as the toolbox's lifted_mean takes them.
constexpr int32_t mean_iterations = 30;

// The means of k weight vectors w (n x k) of the n points v (d x n) into
// result (d x k), by the manifold's kind.  On the Euclidean space the
// weighted average, every sum in index order (a zero total gives NaN, as
// the mean iteration does).
void means_of(const ObservedPart& o, const double* v, int32_t n, const double* w, int32_t k,
              double* result) {
  const int32_t d = o.d;
  switch (o.kind) {
    case kind_sphere:
      sphere_means(v, d, n, w, k, mean_iterations, result);
      return;
    case kind_lines:
      line_means(v, d, n, w, k, mean_iterations, result);
      return;
    case kind_strip:
      strip_means(v, n, w, k, mean_iterations, result);
      return;
    default:
      for (int32_t j = 0; j < k; ++j) {
        const double* wj = w + static_cast<std::ptrdiff_t>(n) * j;
        double total = 0.0;
        for (int32_t i = 0; i < n; ++i) total += wj[i];
        for (int32_t r = 0; r < d; ++r) {
          double acc = 0.0;
          for (int32_t i = 0; i < n; ++i) acc += v[r + static_cast<std::ptrdiff_t>(d) * i] * wj[i];
          result[r + static_cast<std::ptrdiff_t>(d) * j] = acc / total;
        }
      }
  }
}

}  // namespace

template <class T>
Doubles lifted_mean(const Setup& s, const Local<T>& loc) {
  const Grid& gd = s.sh.gd;
  const ObservedPart& o = s.pb.d.observed;
  const int64_t n = gd.last - gd.first, Nu = gd.Nu;
  const bool points = gd.npoints > 0;
  const double* where = points ? o.points.data() : o.vertices.data();
  const std::vector<double>& b = s.pb.d.b;
  Doubles x(static_cast<std::size_t>(o.d * n));
  // Blocks of pixels, the weights of a block copied as doubles (times b
  // over the vertices) and averaged at once.
  constexpr int64_t block = 64;
  const int64_t blocks = (n + block - 1) / block;
#pragma omp parallel num_threads(s.th.threads)
  {
    std::vector<double> w(static_cast<std::size_t>(Nu * block));
#pragma omp for schedule(static)
    for (int64_t k = 0; k < blocks; ++k) {
      const int64_t a = k * block, e = std::min(n, a + block);
      for (int64_t i = 0; i < Nu * (e - a); ++i) {
        const double u = static_cast<double>(loc.u[static_cast<std::size_t>(Nu * a + i)]);
        w[static_cast<std::size_t>(i)] = points ? u : u * b[static_cast<std::size_t>(i % Nu)];
      }
      means_of(o, where, static_cast<int32_t>(Nu), w.data(), static_cast<int32_t>(e - a),
               x.data() + o.d * a);
    }
  }
  return x;
}

void write_result(const Setup& s, const Doubles& x, const std::string& name) {
  const Grid& gd = s.sh.gd;
  const int64_t d = s.pb.d.observed.d;
  std::vector<int64_t> shape = {d};
  for (int32_t e : s.pb.dims.extents) shape.push_back(e);
  const std::string head = npy_header(shape);
  const int64_t n = gd.last - gd.first;
  write_together(
      s.comm, name,
      [&](FileTarget& out) { write_bytes(out, 0, head.data(), static_cast<int64_t>(head.size())); },
      [&](FileTarget& out) {
        write_bytes(out, static_cast<int64_t>(head.size()) + 8 * d * gd.first, x.data(), 8 * d * n);
      },
      [](FileTarget&) {});
}

template Doubles lifted_mean(const Setup&, const Local<double>&);
template Doubles lifted_mean(const Setup&, const Local<float>&);
