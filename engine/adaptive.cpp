// SPDX-License-Identifier: GPL-3.0-or-later
#include "adaptive.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "../solver/measure.h"

namespace {

double reciprocal(double sum) { return sum > 0.0 ? 1.0 / sum : 0.0; }

// The steps of u are taken three times the preconditioner's, and the whole
// operator scaled back to a norm below 1: on the sphere problems that
// reached a KKT error of 1e-4 in about 5,000 iterations where the
// preconditioner's own steps needed about 6,000 (measured, see the README).
constexpr double u_boost = 3.0;

}  // namespace

solver_detail::DiagonalSteps pc_steps(const ImageDims& dims, const ManifoldData& manifold,
                                      const solver_detail::Stencil& stencil) {
  const ManifoldDims& md = manifold.mdims;
  const int32_t V = md.vecs, dm = md.dmanifold, gr = md.gradients, pts = md.points;
  const bool half = stencil.joint && dims.mimage == 2;
  double nb = 0.0, bsum = 0.0;
  for (int32_t l = 0; l < V; ++l) {
    nb += manifold.b[l] * manifold.b[l];
    bsum += std::fabs(manifold.b[l]);
  }
  nb = std::sqrt(nb);
  // The differences: a row of p holds nforward entries of weight b (halved
  // for the cell stencil in two dimensions); a column of u appears in the
  // nadjoint transposed terms of the same weight.
  int32_t nf = 0;
  for (int32_t j = 0; j < stencil.directions; ++j) nf = std::max(nf, stencil.nforward[j]);
  const double wD = half ? 0.5 : 1.0;

  solver_detail::DiagonalSteps d;
  std::vector<double> prow(static_cast<std::size_t>(V), 0.0);
  for (int32_t l = 0; l < V; ++l) prow[l] = nf * wD * std::fabs(manifold.b[l]);
  for (int32_t s = 0; s < gr; ++s)
    for (int32_t c = 0; c < pts; ++c)
      for (int32_t k = 0; k < dm; ++k)
        prow[static_cast<std::size_t>(manifold.P[c + static_cast<int64_t>(pts) * s])] +=
            std::fabs(manifold.B[c + static_cast<int64_t>(pts) * (k + static_cast<int64_t>(dm) * s)]);
  d.sigma_p.resize(static_cast<std::size_t>(V));
  for (int32_t l = 0; l < V; ++l) d.sigma_p[l] = reciprocal(prow[l]);

  d.sigma_g.assign(static_cast<std::size_t>(gr), 0.0);
  d.tau_w.assign(static_cast<std::size_t>(dm) * gr, 0.0);
  for (int32_t s = 0; s < gr; ++s) {
    double widest = 0.0;
    for (int32_t i = 0; i < dm; ++i) {
      double row = 0.0;
      for (int32_t k = 0; k < dm; ++k)
        row += std::fabs(manifold.A[i + static_cast<int64_t>(dm) * (k + static_cast<int64_t>(dm) * s)]);
      widest = std::max(widest, row);
    }
    d.sigma_g[s] = reciprocal(widest);
    for (int32_t k = 0; k < dm; ++k) {
      double col = 0.0;
      for (int32_t i = 0; i < dm; ++i)
        col += std::fabs(manifold.A[i + static_cast<int64_t>(dm) * (k + static_cast<int64_t>(dm) * s)]);
      for (int32_t c = 0; c < pts; ++c)
        col += std::fabs(manifold.B[c + static_cast<int64_t>(pts) * (k + static_cast<int64_t>(dm) * s)]);
      d.tau_w[k + static_cast<std::size_t>(dm) * s] = reciprocal(col);
    }
  }
  d.sigma_q = nb > 0.0 ? reciprocal(bsum / nb) : 0.0;
  d.tau_u.resize(static_cast<std::size_t>(V));
  for (int32_t l = 0; l < V; ++l) {
    const double b = std::fabs(manifold.b[l]);
    d.tau_u[l] = u_boost * reciprocal(stencil.nadjoint * wD * b + (nb > 0.0 ? b / nb : 0.0));
  }
  return d;
}

