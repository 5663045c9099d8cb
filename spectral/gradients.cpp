// SPDX-License-Identifier: GPL-3.0-or-later
// The gradient-matrix kernels: projection onto the spectral-norm ball and
// the sums of singular values, for matrices whose smaller side is 1 or 2.
//
// Every matrix is handled on its own, pixel by pixel (outer) and simplex by
// simplex (inner), and every sum starts from 0.0 and adds its terms one after
// the other along the long side of the matrix; the results depend on that
// order and on the operand order of every product written below.
#include "gradients.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define SPECTRAL_HAVE_AVX_PATH 1
#endif

namespace {

// The matrix as two vectors of equal length along its long side: element i
// of the first vector is at first[i*step], of the second at second[i*step].
struct TwoVectors {
  double* first;
  double* second;
  int32_t length;
  std::ptrdiff_t step;
};

// Where the matrix of simplex s starts inside its pixel's block, and how its
// entries lie: the long side of a single row or column, or the two vectors of
// a matrix with a side of 2.
struct Layout {
  int32_t side = 0;                // min(dmanifold, mimage)
  std::ptrdiff_t pixel_size = 0;   // dmanifold*gradients*mimage
  std::ptrdiff_t column = 0;       // dmanifold*gradients, the column stride
  int32_t length = 0;              // the long side (entries of each vector)
  std::ptrdiff_t step = 0;         // distance of successive elements of a vector
  std::ptrdiff_t second = 0;       // offset of the second vector from the first
  bool wide = false;               // 4 x 2 x 2 at once with AVX (see project_2x2_by_four)
};

Layout layout_of(const GradientShape& shape) {
  Layout l;
  l.side = smaller_side(shape);
  l.column = static_cast<std::ptrdiff_t>(shape.dmanifold) * shape.gradients;
  l.pixel_size = l.column * shape.mimage;
  if (shape.dmanifold >= shape.mimage) {
    // Columns: elements 1 apart, the second column dmanifold*gradients on.
    l.length = shape.dmanifold;
    l.step = 1;
    l.second = l.column;
  } else {
    // Rows: elements a column stride apart, the second row 1 on.
    l.length = shape.mimage;
    l.step = l.column;
    l.second = 1;
  }
#ifdef SPECTRAL_HAVE_AVX_PATH
  l.wide = shape.dmanifold == 2 && shape.mimage == 2 && __builtin_cpu_supports("avx");
#endif
  return l;
}

// Sum of the squares of n entries, v[0], v[step], ..., in this order.
inline double sum_of_squares(const double* v, int32_t n, std::ptrdiff_t step) {
  double q = 0.0;
  for (int32_t i = 0; i < n; ++i) q += v[i * step] * v[i * step];
  return q;
}

// Vector case: a single row or column (the 1 x 1 matrix included), whose
// spectral norm is its Euclidean norm sqrt(q).  Shrinking it to norm lambda
// is the exact projection.  The test is strict, so q == lambda*lambda stays;
// a q that is not a number fails it and the vector stays as it is.
inline void project_vector(double* v, int32_t n, std::ptrdiff_t step, double lambda) {
  const double q = sum_of_squares(v, n, step);
  if (!(q > lambda * lambda)) return;
  const double factor = lambda / std::sqrt(q);
  for (int32_t i = 0; i < n; ++i) v[i * step] = v[i * step] * factor;
}

// The Gram matrix [[a, b], [b, c]] of two vectors and its singular values.
struct Spectrum {
  double a = 0.0, b = 0.0, c = 0.0;
  double e1 = 0.0, e2 = 0.0;  // eigenvalues of the Gram matrix, e1 >= e2 >= 0
  double sigma1 = 0.0, sigma2 = 0.0;
};

// The singular values of a matrix with two rows (or two columns) x and y.
//
// G Gᵀ (or Gᵀ G along the short side) is the symmetric 2 x 2 Gram matrix
// [[a, b], [b, c]] with a = x·x, c = y·y, b = x·y.  Its characteristic
// polynomial e² − T e + det, T = a + c, det = ac − b², has the roots
//   e = T/2 ± sqrt(T²/4 − det),
// and T²/4 − det = (a − c)²/4 + b² ≥ 0 in exact arithmetic.  The singular
// values of G are the square roots of these eigenvalues.  Rounding can make
// the discriminant or the smaller root slightly negative; both are clamped
// at 0, and so is anything that is not a number (a non-number entry thus
// gives sigma1 = sigma2 = 0).
inline Spectrum two_row_spectrum(const double* x, const double* y, int32_t n,
                                 std::ptrdiff_t step) {
  Spectrum s;
  double a = 0.0, c = 0.0, b = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double xi = x[i * step], yi = y[i * step];
    a += xi * xi;
    c += yi * yi;
    b += xi * yi;
  }
  const double T = a + c;
  const double det = c * a - b * b;
  double disc = T * 0.25 * T - det;
  if (!(disc > 0.0)) disc = 0.0;  // also a discriminant that is not a number
  const double r = std::sqrt(disc);
  const double h = 0.5 * T;
  s.a = a;
  s.b = b;
  s.c = c;
  s.e1 = h + r > 0.0 ? h + r : 0.0;
  s.e2 = h - r > 0.0 ? h - r : 0.0;
  s.sigma1 = std::sqrt(s.e1);
  s.sigma2 = std::sqrt(s.e2);
  return s;
}

