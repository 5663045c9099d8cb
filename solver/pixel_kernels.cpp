// SPDX-License-Identifier: GPL-3.0-or-later
// One primal-dual iteration, pixel by pixel: the dual steps of pixel x, then
// its primal steps.  Every entry receives the operations listed in
// primal_dual.h in that order; only the interleaving of different entries
// differs from thirteen whole-grid sweeps.
#include "pixel_kernels.h"

#include <cstddef>

namespace solver_detail {

Stencil cell_stencil(int32_t mimage) {
  Stencil st;
  st.directions = mimage <= 2 ? mimage : 0;
  st.joint = true;
  if (mimage == 1) {
    st.needs0[0] = true;
    st.nforward[0] = 2;
    st.forward[0][0] = {0, 1, 0, 1.0};
    st.forward[0][1] = {0, 0, 0, -1.0};
    st.nadjoint = 2;
    st.adjoint[0] = {0, 0, 0, 1.0};
    st.adjoint[1] = {0, 1, 0, -1.0};
  } else if (mimage == 2) {
    // A cell (x0, x1) has the corners u00, u10 = (x0+1, x1), u01 = (x0, x1+1)
    // and u11; p0 gets ((u10 - u00) + u11) - u01, p1 ((u11 - u10) + u01) - u00.
    for (int j = 0; j < 2; ++j) st.needs0[j] = st.needs1[j] = true;
    st.nforward[0] = st.nforward[1] = 4;
    st.forward[0][0] = {0, 1, 0, 1.0};
    st.forward[0][1] = {0, 0, 0, -1.0};
    st.forward[0][2] = {0, 1, 1, 1.0};
    st.forward[0][3] = {0, 0, 1, -1.0};
    st.forward[1][0] = {1, 1, 1, 1.0};
    st.forward[1][1] = {1, 1, 0, -1.0};
    st.forward[1][2] = {1, 0, 1, 1.0};
    st.forward[1][3] = {1, 0, 0, -1.0};
    // The transposed terms at x: the cells (x0, x1), (x0-1, x1), (x0-1, x1-1)
    // and (x0, x1-1), direction 0, then the same cells for direction 1.
    const StencilTerm adj[8] = {{0, 0, 0, 1.0},  {0, 1, 0, -1.0}, {0, 1, 1, -1.0},
                                {0, 0, 1, 1.0},  {1, 0, 0, 1.0},  {1, 1, 0, 1.0},
                                {1, 1, 1, -1.0}, {1, 0, 1, -1.0}};
    st.nadjoint = 8;
    for (int k = 0; k < 8; ++k) st.adjoint[k] = adj[k];
  }
  return st;
}

Stencil forward_stencil(int32_t mimage) {
  Stencil st;
  st.directions = mimage <= 2 ? mimage : 0;
  st.joint = false;
  for (int32_t j = 0; j < st.directions; ++j) {
    (j == 0 ? st.needs0 : st.needs1)[j] = true;
    st.nforward[j] = 2;
    st.forward[j][0] = {j, j == 0 ? 1 : 0, j == 1 ? 1 : 0, 1.0};
    st.forward[j][1] = {j, 0, 0, -1.0};
  }
  // At x: direction 0 from x and x - (1, 0), then direction 1 from x and
  // x - (0, 1).
  for (int32_t j = 0; j < st.directions; ++j) {
    st.adjoint[st.nadjoint++] = {j, 0, 0, 1.0};
    st.adjoint[st.nadjoint++] = {j, j == 0 ? 1 : 0, j == 1 ? 1 : 0, -1.0};
  }
  return st;
}

SweepScratch make_sweep_scratch(const PixelTables& t) {
  SweepScratch sc;
  sc.tp.resize(static_cast<std::size_t>(t.vecs));
  if (t.npoints > 0) sc.y.resize(static_cast<std::size_t>(t.vecs));
  if (t.relax > 0.0)
    sc.yold.resize(static_cast<std::size_t>(t.vecs) * t.m +
                   static_cast<std::size_t>(t.dm) * t.gr * t.m + 1);
  if (t.wide) {
    sc.tp2.resize(2 * static_cast<std::size_t>(t.vecs));
    sc.terms.assign(2 * static_cast<std::size_t>(t.pts) * t.gr + 2, 0.0);
    sc.gram.resize(3 * static_cast<std::size_t>(t.gr));
    sc.coef.resize(5 * static_cast<std::size_t>(t.gr));
    sc.shrinks.resize(static_cast<std::size_t>(t.gr / 4 + 1));
  }
  return sc;
}

namespace {

// Step 1, the forward differences of pixel y into p(., ., y), for the
// directions y receives; fwd: ubar at y's corners (PixelBlocks::fwd).
void dual_differences(const PixelTables& t, const Place& at, const double* const fwd[4],
                      double* py) {
  const std::ptrdiff_t V = t.vecs;
  const Stencil& st = t.stencil;
  for (int32_t j = 0; j < st.directions; ++j) {
    const double* corner[4];
    const int32_t n = direction_corners(st, at, j, fwd, corner);
    if (n > 0) direction_differences(t.fD.data(), st.forward[j], n, corner, 0, V, py + V * j);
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

// Steps 8, 9 and 13 for one direction o: the new w, built in wbar, then the
// over-relaxation.
void primal_simplices(const PixelTables& t, double* tp, const double* po, const double* go,
                      double* wo, double* wbo) {
  const int32_t dm = t.dm, pts = t.pts;
  if (dm == 0) return;  // w has no entries: no simplex loop is run
  const double tg = t.tg_scale, theta = t.theta;
  for (int32_t l = 0; l < t.vecs; ++l) tp[l] = t.tp_scale * po[l];
  for (int32_t s = 0; s < t.gr; ++s) {
    const std::ptrdiff_t base = static_cast<std::ptrdiff_t>(dm) * s;
    const int32_t* Ps = t.P.data() + static_cast<std::ptrdiff_t>(pts) * s;
    const double* Bs = t.B.data() + static_cast<std::ptrdiff_t>(pts) * dm * s;
    const double* As = t.A.data() + static_cast<std::ptrdiff_t>(dm) * dm * s;
    for (int32_t k = 0; k < dm; ++k) {
      if (t.relax > 0.0) wo[base + k] = relaxed_point(t.relax, wo[base + k], wbo[base + k]);
      double n = wo[base + k];
      for (int32_t c = 0; c < pts; ++c) n += tp[Ps[c]] * Bs[c + pts * k];
      double acc = 0.0;
      for (int32_t i = 0; i < dm; ++i) acc -= (tg * go[base + i]) * As[i + dm * k];
      n += acc;
      const double old = wo[base + k];
      wbo[base + k] = t.relax > 0.0 ? (n - old) + n : (n - old) * theta + n;
      wo[base + k] = n;
    }
  }
}

}  // namespace

void save_dual(const PixelTables& t, SweepScratch& sc, const double* px, const double* gx,
               const double* qx) {
  const std::ptrdiff_t np = static_cast<std::ptrdiff_t>(t.vecs) * t.m,
                       ng = static_cast<std::ptrdiff_t>(t.dm) * t.gr * t.m;
  double* y = sc.yold.data();
  for (std::ptrdiff_t i = 0; i < np; ++i) y[i] = px[i];
  for (std::ptrdiff_t i = 0; i < ng; ++i) y[np + i] = gx[i];
  y[np + ng] = *qx;
}

void relax_dual(const PixelTables& t, const SweepScratch& sc, double* px, double* gx, double* qx) {
  const std::ptrdiff_t np = static_cast<std::ptrdiff_t>(t.vecs) * t.m,
                       ng = static_cast<std::ptrdiff_t>(t.dm) * t.gr * t.m;
  const double* y = sc.yold.data();
  const double r = t.relax;
  for (std::ptrdiff_t i = 0; i < np; ++i) px[i] = y[i] + r * (px[i] - y[i]);
  for (std::ptrdiff_t i = 0; i < ng; ++i) gx[i] = y[np + i] + r * (gx[i] - y[np + i]);
  *qx = y[np + ng] + r * (*qx - y[np + ng]);
}

void primal_points(const PixelTables& t, SweepScratch& sc, const AdjointTerms& a,
                   const double* rhox, double qx, double* vx, double* vbx, double* ubx) {
  const std::ptrdiff_t V = t.vecs, n = t.npoints, pts = t.pts;
  double* y = sc.y.data();
  const double cq = t.rb * qx;
  for (std::ptrdiff_t l = 0; l < V; ++l) {
    double acc = 0.0;
    for (int32_t k = 0; k < a.n; ++k) acc += a.h[k][l] * a.p[k][l];
    y[l] = acc - cq * t.b[l];
    ubx[l] = 0.0;
  }
  const int32_t* label = t.pt_label.data();
  const double* step = t.pt_step.data();
  const double* lift = t.pt_lift.data();
  const double theta = t.theta;
  const bool relaxed = t.relax > 0.0;
  for (std::ptrdiff_t e = 0; e < n; ++e, label += pts, step += pts, lift += pts) {
    const double old = relaxed ? relaxed_point(t.relax, vx[e], vbx[e]) : vx[e];
    double v = old - t.pt_tau[e] * rhox[e];
    double acc = 0.0;
    for (std::ptrdiff_t c = 0; c < pts; ++c) acc += step[c] * y[label[c]];
    v += acc;
    if (v < 0.0) v = 0.0;
    const double vb = relaxed ? (v - old) + v : (v - old) * theta + v;
    vx[e] = v;
    if (relaxed) vbx[e] = vb;
    for (std::ptrdiff_t c = 0; c < pts; ++c) ubx[label[c]] += lift[c] * vb;
  }
}

namespace {

// The steps of one pixel in scalar form.
void scalar_pixel(const PixelTables& t, SweepScratch& sc, const Place& at, const PixelBlocks& b,
                  bool dual, bool primal) {
  const std::ptrdiff_t V = t.vecs;
  const int32_t m = t.m;
  const std::ptrdiff_t Gs = static_cast<std::ptrdiff_t>(t.dm) * t.gr;  // one direction
  if (dual) {
    // Dual ascent and projection at x.
    if (t.relax > 0.0) save_dual(t, sc, b.p, b.g, b.q);
    dual_differences(t, at, b.fwd, b.p);
    for (int32_t j = 0; j < m; ++j) dual_simplices(t, b.wbar + Gs * j, b.g + Gs * j, b.p + V * j);
    double acc = 0.0;
    for (std::ptrdiff_t l = 0; l < V; ++l) acc += (t.b[l] * b.fwd[0][l]) * t.rs;
    *b.q += acc - t.rs;
    project_pixel(b.g, t.shape, t.lambda, EigenNorm::PlainRoot);
    if (t.relax > 0.0) relax_dual(t, sc, b.p, b.g, b.q);
  }
  if (primal) {
    // Primal descent and over-relaxation at x.
    if (t.npoints > 0) {
      const AdjointTerms a = adjoint_terms(t, at, b.back, t.h1.data(), t.nh1.data());
      primal_points(t, sc, a, b.s, *b.q, b.u, b.vbar, b.ubar);
    } else {
      const AdjointTerms a = adjoint_terms(t, at, b.back);
      const double cq = t.rbt * *b.q;
      for (std::ptrdiff_t l = 0; l < V; ++l) primal_label(t, a, l, b.s, cq, b.u, b.ubar);
    }
    for (int32_t j = 0; j < m; ++j)
      primal_simplices(t, sc.tp.data(), b.p + V * j, b.g + Gs * j, b.w + Gs * j, b.wbar + Gs * j);
  }
}

}  // namespace

void pixel_steps(const PixelTables& t, SweepScratch& sc, const Place& at, const PixelBlocks& b,
                 bool dual, bool primal) {
  if (t.wide) return pixel_steps_wide(t, sc, at, b, dual, primal);
  scalar_pixel(t, sc, at, b, dual, primal);
}

}  // namespace solver_detail
