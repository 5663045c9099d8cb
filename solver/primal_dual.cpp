// SPDX-License-Identifier: GPL-3.0-or-later
// The primal-dual iteration, all thirteen steps of one pixel at a time.
//
// Why one sweep suffices.  Take the pixels in increasing order and run, for
// pixel x, first the dual steps 1 to 5 and then the primal steps 6 to 13.
// The dual steps of x read the old ubar at x, x+1, x+N0 and x+N0+1 and the
// old wbar at x only; the primal steps of x overwrite ubar and wbar at x
// only.  A pixel y > x never reads ubar(x) or wbar(x) again, so every dual
// step still sees the old values.  The primal steps of x read p at x, x-1,
// x-N0 and x-N0-1 (the transposed differences), and p, g, q at x: all of
// these were finished by the dual steps of pixels up to x.  So every entry
// receives exactly the operations of the thirteen whole-grid steps, in the
// same order, and each large array is read and written once per iteration
// while its pixel block is in cache.
#include "primal_dual.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "../spectral/gradients.h"
#include "pixel_kernels.h"

VertexIncidence make_vertex_incidence(const ManifoldData& manifold) {
  const ManifoldDims& md = manifold.mdims;
  const std::ptrdiff_t pairs = static_cast<std::ptrdiff_t>(md.points) * md.gradients;
  // Count first: the capacity is the largest count of any label.
  std::vector<int32_t> count(static_cast<std::size_t>(md.vecs), 0);
  for (std::ptrdiff_t e = 0; e < pairs; ++e) ++count[static_cast<std::size_t>(manifold.P[e])];
  VertexIncidence vi;
  for (int32_t c : count) vi.capacity = std::max(vi.capacity, c);
  const std::size_t slots = static_cast<std::size_t>(vi.capacity) * md.vecs;
  vi.simplex.assign(slots, -1);
  vi.corner.assign(slots, -1);
  // Walking simplex by simplex and corner by corner fills every label's
  // slots in the order of (simplex, corner).
  // P's storage order is that order; the walk runs over its entries, so a
  // manifold with no corners costs nothing however many simplices it has.
  std::fill(count.begin(), count.end(), 0);
  for (std::ptrdiff_t e = 0; e < pairs; ++e) {
    const int64_t l = manifold.P[e];
    const std::size_t slot = static_cast<std::size_t>(vi.capacity) * static_cast<std::size_t>(l) +
                             static_cast<std::size_t>(count[static_cast<std::size_t>(l)]++);
    vi.simplex[slot] = static_cast<int32_t>(e / md.points);
    vi.corner[slot] = static_cast<int32_t>(e % md.points);
  }
  return vi;
}