// Two-row case: project the matrix with rows (or columns) x and y.
//
// With unit eigenvectors z1, z2 of the Gram matrix for e1, e2, the matrix
// M = f1 z1 z1ᵀ + f2 z2 z2ᵀ, fk = min(sigmak, lambda) / sigmak, applied along
// the short side ([x; y] <- M [x; y]) scales the singular values to
// min(sigmak, lambda) and keeps the singular vectors.  Only sigma1 > lambda
// needs any work, and then f1 = lambda / sigma1.  The eigenvector of e for
// [[a, b], [b, c]] is (e − c, b) when b != 0; when b = 0 the Gram matrix is
// diagonal and the eigenvectors are the unit vectors, the larger diagonal
// entry first.
//
// The discriminant is formed as T*T/4 - det, which cancels when sigma1 and
// sigma2 agree to about half the digits, and e1 - c cancels when a < c and b
// is tiny.  The eigenvectors then come out far from orthogonal (for a nearly
// isotropic matrix z1 = z2, and M would double one direction and remove the
// other).  Such a pair is detected by its inner product, and that matrix is
// shrunk by accurate_shrink instead; every other matrix keeps the bits of the
// closed form.
constexpr double orthogonality_tolerance = 1e-8;

// The shrink of a matrix whose closed-form eigenvectors lost their
// orthogonality, from quantities formed without cancellation: with
// d = (a - c)/2 and r = hypot(d, b) the eigenvalues are (a + c)/2 ± r, and
// the eigenvector of the larger one is (d + r, b) when d >= 0 and,
// equivalently, (b, r - d) otherwise; z2 is z1 turned by a right angle.
// The factors take the general form min(sigma, lambda) / sigma (0 for a
// zero singular value), since the accurate sigma1 may not exceed lambda.
inline void accurate_shrink(double a, double b, double c, double lambda, double& z1x,
                            double& z1y, double& z2x, double& z2y, double& f1, double& f2) {
  const double d = 0.5 * (a - c);
  const double r = std::hypot(d, b);
  const double h = 0.5 * (a + c);
  const double sigma1 = std::sqrt(h + r > 0.0 ? h + r : 0.0);
  const double sigma2 = std::sqrt(h - r > 0.0 ? h - r : 0.0);
  f1 = sigma1 > 0.0 ? std::min(sigma1, lambda) / sigma1 : 0.0;
  f2 = sigma2 > 0.0 ? std::min(sigma2, lambda) / sigma2 : 0.0;
  const double vx = d >= 0.0 ? d + r : b;
  const double vy = d >= 0.0 ? b : r - d;
  const double n = std::hypot(vx, vy);
  z1x = vx / n;
  z1y = vy / n;
  z2x = -z1y;
  z2y = z1x;
}

