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

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define SOLVER_WIDE 1
#include <immintrin.h>
#endif

namespace solver_detail {

int32_t lane_position(int32_t s, int32_t gradients) {
  const int32_t full = gradients / 4 * 4;
  if (s >= full) return s;  // the remainder keeps its order (scalar code)
  static constexpr int32_t order[4] = {0, 2, 1, 3};
  return s / 4 * 4 + order[s % 4];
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

// Two-row projection of four 2 x 2 matrices with columns (x0, x1) and
// (y0, y1), the square root of the plain sum of squares normalising the
// eigenvectors.  The closed form of the 2 x 2 Gram matrix [[a, b], [b, c]]:
// eigenvalues T/2 +- sqrt(T^2/4 - det), eigenvectors (e - c, b), or the unit
// vectors when b = 0; M = f1 z1 z1' + f2 z2 z2' applied to [x; y].  Lanes
// whose larger singular value is not above lambda keep their entries.
WIDE inline void project4(V4& x0, V4& x1, V4& y0, V4& y1, double lambda_s) {
  const V4 zero = _mm256_setzero_pd(), one = splat(1.0), lambda = splat(lambda_s);
  const V4 a = add(add(zero, mul(x0, x0)), mul(x1, x1));
  const V4 c = add(add(zero, mul(y0, y0)), mul(y1, y1));
  const V4 b = add(add(zero, mul(x0, y0)), mul(x1, y1));
  const V4 T = add(a, c);
  const V4 bb = mul(b, b);
  const V4 det = sub(mul(c, a), bb);
  V4 disc = sub(mul(mul(T, splat(0.25)), T), det);
  disc = _mm256_and_pd(_mm256_cmp_pd(disc, zero, _CMP_GT_OQ), disc);  // also not-a-number -> 0
  const V4 r = _mm256_sqrt_pd(disc);
  const V4 h = mul(splat(0.5), T);
  const V4 hp = add(h, r), hm = sub(h, r);
  const V4 e1 = _mm256_and_pd(_mm256_cmp_pd(hp, zero, _CMP_GT_OQ), hp);
  const V4 e2 = _mm256_and_pd(_mm256_cmp_pd(hm, zero, _CMP_GT_OQ), hm);
  const V4 s1 = _mm256_sqrt_pd(e1), s2 = _mm256_sqrt_pd(e2);
  const V4 shrink = _mm256_cmp_pd(s1, lambda, _CMP_GT_OQ);
  if (_mm256_movemask_pd(shrink) == 0) return;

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

  const V4 f1 = div(lambda, s1);
  // min(s2, lambda) / s2 where s2 > 0, else 0.
  const V4 f2 = _mm256_and_pd(_mm256_cmp_pd(s2, zero, _CMP_GT_OQ),
                              div(_mm256_min_pd(lambda, s2), s2));
  const V4 m11 = add(mul(mul(f2, z2x), z2x), mul(mul(f1, z1x), z1x));
  const V4 m12 = add(mul(mul(f2, z2y), z2x), mul(mul(f1, z1y), z1x));
  const V4 m21 = add(mul(mul(f2, z2x), z2y), mul(mul(f1, z1x), z1y));
  const V4 m22 = add(mul(mul(f2, z2y), z2y), mul(mul(f1, z1y), z1y));
  const V4 nx0 = add(mul(m11, x0), mul(m12, y0)), ny0 = add(mul(m21, x0), mul(m22, y0));
  const V4 nx1 = add(mul(m11, x1), mul(m12, y1)), ny1 = add(mul(m21, x1), mul(m22, y1));
  x0 = select(shrink, nx0, x0);
  y0 = select(shrink, ny0, y0);
  x1 = select(shrink, nx1, x1);
  y1 = select(shrink, ny1, y1);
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

// Step 1 at a cell: the differences of the four corners into p(., 0, x)
// and p(., 1, x).
WIDE void dual_differences(const PixelTables& t, const double* ux, double* px) {
  const std::ptrdiff_t V = t.vecs, row = V * t.N0;
  double* p0 = px;
  double* p1 = px + V;
  std::ptrdiff_t l = 0;
  for (; l + 4 <= V; l += 4) {
    const V4 u00 = load(ux + l), u10 = load(ux + V + l), u01 = load(ux + row + l),
             u11 = load(ux + row + V + l);
    const V4 f = load(t.fD.data() + l);
    store(p0 + l, add(load(p0 + l), mul(f, sub(add(sub(u10, u00), u11), u01))));
    store(p1 + l, add(load(p1 + l), mul(f, sub(add(sub(u11, u10), u01), u00))));
  }
  for (; l < V; ++l) {
    const double u00 = ux[l], u10 = ux[V + l], u01 = ux[row + l], u11 = ux[row + V + l];
    const double f = t.fD[l];
    p0[l] += f * (((u10 - u00) + u11) - u01);
    p1[l] += f * (((u11 - u10) + u01) - u00);
  }
}

// Steps 2 and 5, and the slot terms of step 4, for the simplices of one
// pixel: g += sigma A wbar in both directions, the projection, and
// terms_j[t*gradients + position(s)] = 0 - (sigma B(t,0,s)) wbar(0,s,j) - (sigma B(t,1,s)) wbar(1,s,j).
WIDE void dual_simplices(PixelTables& t, const double* wbx, double* gx) {
  const WideTables& w = t.wide_tables;
  const int32_t gr = t.gr, pts = t.pts;
  const std::ptrdiff_t G = 2 * static_cast<std::ptrdiff_t>(gr);  // one direction
  const V4 zero = _mm256_setzero_pd();
  const int32_t full = gr / 4 * 4;
  for (int32_t s = 0; s < full; s += 4) {
    V4 g[2][2];
    for (int j = 0; j < 2; ++j) {
      V4 wb0, wb1;
      split(wbx + j * G + 2 * s, wb0, wb1);
      split(gx + j * G + 2 * s, g[j][0], g[j][1]);
      // acc adds the terms of m' = 1, then m' = 0.
      g[j][0] = add(g[j][0], add(add(zero, mul(load(&w.sA[1][0][s]), wb1)), mul(load(&w.sA[0][0][s]), wb0)));
      g[j][1] = add(g[j][1], add(add(zero, mul(load(&w.sA[1][1][s]), wb1)), mul(load(&w.sA[0][1][s]), wb0)));
      double* terms = t.terms.data() + j * static_cast<std::ptrdiff_t>(pts) * gr;
      for (int32_t c = 0; c < pts; ++c) {
        const double* sB0 = w.sB.data() + (2 * static_cast<std::ptrdiff_t>(c)) * gr;
        const double* sB1 = sB0 + gr;
        store(terms + static_cast<std::ptrdiff_t>(c) * gr + s,
              sub(sub(zero, mul(load(sB0 + s), wb0)), mul(load(sB1 + s), wb1)));
      }
    }
    // The matrix of simplex s: column 0 is direction 0, column 1 direction 1.
    project4(g[0][0], g[0][1], g[1][0], g[1][1], t.lambda);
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
      double* terms = t.terms.data() + j * static_cast<std::ptrdiff_t>(pts) * gr;
      for (int32_t c = 0; c < pts; ++c) {
        const double* sB0 = w.sB.data() + (2 * static_cast<std::ptrdiff_t>(c)) * gr;
        double term = 0.0;
        term -= sB0[s] * wb[0];
        term -= sB0[gr + s] * wb[1];
        terms[static_cast<std::ptrdiff_t>(c) * gr + s] = term;
      }
    }
    project_matrix(gx + 2 * s, gx + G + 2 * s, t.lambda);
  }
}

// Steps 6, 7, 10, 11 and 12 at pixel x, four labels at a time.
WIDE void primal_labels(const PixelTables& t, const Place& at, std::ptrdiff_t x,
                        const double* sx, const double* p, double qx, double* ux, double* ubx) {
  const std::ptrdiff_t V = t.vecs;
  const std::ptrdiff_t row = 2 * V * t.N0;
  const bool e00 = at.c0 && at.c1, e10 = at.c0m && at.c1, e11 = at.c0m && at.c1m,
             e01 = at.c0 && at.c1m;
  const double* p_00 = p + 2 * V * x;
  const double* p_10 = e10 ? p_00 - 2 * V : p_00;
  const double* p_11 = e11 ? p_00 - row - 2 * V : p_00;
  const double* p_01 = e01 ? p_00 - row : p_00;
  const double cq_s = t.rbt * qx;
  const V4 zero = _mm256_setzero_pd(), cq = splat(cq_s), theta = splat(t.theta);
  std::ptrdiff_t l = 0;
  for (; l + 4 <= V; l += 4) {
    const V4 old = load(ux + l);
    V4 n = sub(old, mul(load(t.tb.data() + l), load(sx + l)));
    const V4 h = load(t.hD.data() + l);
    V4 acc = zero;
    if (e00) acc = add(acc, mul(h, load(p_00 + l)));
    if (e10) acc = sub(acc, mul(h, load(p_10 + l)));
    if (e11) acc = sub(acc, mul(h, load(p_11 + l)));
    if (e01) acc = add(acc, mul(h, load(p_01 + l)));
    if (e00) acc = add(acc, mul(h, load(p_00 + V + l)));
    if (e10) acc = add(acc, mul(h, load(p_10 + V + l)));
    if (e11) acc = sub(acc, mul(h, load(p_11 + V + l)));
    if (e01) acc = sub(acc, mul(h, load(p_01 + V + l)));
    n = add(n, acc);
    n = sub(n, mul(cq, load(t.b.data() + l)));
    n = select(_mm256_cmp_pd(n, zero, _CMP_LT_OQ), zero, n);
    store(ubx + l, add(mul(sub(n, old), theta), n));
    store(ux + l, n);
  }
  for (; l < V; ++l) {
    double n = ux[l] - t.tb[l] * sx[l];
    const double h = t.hD[l];
    double acc = 0.0;
    if (e00) acc += h * p_00[l];
    if (e10) acc -= h * p_10[l];
    if (e11) acc -= h * p_11[l];
    if (e01) acc += h * p_01[l];
    if (e00) acc += h * p_00[V + l];
    if (e10) acc += h * p_10[V + l];
    if (e11) acc -= h * p_11[V + l];
    if (e01) acc -= h * p_01[V + l];
    n += acc;
    n -= cq_s * t.b[l];
    if (n < 0.0) n = 0.0;
    const double old = ux[l];
    ubx[l] = (n - old) * t.theta + n;
    ux[l] = n;
  }
}

// Steps 8, 9 and 13 for the simplices of one pixel, both directions:
// wbar = w + sum over t of (tau p(P(t,s), j)) B(t,k,s), then += 0 - (tau g(0,s,j)) A(0,k,s)
// - (tau g(1,s,j)) A(1,k,s), then the over-relaxation.
WIDE void primal_simplices(PixelTables& t, const double* gx, double* wx, double* wbx) {
  const WideTables& w = t.wide_tables;
  const int32_t gr = t.gr, pts = t.pts;
  const std::ptrdiff_t G = 2 * static_cast<std::ptrdiff_t>(gr);
  const V4 zero = _mm256_setzero_pd(), tau = splat(t.tau), theta = splat(t.theta);
  const V4 all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));  // gather every lane
  const int32_t full = gr / 4 * 4;
  for (int j = 0; j < 2; ++j) {
    const double* tp = t.tp2.data() + j * static_cast<std::ptrdiff_t>(t.vecs);
    const std::ptrdiff_t o = j * G;
    for (int32_t s = 0; s < full; s += 4) {
      V4 w0, w1, g0, g1;
      split(wx + o + 2 * s, w0, w1);
      split(gx + o + 2 * s, g0, g1);
      V4 n0 = w0, n1 = w1;
      for (int32_t c = 0; c < pts; ++c) {
        const __m128i idx = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(w.P.data() + static_cast<std::ptrdiff_t>(c) * gr + s));
        const V4 tpc = _mm256_mask_i32gather_pd(zero, tp, idx, all, 8);
        const double* B0 = w.B.data() + (2 * static_cast<std::ptrdiff_t>(c)) * gr;
        n0 = add(n0, mul(tpc, load(B0 + s)));
        n1 = add(n1, mul(tpc, load(B0 + gr + s)));
      }
      const V4 tg0 = mul(tau, g0), tg1 = mul(tau, g1);
      n0 = add(n0, sub(sub(zero, mul(tg0, load(&w.A[0][0][s]))), mul(tg1, load(&w.A[1][0][s]))));
      n1 = add(n1, sub(sub(zero, mul(tg0, load(&w.A[0][1][s]))), mul(tg1, load(&w.A[1][1][s]))));
      join(wbx + o + 2 * s, add(mul(sub(n0, w0), theta), n0), add(mul(sub(n1, w1), theta), n1));
      join(wx + o + 2 * s, n0, n1);
    }
    for (int32_t s = full; s < gr; ++s) {
      const double* g = gx + o + 2 * s;
      for (int k = 0; k < 2; ++k) {
        const double old = wx[o + 2 * s + k];
        double n = old;
        for (int32_t c = 0; c < pts; ++c)
          n += tp[w.P[static_cast<std::ptrdiff_t>(c) * gr + s]] *
               w.B[(2 * static_cast<std::ptrdiff_t>(c) + k) * gr + s];
        double acc = 0.0;
        acc -= (t.tau * g[0]) * w.A[0][k][s];
        acc -= (t.tau * g[1]) * w.A[1][k][s];
        n += acc;
        wbx[o + 2 * s + k] = (n - old) * t.theta + n;
        wx[o + 2 * s + k] = n;
      }
    }
  }
}

}  // namespace

