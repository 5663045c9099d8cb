// SPDX-License-Identifier: GPL-3.0-or-later
#include "adaptive.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

double reciprocal(double sum) { return sum > 0.0 ? 1.0 / sum : 0.0; }

// The weights of the differences: a row of p holds nforward entries of
// weight b (halved for the cell stencil in two dimensions), a column of u
// appears in the nadjoint transposed terms of the same weight.
struct DifferenceWeights {
  int32_t nforward = 0, nadjoint = 0;
  double w = 1.0;
};

DifferenceWeights difference_weights(const ImageDims& dims, const solver_detail::Stencil& stencil) {
  DifferenceWeights d;
  for (int32_t j = 0; j < stencil.directions; ++j) d.nforward = std::max(d.nforward, stencil.nforward[j]);
  d.nadjoint = stencil.nadjoint;
  d.w = stencil.joint && dims.mimage == 2 ? 0.5 : 1.0;
  return d;
}

// The absolute row sums of p: the differences and the B terms of the
// label's simplex corners.  With data points a row of p meets the columns
// of v: the difference's weight b(l) times L(l, t) = alpha / b(l) for every
// corner of a point at label l.
std::vector<double> p_row_sums(const ManifoldData& manifold, const DifferenceWeights& dw,
                               const DataPoints* points) {
  const ManifoldDims& md = manifold.mdims;
  const int32_t V = md.vecs, dm = md.dmanifold, gr = md.gradients, pts = md.points;
  std::vector<double> prow(static_cast<std::size_t>(V), 0.0);
  if (points != nullptr && points->count > 0) {
    for (int64_t e = 0; e < int64_t{pts} * points->count; ++e) {
      const int64_t l = manifold.P[e % pts + pts * points->simplex[static_cast<std::size_t>(e / pts)]];
      prow[static_cast<std::size_t>(l)] += std::fabs(points->alpha[static_cast<std::size_t>(e)]);
    }
    for (int32_t l = 0; l < V; ++l) prow[l] *= dw.nforward * dw.w;
  } else {
    for (int32_t l = 0; l < V; ++l) prow[l] = dw.nforward * dw.w * std::fabs(manifold.b[l]);
  }
  for (int32_t s = 0; s < gr; ++s)
    for (int32_t c = 0; c < pts; ++c)
      for (int32_t k = 0; k < dm; ++k)
        prow[static_cast<std::size_t>(manifold.P[c + static_cast<int64_t>(pts) * s])] +=
            std::fabs(manifold.B[c + static_cast<int64_t>(pts) * (k + static_cast<int64_t>(dm) * s)]);
  return prow;
}

// sigma of g per simplex (its widest row of A) and tau of w per (k,
// simplex) (the column of A and of B).
void simplex_steps(const ManifoldData& manifold, solver_detail::DiagonalSteps& d) {
  const ManifoldDims& md = manifold.mdims;
  const int32_t dm = md.dmanifold, gr = md.gradients, pts = md.points;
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
}

}  // namespace

solver_detail::DiagonalSteps pc_steps(const ImageDims& dims, const ManifoldData& manifold,
                                      const solver_detail::Stencil& stencil, const DataPoints* points) {
  const int32_t V = manifold.mdims.vecs;
  double nb = 0.0, bsum = 0.0;
  for (int32_t l = 0; l < V; ++l) {
    nb += manifold.b[l] * manifold.b[l];
    bsum += std::fabs(manifold.b[l]);
  }
  nb = std::sqrt(nb);
  const DifferenceWeights dw = difference_weights(dims, stencil);
  solver_detail::DiagonalSteps d;
  const std::vector<double> prow = p_row_sums(manifold, dw, points);
  d.sigma_p.resize(static_cast<std::size_t>(V));
  for (int32_t l = 0; l < V; ++l) d.sigma_p[l] = reciprocal(prow[l]);
  simplex_steps(manifold, d);
  d.sigma_q = nb > 0.0 ? reciprocal(bsum / nb) : 0.0;
  d.tau_u.resize(static_cast<std::size_t>(V));
  for (int32_t l = 0; l < V; ++l) {
    const double b = std::fabs(manifold.b[l]);
    d.tau_u[l] = pc_u_boost * reciprocal(dw.nadjoint * dw.w * b + (nb > 0.0 ? b / nb : 0.0));
  }
  if (points != nullptr && points->count > 0) {
    // A column of v: the weights alpha of its corners (summing to 1) in
    // every transposed difference, and 1/|b| in the row of q, whose n
    // entries are all 1/|b|.
    d.sigma_q = nb > 0.0 ? nb / points->count : 0.0;
    d.tau_v.assign(static_cast<std::size_t>(points->count),
                   pc_u_boost * reciprocal(dw.nadjoint * dw.w + (nb > 0.0 ? 1.0 / nb : 0.0)));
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
  for (double& v : d.tau_v) v *= sp;
  for (double& v : d.tau_w) v *= sp;
  return d;
}

