// SPDX-License-Identifier: GPL-3.0-or-later
#include "linear.h"

#include <vector>

namespace solver_detail {

// (B'(P p))(k, s, j) of one pixel into out (dm x gradients x m).
void gather_bp(const PixelTables& t, const double* px, double* out) {
  const int32_t dm = t.dm, pts = t.pts;
  const std::ptrdiff_t V = t.vecs, Gs = static_cast<std::ptrdiff_t>(dm) * t.gr;
  for (int32_t j = 0; j < t.m; ++j) {
    const double* pj = px + V * j;
    double* oj = out + Gs * j;
    for (int32_t s = 0; s < t.gr; ++s) {
      const int32_t* Ps = t.P.data() + static_cast<std::ptrdiff_t>(pts) * s;
      const double* Bs = t.B.data() + static_cast<std::ptrdiff_t>(pts) * dm * s;
      for (int32_t k = 0; k < dm; ++k) {
        double acc = 0.0;
        for (int32_t c = 0; c < pts; ++c) acc += Bs[c + pts * k] * pj[Ps[c]];
        oj[dm * s + k] = acc;
      }
    }
  }
}

// (D u - P'B w)(l, j) of one pixel into out (vecs x m); fwd: u at the
// corners ahead of the pixel (PixelBlocks::fwd).
void forward_pixel(const PixelTables& t, const Place& at, const double* const fwd[4],
                   const double* wx, double* out) {
  const std::ptrdiff_t V = t.vecs, Gs = static_cast<std::ptrdiff_t>(t.dm) * t.gr;
  const Stencil& st = t.stencil;
  for (int32_t j = 0; j < t.m; ++j) {
    const bool has = j < st.directions && receives(st, at, j);
    const StencilTerm* f = st.forward[j];
    const double* wj = wx + Gs * j;
    for (std::ptrdiff_t l = 0; l < V; ++l) {
      double v = 0.0;
      if (has) {
        double d = f[0].sign * fwd[f[0].d0 + 2 * f[0].d1][l];
        for (int32_t k = 1; k < st.nforward[j]; ++k)
          d += f[k].sign * fwd[f[k].d0 + 2 * f[k].d1][l];
        v = t.fD[l] * d;
      }
      double acc = 0.0;
      for (int32_t e = t.start[l]; e < t.start[l + 1]; ++e)
        for (int32_t k = 0; k < t.dm; ++k)
          acc += t.B[t.b_offset[e] + t.pts * k] * wj[t.w_offset[e] + k];
      out[V * j + l] = v - acc;
    }
  }
}

namespace {

// The products with the blocks A_s of one pixel, A_s(i, k) at A[i + dm (k
// + dm s)], each sum over c in order:
//   out(r, s, j) = sum_c A_s(r, c) x(c, s, j)                  (A w)
//   out(r, s, j) = sum_c A_s(c, r) x(c, s, j) - out(r, s, j)   (Adjoint: A'g less out).
// The blocks (s, j) of x and out follow one another, dm entries each.
template <bool Adjoint>
void a_products(const PixelTables& t, const double* x, double* out) {
  const int32_t dm = t.dm;
  const std::ptrdiff_t along_r = Adjoint ? dm : 1, along_c = Adjoint ? 1 : dm,
                       block = static_cast<std::ptrdiff_t>(dm) * dm;
  for (int32_t j = 0; j < t.m; ++j) {
    const double* As = t.A.data();
    for (int32_t s = 0; s < t.gr; ++s, As += block, x += dm, out += dm)
      for (int32_t r = 0; r < dm; ++r) {
        double acc = 0.0;
        for (int32_t c = 0; c < dm; ++c) acc += As[along_r * r + along_c * c] * x[c];
        out[r] = Adjoint ? acc - out[r] : acc;
      }
  }
}

}  // namespace

// (A w)(i, s, j) of one pixel into out.
void apply_a(const PixelTables& t, const double* wx, double* out) { a_products<false>(t, wx, out); }

// (A'g)(k, s, j) - (B'(P p))(k, s, j) of one pixel into out.
void adjoint_w(const PixelTables& t, const double* gx, const double* px, double* out) {
  gather_bp(t, px, out);
  a_products<true>(t, gx, out);
}

}  // namespace solver_detail

using solver_detail::AdjointTerms;
using solver_detail::PixelTables;
using solver_detail::Place;