namespace solver_detail {

namespace {

// The tables of the data points: their corners' labels, L's entries and the
// primal steps (tau, or tau_v of the diagonal steps, per point).  The
// transposed differences then take unit steps (h1), since each point
// brings its own.
void add_point_tables(PixelTables& t, const ManifoldData& manifold, const DataPoints& points,
                      const SolverParams& prm, const DiagonalSteps* diag, bool half) {
  const std::size_t n = static_cast<std::size_t>(points.count), pts = static_cast<std::size_t>(t.pts);
  t.npoints = points.count;
  t.nu = points.count;
  t.pt_label.resize(pts * n);
  t.pt_lift.resize(pts * n);
  t.pt_step.resize(pts * n);
  t.pt_tau.resize(n);
  for (std::size_t e = 0; e < n; ++e) {
    const double tau = diag != nullptr ? diag->tau_v[e] : prm.tau;
    t.pt_tau[e] = tau;
    const std::size_t s = static_cast<std::size_t>(points.simplex[e]);
    for (std::size_t c = 0; c < pts; ++c) {
      const int32_t l = t.P[c + pts * s];
      t.pt_label[c + pts * e] = l;
      // A corner of weight 0 is no entry of L, whatever b is there.
      const double a = points.alpha[c + pts * e];
      t.pt_lift[c + pts * e] = a != 0.0 ? a / manifold.b[l] : 0.0;
      t.pt_step[c + pts * e] = tau * t.pt_lift[c + pts * e];
    }
  }
  t.h1.resize(t.b.size());
  t.nh1.resize(t.b.size());
  for (std::size_t l = 0; l < t.b.size(); ++l) {
    t.h1[l] = half ? 0.5 * t.b[l] : t.b[l];
    t.nh1[l] = -t.h1[l];
  }
}

}  // namespace

PixelTables make_pixel_tables(const ImageDims& dims, const ManifoldData& manifold,
                              const SolverParams& prm, bool allow_wide) {
  return make_pixel_tables(dims, manifold, prm, allow_wide, cell_stencil(dims.mimage), nullptr);
}

PixelTables make_pixel_tables(const ImageDims& dims, const ManifoldData& manifold,
                              const SolverParams& prm, bool allow_wide, const Stencil& stencil,
                              const DiagonalSteps* diag, const DataPoints* points) {
  const ManifoldDims& md = manifold.mdims;
  PixelTables t;
  t.vecs = md.vecs;
  t.dm = md.dmanifold;
  t.gr = md.gradients;
  t.pts = md.points;
  t.m = dims.mimage;
  t.N0 = dims.mimage >= 1 ? dims.extents[0] : 1;
  t.N1 = dims.mimage >= 2 ? dims.extents[1] : 1;
  t.lambda = prm.lambda;
  t.sigma = prm.sigma;
  t.tau = prm.tau;
  t.theta = prm.theta;
  t.stencil = stencil;
  // The cell stencil averages the two parallel edges of a square cell.
  const bool half = stencil.joint && dims.mimage == 2;

  const std::size_t V = static_cast<std::size_t>(md.vecs);
  double sum = 0.0;
  for (std::size_t l = 0; l < V; ++l) sum += manifold.b[l] * manifold.b[l];
  const double nb = std::sqrt(sum);
  const double rb = 1.0 / nb;  // infinite for b = 0: the results are then not numbers
  // With diagonal steps every step size is folded into the tables, and
  // the scalar step factors are 1.
  const bool d = diag != nullptr;
  t.rs = rb * (d ? diag->sigma_q : prm.sigma);
  t.rbt = d ? rb : rb * prm.tau;
  t.rb = rb;
  t.tp_scale = d ? 1.0 : prm.tau;
  t.tg_scale = d ? 1.0 : prm.tau;

  t.b.assign(manifold.b, manifold.b + V);
  t.fD.resize(V);
  t.hD.resize(V);
  t.nhD.resize(V);
  t.tb.resize(V);
  t.qb.resize(V);
  for (std::size_t l = 0; l < V; ++l) {
    const double b = manifold.b[l];
    const double sp = d ? diag->sigma_p[l] : prm.sigma, tu = d ? diag->tau_u[l] : prm.tau;
    t.fD[l] = half ? (sp * b) * 0.5 : sp * b;
    t.hD[l] = half ? (tu * 0.5) * b : tu * b;
    t.nhD[l] = -t.hD[l];
    t.tb[l] = tu * b;
    t.qb[l] = d ? tu * b : b;
  }

  const std::size_t nA = static_cast<std::size_t>(md.dmanifold) * md.dmanifold * md.gradients;
  const std::size_t nB = static_cast<std::size_t>(md.points) * md.dmanifold * md.gradients;
  const std::size_t dm = static_cast<std::size_t>(md.dmanifold), pts = static_cast<std::size_t>(md.points);
  t.P.resize(pts * md.gradients);
  for (std::size_t i = 0; i < t.P.size(); ++i) t.P[i] = static_cast<int32_t>(manifold.P[i]);
  t.A.resize(nA);
  t.B.resize(nB);
  t.sA.resize(nA);
  t.sB.resize(nB);
  for (std::size_t i = 0; i < nA; ++i) {
    // A(i', k, s) at i' + dm (k + dm s): the dual step of row i' of simplex
    // s, the primal step of column k.
    const std::size_t s = i / (dm * dm), k = (i / dm) % dm;
    t.sA[i] = (d ? diag->sigma_g[s] : prm.sigma) * manifold.A[i];
    t.A[i] = d ? diag->tau_w[k + dm * s] * manifold.A[i] : manifold.A[i];
  }
  for (std::size_t i = 0; i < nB; ++i) {
    // B(c, k, s) at c + pts (k + dm s); its row of p is label P(c, s).
    const std::size_t s = i / (pts * dm), k = (i / pts) % dm, c = i % pts;
    t.sB[i] = (d ? diag->sigma_p[static_cast<std::size_t>(t.P[c + pts * s])] : prm.sigma) *
              manifold.B[i];
    t.B[i] = d ? diag->tau_w[k + dm * s] * manifold.B[i] : manifold.B[i];
  }

  // The incidence table as one list in label order, empty slots left out:
  // an empty slot adds 0 to an accumulator that started at +0 and so can
  // never be -0, which changes nothing.
  const VertexIncidence vi = ::make_vertex_incidence(manifold);
  t.start.assign(V + 1, 0);
  for (std::size_t l = 0; l < V; ++l) {
    t.start[l + 1] = t.start[l];
    for (int32_t r = 0; r < vi.capacity; ++r) {
      const std::size_t slot = static_cast<std::size_t>(vi.capacity) * l + r;
      if (vi.simplex[slot] < 0) continue;
      const int32_t s = vi.simplex[slot], c = vi.corner[slot];
      t.w_offset.push_back(md.dmanifold * s);
      t.b_offset.push_back(c + md.points * md.dmanifold * s);
      ++t.start[l + 1];
    }
  }
  t.shape = GradientShape{md.dmanifold, md.gradients, dims.mimage};
  t.nu = md.vecs;
  if (points != nullptr && points->count > 0) add_point_tables(t, manifold, *points, prm, diag, half);

  // The wide tables hold doubled offsets (two directions side by side) as
  // 32-bit integers.
  const bool offsets_fit = 2 * (int64_t{md.points} * md.gradients + 1) <= INT32_MAX &&
                           2 * int64_t{md.vecs} <= INT32_MAX;
  t.wide = allow_wide && md.dmanifold == 2 && dims.mimage == 2 && offsets_fit &&
           wide_kernels_available();
  if (t.wide) {
    WideTables& w = t.wide_tables;
    const int32_t gr = md.gradients, pts = md.points;
    for (int a = 0; a < 2; ++a)
      for (int c = 0; c < 2; ++c) {
        w.sA[a][c].resize(static_cast<std::size_t>(gr));
        w.A[a][c].resize(static_cast<std::size_t>(gr));
      }
    w.sB.resize(nB);
    w.B.resize(nB);
    w.P.resize(t.P.size());
    for (int32_t s = 0; s < gr; ++s) {
      const std::size_t pos = static_cast<std::size_t>(lane_position(s, gr));
      for (int a = 0; a < 2; ++a)
        for (int c = 0; c < 2; ++c) {
          // sA[m'][i] = sigma A(i, m', s); A[i][k] = A(i, k, s); A(i, m, s) at i + 2 m + 4 s.
          w.sA[a][c][pos] = t.sA[static_cast<std::size_t>(c + 2 * a + 4 * s)];
          w.A[a][c][pos] = t.A[static_cast<std::size_t>(a + 2 * c + 4 * s)];
        }
      for (int32_t c = 0; c < pts; ++c) {
        w.P[static_cast<std::size_t>(c) * gr + pos] = 2 * t.P[static_cast<std::size_t>(c + pts * s)];
        for (int k = 0; k < 2; ++k) {
          const std::size_t from = static_cast<std::size_t>(c + pts * (k + 2 * s));
          const std::size_t to = static_cast<std::size_t>(2 * c + k) * gr + pos;
          w.sB[to] = t.sB[from];
          w.B[to] = t.B[from];
        }
      }
    }
    for (std::size_t e = 0; e < t.w_offset.size(); ++e) {
      // w_offset = 2 s, b_offset = t + 2 points s.
      const int32_t s = t.w_offset[e] / 2;
      const int32_t c = t.b_offset[e] - pts * 2 * s;
      w.term.push_back(2 * (c * gr + lane_position(s, gr)));
    }
    const int32_t zero_pair = 2 * (pts * gr);  // pts * gr fits (offsets_fit), 2 * pts may not
    int32_t most = 0;
    for (std::size_t l = 0; l < V; ++l) most = std::max(most, t.start[l + 1] - t.start[l]);
    if (static_cast<std::size_t>(most) * V <= 2 * w.term.size() + 4 * V) {
      w.slots = most;
      w.padded_term.assign(static_cast<std::size_t>(most) * V, zero_pair);
      for (std::size_t l = 0; l < V; ++l)
        for (int32_t e = t.start[l]; e < t.start[l + 1]; ++e)
          w.padded_term[most * l + static_cast<std::size_t>(e - t.start[l])] = w.term[e];
    }
  }
  return t;
}

}  // namespace solver_detail

