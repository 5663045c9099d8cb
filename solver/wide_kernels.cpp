// SPDX-License-Identifier: GPL-3.0-or-later
// The sweep for the common shape dmanifold = 2, mimage = 2 (2 x 2 gradient
// matrices on a two-dimensional grid), four simplices or four labels at a
// time in 256-bit vectors.
//
// Every lane performs exactly the scalar operations of pixel_kernels.cpp on
// one entry, in the same order: vector additions, multiplications, square
// roots and divisions round like their scalar forms, comparisons are the
// ordered (or, for b != 0, unordered) forms of the scalar ones, and no
// multiply-add is ever formed (the function target enables AVX2 only, not
// FMA).  So the results are bit for bit those of the scalar sweep.
//
// Lane order.  Two 256-bit loads of the 8 doubles of four simplices,
// (k0 s0, k1 s0, k0 s1, k1 s1) and (k0 s2, k1 s2, k0 s3, k1 s3), become the
// entries k = 0 and k = 1 of the four simplices by unpacklo / unpackhi, in
// the lane order (s0, s2, s1, s3).  All per-simplex tables are stored in
// that order ("position" below), and unpacklo / unpackhi of the results
// give back the memory order.
#include "pixel_kernels.h"

#include <cmath>
#include <cstddef>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SOLVER_WIDE 1
#include <immintrin.h>
#endif

