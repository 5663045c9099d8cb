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
                                      const solver_detail::Stencil& stencil, const DataPoints* points) {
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
  // With data points a row of p meets the columns of v: the difference's
  // weight b(l) times L(l, t) = alpha / b(l) for every corner of a point at
  // label l.
  const bool with_points = points != nullptr && points->count > 0;
  std::vector<double> prow(static_cast<std::size_t>(V), 0.0);
  if (with_points) {
    for (int64_t e = 0; e < int64_t{pts} * points->count; ++e) {
      const int64_t l = manifold.P[e % pts + pts * points->simplex[static_cast<std::size_t>(e / pts)]];
      prow[static_cast<std::size_t>(l)] += std::fabs(points->alpha[static_cast<std::size_t>(e)]);
    }
    for (int32_t l = 0; l < V; ++l) prow[l] *= nf * wD;
  } else {
    for (int32_t l = 0; l < V; ++l) prow[l] = nf * wD * std::fabs(manifold.b[l]);
  }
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
  if (with_points) {
    // A column of v: the weights alpha of its corners (summing to 1) in
    // every transposed difference, and 1/|b| in the row of q, whose n
    // entries are all 1/|b|.
    d.sigma_q = nb > 0.0 ? nb / points->count : 0.0;
    d.tau_v.assign(static_cast<std::size_t>(points->count),
                   u_boost * reciprocal(stencil.nadjoint * wD + (nb > 0.0 ? 1.0 / nb : 0.0)));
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

// The norm of the linear part of the operator with this stencil (scaled by
// the diagonal steps when they are given), estimated by a power iteration on
// the image cut to at most 16 x 16 pixels (64 for one dimension) from a
// fixed start, times 1.05, as the toolbox does for the modules' operator.
double estimate_norm(const ImageDims& dims, const ManifoldData& manifold,
                     const solver_detail::Stencil& stencil, const solver_detail::DiagonalSteps* pc,
                     const DataPoints* points) {
  ImageDims small = dims;
  const int32_t cap = dims.mimage == 1 ? 64 : 16;
  small.pixels = 1;
  for (int32_t k = 0; k < dims.mimage; ++k) {
    small.extents[static_cast<std::size_t>(k)] = std::min(dims.extents[static_cast<std::size_t>(k)], cap);
    small.pixels *= small.extents[static_cast<std::size_t>(k)];
  }
  const SolverParams unit{1.0, 0, 1.0, 1.0, 1.0};
  const solver_detail::PixelTables t =
      solver_detail::make_pixel_tables(small, manifold, unit, false, stencil, nullptr, points);
  const ManifoldDims& md = manifold.mdims;
  const std::size_t nu = static_cast<std::size_t>(t.nu) * small.pixels;
  const std::size_t nw = static_cast<std::size_t>(md.dmanifold) * md.gradients * small.mimage * small.pixels;
  const std::size_t np = static_cast<std::size_t>(md.vecs) * small.mimage * small.pixels;
  std::vector<double> xu(nu), xw(nw), p(np), g(nw), q(static_cast<std::size_t>(small.pixels));
  double scale = 0.0;
  for (std::size_t i = 0; i < nu; ++i) {
    const double v = (i + 1) * 0.6180339887498949;
    xu[i] = (v - std::floor(v)) - 0.5;
    scale += xu[i] * xu[i];
  }
  for (std::size_t i = 0; i < nw; ++i) {
    const double v = (i + 1) * 0.4142135623730950;
    xw[i] = (v - std::floor(v)) - 0.5;
    scale += xw[i] * xw[i];
  }
  scale = 1.0 / std::sqrt(scale);
  for (double& v : xu) v *= scale;
  for (double& v : xw) v *= scale;
  // With diagonal steps the operator is S^1/2 K T^1/2: the square roots of
  // the steps of every row and column, in the layouts of the arrays.
  std::vector<double> ru, rw, rp, rg;
  double rq = 1.0;
  if (pc != nullptr) {
    const std::size_t V = static_cast<std::size_t>(md.vecs), dm = static_cast<std::size_t>(md.dmanifold),
                      gr = static_cast<std::size_t>(md.gradients);
    ru.resize(nu);
    rp.resize(np);
    rw.resize(nw);
    rg.resize(nw);
    const std::vector<double>& tau = t.npoints > 0 ? pc->tau_v : pc->tau_u;
    for (std::size_t i = 0; i < nu; ++i) ru[i] = std::sqrt(tau[i % tau.size()]);
    for (std::size_t i = 0; i < np; ++i) rp[i] = std::sqrt(pc->sigma_p[i % V]);
    for (std::size_t i = 0; i < nw; ++i) {
      const std::size_t e = i % (dm * gr);  // k + dm s
      rw[i] = std::sqrt(pc->tau_w[e]);
      rg[i] = std::sqrt(pc->sigma_g[e / dm]);
    }
    rq = std::sqrt(pc->sigma_q);
  }
  auto times = [](std::vector<double>& v, const std::vector<double>& r) {
    for (std::size_t i = 0; i < r.size(); ++i) v[i] *= r[i];
  };
  std::vector<double> su, sw;
  double est = 0.0;
  for (int k = 1; k <= 500; ++k) {
    su = xu;
    sw = xw;
    times(su, ru);
    times(sw, rw);
    apply_linear(t, su.data(), sw.data(), p.data(), g.data(), q.data());
    times(p, rp);
    times(g, rg);
    for (double& v : q) v *= rq;
    double ray = 0.0;
    for (double v : p) ray += v * v;
    for (double v : g) ray += v * v;
    for (double v : q) ray += v * v;
    ray = std::sqrt(ray);
    times(p, rp);
    times(g, rg);
    for (double& v : q) v *= rq;
    apply_linear_adjoint(t, p.data(), g.data(), q.data(), xu.data(), xw.data());
    times(xu, ru);
    times(xw, rw);
    double ny = 0.0;
    for (double v : xu) ny += v * v;
    for (double v : xw) ny += v * v;
    ny = std::sqrt(ny);
    if (!(ny > 0.0)) break;
    for (double& v : xu) v /= ny;
    for (double& v : xw) v /= ny;
    const bool settled = k >= 5 && std::fabs(ray - est) <= 1e-5 * ray;
    est = ray;
    if (settled) break;
  }
  return 1.05 * est;
}