inline void project_two_vectors(double* x, double* y, int32_t n, std::ptrdiff_t step,
                                double lambda, EigenNorm norm) {
  const Spectrum s = two_row_spectrum(x, y, n, step);
  // sigma1 <= lambda, or a lambda that is not a number: nothing to do.
  if (!(s.sigma1 > lambda)) return;
  double z1x, z1y, z2x, z2y;
  if (s.b != 0.0) {  // a b that is not a number takes this branch too
    const double u1 = s.e1 - s.c, u2 = s.e2 - s.c;
    double n1, n2;
    if (norm == EigenNorm::Hypot) {
      n1 = std::hypot(u1, s.b);
      n2 = std::hypot(u2, s.b);
    } else {
      n1 = std::sqrt(u1 * u1 + s.b * s.b);
      n2 = std::sqrt(u2 * u2 + s.b * s.b);
    }
    z1x = u1 / n1;
    z1y = s.b / n1;
    z2x = u2 / n2;
    z2y = s.b / n2;
  } else if (s.a >= s.c) {
    z1x = 1.0, z1y = 0.0, z2x = 0.0, z2y = 1.0;
  } else {
    z1x = 0.0, z1y = 1.0, z2x = 1.0, z2y = 0.0;
  }
  double f1 = lambda / s.sigma1;
  // A direction whose singular value is 0 (after the clamps) is set to zero.
  double f2 = s.sigma2 > 0.0 ? std::min(s.sigma2, lambda) / s.sigma2 : 0.0;
  // A pair that lost its orthogonality to cancellation (a pair that is not
  // a number fails the test and is kept; with b = 0 the pair is exact).
  if (std::fabs(z1x * z2x + z1y * z2y) > orthogonality_tolerance)
    accurate_shrink(s.a, s.b, s.c, lambda, z1x, z1y, z2x, z2y, f1, f2);
  const double m11 = f2 * z2x * z2x + f1 * z1x * z1x;
  const double m12 = f2 * z2y * z2x + f1 * z1y * z1x;
  const double m21 = f2 * z2x * z2y + f1 * z1x * z1y;
  const double m22 = f2 * z2y * z2y + f1 * z1y * z1y;
  for (int32_t i = 0; i < n; ++i) {
    const double xi = x[i * step], yi = y[i * step];
    x[i * step] = m11 * xi + m12 * yi;
    y[i * step] = m21 * xi + m22 * yi;
  }
}