namespace solver_detail {

int32_t lane_position(int32_t s, int32_t gradients) {
  const int32_t full = gradients / 4 * 4;
  if (s >= full) return s;  // the remainder keeps its order (scalar code)
  const int32_t r = s % 4;  // lanes 0, 1, 2, 3 hold simplices 0, 2, 1, 3 of a group
  return s - r + (r == 1 ? 2 : r == 2 ? 1 : r);
}

#ifdef SOLVER_WIDE

bool wide_kernels_available() { return __builtin_cpu_supports("avx2"); }

namespace {

#define WIDE __attribute__((target("avx2")))

using V4 = __m256d;

WIDE inline V4 load(const double* p) { return _mm256_loadu_pd(p); }
WIDE inline void store(double* p, V4 v) { _mm256_storeu_pd(p, v); }
WIDE inline V4 add(V4 a, V4 b) { return _mm256_add_pd(a, b); }
WIDE inline V4 sub(V4 a, V4 b) { return _mm256_sub_pd(a, b); }
WIDE inline V4 mul(V4 a, V4 b) { return _mm256_mul_pd(a, b); }
WIDE inline V4 div(V4 a, V4 b) { return _mm256_div_pd(a, b); }
WIDE inline V4 splat(double x) { return _mm256_set1_pd(x); }
// where ? a : b
WIDE inline V4 select(V4 where, V4 a, V4 b) { return _mm256_blendv_pd(b, a, where); }

// Bounds.e1 and Bounds.trace (see bounds_of) let a group of four stop early
// when every matrix lies certainly inside the ball.
struct Bounds {
  double e1;     // e1 <= this: sqrt(e1) <= lambda
  double trace;  // a + c <= this: e1 <= Bounds::e1
};

// The two-row projection of 2 x 2 matrices with columns (x0, x1) and
// (y0, y1), the square root of the plain sum of squares normalising the
// eigenvectors, in three passes over the simplices of a pixel so that the
// square roots and divisions of many groups of four are in flight at once:
//   gram4          a = x.x, c = y.y, b = x.y, stored per simplex;
//   coefficients4  from the 2 x 2 Gram matrix [[a, b], [b, c]] its
//                  eigenvalues T/2 +- sqrt(T^2/4 - det) (clamped at 0), the
//                  singular values their roots, the unit eigenvectors
//                  (e - c, b) (or the unit vectors when b = 0, the larger
//                  diagonal entry first), and M = f1 z1 z1' + f2 z2 z2';
//   apply4         [x; y] <- M [x; y] where sigma1 > lambda.
WIDE inline void gram4(V4 x0, V4 x1, V4 y0, V4 y1, double* a_out, double* b_out, double* c_out) {
  const V4 zero = _mm256_setzero_pd();
  store(a_out, add(add(zero, mul(x0, x0)), mul(x1, x1)));
  store(c_out, add(add(zero, mul(y0, y0)), mul(y1, y1)));
  store(b_out, add(add(zero, mul(x0, y0)), mul(x1, y1)));
}

// What coefficients4 found for a group of four.
enum GroupProjection : unsigned char {
  inside = 0,     // no matrix shrinks
  closed = 1,     // m[0..4] hold the closed-form coefficients and the mask
  delegated = 2,  // left to project_pixel (see coefficients4)
};

// A pair of closed-form eigenvectors further from orthogonal than this (for
// a matrix that shrinks, with b != 0) sends its group to project_pixel,
// which treats such matrices on its own (the closed form cancels for nearly
// isotropic matrices).  Orthogonal pairs have inner products of rounding
// size, so the test is conservative: project_pixel decides for itself, and
// its results are the same for a group of four as within a whole pixel.
constexpr double delegate_tolerance = 1e-10;

// The coefficients m11, m12, m21, m22 and the mask of the lanes that shrink,
// in m[0..4].
WIDE inline GroupProjection coefficients4(V4 a, V4 b, V4 c, double lambda_s, const Bounds& bounds,
                                          V4* m) {
  const V4 zero = _mm256_setzero_pd(), one = splat(1.0), lambda = splat(lambda_s);
  const V4 T = add(a, c);
  if (_mm256_movemask_pd(_mm256_cmp_pd(T, splat(bounds.trace), _CMP_LE_OQ)) == 15) return inside;
  const V4 bb = mul(b, b);
  const V4 det = sub(mul(c, a), bb);
  V4 disc = sub(mul(mul(T, splat(0.25)), T), det);
  disc = _mm256_and_pd(_mm256_cmp_pd(disc, zero, _CMP_GT_OQ), disc);  // also not-a-number -> 0
  const V4 r = _mm256_sqrt_pd(disc);
  const V4 h = mul(splat(0.5), T);
  const V4 hp = add(h, r), hm = sub(h, r);
  const V4 e1 = _mm256_and_pd(_mm256_cmp_pd(hp, zero, _CMP_GT_OQ), hp);
  const V4 e2 = _mm256_and_pd(_mm256_cmp_pd(hm, zero, _CMP_GT_OQ), hm);
  if (_mm256_movemask_pd(_mm256_cmp_pd(e1, splat(bounds.e1), _CMP_LE_OQ)) == 15) return inside;
  const V4 s1 = _mm256_sqrt_pd(e1), s2 = _mm256_sqrt_pd(e2);
  const V4 shrink = _mm256_cmp_pd(s1, lambda, _CMP_GT_OQ);
  if (_mm256_movemask_pd(shrink) == 0) return inside;

  // b != 0, a not-a-number b included: the eigenvectors (e - c, b).
  const V4 general = _mm256_cmp_pd(b, zero, _CMP_NEQ_UQ);
  const V4 u1 = sub(e1, c), u2 = sub(e2, c);
  const V4 n1 = _mm256_sqrt_pd(add(mul(u1, u1), bb));
  const V4 n2 = _mm256_sqrt_pd(add(mul(u2, u2), bb));
  // b = 0: the unit vectors, the larger diagonal entry first.
  const V4 first = _mm256_cmp_pd(a, c, _CMP_GE_OQ);
  const V4 z1x = select(general, div(u1, n1), select(first, one, zero));
  const V4 z1y = select(general, div(b, n1), select(first, zero, one));
  const V4 z2x = select(general, div(u2, n2), select(first, zero, one));
  const V4 z2y = select(general, div(b, n2), select(first, one, zero));
  const V4 dot = add(mul(z1x, z2x), mul(z1y, z2y));
  const V4 far = _mm256_cmp_pd(_mm256_andnot_pd(splat(-0.0), dot), splat(delegate_tolerance),
                               _CMP_GT_OQ);
  if (_mm256_movemask_pd(_mm256_and_pd(_mm256_and_pd(far, shrink), general)) != 0) return delegated;

  const V4 f1 = div(lambda, s1);
  // min(s2, lambda) / s2 where s2 > 0, else 0.
  const V4 f2 = _mm256_and_pd(_mm256_cmp_pd(s2, zero, _CMP_GT_OQ),
                              div(_mm256_min_pd(lambda, s2), s2));
  m[0] = add(mul(mul(f2, z2x), z2x), mul(mul(f1, z1x), z1x));
  m[1] = add(mul(mul(f2, z2y), z2x), mul(mul(f1, z1y), z1x));
  m[2] = add(mul(mul(f2, z2x), z2y), mul(mul(f1, z1x), z1y));
  m[3] = add(mul(mul(f2, z2y), z2y), mul(mul(f1, z1y), z1y));
  m[4] = shrink;
  return closed;
}

// Four matrices (simplices s to s+3 of the pixel at gx) projected by
// project_pixel, as a pixel of their own.
void delegate4(double* gx, int32_t s, int32_t gradients, double lambda) {
  const std::ptrdiff_t G = 2 * static_cast<std::ptrdiff_t>(gradients);
  double block[16];
  for (int k = 0; k < 8; ++k) {
    block[k] = gx[2 * s + k];
    block[8 + k] = gx[G + 2 * s + k];
  }
  project_pixel(block, GradientShape{2, 4, 2}, lambda, EigenNorm::PlainRoot);
  for (int k = 0; k < 8; ++k) {
    gx[2 * s + k] = block[k];
    gx[G + 2 * s + k] = block[8 + k];
  }
}

// One matrix (simplex s), the same way.
void delegate1(double* gx, int32_t s, int32_t gradients, double lambda) {
  const std::ptrdiff_t G = 2 * static_cast<std::ptrdiff_t>(gradients);
  double block[4] = {gx[2 * s], gx[2 * s + 1], gx[G + 2 * s], gx[G + 2 * s + 1]};
  project_pixel(block, GradientShape{2, 1, 2}, lambda, EigenNorm::PlainRoot);
  gx[2 * s] = block[0];
  gx[2 * s + 1] = block[1];
  gx[G + 2 * s] = block[2];
  gx[G + 2 * s + 1] = block[3];
}

WIDE inline void apply4(V4& x0, V4& x1, V4& y0, V4& y1, const V4* m) {
  const V4 nx0 = add(mul(m[0], x0), mul(m[1], y0)), ny0 = add(mul(m[2], x0), mul(m[3], y0));
  const V4 nx1 = add(mul(m[0], x1), mul(m[1], y1)), ny1 = add(mul(m[2], x1), mul(m[3], y1));
  x0 = select(m[4], nx0, x0);
  y0 = select(m[4], ny0, y0);
  x1 = select(m[4], nx1, x1);
  y1 = select(m[4], ny1, y1);
}

// Values below which a matrix certainly stays as it is.
//
// e1: with L2 = lambda*lambda rounded, e1 <= L2 (1 - 2^-50) < lambda^2 in
// real numbers, so the real root of e1 is below lambda and its rounding,
// lambda being a double, is at most lambda: sigma1 > lambda fails.
//
// trace: the computed a, b, c satisfy b^2 <= a c (1 + 10 eps) (Cauchy-Schwarz
// with the roundings of the sums), so det >= -13 eps (T/2)^2, disc <=
// (T/2)^2 (1 + 17 eps), r <= T/2 (1 + 9 eps) and e1 <= T (1 + 7 eps), eps =
// 2^-53.  T <= L2 (1 - 2^-45) therefore gives e1 <= L2 (1 - 2^-50).
//
// Both need lambda^2 to be a normal number; for other lambda (tiny,
// negative, not a number) the bounds are -1, which no e1 and no T (both at
// least 0 or not a number) meet.  For an infinite lambda they are infinite:
// nothing shrinks.
inline Bounds bounds_of(double lambda) {
  if (!(lambda >= 1e-150)) return {-1.0, -1.0};
  return {lambda * lambda * (1.0 - 0x1p-50), lambda * lambda * (1.0 - 0x1p-45)};
}

// The entries k = 0 and 1 of four simplices from 8 doubles, and back.
WIDE inline void split(const double* p, V4& k0, V4& k1) {
  const V4 lo = load(p), hi = load(p + 4);
  k0 = _mm256_unpacklo_pd(lo, hi);
  k1 = _mm256_unpackhi_pd(lo, hi);
}
WIDE inline void join(double* p, V4 k0, V4 k1) {
  store(p, _mm256_unpacklo_pd(k0, k1));
  store(p + 4, _mm256_unpackhi_pd(k0, k1));
}

// The last two passes of the projection over the full groups of four
// simplices of one pixel, with a, b, c in gram (at s, gradients + s and
// 2 gradients + s).  coef and shrinks are scratch: 5 gradients doubles and
// gradients / 4 flags.
WIDE void project_groups(double* gx, int32_t gr, double lambda, const double* gram, double* coef,
                         unsigned char* shrinks) {
  const Bounds bounds = bounds_of(lambda);
  const int32_t full = gr / 4 * 4;
  const std::ptrdiff_t G = 2 * static_cast<std::ptrdiff_t>(gr);
  for (int32_t s = 0; s < full; s += 4) {
    V4 m[5];
    const GroupProjection found = coefficients4(load(gram + s), load(gram + gr + s),
                                                load(gram + 2 * gr + s), lambda, bounds, m);
    shrinks[s / 4] = found;
    if (found == closed)
      for (int k = 0; k < 5; ++k) store(coef + k * G / 2 + s, m[k]);
  }
  for (int32_t s = 0; s < full; s += 4) {
    if (shrinks[s / 4] == inside) continue;
    if (shrinks[s / 4] == delegated) {
      delegate4(gx, s, gr, lambda);
      continue;
    }
    V4 m[5];
    for (int k = 0; k < 5; ++k) m[k] = load(coef + k * G / 2 + s);
    V4 x0, x1, y0, y1;
    split(gx + 2 * s, x0, x1);
    split(gx + G + 2 * s, y0, y1);
    apply4(x0, x1, y0, y1, m);
    join(gx + 2 * s, x0, x1);
    join(gx + G + 2 * s, y0, y1);
  }
}

// Step 1 at pixel y: the differences of the stencil's corners (fwd, see
// PixelBlocks) into the directions of p(., ., y) that y receives, four
// labels at a time.
WIDE void dual_differences(const PixelTables& t, const Place& at, const double* const fwd[4],
                           double* py) {
  const std::ptrdiff_t V = t.vecs;
  const Stencil& st = t.stencil;
  for (int32_t j = 0; j < st.directions; ++j) {
    const double* corner[4];
    const int32_t n = direction_corners(st, at, j, fwd, corner);
    if (n == 0) continue;
    const StencilTerm* f = st.forward[j];
    V4 sign[4];
    for (int32_t k = 0; k < n; ++k) sign[k] = splat(f[k].sign);
    double* pj = py + V * j;
    std::ptrdiff_t l = 0;
    for (; l + 4 <= V; l += 4) {
      V4 d = mul(sign[0], load(corner[0] + l));
      for (int32_t k = 1; k < n; ++k) d = add(d, mul(sign[k], load(corner[k] + l)));
      store(pj + l, add(load(pj + l), mul(load(t.fD.data() + l), d)));
    }
    // The labels past the last whole vector.
    direction_differences(t.fD.data(), f, n, corner, l, V, pj);
  }
}

// Steps 2 and 5, and the slot terms of step 4, for the simplices of one
// pixel: g += sigma A wbar in both directions, the projection, and the slot
// terms 0 - (sigma B(t,0,s)) wbar(0,s,j) - (sigma B(t,1,s)) wbar(1,s,j) of
// both directions side by side: terms[2 (t gradients + position(s)) + j].
// next_wbar, next_g: the next pixel's blocks to prefetch, or null.
WIDE void dual_simplices(const PixelTables& t, SweepScratch& sc, const double* wbx, double* gx,
                         const double* next_wbar, const double* next_g) {
  const WideTables& w = t.wide_tables;
  const int32_t gr = t.gr, pts = t.pts;
  const std::ptrdiff_t G = 2 * static_cast<std::ptrdiff_t>(gr);  // one direction
  const V4 zero = _mm256_setzero_pd();
  const int32_t full = gr / 4 * 4;
  double* terms = sc.terms.data();
  for (int32_t s = 0; s < full; s += 4) {
    V4 g[2][2], wb[2][2];
    for (int j = 0; j < 2; ++j) {
      // The same lines of the next pixel, while this one computes.
      if (next_wbar != nullptr) {
        _mm_prefetch(reinterpret_cast<const char*>(next_wbar + j * G + 2 * s), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(next_g + j * G + 2 * s), _MM_HINT_T0);
      }
      split(wbx + j * G + 2 * s, wb[j][0], wb[j][1]);
      split(gx + j * G + 2 * s, g[j][0], g[j][1]);
      // acc adds the terms of m' = 1, then m' = 0.
      g[j][0] = add(g[j][0], add(add(zero, mul(load(&w.sA[1][0][s]), wb[j][1])),
                                 mul(load(&w.sA[0][0][s]), wb[j][0])));
      g[j][1] = add(g[j][1], add(add(zero, mul(load(&w.sA[1][1][s]), wb[j][1])),
                                 mul(load(&w.sA[0][1][s]), wb[j][0])));
    }
    for (int32_t c = 0; c < pts; ++c) {
      const V4 sB0 = load(w.sB.data() + (2 * static_cast<std::ptrdiff_t>(c)) * gr + s);
      const V4 sB1 = load(w.sB.data() + (2 * static_cast<std::ptrdiff_t>(c) + 1) * gr + s);
      const V4 t0 = sub(sub(zero, mul(sB0, wb[0][0])), mul(sB1, wb[0][1]));
      const V4 t1 = sub(sub(zero, mul(sB0, wb[1][0])), mul(sB1, wb[1][1]));
      // (t0, t1) of positions s, s+1, then of s+2, s+3.
      const V4 lo = _mm256_unpacklo_pd(t0, t1), hi = _mm256_unpackhi_pd(t0, t1);
      double* out = terms + 2 * (static_cast<std::ptrdiff_t>(c) * gr + s);
      store(out, _mm256_permute2f128_pd(lo, hi, 0x20));
      store(out + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
    }
    // The matrix of simplex s: column 0 is direction 0, column 1 direction 1.
    double* gram = sc.gram.data();
    gram4(g[0][0], g[0][1], g[1][0], g[1][1], gram + s, gram + gr + s, gram + 2 * gr + s);
    join(gx + 2 * s, g[0][0], g[0][1]);
    join(gx + G + 2 * s, g[1][0], g[1][1]);
  }
  // The remaining simplices one by one, in scalar form.
  for (int32_t s = full; s < gr; ++s) {
    for (int j = 0; j < 2; ++j) {
      const double* wb = wbx + j * G + 2 * s;
      double* g = gx + j * G + 2 * s;
      for (int i = 0; i < 2; ++i) {
        double acc = 0.0;
        acc += w.sA[1][i][s] * wb[1];
        acc += w.sA[0][i][s] * wb[0];
        g[i] += acc;
      }
      for (int32_t c = 0; c < pts; ++c) {
        const double* sB0 = w.sB.data() + (2 * static_cast<std::ptrdiff_t>(c)) * gr;
        double term = 0.0;
        term -= sB0[s] * wb[0];
        term -= sB0[gr + s] * wb[1];
        terms[2 * (static_cast<std::ptrdiff_t>(c) * gr + s) + j] = term;
      }
    }
    delegate1(gx, s, gr, t.lambda);
  }
  project_groups(gx, gr, t.lambda, sc.gram.data(), sc.coef.data(), sc.shrinks.data());
}

// Steps 6, 7, 10, 11 and 12 at pixel x, four labels at a time.
WIDE void primal_labels(const PixelTables& t, const Place& at, const double* sx,
                        const double* const back[4], double qx, double* ux, double* ubx) {
  const std::ptrdiff_t V = t.vecs;
  const AdjointTerms a = adjoint_terms(t, at, back);
  const double cq_s = t.rbt * qx;
  const V4 zero = _mm256_setzero_pd(), cq = splat(cq_s), theta = splat(t.theta);
  const bool relaxed = t.relax > 0.0;
  const V4 two = splat(2.0), relax = splat(t.relax);
  std::ptrdiff_t l = 0;
  for (; l + 4 <= V; l += 4) {
    V4 old = load(ux + l);
    if (relaxed) {
      // relaxed_point, four at a time.
      const V4 x0 = sub(mul(two, old), load(ubx + l));
      old = add(x0, mul(relax, sub(old, x0)));
    }
    V4 n = sub(old, mul(load(t.tb.data() + l), load(sx + l)));
    V4 acc = zero;
    for (int32_t k = 0; k < a.n; ++k) acc = add(acc, mul(load(a.h[k] + l), load(a.p[k] + l)));
    n = add(n, acc);
    n = sub(n, mul(cq, load(t.qb.data() + l)));
    n = select(_mm256_cmp_pd(n, zero, _CMP_LT_OQ), zero, n);
    store(ubx + l, relaxed ? add(sub(n, old), n) : add(mul(sub(n, old), theta), n));
    store(ux + l, n);
  }
  for (; l < V; ++l) primal_label(t, a, l, sx, cq_s, ux, ubx);
}

// Steps 8, 9 and 13 for the simplices of one pixel, both directions:
// wbar = w + sum over t of (tau p(P(t,s), j)) B(t,k,s), then += 0 - (tau g(0,s,j)) A(0,k,s)
// - (tau g(1,s,j)) A(1,k,s), then the over-relaxation.  tp2 holds tau p of
// both directions side by side: tp2[2 l + j].  next_w: the next pixel's w
// to prefetch, or null.
WIDE void primal_simplices(const PixelTables& t, const SweepScratch& sc, const double* gx,
                           double* wx, double* wbx, const double* next_w) {
  const WideTables& w = t.wide_tables;
  const int32_t gr = t.gr, pts = t.pts;
  const std::ptrdiff_t G = 2 * static_cast<std::ptrdiff_t>(gr);
  const V4 zero = _mm256_setzero_pd(), tau = splat(t.tg_scale), theta = splat(t.theta);
  const bool relaxed = t.relax > 0.0;
  const V4 two = splat(2.0), relax = splat(t.relax);
  const double* tp = sc.tp2.data();
  const int32_t full = gr / 4 * 4;
  for (int32_t s = 0; s < full; s += 4) {
    V4 n[2][2], old[2][2];
    for (int j = 0; j < 2; ++j) {
      if (next_w != nullptr)
        _mm_prefetch(reinterpret_cast<const char*>(next_w + j * G + 2 * s), _MM_HINT_T0);
      split(wx + j * G + 2 * s, old[j][0], old[j][1]);
      if (relaxed) {
        V4 b[2];
        split(wbx + j * G + 2 * s, b[0], b[1]);
        for (int k = 0; k < 2; ++k) {
          const V4 x0 = sub(mul(two, old[j][k]), b[k]);
          old[j][k] = add(x0, mul(relax, sub(old[j][k], x0)));
        }
      }
      n[j][0] = old[j][0];
      n[j][1] = old[j][1];
    }
    for (int32_t c = 0; c < pts; ++c) {
      // tau p at the four labels P(c, .) of both directions.
      const int32_t* P = w.P.data() + static_cast<std::ptrdiff_t>(c) * gr + s;
      const V4 x = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(tp + P[0])),
                                        _mm_loadu_pd(tp + P[2]), 1);
      const V4 y = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(tp + P[1])),
                                        _mm_loadu_pd(tp + P[3]), 1);
      const V4 tpc[2] = {_mm256_unpacklo_pd(x, y), _mm256_unpackhi_pd(x, y)};
      const V4 B0 = load(w.B.data() + (2 * static_cast<std::ptrdiff_t>(c)) * gr + s);
      const V4 B1 = load(w.B.data() + (2 * static_cast<std::ptrdiff_t>(c) + 1) * gr + s);
      for (int j = 0; j < 2; ++j) {
        n[j][0] = add(n[j][0], mul(tpc[j], B0));
        n[j][1] = add(n[j][1], mul(tpc[j], B1));
      }
    }
    for (int j = 0; j < 2; ++j) {
      V4 g0, g1;
      split(gx + j * G + 2 * s, g0, g1);
      const V4 tg0 = mul(tau, g0), tg1 = mul(tau, g1);
      V4 n0 = add(n[j][0], sub(sub(zero, mul(tg0, load(&w.A[0][0][s]))), mul(tg1, load(&w.A[1][0][s]))));
      V4 n1 = add(n[j][1], sub(sub(zero, mul(tg0, load(&w.A[0][1][s]))), mul(tg1, load(&w.A[1][1][s]))));
      if (relaxed)
        join(wbx + j * G + 2 * s, add(sub(n0, old[j][0]), n0), add(sub(n1, old[j][1]), n1));
      else
        join(wbx + j * G + 2 * s, add(mul(sub(n0, old[j][0]), theta), n0),
             add(mul(sub(n1, old[j][1]), theta), n1));
      join(wx + j * G + 2 * s, n0, n1);
    }
  }
  for (int j = 0; j < 2; ++j) {
    const std::ptrdiff_t o = j * G;
    for (int32_t s = full; s < gr; ++s) {
      const double* g = gx + o + 2 * s;
      for (int k = 0; k < 2; ++k) {
        if (relaxed) wx[o + 2 * s + k] = relaxed_point(t.relax, wx[o + 2 * s + k], wbx[o + 2 * s + k]);
        const double old = wx[o + 2 * s + k];
        double n = old;
        for (int32_t c = 0; c < pts; ++c)
          n += tp[w.P[static_cast<std::ptrdiff_t>(c) * gr + s] + j] *
               w.B[(2 * static_cast<std::ptrdiff_t>(c) + k) * gr + s];
        double acc = 0.0;
        acc -= (t.tg_scale * g[0]) * w.A[0][k][s];
        acc -= (t.tg_scale * g[1]) * w.A[1][k][s];
        n += acc;
        wbx[o + 2 * s + k] = relaxed ? (n - old) + n : (n - old) * t.theta + n;
        wx[o + 2 * s + k] = n;
      }
    }
  }
}