solver_detail::DiagonalSteps scaled_steps(const solver_detail::DiagonalSteps& base, double eta,
                                          double omega) {
  solver_detail::DiagonalSteps d = base;
  const double sd = eta * omega, sp = eta / omega;
  for (double& v : d.sigma_p) v *= sd;
  for (double& v : d.sigma_g) v *= sd;
  d.sigma_q *= sd;
  for (double& v : d.tau_u) v *= sp;
  for (double& v : d.tau_w) v *= sp;
  return d;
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
  for (std::size_t i = 0; i < nu; ++i) r.u[i] = std::sqrt(pc->tau_u[i % V]);
  for (std::size_t i = 0; i < np; ++i) r.p[i] = std::sqrt(pc->sigma_p[i % V]);
  for (std::size_t i = 0; i < nw; ++i) {
    const std::size_t e = i % (dm * gr);  // k + dm s
    r.w[i] = std::sqrt(pc->tau_w[e]);
    r.g[i] = std::sqrt(pc->sigma_g[e / dm]);
  }
  r.q = std::sqrt(pc->sigma_q);
  return r;
}

void times(std::vector<double>& v, const std::vector<double>& r) {
  for (std::size_t i = 0; i < r.size(); ++i) v[i] *= r[i];
}

// The power iteration's vectors: x = (u, w), y = (p, g, q).
struct Power {
  std::vector<double> xu, xw, p, g, q, su, sw;
  RootSteps r;
};

void scale_dual(Power& pw) {
  times(pw.p, pw.r.p);
  times(pw.g, pw.r.g);
  for (double& v : pw.q) v *= pw.r.q;
}

// y = R K R x, then x = R K' R y; returns |y| and sets ny to |x|.
double power_step(const solver_detail::PixelTables& t, Power& pw, double& ny) {
  pw.su = pw.xu;
  pw.sw = pw.xw;
  times(pw.su, pw.r.u);
  times(pw.sw, pw.r.w);
  apply_linear(t, pw.su.data(), pw.sw.data(), pw.p.data(), pw.g.data(), pw.q.data());
  scale_dual(pw);
  double ray = 0.0;
  for (double v : pw.p) ray += v * v;
  for (double v : pw.g) ray += v * v;
  for (double v : pw.q) ray += v * v;
  scale_dual(pw);
  apply_linear_adjoint(t, pw.p.data(), pw.g.data(), pw.q.data(), pw.xu.data(), pw.xw.data());
  times(pw.xu, pw.r.u);
  times(pw.xw, pw.r.w);
  ny = 0.0;
  for (double v : pw.xu) ny += v * v;
  for (double v : pw.xw) ny += v * v;
  ny = std::sqrt(ny);
  return std::sqrt(ray);
}

}  // namespace

// The norm of the linear part of the operator with this stencil (scaled by
// the diagonal steps when they are given), estimated by a power iteration on
// the cut image from a fixed start, times 1.05, as the toolbox does for the
// modules' operator.
double estimate_norm(const ImageDims& dims, const ManifoldData& manifold,
                     const solver_detail::Stencil& stencil, const solver_detail::DiagonalSteps* pc) {
  const ImageDims small = cut_image(dims);
  const SolverParams unit{1.0, 0, 1.0, 1.0, 1.0};
  const solver_detail::PixelTables t =
      solver_detail::make_pixel_tables(small, manifold, unit, false, stencil);
  const ManifoldDims& md = manifold.mdims;
  const std::size_t nu = static_cast<std::size_t>(md.vecs) * small.pixels;
  const std::size_t nw = static_cast<std::size_t>(md.dmanifold) * md.gradients * small.mimage * small.pixels;
  const std::size_t np = static_cast<std::size_t>(md.vecs) * small.mimage * small.pixels;
  Power pw;
  pw.xu.resize(nu);
  pw.xw.resize(nw);
  pw.p.resize(np);
  pw.g.resize(nw);
  pw.q.resize(static_cast<std::size_t>(small.pixels));
  pw.r = root_steps(pc, md, nu, nw, np);
  power_start(pw.xu, pw.xw);
  double est = 0.0;
  for (int k = 1; k <= 500; ++k) {
    double ny = 0.0;
    const double ray = power_step(t, pw, ny);
    if (!(ny > 0.0)) break;
    for (double& v : pw.xu) v /= ny;
    for (double& v : pw.xw) v /= ny;
    const bool settled = k >= 5 && std::fabs(ray - est) <= 1e-5 * ray;
    est = ray;
    if (settled) break;
  }
  return 1.05 * est;
}
