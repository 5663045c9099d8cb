// SPDX-License-Identifier: GPL-3.0-or-later
#include "points.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include "../support/errors.h"
#include "text.h"

namespace {

using std::size_t;

// The k-vectors of whole numbers >= 0 summing to N, in descending order of
// the first entry, then of the second, ...: appended to C row by row.
void lattice(int32_t N, int32_t k, std::vector<int32_t>& prefix, std::vector<int32_t>& C) {
  if (k == 1) {
    C.insert(C.end(), prefix.begin(), prefix.end());
    C.push_back(N);
    return;
  }
  for (int32_t first = N; first >= 0; --first) {
    prefix.push_back(first);
    lattice(N - first, k - 1, prefix, C);
    prefix.pop_back();
  }
}

// The number of lattice points of a simplex of k corners, binomial(N + k -
// 1, N), or -1 when it exceeds 2^31 - 1 (each step is exact: the partial
// products are binomial coefficients themselves).
int64_t lattice_size(int32_t N, int32_t k) {
  if (k < 1) return 0;
  int64_t m = 1;
  for (int64_t i = 1; i <= N; ++i) {
    m = m * (k - 1 + i) / i;
    if (m > 2147483647) return -1;
  }
  return m;
}

// A number as the hosts' %d prints it: a whole number in full, anything
// else in the shortest of the usual forms.
std::string number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
  if (x == std::round(x) && std::fabs(x) < 0x1p63) return int_text(static_cast<int64_t>(x));
  char text[32];
  std::snprintf(text, sizeof text, "%g", x);
  return text;
}

}  // namespace

int32_t points_level(double level) {
  if (!(level == 0 || level == 1 || level == 2 || level == 3 || level == 4))
    raise_error("level must be a whole number from 0 to 4\n");
  return static_cast<int32_t>(level);
}

// Every lattice point of every simplex gets a key that is the same for
// equal points of different simplices: the vertices where its numerator is
// nonzero, in increasing order, each with its numerator (unused places
// hold vertex vecs and numerator 0).  Sorting the rows by key (then by row)
// puts each point's rows together, its first row first.
PointSet data_points(const Geometry& geometry, const double* V, int32_t n, int32_t vecs,
                     const int64_t* P, int32_t corners, int32_t gradients, int32_t level) {
  const size_t sc = static_cast<size_t>(corners), sn = static_cast<size_t>(n);
  for (size_t i = 0; i < sc * static_cast<size_t>(gradients); ++i)
    if (P[i] < 0 || P[i] >= vecs)
      raise_error("P must hold vertex numbers from 0 to " + int_text(int64_t{vecs} - 1) + "\n");
  const int32_t N = 1 << level;
  const int64_t m = lattice_size(N, corners);
  if (m < 0 || m * gradients > 2147483647)
    raise_error("the subdivision must have at most 2147483647 lattice points\n");
  std::vector<int32_t> C, prefix;
  if (corners >= 1) lattice(N, corners, prefix, C);
  const size_t rows = static_cast<size_t>(m) * static_cast<size_t>(gradients);

  // The keys, corners entries per row: vertex * 32 + numerator (N <= 16).
  std::vector<int64_t> key(rows * sc);
  std::vector<std::pair<int64_t, int32_t>> entry(sc);
  for (size_t row = 0; row < rows; ++row) {
    const int64_t* ids = P + (row / static_cast<size_t>(m)) * sc;
    const int32_t* nums = C.data() + (row % static_cast<size_t>(m)) * sc;
    for (size_t c = 0; c < sc; ++c) entry[c] = {nums[c] == 0 ? int64_t{vecs} : ids[c], nums[c]};
    std::stable_sort(entry.begin(), entry.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (size_t c = 0; c < sc; ++c) key[row * sc + c] = entry[c].first * 32 + entry[c].second;
  }
  std::vector<int32_t> order(rows);
  for (size_t row = 0; row < rows; ++row) order[row] = static_cast<int32_t>(row);
  const auto key_less = [&](int32_t x, int32_t y) {
    const int64_t* kx = &key[static_cast<size_t>(x) * sc];
    const int64_t* ky = &key[static_cast<size_t>(y) * sc];
    for (size_t c = 0; c < sc; ++c)
      if (kx[c] != ky[c]) return kx[c] < ky[c];
    return false;
  };
  std::sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
    if (key_less(x, y)) return true;
    if (key_less(y, x)) return false;
    return x < y;
  });

  // The first row of every distinct point: the vertices' at their own
  // numbers, the others after them in the order of their first rows.
  std::vector<int64_t> vertex_row(static_cast<size_t>(vecs), -1), others;
  for (size_t q = 0; q < rows; ++q) {
    if (q > 0 && !key_less(order[q - 1], order[q])) continue;  // not the first of its point
    const int64_t first = key[static_cast<size_t>(order[q]) * sc];
    if ((first & 31) == N)
      vertex_row[static_cast<size_t>(first >> 5)] = order[q];
    else
      others.push_back(order[q]);
  }
  for (int32_t v = 0; v < vecs; ++v)
    if (vertex_row[static_cast<size_t>(v)] < 0)
      raise_error("vertex " + int_text(v + 1) +
                  " lies in no simplex, so no point can stand for it\n");
  std::sort(others.begin(), others.end());
  std::vector<int64_t> point_rows = vertex_row;
  point_rows.insert(point_rows.end(), others.begin(), others.end());

  PointSet points;
  points.count = static_cast<int64_t>(point_rows.size());
  const size_t count = point_rows.size();
  points.simplex.resize(count);
  points.alpha.resize(count * sc);
  std::vector<double> X(count * sc * sn);
  for (size_t t = 0; t < count; ++t) {
    const size_t s = static_cast<size_t>(point_rows[t]) / static_cast<size_t>(m);
    const int32_t* nums =
        C.data() + (static_cast<size_t>(point_rows[t]) % static_cast<size_t>(m)) * sc;
    points.simplex[t] = static_cast<int64_t>(s);
    for (size_t c = 0; c < sc; ++c) {
      points.alpha[t * sc + c] = static_cast<double>(nums[c]) / N;
      const double* corner = V + static_cast<size_t>(P[s * sc + c]) * sn;
      std::copy(corner, corner + sn, X.begin() + static_cast<std::ptrdiff_t>((t * sc + c) * sn));
    }
  }
  points.coordinates.resize(count * sn);
  geometry.chart(X.data(), n, corners, points.alpha.data(), points.count,
                 points.coordinates.data());
  // The vertices stand as they are given, not through the chart.
  std::copy(V, V + sn * static_cast<size_t>(vecs), points.coordinates.begin());
  return points;
}