void iterate_primal_dual(const ImageDims& dims, const ManifoldData& manifold, const double* s,
                         const SolverParams& params, SolverState state) {
  if (!(params.maxiter > 0)) return;
  const solver_detail::PixelTables t =
      solver_detail::make_pixel_tables(dims, manifold, params, true);
  solver_detail::SweepScratch sc = solver_detail::make_sweep_scratch(t);
  for (int32_t it = 0; it < params.maxiter; ++it) solver_detail::sweep(t, sc, s, state);
}

namespace {

// The working copy of one state array: the output buffer when there is one,
// otherwise scratch memory.
double* working_copy(const double* in, double* out, std::size_t n, std::vector<double>& scratch) {
  if (out == nullptr) {
    scratch.assign(in, in + n);
    return scratch.data();
  }
  if (n > 0) std::memcpy(out, in, n * sizeof(double));
  return out;
}

}  // namespace

void run_primal_dual(const double* u, const double* w, const double* ubar, const double* wbar,
                     const double* p, const double* g, const double* q, const ImageDims& dims,
                     const ManifoldData& manifold, const double* s, double lambda,
                     int32_t maxiter, double sigma, double tau, double theta, double* u_out,
                     double* w_out, double* ubar_out, double* wbar_out, double* p_out,
                     double* g_out, double* q_out) {
  const ManifoldDims& md = manifold.mdims;
  const std::size_t nu = static_cast<std::size_t>(md.vecs) * dims.pixels;
  const std::size_t nw =
      static_cast<std::size_t>(md.dmanifold) * md.gradients * dims.mimage * dims.pixels;
  const std::size_t np = static_cast<std::size_t>(md.vecs) * dims.mimage * dims.pixels;
  const std::size_t nq = static_cast<std::size_t>(dims.pixels);
  std::vector<double> scratch[7];
  SolverState st;
  st.u = working_copy(u, u_out, nu, scratch[0]);
  st.w = working_copy(w, w_out, nw, scratch[1]);
  st.ubar = working_copy(ubar, ubar_out, nu, scratch[2]);
  st.wbar = working_copy(wbar, wbar_out, nw, scratch[3]);
  st.p = working_copy(p, p_out, np, scratch[4]);
  st.g = working_copy(g, g_out, nw, scratch[5]);
  st.q = working_copy(q, q_out, nq, scratch[6]);
  iterate_primal_dual(dims, manifold, s, SolverParams{lambda, maxiter, sigma, tau, theta}, st);
}
