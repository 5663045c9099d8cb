// Inside of the primal-dual iteration: the tables derived once per call and
// the sweep that runs one iteration over the grid (see primal_dual.cpp for
// why one sweep gives the results of the thirteen whole-grid steps).
#ifndef SOLVER_PIXEL_KERNELS_H
#define SOLVER_PIXEL_KERNELS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../spectral/gradients.h"
#include "primal_dual.h"

namespace solver_detail {

// Tables of the sweep for dmanifold = 2, mimage = 2 (wide_kernels.cpp).  Per
// simplex values are stored at the position lane_position(s) of their
// simplex, so that four simplices fill one vector in the lane order the
// kernels use.
struct WideTables {
  std::vector<double> sA[2][2];  // sA[m'][i][pos] = sigma A(i, m', s)
  std::vector<double> A[2][2];   // A[i][k][pos] = A(i, k, s)
  std::vector<double> sB, B;     // [(2 t + k) gradients + pos] = sigma B(t, k, s), B(t, k, s)
  std::vector<int32_t> P;        // [t gradients + pos] = 2 P(t, s), where tp2 holds label P(t, s)
  std::vector<int32_t> term;     // per incidence pair (label order): 2 (t gradients + pos),
                                 // where terms holds the pair's slot terms
  // When the labels' pair counts are close to each other: every label gets
  // `slots` entries in padded_term (label l at slots*l), the missing ones
  // naming the zero pair after the last slot term.  Adding that +0 changes
  // no accumulator that started at +0 (such a sum is never -0), and the
  // fixed count keeps the loop free of unpredictable branches.  slots = 0:
  // not padded.
  int32_t slots = 0;
  std::vector<int32_t> padded_term;
};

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
  bool wide = false;        // the sweep of wide_kernels.cpp runs
  WideTables wide_tables;
  std::vector<double> tp2;    // scratch: tau p(., ., x), both directions
  std::vector<double> terms;  // scratch: slot terms of one pixel, 2 x points x gradients, then (+0, +0)
  std::vector<double> gram;   // scratch: a, b, c of the matrices of one pixel, 3 x gradients
  std::vector<double> coef;   // scratch: their projection coefficients, 5 x gradients
  std::vector<unsigned char> shrinks;  // scratch: per group of four, whether any shrinks
};

// Where pixel x sits in the grid: which of the four cells that touch it
// exist.  c0: x0 <= N0-2, c0m: x0 >= 1, c1: x1 <= N1-2, c1m: x1 >= 1.
struct Place {
  bool c0, c0m, c1, c1m;
};

// The four cells of a two-dimensional grid that have pixel x as a corner,
// which of them exist, and their p(., ., y); a missing one points at x and
// is not read.
struct CellsAround {
  bool e00, e10, e11, e01;           // cells (x0, x1), (x0-1, x1), (x0-1, x1-1), (x0, x1-1)
  const double *p00, *p10, *p11, *p01;
};

inline CellsAround cells_around(const PixelTables& t, const Place& at, const double* p,
                                std::ptrdiff_t x) {
  const std::ptrdiff_t V = t.vecs;
  const std::ptrdiff_t row = 2 * V * t.N0;  // p: one grid row
  CellsAround c;
  c.e00 = at.c0 && at.c1;
  c.e10 = at.c0m && at.c1;
  c.e11 = at.c0m && at.c1m;
  c.e01 = at.c0 && at.c1m;
  c.p00 = p + 2 * V * x;
  c.p10 = c.e10 ? c.p00 - 2 * V : c.p00;
  c.p11 = c.e11 ? c.p00 - row - 2 * V : c.p00;
  c.p01 = c.e01 ? c.p00 - row : c.p00;
  return c;
}

// Steps 6, 7, 10, 11 and 12 for label l of a pixel of a two-dimensional
// grid: the new u (the data term, the eight D terms in their order, the q
// term, the clamp at 0) into ubar's place, then the over-relaxation.
inline void primal_label_2d(const PixelTables& t, const CellsAround& c, std::ptrdiff_t l,
                            const double* sx, double cq, double* ux, double* ubx) {
  const std::ptrdiff_t V = t.vecs;
  double n = ux[l] - t.tb[l] * sx[l];
  const double h = t.hD[l];
  double acc = 0.0;
  if (c.e00) acc += h * c.p00[l];
  if (c.e10) acc -= h * c.p10[l];
  if (c.e11) acc -= h * c.p11[l];
  if (c.e01) acc += h * c.p01[l];
  if (c.e00) acc += h * c.p00[V + l];
  if (c.e10) acc += h * c.p10[V + l];
  if (c.e11) acc -= h * c.p11[V + l];
  if (c.e01) acc -= h * c.p01[V + l];
  n += acc;
  n -= cq * t.b[l];
  if (n < 0.0) n = 0.0;
  const double old = ux[l];
  ubx[l] = (n - old) * t.theta + n;
  ux[l] = n;
}

// The tables of one call.  allow_wide = false keeps the scalar sweep also
// where the wide one could run (the tests compare both).
PixelTables make_pixel_tables(const ImageDims& dims, const ManifoldData& manifold,
                              const SolverParams& params, bool allow_wide);

// One iteration over the whole grid, in place: the wide sweep when the
// tables say so, the scalar one otherwise.
void sweep(PixelTables& t, const double* s, SolverState st);

// The wide sweep: requires dmanifold = 2, mimage = 2 and
// wide_kernels_available().
bool wide_kernels_available();
void sweep_wide(PixelTables& t, const double* s, SolverState st);
int32_t lane_position(int32_t s, int32_t gradients);

// The projection of the gradient matrices of one pixel (gradients 2 x 2
// matrices, dmanifold = mimage = 2) as project_pixel does it with
// EigenNorm::PlainRoot, four at a time where the wide kernels run.
void project_pixel_2x2(double* gx, int32_t gradients, double lambda);

}  // namespace solver_detail

#endif