Triplets lift_points(const int64_t* P, int32_t corners, int32_t gradients, const double* b,
                     int32_t vecs, const double* simplex, int64_t count, const double* alpha,
                     int64_t alpha_rows, int64_t alpha_cols) {
  if (alpha_rows != corners || alpha_cols != count)
    raise_error("the points' alpha must be " + int_text(corners) + " x " + int_text(count) +
                " (corners x points)\n");
  for (int64_t t = 0; t < count; ++t) {
    const double s = simplex[t];
    // NaN fails the last comparison.
    if (s < 0 || s > gradients - 1 || s != std::round(s))
      raise_error("the simplex of point " + int_text(t + 1) + " is " + number_text(s) +
                  ", must be from 0 to " + int_text(int64_t{gradients} - 1) + "\n");
  }
  const size_t sc = static_cast<size_t>(corners);
  for (size_t i = 0; i < sc * static_cast<size_t>(gradients); ++i)
    if (P[i] < 0 || P[i] >= vecs)
      raise_error("P must hold vertex numbers from 0 to " + int_text(int64_t{vecs} - 1) + "\n");
  Triplets L;
  for (int64_t t = 0; t < count; ++t) {
    const int64_t* corner = P + static_cast<size_t>(simplex[t]) * sc;
    for (size_t c = 0; c < sc; ++c) {
      const double a = alpha[static_cast<size_t>(t) * sc + c];
      // A zero coordinate adds nothing; NaN is not zero and is kept.
      if (a == 0) continue;
      const int64_t v = corner[c];
      if (!(b[v] > 0))
        raise_error("point " + int_text(t + 1) + " has weight on vertex " + int_text(v + 1) +
                    ", whose b is not positive\n");
      L.rows.push_back(v);
      L.cols.push_back(t);
      L.values.push_back(a / b[v]);
    }
  }
  return L;
}
