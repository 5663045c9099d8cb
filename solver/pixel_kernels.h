// Inside of the primal-dual iteration: the tables derived once per call and
// the sweep that runs one iteration over the grid (see primal_dual.cpp for
// why one sweep gives the results of the thirteen whole-grid steps).
#ifndef SOLVER_PIXEL_KERNELS_H
#define SOLVER_PIXEL_KERNELS_H

#include <cstdint>
#include <vector>

#include "../spectral/gradients.h"
#include "primal_dual.h"

namespace solver_detail {

struct PixelTables {
  int32_t vecs = 0, dm = 0, gr = 0, pts = 0, m = 0;
  int32_t N0 = 1, N1 = 1;  // grid extents (1 for missing dimensions)
  double lambda = 0.0, sigma = 0.0, tau = 0.0, theta = 0.0;
  double rs = 0.0;   // rb * sigma
  double rbt = 0.0;  // rb * tau
  std::vector<double> b;
  std::vector<double> fD;  // step 1: sigma b(l), times 0.5 when m = 2
  std::vector<double> hD;  // step 7, m = 2: (tau 0.5) b(l)
  std::vector<double> tb;  // steps 6 and 7 (m = 1): tau b(l)
  std::vector<double> A, B;    // the manifold's A and B
  std::vector<double> sA, sB;  // sigma A, sigma B, entry by entry
  std::vector<int32_t> P;      // P as 32-bit labels (all in 0 .. vecs-1)
  // The incidence pairs of label l are entries start[l] .. start[l+1]-1 of
  // w_offset (dmanifold*s, where w(., s, o) starts within a direction's
  // block) and b_offset (t + points*dmanifold*s, where B(t, ., s) starts).
  std::vector<int32_t> start, w_offset, b_offset;
  std::vector<double> tp;  // scratch: tau p(., o) of one direction
  GradientShape shape;
};

// One iteration over the whole grid, in place.
void sweep(PixelTables& t, const double* s, SolverState st);

}  // namespace solver_detail

#endif