namespace {

template <class T>
void lift_pixels(const PixelTables& t, const T* v, int64_t pixels, double* u) {
  const std::ptrdiff_t V = t.vecs, n = t.npoints, pts = t.pts;
  for (int64_t x = 0; x < pixels; ++x) {
    const T* vx = v + n * x;
    double* ux = u + V * x;
    for (std::ptrdiff_t l = 0; l < V; ++l) ux[l] = 0.0;
    for (std::ptrdiff_t e = 0; e < n; ++e)
      for (std::ptrdiff_t c = 0; c < pts; ++c)
        ux[t.pt_label[c + pts * e]] += t.pt_lift[c + pts * e] * static_cast<double>(vx[e]);
  }
}

}  // namespace

void lift_range(const PixelTables& t, const double* v, int64_t pixels, double* u) {
  lift_pixels(t, v, pixels, u);
}

void lift_range(const PixelTables& t, const float* v, int64_t pixels, double* u) {
  lift_pixels(t, v, pixels, u);
}

void lift_adjoint_range(const PixelTables& t, const double* u, int64_t pixels, double* v) {
  const std::ptrdiff_t V = t.vecs, n = t.npoints, pts = t.pts;
  for (int64_t x = 0; x < pixels; ++x) {
    const double* ux = u + V * x;
    double* vx = v + n * x;
    for (std::ptrdiff_t e = 0; e < n; ++e) {
      double acc = 0.0;
      for (std::ptrdiff_t c = 0; c < pts; ++c)
        acc += t.pt_lift[c + pts * e] * ux[t.pt_label[c + pts * e]];
      vx[e] = acc;
    }
  }
}

void apply_linear_range(const PixelTables& t, const double* u, const double* w, double* p,
                        double* g, double* q, int64_t begin, int64_t end) {
  const std::ptrdiff_t V = t.vecs, Gx = static_cast<std::ptrdiff_t>(t.dm) * t.gr * t.m;
  solver_detail::for_pixels(t, begin, end, [&](const Place& at, int64_t x) {
    const double* fwd[4];
    solver_detail::neighbour_pointers(t, at, u + V * x, V, 1, fwd);
    solver_detail::forward_pixel(t, at, fwd, w + Gx * x, p + V * t.m * x);
    if (t.dm > 0 && t.m > 0) solver_detail::apply_a(t, w + Gx * x, g + Gx * x);
    double bu = 0.0;
    for (std::ptrdiff_t l = 0; l < V; ++l) bu += t.b[l] * u[V * x + l];
    q[x] = bu * t.rs;
  });
}

void apply_linear_adjoint_range(const PixelTables& t, const double* p, const double* g,
                                const double* q, double* u, double* w, int64_t begin,
                                int64_t end) {
  const std::ptrdiff_t V = t.vecs, Gx = static_cast<std::ptrdiff_t>(t.dm) * t.gr * t.m;
  solver_detail::for_pixels(t, begin, end, [&](const Place& at, int64_t x) {
    const AdjointTerms a = solver_detail::adjoint_terms(t, at, p + V * t.m * x);
    for (std::ptrdiff_t l = 0; l < V; ++l) {
      double dp = 0.0;
      for (int32_t k = 0; k < a.n; ++k) dp += a.h[k][l] * a.p[k][l];
      u[V * x + l] = (t.rbt * q[x]) * t.b[l] - dp;
    }
    if (t.dm > 0 && t.m > 0) solver_detail::adjoint_w(t, g + Gx * x, p + V * t.m * x, w + Gx * x);
  });
}

void apply_linear(const PixelTables& t, const double* u, const double* w, double* p, double* g,
                  double* q) {
  const int64_t pixels = static_cast<int64_t>(t.N0) * t.N1;
  std::vector<double> lifted;
  if (t.npoints > 0) {
    // u holds the weights over the data points: the operator acts on L v.
    lifted.resize(static_cast<std::size_t>(t.vecs * pixels));
    lift_range(t, u, pixels, lifted.data());
    u = lifted.data();
  }
  apply_linear_range(t, u, w, p, g, q, 0, pixels);
}

void apply_linear_adjoint(const PixelTables& t, const double* p, const double* g,
                          const double* q, double* u, double* w) {
  const int64_t pixels = static_cast<int64_t>(t.N0) * t.N1;
  std::vector<double> lifted;
  double* v = u;
  if (t.npoints > 0) {
    lifted.resize(static_cast<std::size_t>(t.vecs * pixels));
    u = lifted.data();
  }
  apply_linear_adjoint_range(t, p, g, q, u, w, 0, pixels);
  if (t.npoints > 0) lift_adjoint_range(t, u, pixels, v);
}