// Step 4 with every label padded to the same number of slots S (S = 0:
// t.wide_tables.slots, not known here): p(l, j, x) += the sum of its slot
// terms in slot order, both directions at once.  The sum of step 3 over the
// labels of ubar(., x) runs in the same loop, so that its chain of additions
// overlaps the others; it is returned.
template <int S>
WIDE double gather_slots(const PixelTables& t, const SweepScratch& sc, const double* ubx,
                         double* px) {
  const std::ptrdiff_t V = t.vecs;
  const int32_t slots = S > 0 ? S : t.wide_tables.slots;
  const double* terms = sc.terms.data();
  const int32_t* term = t.wide_tables.padded_term.data();
  double q = 0.0;
  for (std::ptrdiff_t l = 0; l < V; ++l, term += slots) {
    __m128d acc = _mm_setzero_pd();
    for (int32_t r = 0; r < slots; ++r)
      acc = _mm_add_pd(acc, _mm_loadu_pd(terms + term[r]));
    px[l] += _mm_cvtsd_f64(acc);
    px[V + l] += _mm_cvtsd_f64(_mm_unpackhi_pd(acc, acc));
    q += (t.b[l] * ubx[l]) * t.rs;
  }
  return q;
}

// The same with each label's own number of pairs.
WIDE double gather_pairs(const PixelTables& t, const SweepScratch& sc, const double* ubx,
                         double* px) {
  const std::ptrdiff_t V = t.vecs;
  const double* terms = sc.terms.data();
  const int32_t* term = t.wide_tables.term.data();
  double q = 0.0;
  for (std::ptrdiff_t l = 0; l < V; ++l) {
    __m128d acc = _mm_setzero_pd();
    for (int32_t e = t.start[l]; e < t.start[l + 1]; ++e)
      acc = _mm_add_pd(acc, _mm_loadu_pd(terms + term[e]));
    px[l] += _mm_cvtsd_f64(acc);
    px[V + l] += _mm_cvtsd_f64(_mm_unpackhi_pd(acc, acc));
    q += (t.b[l] * ubx[l]) * t.rs;
  }
  return q;
}

}  // namespace

