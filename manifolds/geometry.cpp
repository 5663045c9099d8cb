// SPDX-License-Identifier: GPL-3.0-or-later
#include "geometry.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "../means/maps.h"
#include "../means/means.h"
#include "../support/errors.h"

namespace {

using std::size_t;

constexpr double pi = 3.141592653589793;
constexpr double two_pi = 2.0 * pi;

// The strip's coordinates are (a; b): fewer rows hold no point of it.
void check_strip_rows(int32_t n) {
  if (n < 2) raise_error("moebius strip must be 2-dimensional\n");
}

// The inner products of the unit columns of f with the vertices, as
// vecs x count: acos of them (clamped against rounding) is the angle.
std::vector<double> unit_products(const double* V, int32_t n, int32_t vecs, const double* f,
                                  int64_t count) {
  const size_t sn = static_cast<size_t>(n), sv = static_cast<size_t>(vecs);
  std::vector<double> unit(f, f + sn * static_cast<size_t>(count));
  unit_columns(unit.data(), n, count);
  std::vector<double> g(sv * static_cast<size_t>(count));
  for (size_t j = 0; j < static_cast<size_t>(count); ++j) {
    const double* u = unit.data() + j * sn;
    for (size_t i = 0; i < sv; ++i) {
      const double* v = V + i * sn;
      double s = 0.0;
      for (size_t r = 0; r < sn; ++r) s = s + v[r] * u[r];
      g[j * sv + i] = s;
    }
  }
  return g;
}

// The angle between unit vectors: acos of their inner product.
void angle_distance(const double* V, int32_t n, int32_t vecs, const double* f, int64_t count,
                    double* d) {
  const std::vector<double> g = unit_products(V, n, vecs, f, count);
  for (size_t k = 0; k < g.size(); ++k) d[k] = std::acos(clamp_unit(g[k]));
}

// The angle between lines, whichever of its two unit vectors stands for
// each: acos(|v'f|) <= pi/2.
void line_distance(const double* V, int32_t n, int32_t vecs, const double* f, int64_t count,
                   double* d) {
  const std::vector<double> g = unit_products(V, n, vecs, f, count);
  for (size_t k = 0; k < g.size(); ++k) d[k] = std::acos(clamp_unit(std::fabs(g[k])));
}

// The flat distance on the strip: to the nearest of the representatives
// (a + 2*pi*k, (-1)^k * b), k = -1, 0, 1, of every vertex, after the value's
// a is brought into [0, 2*pi) with the strip's sign rule.
void strip_distance(const double* V, int32_t n, int32_t vecs, const double* f, int64_t count,
                    double* d) {
  check_strip_rows(n);
  const size_t sn = static_cast<size_t>(n), sv = static_cast<size_t>(vecs);
  std::vector<double> w(f, f + sn * static_cast<size_t>(count));
  wrap_strip(w.data(), n, count);
  for (size_t j = 0; j < static_cast<size_t>(count); ++j) {
    const double fa = w[j * sn], fb = w[j * sn + 1];
    for (size_t i = 0; i < sv; ++i) {
      const double va = V[i * sn], vb = V[i * sn + 1];
      double best = INFINITY;
      for (int k = -1; k <= 1; ++k) {
        const double da = (va + two_pi * k) - fa;
        const double db = (k == 0 ? vb : -vb) - fb;
        const double dk = std::sqrt(da * da + db * db);
        best = dk < best ? dk : best;
      }
      d[j * sv + i] = best;
    }
  }
}

// |v - f| from |v|^2 - 2 v'f + |f|^2; rounding may leave a tiny negative
// square, which is 0.  (At a vertex itself the three sums are equal bit for
// bit, so the distance is exactly 0.)
void flat_distance(const double* V, int32_t n, int32_t vecs, const double* f, int64_t count,
                   double* d) {
  const size_t sn = static_cast<size_t>(n), sv = static_cast<size_t>(vecs);
  std::vector<double> vv(sv);
  for (size_t i = 0; i < sv; ++i) {
    double s = 0.0;
    for (size_t r = 0; r < sn; ++r) s = s + V[i * sn + r] * V[i * sn + r];
    vv[i] = s;
  }
  for (size_t j = 0; j < static_cast<size_t>(count); ++j) {
    const double* x = f + j * sn;
    double ff = 0.0;
    for (size_t r = 0; r < sn; ++r) ff = ff + x[r] * x[r];
    for (size_t i = 0; i < sv; ++i) {
      const double* v = V + i * sn;
      double vf = 0.0;
      for (size_t r = 0; r < sn; ++r) vf = vf + v[r] * x[r];
      const double square = (vv[i] - 2.0 * vf) + ff;
      // NaN becomes 0 as well.
      d[j * sv + i] = std::sqrt(square > 0.0 ? square : 0.0);
    }
  }
}

// sum over the corners of alpha(c, t) * X(:, c, t), corner by corner.
void combination(const double* X, int32_t n, int32_t corners, const double* alpha, int64_t count,
                 double* Y) {
  const size_t sn = static_cast<size_t>(n), sc = static_cast<size_t>(corners);
  for (size_t t = 0; t < static_cast<size_t>(count); ++t) {
    const double* x = X + t * sn * sc;
    const double* a = alpha + t * sc;
    for (size_t r = 0; r < sn; ++r) {
      double s = 0.0;
      for (size_t c = 0; c < sc; ++c) s = s + x[c * sn + r] * a[c];
      Y[t * sn + r] = s;
    }
  }
}

void flat_chart(const double* X, int32_t n, int32_t corners, const double* alpha, int64_t count,
                double* Y) {
  combination(X, n, corners, alpha, count, Y);
}

// The combination of the corners, scaled to unit length: the point of the
// sphere (or circle) in the direction of the flat simplex's point.
void direction_chart(const double* X, int32_t n, int32_t corners, const double* alpha,
                     int64_t count, double* Y) {
  combination(X, n, corners, alpha, count, Y);
  unit_columns(Y, n, count);
}

// A line's two unit vectors: every corner is taken on the first corner's
// side (a negative inner product with it flips the corner) before the
// combination is scaled to unit length.
void line_chart(const double* X, int32_t n, int32_t corners, const double* alpha, int64_t count,
                double* Y) {
  const size_t sn = static_cast<size_t>(n), block = sn * static_cast<size_t>(corners);
  std::vector<double> sided(X, X + block * static_cast<size_t>(count));
  for (size_t t = 0; t < static_cast<size_t>(count); ++t) {
    double* x = sided.data() + t * block;
    for (size_t c = 0; c < static_cast<size_t>(corners); ++c) {
      double s = 0.0;
      for (size_t r = 0; r < sn; ++r) s = s + x[c * sn + r] * x[r];
      if (s < 0)
        for (size_t r = 0; r < sn; ++r) x[c * sn + r] = -x[c * sn + r];
    }
  }
  direction_chart(sided.data(), n, corners, alpha, count, Y);
}

// A corner more than half a period away in a from the first corner lies
// across the seam: (a -/+ 2*pi, -b) is the same point of the strip.  The
// combination is then brought onto the strip (a in [0, 2*pi)).
void strip_chart(const double* X, int32_t n, int32_t corners, const double* alpha, int64_t count,
                 double* Y) {
  check_strip_rows(n);
  const size_t sn = static_cast<size_t>(n), block = sn * static_cast<size_t>(corners);
  std::vector<double> seen(X, X + block * static_cast<size_t>(count));
  for (size_t t = 0; t < static_cast<size_t>(count); ++t) {
    double* x = seen.data() + t * block;
    for (size_t c = 0; c < static_cast<size_t>(corners); ++c) {
      const double jump = x[c * sn] - x[0];
      if (std::fabs(jump) > pi) {
        const double sign = jump > 0 ? 1.0 : -1.0;
        x[c * sn] = x[c * sn] - two_pi * sign;
        x[c * sn + 1] = -x[c * sn + 1];
      }
    }
  }
  combination(seen.data(), n, corners, alpha, count, Y);
  wrap_strip(Y, n, count);
}

void sphere_mean(const double* V, int32_t n, int32_t vecs, const double* W, int32_t count,
                 int32_t iterations, double* M) {
  sphere_means(V, n, vecs, W, count, iterations, M);
}

void line_mean(const double* V, int32_t n, int32_t vecs, const double* W, int32_t count,
               int32_t iterations, double* M) {
  line_means(V, n, vecs, W, count, iterations, M);
}

void strip_mean(const double* V, int32_t n, int32_t vecs, const double* W, int32_t count,
                int32_t iterations, double* M) {
  if (n != 2) raise_error("moebius strip must be 2-dimensional\n");
  strip_means(V, vecs, W, count, iterations, M);
}

// The weighted average of the coordinates: the mean of a flat space needs
// no iteration.  A zero total gives 0/0 = NaN.
void flat_mean(const double* V, int32_t n, int32_t vecs, const double* W, int32_t count,
               int32_t /*iterations*/, double* M) {
  const size_t sn = static_cast<size_t>(n), sv = static_cast<size_t>(vecs);
  for (size_t j = 0; j < static_cast<size_t>(count); ++j) {
    const double* w = W + j * sv;
    double total = 0.0;
    for (size_t i = 0; i < sv; ++i) total = total + w[i];
    for (size_t r = 0; r < sn; ++r) {
      double s = 0.0;
      for (size_t i = 0; i < sv; ++i) s = s + V[i * sn + r] * w[i];
      M[j * sn + r] = s / total;
    }
  }
}

constexpr Geometry table[] = {
    {Kind::sphere, true, false, angle_distance, direction_chart, sphere_mean},
    {Kind::circle, true, true, angle_distance, direction_chart, sphere_mean},
    {Kind::lines, true, false, line_distance, line_chart, line_mean},
    {Kind::moebius, false, false, strip_distance, strip_chart, strip_mean},
    {Kind::euclidean, false, false, flat_distance, flat_chart, flat_mean},
};

}  // namespace

