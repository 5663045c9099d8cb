// SPDX-License-Identifier: GPL-3.0-or-later
// The norm of the lifted operator's linear part (solver/linear.h): a power
// iteration on the run's threads, and a bound without one.
#include "norm.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "../solver/linear.h"
#include "adaptive.h"
#include "barrier.h"

double norm_bound(const ImageDims& dims, const ManifoldData& manifold,
                  const solver_detail::Stencil& stencil, const DataPoints* points) {
  // The preconditioner's steps are the reciprocals of the absolute row and
  // column sums (the steps of u and v boosted): |K|_2^2 <= |K|_1 |K|_inf,
  // the largest column sum times the largest row sum.
  const solver_detail::DiagonalSteps d = pc_steps(dims, manifold, stencil, points);
  double row = 0.0, col = 0.0;
  auto widest = [](double& m, double step, double boost) {
    if (step > 0.0) m = std::max(m, boost / step);
  };
  for (double v : d.sigma_p) widest(row, v, 1.0);
  for (double v : d.sigma_g) widest(row, v, 1.0);
  widest(row, d.sigma_q, 1.0);
  for (double v : (d.tau_v.empty() ? d.tau_u : d.tau_v)) widest(col, v, pc_u_boost);
  for (double v : d.tau_w) widest(col, v, 1.0);
  return std::sqrt(row * col);
}

namespace {

// The image cut to at most 16 x 16 pixels (64 for one dimension).
ImageDims cut_image(const ImageDims& dims) {
  ImageDims small = dims;
  const int32_t cap = dims.mimage == 1 ? 64 : 16;
  small.pixels = 1;
  for (int32_t k = 0; k < dims.mimage; ++k) {
    const std::size_t e = static_cast<std::size_t>(k);
    small.extents[e] = std::min(dims.extents[e], cap);
    small.pixels *= small.extents[e];
  }
  return small;
}

// The fixed start of the power iteration: quasi-random values of [-0.5,
// 0.5), scaled to norm 1.
void power_start(std::vector<double>& xu, std::vector<double>& xw) {
  double scale = 0.0;
  for (std::size_t i = 0; i < xu.size(); ++i) {
    const double v = (i + 1) * 0.6180339887498949;
    xu[i] = (v - std::floor(v)) - 0.5;
    scale += xu[i] * xu[i];
  }
  for (std::size_t i = 0; i < xw.size(); ++i) {
    const double v = (i + 1) * 0.4142135623730950;
    xw[i] = (v - std::floor(v)) - 0.5;
    scale += xw[i] * xw[i];
  }
  scale = 1.0 / std::sqrt(scale);
  for (double& v : xu) v *= scale;
  for (double& v : xw) v *= scale;
}

// With diagonal steps the operator is S^1/2 K T^1/2: the square roots of
// the steps of every row and column, in the layouts of the arrays (none:
// the operator itself).
struct RootSteps {
  std::vector<double> u, w, p, g;
  double q = 1.0;
};

RootSteps root_steps(const solver_detail::DiagonalSteps* pc, const ManifoldDims& md,
                     std::size_t nu, std::size_t nw, std::size_t np) {
  RootSteps r;
  if (pc == nullptr) return r;
  const std::size_t V = static_cast<std::size_t>(md.vecs), dm = static_cast<std::size_t>(md.dmanifold),
                    gr = static_cast<std::size_t>(md.gradients);
  r.u.resize(nu);
  r.p.resize(np);
  r.w.resize(nw);
  r.g.resize(nw);
  // With data points the columns of u are those of v.
  const std::vector<double>& tau = pc->tau_v.empty() ? pc->tau_u : pc->tau_v;
  for (std::size_t i = 0; i < nu; ++i) r.u[i] = std::sqrt(tau[i % tau.size()]);
  for (std::size_t i = 0; i < np; ++i) r.p[i] = std::sqrt(pc->sigma_p[i % V]);
  for (std::size_t i = 0; i < nw; ++i) {
    const std::size_t e = i % (dm * gr);  // k + dm s
    r.w[i] = std::sqrt(pc->tau_w[e]);
    r.g[i] = std::sqrt(pc->sigma_g[e / dm]);
  }
  r.q = std::sqrt(pc->sigma_q);
  return r;
}

// The power iteration's vectors: x = (u, w), y = (p, g, q); su, sw hold
// R x, and over data points lu the lifted su before K and K' y after.
struct Power {
  std::vector<double> xu, xw, p, g, q, su, sw, lu;
  RootSteps r;
};

// The entries [i, i + n) of v times those of r (none when r is empty).
void times(double* v, const std::vector<double>& r, std::size_t i, std::size_t n) {
  if (r.empty()) return;
  for (std::size_t k = i; k < i + n; ++k) v[k] *= r[k];
}

// One thread's pixels [a, b) of the cut image, and every pixel's entries
// of u, of w (and g) and of p.  Every entry is scaled on its own and every
// pixel's values of K and K' are its own, so the threads share the pixels
// with the same bits for any count; the sums run in one fixed order.
struct Span {
  int64_t a, b;
  std::size_t u, w, p;
};

// su = R xu, sw = R xw (lifted into lu over data points).
void scale_primal(const solver_detail::PixelTables& t, Power& pw, const Span& s) {
  for (int64_t x = s.a; x < s.b; ++x) {
    const std::size_t i = s.u * x, j = s.w * x;
    std::copy(pw.xu.begin() + i, pw.xu.begin() + i + s.u, pw.su.begin() + i);
    std::copy(pw.xw.begin() + j, pw.xw.begin() + j + s.w, pw.sw.begin() + j);
    times(pw.su.data(), pw.r.u, i, s.u);
    times(pw.sw.data(), pw.r.w, j, s.w);
    if (t.npoints > 0) lift_range(t, pw.su.data() + i, 1, pw.lu.data() + t.vecs * x);
  }
}

void scale_dual(Power& pw, const Span& s) {
  for (int64_t x = s.a; x < s.b; ++x) {
    times(pw.p.data(), pw.r.p, s.p * x, s.p);
    times(pw.g.data(), pw.r.g, s.w * x, s.w);
    pw.q[x] *= pw.r.q;
  }
}

// y = K R x, then R y.
void forward(const solver_detail::PixelTables& t, Power& pw, const Span& s) {
  const double* u = t.npoints > 0 ? pw.lu.data() : pw.su.data();
  apply_linear_range(t, u, pw.sw.data(), pw.p.data(), pw.g.data(), pw.q.data(), s.a, s.b);
  scale_dual(pw, s);
}

// x = R K' (R y).
void adjoint(const solver_detail::PixelTables& t, Power& pw, const Span& s) {
  double* ku = t.npoints > 0 ? pw.lu.data() : pw.xu.data();
  apply_linear_adjoint_range(t, pw.p.data(), pw.g.data(), pw.q.data(), ku, pw.xw.data(), s.a, s.b);
  for (int64_t x = s.a; x < s.b; ++x) {
    const std::size_t i = s.u * x;
    if (t.npoints > 0) lift_adjoint_range(t, ku + t.vecs * x, 1, pw.xu.data() + i);
    times(pw.xu.data(), pw.r.u, i, s.u);
    times(pw.xw.data(), pw.r.w, s.w * x, s.w);
  }
}

void normalise(Power& pw, const Span& s, double ny) {
  for (std::size_t i = s.u * s.a; i < s.u * s.b; ++i) pw.xu[i] /= ny;
  for (std::size_t i = s.w * s.a; i < s.w * s.b; ++i) pw.xw[i] /= ny;
}

// acc plus the squares of v, added in v's order.
double add_squares(double acc, const std::vector<double>& v) {
  for (double e : v) acc += e * e;
  return acc;
}

// The power iteration from the fixed start: y = R K R x, x = R K' R y, x
// normalised, until |y| settles; returns the last |y|.  Its threads wait
// at the iteration's barrier, which sleeps when a thread lost its core.
double power_iteration(const solver_detail::PixelTables& t, Power& pw, int threads) {
  const int64_t pixels = static_cast<int64_t>(t.N0) * t.N1;
  double est = 0.0, ray = 0.0, ny = 0.0;
  bool done = false;
  std::unique_ptr<Barrier> bar;
#pragma omp parallel num_threads(threads)
  {
#pragma omp single
    bar = std::make_unique<Barrier>(omp_get_num_threads());
    const int64_t k = omp_get_thread_num(), n = omp_get_num_threads();
    const Span s{pixels * k / n, pixels * (k + 1) / n, static_cast<std::size_t>(t.nu),
                 static_cast<std::size_t>(t.dm) * t.gr * t.m, static_cast<std::size_t>(t.vecs) * t.m};
    for (int it = 1; it <= 500 && !done; ++it) {
      scale_primal(t, pw, s);
      bar->wait();
      forward(t, pw, s);
      bar->wait();
#pragma omp master
      ray = std::sqrt(add_squares(add_squares(add_squares(0.0, pw.p), pw.g), pw.q));
      bar->wait();
      scale_dual(pw, s);
      bar->wait();
      adjoint(t, pw, s);
      bar->wait();
#pragma omp master
      {
        ny = std::sqrt(add_squares(add_squares(0.0, pw.xu), pw.xw));
        const bool settled = it >= 5 && std::fabs(ray - est) <= 1e-5 * ray;
        if (ny > 0.0) est = ray;
        done = settled || !(ny > 0.0);
      }
      bar->wait();
      if (ny > 0.0) normalise(pw, s, ny);
    }
  }
  return est;
}

}  // namespace