WIDE void project_pixel_2x2(double* gx, int32_t gradients, double lambda) {
  const std::ptrdiff_t G = 2 * static_cast<std::ptrdiff_t>(gradients);
  const int32_t full = gradients / 4 * 4;
  std::vector<double> gram(3 * static_cast<std::size_t>(gradients)),
      coef(5 * static_cast<std::size_t>(gradients));
  std::vector<unsigned char> shrinks(static_cast<std::size_t>(gradients / 4 + 1));
  for (int32_t s = 0; s < full; s += 4) {
    V4 x0, x1, y0, y1;
    split(gx + 2 * s, x0, x1);
    split(gx + G + 2 * s, y0, y1);
    gram4(x0, x1, y0, y1, &gram[s], &gram[gradients + s], &gram[2 * gradients + s]);
  }
  project_groups(gx, gradients, lambda, gram.data(), coef.data(), shrinks.data());
  for (int32_t s = full; s < gradients; ++s) delegate1(gx, s, gradients, lambda);
}

namespace {

// n values from float to double, four at a time; the 4 n bytes from the
// address ahead (unless 0) prefetched meanwhile.
WIDE void widen4(const float* from, std::ptrdiff_t n, double* to, std::uintptr_t ahead) {
  std::ptrdiff_t i = 0;
  if (ahead != 0)
    for (; i + 16 <= n; i += 16) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead + 4 * static_cast<std::uintptr_t>(i)),
                   _MM_HINT_T0);
      for (int k = 0; k < 16; k += 4)
        store(to + i + k, _mm256_cvtps_pd(_mm_loadu_ps(from + i + k)));
    }
  for (; i + 4 <= n; i += 4) store(to + i, _mm256_cvtps_pd(_mm_loadu_ps(from + i)));
  for (; i < n; ++i) to[i] = from[i];
}

