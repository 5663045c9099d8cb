// SPDX-License-Identifier: GPL-3.0-or-later
// The whole-image energy and the reference driver of the refinement: one
// thread, every phase over the whole grid (origin 0), the units' measures
// added in unit order as the program adds its rows.
#include <cmath>
#include <cstddef>
#include <vector>

#include "refine.h"

namespace {

int64_t units_of(const RefineTables& t) { return t.pixels / t.unit; }

}  // namespace

RefineEnergy refine_energy(const RefineTables& t, const double* f, const double* x) {
  const int64_t units = units_of(t);
  std::vector<double> data(static_cast<std::size_t>(units)), tv(static_cast<std::size_t>(units));
  refine_energy_range(t, f, x, 0, 0, t.pixels, data.data(), tv.data());
  RefineEnergy e;
  for (int64_t u = 0; u < units; ++u) {
    e.data = e.data + data[u];
    e.tv = e.tv + tv[u];
  }
  e.energy = e.data + t.p.lambda * e.tv;
  return e;
}

double refine_stationarity(const RefineTables& t, const double* totals) {
  const double primal = std::sqrt(totals[R_STEP2] / static_cast<double>(t.pixels));
  // The gap relative to the energy, which counts as at least
  // refine_energy_floor per pixel: an image with (nearly) no energy left has
  // no relative error to speak of.
  const double floor = refine_energy_floor * static_cast<double>(t.pixels);
  const double energy = totals[R_DATA] + totals[R_TV];
  const double gap = totals[R_GAP] / (energy > floor ? energy : floor);
  const double dual = refine_gap_weight * gap;
  return primal > dual ? primal : dual;
}

RefineResult refine_run(const RefineTables& t, const double* f, const double* start, double* x,
                        int64_t maxiter, double tol, int64_t check_every) {
  const std::size_t pixels = static_cast<std::size_t>(t.pixels);
  const std::size_t d = static_cast<std::size_t>(t.p.d);
  std::vector<double> xbar(d * pixels), xi(d * t.columns * pixels), grad(d * t.corners * pixels);
  RefineState st{x, xbar.data(), xi.data(), grad.data()};
  refine_start(t, start, st, 0, 0, t.pixels);
  const int64_t units = units_of(t);
  std::vector<double> sums(static_cast<std::size_t>(R_COUNT * units));
  if (check_every < 1) check_every = 1;
  RefineResult res;
  RefineScalars s = refine_first_scalars(t);
  for (int64_t k = 0; k < maxiter; ++k) {
    const bool check = (k + 1) % check_every == 0 || k + 1 == maxiter;
    double* out = check ? sums.data() : nullptr;
    refine_dual_range(t, s, st, 0, 0, t.pixels, out);
    refine_primal_range(t, s, f, st, 0, 0, t.pixels, out);
    s = refine_next_scalars(t, s);
    res.iterations = k + 1;
    if (!check) continue;
    for (int q = 0; q < R_COUNT; ++q) res.totals[q] = 0.0;
    for (int64_t u = 0; u < units; ++u)
      for (int q = 0; q < R_COUNT; ++q) res.totals[q] = res.totals[q] + sums[R_COUNT * u + q];
    res.stationarity = refine_stationarity(t, res.totals);
    if (tol > 0.0 && res.stationarity <= tol) {
      res.converged = true;
      break;
    }
  }
  res.energy = refine_energy(t, f, x);
  return res;
}