// The norm of the linear part of the operator with this stencil (scaled by
// the diagonal steps when they are given), estimated by a power iteration on
// the cut image from a fixed start, times 1.05, as the toolbox does for the
// modules' operator.
double estimate_norm(const ImageDims& dims, const ManifoldData& manifold,
                     const solver_detail::Stencil& stencil, const solver_detail::DiagonalSteps* pc,
                     const DataPoints* points, int threads) {
  const ImageDims small = cut_image(dims);
  const SolverParams unit{1.0, 0, 1.0, 1.0, 1.0};
  const solver_detail::PixelTables t =
      solver_detail::make_pixel_tables(small, manifold, unit, false, stencil, nullptr, points);
  const ManifoldDims& md = manifold.mdims;
  const std::size_t nu = static_cast<std::size_t>(t.nu) * small.pixels;
  const std::size_t nw = static_cast<std::size_t>(md.dmanifold) * md.gradients * small.mimage * small.pixels;
  const std::size_t np = static_cast<std::size_t>(md.vecs) * small.mimage * small.pixels;
  Power pw;
  pw.xu.resize(nu);
  pw.xw.resize(nw);
  pw.p.resize(np);
  pw.g.resize(nw);
  pw.q.resize(static_cast<std::size_t>(small.pixels));
  pw.su.resize(nu);
  pw.sw.resize(nw);
  pw.lu.resize(t.npoints > 0 ? static_cast<std::size_t>(md.vecs) * small.pixels : 0);
  pw.r = root_steps(pc, md, nu, nw, np);
  power_start(pw.xu, pw.xw);
  const double est = power_iteration(t, pw, std::max(threads, 1));
  return 1.05 * est;
}