// n values from double to float, rounded to nearest, four at a time.
WIDE void narrow4(const double* from, std::ptrdiff_t n, float* to) {
  std::ptrdiff_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(to + i, _mm256_cvtpd_ps(load(from + i)));
  for (; i < n; ++i) to[i] = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(from[i])));
}

// narrow4, and the doubles made the floats' values.
WIDE void narrow_back4(double* copy, std::ptrdiff_t n, float* to) {
  std::ptrdiff_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 f = _mm256_cvtpd_ps(load(copy + i));
    _mm_storeu_ps(to + i, f);
    store(copy + i, _mm256_cvtps_pd(f));
  }
  for (; i < n; ++i) {
    to[i] = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(copy[i])));
    copy[i] = to[i];
  }
}

}  // namespace

void narrow_back(double* copy, std::ptrdiff_t n, float* to) {
  if (wide_kernels_available()) return narrow_back4(copy, n, to);
  narrow(copy, n, to);
  for (std::ptrdiff_t i = 0; i < n; ++i) copy[i] = to[i];
}

void widen(const float* from, std::ptrdiff_t n, double* to, std::uintptr_t ahead) {
  if (wide_kernels_available()) return widen4(from, n, to, ahead);
  for (std::ptrdiff_t i = 0; i < n; ++i) to[i] = from[i];
}

