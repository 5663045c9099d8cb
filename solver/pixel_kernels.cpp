// One primal-dual iteration, pixel by pixel: the dual steps of pixel x, then
// its primal steps.  Every entry receives the operations listed in
// primal_dual.h in that order; only the interleaving of different entries
// differs from thirteen whole-grid sweeps.
#include "pixel_kernels.h"

#include <cstddef>

namespace solver_detail {

namespace {

// Step 1, the forward differences of the cell x into p(., ., x).
void dual_differences(const PixelTables& t, const double* ux, double* px) {
  const std::ptrdiff_t V = t.vecs;
  if (t.m == 1) {
    for (std::ptrdiff_t l = 0; l < V; ++l) px[l] += t.fD[l] * (ux[V + l] - ux[l]);
  } else {
    // The corners of the cell: (x0, x1), (x0+1, x1), (x0, x1+1), (x0+1, x1+1).
    const std::ptrdiff_t row = V * t.N0;
    double* p0 = px;
    double* p1 = px + V;
    for (std::ptrdiff_t l = 0; l < V; ++l) {
      const double u00 = ux[l], u10 = ux[V + l], u01 = ux[row + l], u11 = ux[row + V + l];
      const double f = t.fD[l];
      p0[l] += f * (((u10 - u00) + u11) - u01);
      p1[l] += f * (((u11 - u10) + u01) - u00);
    }
  }
}

// Steps 2 and 4 for one direction o: g(., ., o) += sigma A wbar(., ., o),
// then p(., o) -= sigma P'B wbar(., ., o), gathered label by label.
void dual_simplices(const PixelTables& t, const double* wb, double* go, double* po) {
  const int32_t dm = t.dm;
  if (dm == 0) {
    // No entry of g or wbar: every slot term is +0, so each p entry only
    // receives += +0 (which turns a -0 into +0); no simplex loop is run.
    for (int32_t l = 0; l < t.vecs; ++l) po[l] += 0.0;
    return;
  }
  for (int32_t s = 0; s < t.gr; ++s) {
    const double* wbs = wb + static_cast<std::ptrdiff_t>(dm) * s;
    const double* As = t.sA.data() + static_cast<std::ptrdiff_t>(dm) * dm * s;
    double* gs = go + static_cast<std::ptrdiff_t>(dm) * s;
    for (int32_t i = 0; i < dm; ++i) {
      double acc = 0.0;
      for (int32_t mm = dm - 1; mm >= 0; --mm) acc += As[i + dm * mm] * wbs[mm];
      gs[i] += acc;
    }
  }
  const int32_t pts = t.pts;
  for (int32_t l = 0; l < t.vecs; ++l) {
    double acc = 0.0;
    for (int32_t e = t.start[l]; e < t.start[l + 1]; ++e) {
      const double* wbs = wb + t.w_offset[e];
      const double* Bt = t.sB.data() + t.b_offset[e];
      double term = 0.0;
      for (int32_t k = 0; k < dm; ++k) term -= Bt[pts * k] * wbs[k];
      acc += term;
    }
    po[l] += acc;
  }
}

// Steps 6, 7, 10, 11 and 12 at pixel x: the new u, built in ubar, then the
// over-relaxation.  p is the whole p array, x the pixel.
void primal_labels(const PixelTables& t, const Place& at, std::ptrdiff_t x, const double* sx,
                   const double* p, double qx, double* ux, double* ubx) {
  const std::ptrdiff_t V = t.vecs;
  const double cq = t.rbt * qx;
  const double theta = t.theta;
  if (t.m == 2) {
    const CellsAround c = cells_around(t, at, p, x);
    for (std::ptrdiff_t l = 0; l < V; ++l) primal_label_2d(t, c, l, sx, cq, ux, ubx);
  } else {
    const double* p_0 = p + V * x;
    const double* p_m = at.c0m ? p_0 - V : p_0;  // p(., 0, x-1) when x >= 1
    for (std::ptrdiff_t l = 0; l < V; ++l) {
      double n = ux[l] - t.tb[l] * sx[l];
      if (t.m == 1) {
        double acc = 0.0;
        if (at.c0) acc += t.tb[l] * p_0[l];
        if (at.c0m) acc -= t.tb[l] * p_m[l];
        n += acc;
      }
      n -= cq * t.b[l];
      if (n < 0.0) n = 0.0;
      const double old = ux[l];
      ubx[l] = (n - old) * theta + n;
      ux[l] = n;
    }
  }
}

// Steps 8, 9 and 13 for one direction o: the new w, built in wbar, then the
// over-relaxation.
void primal_simplices(PixelTables& t, const double* po, const double* go, double* wo,
                      double* wbo) {
  const int32_t dm = t.dm, pts = t.pts;
  if (dm == 0) return;  // w has no entries: no simplex loop is run
  const double tau = t.tau, theta = t.theta;
  double* tp = t.tp.data();
  for (int32_t l = 0; l < t.vecs; ++l) tp[l] = tau * po[l];
  for (int32_t s = 0; s < t.gr; ++s) {
    const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(dm) * s;
    const int32_t* Ps = t.P.data() + static_cast<std::ptrdiff_t>(pts) * s;
    const double* Bs = t.B.data() + static_cast<std::ptrdiff_t>(pts) * dm * s;
    const double* As = t.A.data() + static_cast<std::ptrdiff_t>(dm) * dm * s;
    for (int32_t k = 0; k < dm; ++k) {
      double n = wo[base + k];
      for (int32_t c = 0; c < pts; ++c) n += tp[Ps[c]] * Bs[c + pts * k];
      double acc = 0.0;
      for (int32_t i = 0; i < dm; ++i) acc -= (tau * go[base + i]) * As[i + dm * k];
      n += acc;
      const double old = wo[base + k];
      wbo[base + k] = (n - old) * theta + n;
      wo[base + k] = n;
    }
  }
}

}  // namespace

void sweep(PixelTables& t, const double* s, SolverState st) {
  if (t.wide) return sweep_wide(t, s, st);
  const std::ptrdiff_t V = t.vecs;
  const int32_t m = t.m;
  const std::ptrdiff_t Gs = static_cast<std::ptrdiff_t>(t.dm) * t.gr;  // one direction
  const std::ptrdiff_t Gx = Gs * m;                                    // one pixel
  const std::ptrdiff_t Px = V * m;
  for (int32_t x1 = 0; x1 < t.N1; ++x1)
    for (int32_t x0 = 0; x0 < t.N0; ++x0) {
      const std::ptrdiff_t x = x0 + static_cast<std::ptrdiff_t>(t.N0) * x1;
      Place at;
      at.c0 = x0 <= t.N0 - 2;
      at.c0m = x0 >= 1;
      at.c1 = m < 2 || x1 <= t.N1 - 2;
      at.c1m = x1 >= 1;
      const bool cell = m >= 1 && at.c0 && at.c1;
      double* ubx = st.ubar + V * x;
      double* ux = st.u + V * x;
      double* px = st.p + Px * x;
      double* gx = st.g + Gx * x;
      double* wx = st.w + Gx * x;
      double* wbx = st.wbar + Gx * x;

      // Dual ascent and projection at x.
      if (cell) dual_differences(t, ubx, px);
      for (int32_t j = 0; j < m; ++j) dual_simplices(t, wbx + Gs * j, gx + Gs * j, px + V * j);
      double acc = 0.0;
      for (std::ptrdiff_t l = 0; l < V; ++l) acc += (t.b[l] * ubx[l]) * t.rs;
      st.q[x] += acc - t.rs;
      project_pixel(gx, t.shape, t.lambda, EigenNorm::PlainRoot);

      // Primal descent and over-relaxation at x.
      primal_labels(t, at, x, s + V * x, st.p, st.q[x], ux, ubx);
      for (int32_t j = 0; j < m; ++j)
        primal_simplices(t, px + V * j, gx + Gs * j, wx + Gs * j, wbx + Gs * j);
    }
}

}  // namespace solver_detail