#ifdef SPECTRAL_HAVE_AVX_PATH
// The two-row projection of 2 x 2 matrices with the plain-root eigenvector
// norm, four simplices at once.  Every lane performs exactly the operations
// of project_two_vectors, in the same order: AVX additions, multiplications,
// divisions and square roots round like their scalar forms, the comparisons
// are the same ordered (or, for b != 0, unordered) tests, and the branches
// become selections, so the results are the same bits.  A lane that must not
// shrink gets its old entries back unchanged; a group in which no lane
// shrinks is not written at all.
//
// In a pixel's block the first columns of all 2 x 2 matrices lie together,
// (x0, x1) of simplex s at 2s, and the second columns start one column
// stride later.  Two loads of four doubles hold four simplices, interleaved;
// unpacking gives the lanes in the order 0, 2, 1, 3, and the same unpacking
// on the way back restores it.  Returns the number of simplices handled, a
// multiple of 4.
__attribute__((target("avx"))) int32_t project_2x2_by_four(double* gx, std::ptrdiff_t column,
                                                           int32_t gradients, double lambda) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d quarter = _mm256_set1_pd(0.25);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256d lam = _mm256_set1_pd(lambda);
  const int32_t groups = gradients / 4;
  for (int32_t k = 0; k < groups; ++k) {
    double* px = gx + 8 * static_cast<std::ptrdiff_t>(k);
    double* py = px + column;
    const __m256d xa = _mm256_loadu_pd(px), xb = _mm256_loadu_pd(px + 4);
    const __m256d ya = _mm256_loadu_pd(py), yb = _mm256_loadu_pd(py + 4);
    const __m256d x0 = _mm256_unpacklo_pd(xa, xb), x1 = _mm256_unpackhi_pd(xa, xb);
    const __m256d y0 = _mm256_unpacklo_pd(ya, yb), y1 = _mm256_unpackhi_pd(ya, yb);

    const __m256d a = _mm256_add_pd(_mm256_add_pd(zero, _mm256_mul_pd(x0, x0)), _mm256_mul_pd(x1, x1));
    const __m256d c = _mm256_add_pd(_mm256_add_pd(zero, _mm256_mul_pd(y0, y0)), _mm256_mul_pd(y1, y1));
    const __m256d b = _mm256_add_pd(_mm256_add_pd(zero, _mm256_mul_pd(x0, y0)), _mm256_mul_pd(x1, y1));
    const __m256d T = _mm256_add_pd(a, c);
    const __m256d bb = _mm256_mul_pd(b, b);
    const __m256d det = _mm256_sub_pd(_mm256_mul_pd(c, a), bb);
    __m256d disc = _mm256_sub_pd(_mm256_mul_pd(_mm256_mul_pd(T, quarter), T), det);
    disc = _mm256_and_pd(_mm256_cmp_pd(disc, zero, _CMP_GT_OQ), disc);
    const __m256d r = _mm256_sqrt_pd(disc);
    const __m256d h = _mm256_mul_pd(half, T);
    const __m256d hp = _mm256_add_pd(h, r), hm = _mm256_sub_pd(h, r);
    const __m256d e1 = _mm256_and_pd(_mm256_cmp_pd(hp, zero, _CMP_GT_OQ), hp);
    const __m256d e2 = _mm256_and_pd(_mm256_cmp_pd(hm, zero, _CMP_GT_OQ), hm);
    const __m256d sigma1 = _mm256_sqrt_pd(e1);
    const __m256d shrink = _mm256_cmp_pd(sigma1, lam, _CMP_GT_OQ);
    if (_mm256_movemask_pd(shrink) == 0) continue;
    const __m256d sigma2 = _mm256_sqrt_pd(e2);

    // Eigenvectors: (e - c, b) / sqrt((e - c)*(e - c) + b*b) when b != 0
    // (a b that is not a number included), else the unit vectors.
    const __m256d u1 = _mm256_sub_pd(e1, c), u2 = _mm256_sub_pd(e2, c);
    const __m256d n1 = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(u1, u1), bb));
    const __m256d n2 = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(u2, u2), bb));
    const __m256d b_nonzero = _mm256_cmp_pd(b, zero, _CMP_NEQ_UQ);
    const __m256d a_ge_c = _mm256_cmp_pd(a, c, _CMP_GE_OQ);
    const __m256d d1x = _mm256_and_pd(a_ge_c, one), d1y = _mm256_andnot_pd(a_ge_c, one);
    const __m256d z1x = _mm256_blendv_pd(d1x, _mm256_div_pd(u1, n1), b_nonzero);
    const __m256d z1y = _mm256_blendv_pd(d1y, _mm256_div_pd(b, n1), b_nonzero);
    const __m256d z2x = _mm256_blendv_pd(d1y, _mm256_div_pd(u2, n2), b_nonzero);
    const __m256d z2y = _mm256_blendv_pd(d1x, _mm256_div_pd(b, n2), b_nonzero);
    // A group with a lane whose eigenvectors lost their orthogonality is left
    // to the scalar kernel, which replaces that pair by the accurate one.
    const __m256d dot = _mm256_add_pd(_mm256_mul_pd(z1x, z2x), _mm256_mul_pd(z1y, z2y));
    const __m256d abs_dot = _mm256_andnot_pd(_mm256_set1_pd(-0.0), dot);
    const __m256d lost = _mm256_cmp_pd(abs_dot, _mm256_set1_pd(orthogonality_tolerance), _CMP_GT_OQ);
    if (_mm256_movemask_pd(_mm256_and_pd(_mm256_and_pd(lost, shrink), b_nonzero)) != 0) {
      for (int32_t s = 4 * k; s < 4 * k + 4; ++s) {
        double* m = gx + 2 * static_cast<std::ptrdiff_t>(s);
        project_two_vectors(m, m + column, 2, 1, lambda, EigenNorm::PlainRoot);
      }
      continue;
    }

    const __m256d f1 = _mm256_div_pd(lam, sigma1);
    // min_pd(lambda, sigma2) is lambda < sigma2 ? lambda : sigma2, as std::min(sigma2, lambda).
    const __m256d f2 = _mm256_and_pd(_mm256_cmp_pd(sigma2, zero, _CMP_GT_OQ),
                                     _mm256_div_pd(_mm256_min_pd(lam, sigma2), sigma2));
    const __m256d m11 = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(f2, z2x), z2x),
                                      _mm256_mul_pd(_mm256_mul_pd(f1, z1x), z1x));
    const __m256d m12 = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(f2, z2y), z2x),
                                      _mm256_mul_pd(_mm256_mul_pd(f1, z1y), z1x));
    const __m256d m21 = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(f2, z2x), z2y),
                                      _mm256_mul_pd(_mm256_mul_pd(f1, z1x), z1y));
    const __m256d m22 = _mm256_add_pd(_mm256_mul_pd(_mm256_mul_pd(f2, z2y), z2y),
                                      _mm256_mul_pd(_mm256_mul_pd(f1, z1y), z1y));
    const __m256d nx0 = _mm256_add_pd(_mm256_mul_pd(m11, x0), _mm256_mul_pd(m12, y0));
    const __m256d ny0 = _mm256_add_pd(_mm256_mul_pd(m21, x0), _mm256_mul_pd(m22, y0));
    const __m256d nx1 = _mm256_add_pd(_mm256_mul_pd(m11, x1), _mm256_mul_pd(m12, y1));
    const __m256d ny1 = _mm256_add_pd(_mm256_mul_pd(m21, x1), _mm256_mul_pd(m22, y1));
    const __m256d rx0 = _mm256_blendv_pd(x0, nx0, shrink), rx1 = _mm256_blendv_pd(x1, nx1, shrink);
    const __m256d ry0 = _mm256_blendv_pd(y0, ny0, shrink), ry1 = _mm256_blendv_pd(y1, ny1, shrink);
    _mm256_storeu_pd(px, _mm256_unpacklo_pd(rx0, rx1));
    _mm256_storeu_pd(px + 4, _mm256_unpackhi_pd(rx0, rx1));
    _mm256_storeu_pd(py, _mm256_unpacklo_pd(ry0, ry1));
    _mm256_storeu_pd(py + 4, _mm256_unpackhi_pd(ry0, ry1));
  }
  return 4 * groups;
}
#endif