void narrow(const double* from, std::ptrdiff_t n, float* to) {
  if (wide_kernels_available()) return narrow4(from, n, to);
  // The instruction's rounding: an overflow is an infinity (a plain
  // conversion of a double beyond the floats' range is undefined in C++).
  for (std::ptrdiff_t i = 0; i < n; ++i)
    to[i] = _mm_cvtss_f32(_mm_cvtsd_ss(_mm_setzero_ps(), _mm_set_sd(from[i])));
}

// The steps of one pixel on its blocks.
WIDE void pixel_steps_wide(const PixelTables& t, SweepScratch& sc, const Place& at,
                           const PixelBlocks& b, bool dual, bool primal) {
  const std::ptrdiff_t V = t.vecs;
  double* px = b.p;
  double* gx = b.g;

  if (dual) {
    // Dual ascent and projection at x.
    if (t.relax > 0.0) save_dual(t, sc, px, gx, b.q);
    dual_differences(t, at, b.fwd, px);
    dual_simplices(t, sc, b.wbar, gx, b.next_wbar, b.next_g);
    // Steps 4 and 3: the slot terms of every label, in slot order, both
    // directions side by side; the sum over the labels for q.
    const double* ubx = b.fwd[0];
    double acc;
    switch (t.wide_tables.slots) {
      case 0: acc = gather_pairs(t, sc, ubx, px); break;
      case 1: acc = gather_slots<1>(t, sc, ubx, px); break;
      case 2: acc = gather_slots<2>(t, sc, ubx, px); break;
      case 3: acc = gather_slots<3>(t, sc, ubx, px); break;
      case 4: acc = gather_slots<4>(t, sc, ubx, px); break;
      case 5: acc = gather_slots<5>(t, sc, ubx, px); break;
      case 6: acc = gather_slots<6>(t, sc, ubx, px); break;
      case 7: acc = gather_slots<7>(t, sc, ubx, px); break;
      case 8: acc = gather_slots<8>(t, sc, ubx, px); break;
      default: acc = gather_slots<0>(t, sc, ubx, px); break;
    }
    *b.q += acc - t.rs;
    if (t.relax > 0.0) relax_dual(t, sc, px, gx, b.q);
  }
  if (primal) {
    // Primal descent and over-relaxation at x.
    if (t.npoints > 0)
      primal_points(t, sc, adjoint_terms(t, at, b.back, t.h1.data(), t.nh1.data()), b.s, *b.q,
                    b.u, b.vbar, b.ubar);
    else
      primal_labels(t, at, b.s, b.back, *b.q, b.u, b.ubar);
    // tau p(l, j, x) at tp2[2 l + j].
    const V4 tau = splat(t.tp_scale);
    double* tp = sc.tp2.data();
    std::ptrdiff_t l = 0;
    for (; l + 4 <= V; l += 4) {
      const V4 a = mul(tau, load(px + l)), c = mul(tau, load(px + V + l));
      const V4 lo = _mm256_unpacklo_pd(a, c), hi = _mm256_unpackhi_pd(a, c);
      store(tp + 2 * l, _mm256_permute2f128_pd(lo, hi, 0x20));
      store(tp + 2 * l + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
    }
    for (; l < V; ++l) {
      tp[2 * l] = t.tp_scale * px[l];
      tp[2 * l + 1] = t.tp_scale * px[V + l];
    }
    primal_simplices(t, sc, gx, b.w, b.wbar, b.next_w);
  }
}

#else

bool wide_kernels_available() { return false; }
void pixel_steps_wide(const PixelTables&, SweepScratch&, const Place&, const PixelBlocks&, bool,
                      bool) {}
void widen(const float* from, std::ptrdiff_t n, double* to, std::uintptr_t) {
  for (std::ptrdiff_t i = 0; i < n; ++i) to[i] = from[i];
}
void narrow(const double* from, std::ptrdiff_t n, float* to) {
  for (std::ptrdiff_t i = 0; i < n; ++i) to[i] = static_cast<float>(from[i]);
}
void narrow_back(double* copy, std::ptrdiff_t n, float* to) {
  for (std::ptrdiff_t i = 0; i < n; ++i) copy[i] = to[i] = static_cast<float>(copy[i]);
}
void project_pixel_2x2(double* gx, int32_t gradients, double lambda) {
  project_pixel(gx, GradientShape{2, gradients, 2}, lambda, EigenNorm::PlainRoot);
}

#endif

}  // namespace solver_detail
