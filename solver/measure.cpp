// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using solver_detail::AdjointTerms;
using solver_detail::PixelTables;
using solver_detail::Place;
using solver_detail::adjoint_w;
using solver_detail::apply_a;
using solver_detail::forward_pixel;
using solver_detail::gather_bp;

// Largest singular value of the dm x m matrix at g (row stride 1, column
// stride cs), m <= 2, from the eigenvalues of its m x m Gram matrix.
double spectral_norm(const double* g, int32_t dm, int32_t m, std::ptrdiff_t cs) {
  if (m == 0 || dm == 0) return 0.0;
  double a = 0.0, b = 0.0, c = 0.0;
  for (int32_t k = 0; k < dm; ++k) a += g[k] * g[k];
  if (m == 1) return std::sqrt(a);
  for (int32_t k = 0; k < dm; ++k) b += g[k] * g[cs + k];
  for (int32_t k = 0; k < dm; ++k) c += g[cs + k] * g[cs + k];
  const double h = 0.5 * (a - c);
  return std::sqrt(0.5 * (a + c) + std::sqrt(h * h + b * b));
}

// Solves A_s^T x = z in place for the dm x dm matrix of simplex s (Gaussian
// elimination with partial pivoting); false when it is singular.
bool solve_transposed(const double* As, int32_t dm, double* z, double* work) {
  // work: dm x dm, work(r, c) = A(c, r) (the transpose), row-major.
  for (int32_t r = 0; r < dm; ++r)
    for (int32_t c = 0; c < dm; ++c) work[r * dm + c] = As[c + dm * r];
  for (int32_t col = 0; col < dm; ++col) {
    int32_t piv = col;
    for (int32_t r = col + 1; r < dm; ++r)
      if (std::fabs(work[r * dm + col]) > std::fabs(work[piv * dm + col])) piv = r;
    if (!(work[piv * dm + col] != 0.0)) return false;
    if (piv != col) {
      for (int32_t c = 0; c < dm; ++c) std::swap(work[col * dm + c], work[piv * dm + c]);
      std::swap(z[col], z[piv]);
    }
    for (int32_t r = col + 1; r < dm; ++r) {
      const double f = work[r * dm + col] / work[col * dm + col];
      for (int32_t c = col; c < dm; ++c) work[r * dm + c] -= f * work[col * dm + c];
      z[r] -= f * z[col];
    }
  }
  for (int32_t r = dm - 1; r >= 0; --r) {
    double v = z[r];
    for (int32_t c = r + 1; c < dm; ++c) v -= work[r * dm + c] * z[c];
    z[r] = v / work[r * dm + r];
  }
  return true;
}

// The sum of squares of (A'g)(k, s, j) - z(k, s, j) over one pixel, z = B'P p.
void adjoint_w_from(const PixelTables& t, const double* gx, const double* z, double& sum2) {
  const int32_t dm = t.dm;
  const std::ptrdiff_t Gs = static_cast<std::ptrdiff_t>(dm) * t.gr;
  for (int32_t j = 0; j < t.m; ++j)
    for (int32_t s = 0; s < t.gr; ++s) {
      const double* As = t.A.data() + static_cast<std::ptrdiff_t>(dm) * dm * s;
      for (int32_t k = 0; k < dm; ++k) {
        double acc = 0.0;
        for (int32_t i = 0; i < dm; ++i) acc += As[i + dm * k] * gx[Gs * j + dm * s + i];
        const double v = acc - z[Gs * j + dm * s + k];
        sum2 += v * v;
      }
    }
}

}  // namespace