WIDE void sweep_wide(PixelTables& t, const double* s, SolverState st) {
  const std::ptrdiff_t V = t.vecs;
  const std::ptrdiff_t Gx = 4 * static_cast<std::ptrdiff_t>(t.gr);  // one pixel of w
  const int32_t pts = t.pts, gr = t.gr;
  const V4 tau = splat(t.tau);
  for (int32_t x1 = 0; x1 < t.N1; ++x1)
    for (int32_t x0 = 0; x0 < t.N0; ++x0) {
      const std::ptrdiff_t x = x0 + static_cast<std::ptrdiff_t>(t.N0) * x1;
      Place at;
      at.c0 = x0 <= t.N0 - 2;
      at.c0m = x0 >= 1;
      at.c1 = x1 <= t.N1 - 2;
      at.c1m = x1 >= 1;
      double* ubx = st.ubar + V * x;
      double* ux = st.u + V * x;
      double* px = st.p + 2 * V * x;
      double* gx = st.g + Gx * x;
      double* wx = st.w + Gx * x;
      double* wbx = st.wbar + Gx * x;

      // Dual ascent and projection at x.
      if (at.c0 && at.c1) dual_differences(t, ubx, px);
      dual_simplices(t, wbx, gx);
      for (int j = 0; j < 2; ++j) {
        const double* terms = t.terms.data() + j * static_cast<std::ptrdiff_t>(pts) * gr;
        double* pj = px + j * V;
        for (std::ptrdiff_t l = 0; l < V; ++l) {
          double acc = 0.0;
          for (int32_t e = t.start[l]; e < t.start[l + 1]; ++e) acc += terms[t.wide_tables.term[e]];
          pj[l] += acc;
        }
      }
      double acc = 0.0;
      for (std::ptrdiff_t l = 0; l < V; ++l) acc += (t.b[l] * ubx[l]) * t.rs;
      st.q[x] += acc - t.rs;

      // Primal descent and over-relaxation at x.
      primal_labels(t, at, x, s + V * x, st.p, st.q[x], ux, ubx);
      double* tp = t.tp2.data();
      std::ptrdiff_t e = 0;
      for (; e + 4 <= 2 * V; e += 4) store(tp + e, mul(tau, load(px + e)));
      for (; e < 2 * V; ++e) tp[e] = t.tau * px[e];
      primal_simplices(t, gx, wx, wbx);
    }
}

#else

bool wide_kernels_available() { return false; }
void sweep_wide(PixelTables&, const double*, SolverState) {}

#endif

}  // namespace solver_detail