const Geometry& geometry_of(Kind kind) {
  for (const Geometry& g : table)
    if (g.kind == kind) return g;
  return table[4];
}

void unit_columns(double* f, int32_t rows, int64_t count) {
  const size_t sr = static_cast<size_t>(rows);
  for (size_t j = 0; j < static_cast<size_t>(count); ++j) {
    double* x = f + j * sr;
    // The largest magnitude, NaNs left out.
    double m = NAN;
    for (size_t r = 0; r < sr; ++r) {
      const double a = std::fabs(x[r]);
      if (std::isnan(m) || a > m) m = a;
    }
    double s = 0.0;
    for (size_t r = 0; r < sr; ++r) {
      x[r] = x[r] / m;
      s = s + x[r] * x[r];
    }
    const double len = std::sqrt(s);
    for (size_t r = 0; r < sr; ++r) x[r] = x[r] / len;
  }
}

// floor(a / 2pi) periods are removed in one step; an odd number flips b.
// Rounding may leave a at 2pi exactly (a tiny negative a, say): one period
// more, one flip more.
void wrap_strip(double* f, int32_t rows, int64_t count) {
  const size_t sr = static_cast<size_t>(rows);
  for (size_t j = 0; j < static_cast<size_t>(count); ++j) {
    double& a = f[j * sr];
    double& b = f[j * sr + 1];
    const double periods = std::floor(a / two_pi);
    a = a - two_pi * periods;
    if (std::fmod(periods, 2.0) != 0) b = -b;
    if (a >= two_pi) {
      a = a - two_pi;
      b = -b;
    }
  }
}