MeasureScratch make_measure_scratch(const PixelTables& t) {
  MeasureScratch sc;
  // A_s^-T of every simplex, once: column k of the result solves A_s' x = e_k.
  const int32_t dm = t.dm;
  const std::size_t D = static_cast<std::size_t>(dm) * dm;
  sc.ainvt.assign(D * t.gr, 0.0);
  sc.singular.assign(static_cast<std::size_t>(t.gr), 0);
  std::vector<double> e(static_cast<std::size_t>(dm)), work(D);
  for (int32_t s = 0; s < t.gr; ++s)
    for (int32_t k = 0; k < dm; ++k) {
      std::fill(e.begin(), e.end(), 0.0);
      e[k] = 1.0;
      if (!solve_transposed(t.A.data() + D * s, dm, e.data(), work.data())) sc.singular[s] = 1;
      for (int32_t i = 0; i < dm; ++i) sc.ainvt[D * s + i + static_cast<std::size_t>(dm) * k] = e[i];
    }
  const std::size_t G = static_cast<std::size_t>(t.dm) * t.gr * std::max(t.m, 1);
  sc.kw.resize(G + static_cast<std::size_t>(t.dm) * t.dm + 1);
  sc.sv.resize(static_cast<std::size_t>(t.gr) + 1);
  sc.red.resize(static_cast<std::size_t>(t.vecs) * std::max(t.m, 2) + 1);
  return sc;
}