void project_pixel_with(double* gx, const GradientShape& shape, const Layout& l, double lambda,
                        EigenNorm norm) {
  if (l.side == 1) {
    // A single column lies contiguously; a single row has its entries a
    // column stride apart.  Either way the storage order is the long side.
    const std::ptrdiff_t step = shape.mimage == 1 ? 1 : l.column;
    const int32_t n = shape.mimage == 1 ? shape.dmanifold : shape.mimage;
    for (int32_t s = 0; s < shape.gradients; ++s)
      project_vector(gx + static_cast<std::ptrdiff_t>(s) * shape.dmanifold, n, step, lambda);
  } else if (l.side == 2) {
    if (shape.dmanifold == 2 && shape.mimage == 2) {
      // The common 2 x 2 case, with the short loops known at compile time,
      // four at a time where the processor allows.
      int32_t first = 0;
#ifdef SPECTRAL_HAVE_AVX_PATH
      if (l.wide && norm == EigenNorm::PlainRoot)
        first = project_2x2_by_four(gx, l.column, shape.gradients, lambda);
#endif
      for (int32_t s = first; s < shape.gradients; ++s) {
        double* m = gx + 2 * static_cast<std::ptrdiff_t>(s);
        project_two_vectors(m, m + l.column, 2, 1, lambda, norm);
      }
    } else {
      for (int32_t s = 0; s < shape.gradients; ++s) {
        double* m = gx + static_cast<std::ptrdiff_t>(s) * shape.dmanifold;
        project_two_vectors(m, m + l.second, l.length, l.step, lambda, norm);
      }
    }
  }
  // Smaller side 0: the matrices have no entries.  Larger than 2: no kernel.
}

}  // namespace

int32_t smaller_side(const GradientShape& shape) {
  return std::min(shape.dmanifold, shape.mimage);
}

void project_pixel(double* gx, const GradientShape& shape, double lambda, EigenNorm norm) {
  project_pixel_with(gx, shape, layout_of(shape), lambda, norm);
}

void project_gradients(double* g, const GradientShape& shape, int32_t pixels, double lambda,
                       EigenNorm norm) {
  const Layout l = layout_of(shape);
  if (l.side < 1 || l.side > 2) return;
  for (int32_t x = 0; x < pixels; ++x)
    project_pixel_with(g + static_cast<std::ptrdiff_t>(x) * l.pixel_size, shape, l, lambda, norm);
}

void singular_value_sums(const double* g, const GradientShape& shape, int32_t pixels,
                         double* result) {
  const Layout l = layout_of(shape);
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(shape.gradients) * pixels;
  if (l.side == 0) {
    // The matrices have no entries: every sum is 0.
    for (std::ptrdiff_t k = 0; k < count; ++k) result[k] = 0.0;
    return;
  }
  if (l.side > 2) return;  // no kernel; the caller refuses such shapes
  for (int32_t x = 0; x < pixels; ++x) {
    const double* gx = g + static_cast<std::ptrdiff_t>(x) * l.pixel_size;
    double* rx = result + static_cast<std::ptrdiff_t>(x) * shape.gradients;
    for (int32_t s = 0; s < shape.gradients; ++s) {
      const double* m = gx + static_cast<std::ptrdiff_t>(s) * shape.dmanifold;
      if (l.side == 1) {
        const std::ptrdiff_t step = shape.mimage == 1 ? 1 : l.column;
        const int32_t n = shape.mimage == 1 ? shape.dmanifold : shape.mimage;
        rx[s] = std::sqrt(sum_of_squares(m, n, step));
      } else {
        const Spectrum sp = two_row_spectrum(m, m + l.second, l.length, l.step);
        rx[s] = sp.sigma2 + sp.sigma1;
      }
    }
  }
}