namespace {

// alpha of one pixel from z = B'P p of that pixel; z is overwritten.
double alpha_of(const PixelTables& t, MeasureScratch& sc, double* z) {
  const int32_t dm = t.dm, m = t.m;
  const std::ptrdiff_t Gs = static_cast<std::ptrdiff_t>(dm) * t.gr;
  const std::size_t D = static_cast<std::size_t>(dm) * dm;
  double* col = sc.red.data();
  double most = 0.0;
  for (int32_t s = 0; s < t.gr && dm > 0; ++s) {
    double nrm;
    if (sc.singular[s]) {
      // A singular A_s: no g matches B'P p there unless it is zero.
      double any = 0.0;
      for (int32_t j = 0; j < m; ++j)
        for (int32_t k = 0; k < dm; ++k) any += std::fabs(z[Gs * j + dm * s + k]);
      nrm = any > 0.0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else {
      // G = A_s^-T z, column by column (one column per image direction).
      const double* R = sc.ainvt.data() + D * s;
      for (int32_t j = 0; j < m; ++j) {
        double* zj = z + Gs * j + dm * s;
        for (int32_t i = 0; i < dm; ++i) {
          double v = 0.0;
          for (int32_t k = 0; k < dm; ++k) v += R[i + dm * k] * zj[k];
          col[i] = v;
        }
        for (int32_t i = 0; i < dm; ++i) zj[i] = col[i];
      }
      nrm = spectral_norm(z + dm * s, dm, m, Gs);
    }
    if (nrm > most || nrm != nrm) most = nrm;
  }
  double a = 1.0;
  if (most > 0.0) a = t.lambda > 0.0 ? std::min(1.0, t.lambda / most) : 0.0;
  if (most != most) a = 0.0;
  return a;
}

}  // namespace

namespace {

// p of one pixel as doubles: p itself, or its copy in the scratch.
const double* pixel_p(const PixelTables&, MeasureScratch&, const double* px) { return px; }
const double* pixel_p(const PixelTables& t, MeasureScratch& sc, const float* px) {
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(t.vecs) * t.m;
  if (sc.stage.size() < static_cast<std::size_t>(n)) sc.stage.resize(static_cast<std::size_t>(n));
  solver_detail::widen(px, n, sc.stage.data());
  return sc.stage.data();
}

template <class T>
void alpha_range(const PixelTables& t, MeasureScratch& sc, const T* p, int64_t origin_p,
                 int64_t begin, int64_t end, double* alpha, int64_t origin_alpha) {
  const std::ptrdiff_t V = t.vecs;
  double* z = sc.kw.data();
  for (int64_t x = begin; x < end; ++x) {
    gather_bp(t, pixel_p(t, sc, p + V * t.m * (x - origin_p)), z);
    alpha[x - origin_alpha] = alpha_of(t, sc, z);
  }
}

}  // namespace

void measure_alpha(const PixelTables& t, MeasureScratch& sc, const double* p, int64_t origin_p,
                   int64_t begin, int64_t end, double* alpha, int64_t origin_alpha) {
  alpha_range(t, sc, p, origin_p, begin, end, alpha, origin_alpha);
}

void measure_alpha(const PixelTables& t, MeasureScratch& sc, const float* p, int64_t origin_p,
                   int64_t begin, int64_t end, double* alpha, int64_t origin_alpha) {
  alpha_range(t, sc, p, origin_p, begin, end, alpha, origin_alpha);
}

namespace {

// The reduced costs and the bound of a pixel with data points.  Per label
// y = -(D'p) + b q/|b| and yb = -(D'(alpha p)) (the sweep's transposed
// terms are those of -D'p); then per point t the reduced cost
// rho(t) + (L'y)(t) and the bound's candidate rho(t) + (L'yb)(t), the
// vertices of {v >= 0, sum v = 1} being the points themselves.
void point_costs(const PixelTables& t, MeasureScratch& sc, const AdjointTerms& a, const double* ax,
                 const double* rhox, double cq, double& reduced2, double& bound) {
  const std::ptrdiff_t V = t.vecs, pts = t.pts;
  double* y = sc.red.data();
  double* yb = sc.red.data() + V;
  for (std::ptrdiff_t l = 0; l < V; ++l) {
    double dp = 0.0, dap = 0.0;
    for (int32_t k = 0; k < a.n; ++k) {
      dp += a.h[k][l] * a.p[k][l];
      dap += a.h[k][l] * (ax[-a.back[k]] * a.p[k][l]);
    }
    y[l] = cq * t.b[l] - dp;
    yb[l] = 0.0 - dap;
  }
  for (std::ptrdiff_t e = 0; e < t.npoints; ++e) {
    const int32_t* label = t.pt_label.data() + pts * e;
    const double* lift = t.pt_lift.data() + pts * e;
    double r = 0.0, c = 0.0;
    for (std::ptrdiff_t k = 0; k < pts; ++k) {
      r += lift[k] * y[label[k]];
      c += lift[k] * yb[label[k]];
    }
    r = rhox[e] + r;
    c = rhox[e] + c;
    if (r < 0.0) reduced2 += r * r;
    if (r != r) reduced2 = r;
    if (c < bound || c != c) bound = c;
  }
}

}  // namespace

namespace {

// What the measures of one pixel x read: u at the corners ahead of x (u
// itself, or u = L v with data points), v (u itself, or the weights over
// the points), w, p at x and behind it (PixelBlocks::back), g, s and q.
struct MeasureBlocks {
  const double* fwd[4] = {nullptr, nullptr, nullptr, nullptr};
  const double* back[4] = {nullptr, nullptr, nullptr, nullptr};
  const double *v = nullptr, *w = nullptr, *g = nullptr, *s = nullptr;
  double q = 0.0;
};

// The measures of pixel x added to sum; alpha(x) into *ax, which the
// bound then reads with alpha of the pixels behind x (ax[-back]).
void measure_pixel(const PixelTables& t, MeasureScratch& sc, const Place& at,
                   const MeasureBlocks& mb, double* ax, double* sum) {
  const std::ptrdiff_t V = t.vecs;
  const GradientShape shape{t.dm, t.gr, t.m};
  const double inf = std::numeric_limits<double>::infinity();
  const std::ptrdiff_t nu = t.nu;
  const double* ux = mb.fwd[0];
  const double* vx = mb.v;
  const double* wx = mb.w;
  const double* px = mb.back[0];
  const double* gx = mb.g;
  const double* sx = mb.s;
  // B'P p, the w part of the dual residual A'g - B'P p, and alpha(x):
  // the bound below reads alpha at x and at pixels before it.
  double wres2 = 0.0;
  if (t.dm > 0 && t.m > 0) {
    double* z = sc.kw.data();
    gather_bp(t, px, z);
    adjoint_w_from(t, gx, z, wres2);
    *ax = alpha_of(t, sc, z);
  } else {
    *ax = 1.0;
  }
  // The primal objective.
  double data = 0.0, c2 = 0.0, bu = 0.0;
  if (t.npoints > 0) {
    for (std::ptrdiff_t e = 0; e < nu; ++e) {
      data += sx[e] * vx[e];
      c2 += sx[e] * sx[e];
      bu += vx[e];
    }
  } else {
    for (std::ptrdiff_t l = 0; l < V; ++l) {
      const double c = t.b[l] * sx[l];
      data += c * ux[l];
      c2 += c * c;
      bu += t.b[l] * ux[l];
    }
  }
  double tv = 0.0;
  if (t.dm > 0 && t.m > 0) {
    apply_a(t, wx, sc.kw.data());
    singular_value_sums(sc.kw.data(), shape, 1, sc.sv.data());
    for (int32_t k = 0; k < t.gr; ++k) tv += sc.sv[k];
  }
  // The constraints.
  double cons2 = 0.0;
  forward_pixel(t, at, mb.fwd, wx, sc.red.data());
  for (std::ptrdiff_t e = 0; e < V * t.m; ++e) cons2 += sc.red[e] * sc.red[e];
  const double nrm = std::fabs(bu - 1.0);
  // Reduced costs and the dual bound.
  const AdjointTerms a = solver_detail::adjoint_terms(t, at, mb.back);
  const double cq = t.rbt * mb.q;
  double reduced2 = 0.0, bound = inf;
  if (t.npoints > 0) {
    point_costs(t, sc, a, ax, sx, cq, reduced2, bound);
  } else {
    for (std::ptrdiff_t l = 0; l < V; ++l) {
      const double c = t.b[l] * sx[l];
      double dp = 0.0, dap = 0.0;
      for (int32_t k = 0; k < a.n; ++k) {
        dp += a.h[k][l] * a.p[k][l];
        dap += a.h[k][l] * (ax[-a.back[k]] * a.p[k][l]);
      }
      // The sweep's transposed terms are those of -D'p (it adds them).
      const double r = (c - dp) + cq * t.b[l];
      if (r < 0.0) reduced2 += r * r;
      if (r != r) reduced2 = r;
      const double v = c - dap;
      if (t.b[l] > 0.0) {
        const double ratio = v / t.b[l];
        if (ratio < bound || ratio != ratio) bound = ratio;
      } else if (v < 0.0) {
        bound = -inf;  // u(l) is free of the normalisation: nothing bounds it
      }
    }
  }
  if (V == 0) bound = 0.0;
  sum[M_DATA] += data;
  sum[M_TV] += tv;
  sum[M_CONS2] += cons2;
  if (nrm > sum[M_NORM_MAX] || nrm != nrm) sum[M_NORM_MAX] = nrm;
  sum[M_NORM2] += nrm * nrm;
  sum[M_REDUCED2] += reduced2;
  sum[M_WRES2] += wres2;
  sum[M_BOUND] += bound;
  sum[M_C2] += c2;
}

// The blocks of pixel x in the arrays themselves.
MeasureBlocks measure_blocks(const PixelTables& t, const Place& at, const double* s,
                             SolverState st, const double* lifted, std::ptrdiff_t x) {
  const std::ptrdiff_t V = t.vecs, nu = t.nu, Px = V * t.m,
                       Gx = static_cast<std::ptrdiff_t>(t.dm) * t.gr * t.m;
  MeasureBlocks mb;
  solver_detail::neighbour_pointers(t, at, (lifted != nullptr ? lifted : st.u) + V * x, V, 1,
                                    mb.fwd);
  solver_detail::neighbour_pointers(t, at, st.p + Px * x, Px, -1, mb.back);
  mb.v = st.u + nu * x;
  mb.w = st.w + Gx * x;
  mb.g = st.g + Gx * x;
  mb.s = s + nu * x;
  mb.q = st.q[x];
  return mb;
}

// The same for state held as floats: the blocks widened into sc.stage
// (u at the corners ahead, p at x and behind, v, w, g, s), u = L v from
// lifted as it is.
MeasureBlocks measure_blocks(const PixelTables& t, MeasureScratch& sc, const Place& at,
                             const float* s, SingleState st, const double* lifted,
                             std::ptrdiff_t x) {
  const std::ptrdiff_t V = t.vecs, nu = t.nu, Px = V * t.m,
                       Gx = static_cast<std::ptrdiff_t>(t.dm) * t.gr * t.m;
  double* stage = sc.stage.data();
  const std::ptrdiff_t at_u[4] = {0, V, 2 * V, 3 * V};
  const std::ptrdiff_t at_p[4] = {4 * V, 4 * V + Px, 4 * V + 2 * Px, 4 * V + 3 * Px};
  double* at_v = stage + 4 * V + 4 * Px;
  double* at_w = at_v + nu;
  double* at_g = at_w + Gx;
  double* at_s = at_g + Gx;
  MeasureBlocks mb;
  if (lifted != nullptr)
    solver_detail::neighbour_pointers(t, at, lifted + V * x, V, 1, mb.fwd);
  else
    solver_detail::widen_neighbours(t, at, st.u + V * x, V, 1, stage, at_u, mb.fwd);
  solver_detail::widen_neighbours(t, at, st.p + Px * x, Px, -1, stage, at_p, mb.back);
  solver_detail::widen(st.u + nu * x, nu, at_v);
  solver_detail::widen(st.w + Gx * x, Gx, at_w);
  solver_detail::widen(st.g + Gx * x, Gx, at_g);
  solver_detail::widen(s + nu * x, nu, at_s);
  mb.v = at_v;
  mb.w = at_w;
  mb.g = at_g;
  mb.s = at_s;
  mb.q = st.q[x];
  return mb;
}

void size_stage(const PixelTables& t, MeasureScratch& sc) {
  const std::size_t V = static_cast<std::size_t>(t.vecs), m = static_cast<std::size_t>(t.m);
  const std::size_t n = 4 * V + 4 * V * m + 2 * static_cast<std::size_t>(t.nu) +
                        2 * static_cast<std::size_t>(t.dm) * t.gr * m;
  if (sc.stage.size() < n) sc.stage.resize(n);
}

}  // namespace

void measure_range(const PixelTables& t, MeasureScratch& sc, const double* s, SolverState st,
                   const double* lifted, double* alpha, int64_t origin_alpha, int64_t origin,
                   int64_t begin, int64_t end, int64_t unit, double* sums) {
  solver_detail::for_pixels(t, begin, end, [&](const Place& at, int64_t xg) {
    const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(xg - origin);
    const MeasureBlocks mb = measure_blocks(t, at, s, st, lifted, x);
    measure_pixel(t, sc, at, mb, alpha + (xg - origin_alpha),
                  sums + M_COUNT * ((xg - origin) / unit));
  });
}

void measure_range(const PixelTables& t, MeasureScratch& sc, const float* s, SingleState st,
                   const double* lifted, double* alpha, int64_t origin_alpha, int64_t origin,
                   int64_t begin, int64_t end, int64_t unit, double* sums) {
  size_stage(t, sc);
  solver_detail::for_pixels(t, begin, end, [&](const Place& at, int64_t xg) {
    const std::ptrdiff_t x = static_cast<std::ptrdiff_t>(xg - origin);
    const MeasureBlocks mb = measure_blocks(t, sc, at, s, st, lifted, x);
    measure_pixel(t, sc, at, mb, alpha + (xg - origin_alpha),
                  sums + M_COUNT * ((xg - origin) / unit));
  });
}

