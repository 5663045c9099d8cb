// SPDX-License-Identifier: GPL-3.0-or-later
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

// The image gradient D as a table, so that one sweep serves every
// discretisation.  Direction j of p at pixel y receives
//   f(l) (((sign_0 u(y + c_0) + sign_1 u(y + c_1)) + sign_2 u(y + c_2)) + ...)
// over the corners c_k = (dx0, dx1) of its terms, the first term taken as
// it is (sign 1 times a value is that value, so (u10 - u00) is formed as
// u10 + (-u00), exactly), when y has the forward neighbours the direction
// needs.  The transposed differences at pixel x are the adjoint terms in
// their order: h(l) sign p(l, j, x - (dy0, dy1)), each where that pixel
// exists and receives direction j.
struct StencilTerm {
  int32_t j, d0, d1;  // direction; offset along dimensions 0 and 1
  double sign;        // +1 or -1
};

struct Stencil {
  int32_t directions = 0;
  bool needs0[2] = {false, false};  // direction j needs y0 <= N0-2
  bool needs1[2] = {false, false};  // direction j needs y1 <= N1-2
  bool joint = false;               // both directions need the same neighbours (a cell)
  int32_t nforward[2] = {0, 0};
  StencilTerm forward[2][4];        // forward[j][k]: j unused, (d0, d1) a corner
  int32_t nadjoint = 0;
  StencilTerm adjoint[8];           // in the order of the additions
};

// The modules' operator: differences along the edges of the unit cell,
// averaged over its parallel edges (f = sigma b / 2, h = tau b / 2 when
// mimage = 2); cells only.
Stencil cell_stencil(int32_t mimage);
// Per-pixel forward differences (f = sigma b, h = tau b): direction j at
// every pixel that has a forward neighbour along j.
Stencil forward_stencil(int32_t mimage);

// Diagonal steps, the same at every pixel: per label for the rows of p and
// the columns of u, per simplex for the rows of g (one step for a whole
// matrix, so that its step stays the projection onto the ball), per
// (k, simplex) for the columns of w, and one for the rows of q.
struct DiagonalSteps {
  std::vector<double> sigma_p, sigma_g, tau_u, tau_w;  // vecs, gradients, vecs, dmanifold x gradients
  double sigma_q = 0.0;
  std::vector<double> tau_v;  // per data point, when the problem has them
};

struct PixelTables {
  int32_t vecs = 0, dm = 0, gr = 0, pts = 0, m = 0;
  int32_t N0 = 1, N1 = 1;  // grid extents (1 for missing dimensions)
  double lambda = 0.0, sigma = 0.0, tau = 0.0, theta = 0.0;
  double rs = 0.0;   // rb * sigma (of q)
  double rbt = 0.0;  // rb * tau (rb with diagonal steps)
  double rb = 0.0;   // 1 / |b|
  double tp_scale = 0.0;  // step 8: tp = tp_scale p (tau, or 1 with diagonal steps)
  double tg_scale = 0.0;  // step 9: (tg_scale g) A (tau, or 1)
  Stencil stencil;
  std::vector<double> b;
  std::vector<double> fD;   // step 1: sigma b(l), times 0.5 for the cell stencil in two dimensions
  std::vector<double> hD;   // step 7: tau b(l), times 0.5 likewise
  std::vector<double> nhD;  // -hD
  std::vector<double> tb;   // step 6: tau b(l)
  std::vector<double> qb;   // step 10: b(l) (tau_u(l) b(l) with diagonal steps)
  std::vector<double> A, B;    // the manifold's A and B (times tau_w with diagonal steps)
  std::vector<double> sA, sB;  // sigma A, sigma B, entry by entry
  std::vector<int32_t> P;      // P as 32-bit labels (all in 0 .. vecs-1)
  // The incidence pairs of label l are entries start[l] .. start[l+1]-1 of
  // w_offset (dmanifold*s, where w(., s, o) starts within a direction's
  // block) and b_offset (t + points*dmanifold*s, where B(t, ., s) starts).
  std::vector<int32_t> start, w_offset, b_offset;
  GradientShape shape;
  bool wide = false;        // the sweep of wide_kernels.cpp runs
  WideTables wide_tables;
  // Data points (see DataPoints in support/problem.h).  u and s then hold
  // nu = npoints doubles per pixel (the weights v and the cost at the
  // points), ubar keeps vecs: it holds L vbar, which is all the dual steps
  // read.  npoints = 0: nu = vecs, u and s over the vertices.
  int32_t npoints = 0;
  int32_t nu = 0;
  std::vector<int32_t> pt_label;  // pts x npoints: the label of corner c of point t
  std::vector<double> pt_lift;    // pts x npoints: L's entries alpha(c, t) / b(label)
  std::vector<double> pt_step;    // pts x npoints: tau_v(t) times them (tau in the plain method)
  std::vector<double> pt_tau;     // npoints: tau_v(t)
  std::vector<double> h1, nh1;    // the transposed differences' weights of unit steps, +- and -
  // Over-relaxation (relax > 0): every step z -> T(z) becomes
  // z + relax (T(z) - z), in the order of the sweep (see primal_dual.cpp).
  // u, w (and v) then hold the primal steps' results x~, ubar, wbar (and
  // vbar) the extrapolated points 2 x~ - x of the relaxed primal points x,
  // so that x = 2 u - ubar is known without an array of its own; theta is
  // 1.  relax = 0: the plain steps.
  double relax = 0.0;
};

// What one thread writes while it sweeps.
struct SweepScratch {
  std::vector<double> tp;     // tau p(., o) of one direction
  std::vector<double> tp2;    // tau p(., ., x), both directions (wide sweep)
  std::vector<double> terms;  // slot terms of one pixel, 2 x points x gradients, then (+0, +0)
  std::vector<double> gram;   // a, b, c of the matrices of one pixel, 3 x gradients
  std::vector<double> coef;   // their projection coefficients, 5 x gradients
  std::vector<unsigned char> shrinks;  // per group of four, whether any shrinks
  std::vector<double> y;      // -(D'p + b q / |b|) per label of one pixel (data points)
  std::vector<double> yold;   // p, g and q of one pixel before its dual steps (over-relaxation)
  std::vector<double> stage;  // double copies of one pixel's blocks (state held as floats)
};

SweepScratch make_sweep_scratch(const PixelTables& t);

// Where pixel x sits in the grid: which of its forward and backward
// neighbours exist.  c0: x0 <= N0-2, c0m: x0 >= 1, c1: x1 <= N1-2, c1m: x1 >= 1.
struct Place {
  bool c0, c0m, c1, c1m;
};

// Whether the pixel at `at` receives direction j of the differences.
inline bool receives(const Stencil& st, const Place& at, int32_t j) {
  return (!st.needs0[j] || at.c0) && (!st.needs1[j] || at.c1);
}

// The blocks that the steps of one pixel x read and write, as pointers
// computed per pixel: into the state arrays themselves (state held as
// doubles), or into a thread's double copies of the pixel's blocks (state
// held as floats, see stored_sweep.cpp).  fwd[d0 + 2 d1] points at
// ubar(., x + (d0, d1)), the corners the differences read, back[d0 + 2 d1]
// at p(., ., x - (d0, d1)), the pixels the transposed differences read;
// only those of pixels that exist are set (fwd[0] is ubar, back[0] is p).
// next_w, next_wbar and next_g: the next pixel's blocks, prefetched while
// x computes, or null.
struct PixelBlocks {
  const double* fwd[4] = {nullptr, nullptr, nullptr, nullptr};
  const double* back[4] = {nullptr, nullptr, nullptr, nullptr};
  double *u = nullptr, *ubar = nullptr, *w = nullptr, *wbar = nullptr;
  double *p = nullptr, *g = nullptr, *q = nullptr, *vbar = nullptr;
  const double* s = nullptr;
  const double *next_w = nullptr, *next_wbar = nullptr, *next_g = nullptr;
};

// The neighbours of x that exist, in the order of fwd and back: (0, 0),
// (1, 0), (0, 1), (1, 1) ahead of x, and as far behind it.
inline void neighbours_ahead(const Place& at, bool has[4]) {
  has[0] = true;
  has[1] = at.c0;
  has[2] = at.c1;
  has[3] = at.c0 && at.c1;
}
inline void neighbours_behind(const Place& at, bool has[4]) {
  has[0] = true;
  has[1] = at.c0m;
  has[2] = at.c1m;
  has[3] = at.c0m && at.c1m;
}

// Which neighbours of x exist ahead of it (step +1) or behind it (step
// -1), and the offsets of their blocks of an array of `per` values per
// pixel, in the order of fwd and back.
inline void neighbour_offsets(const PixelTables& t, const Place& at, std::ptrdiff_t per, int step,
                              bool has[4], std::ptrdiff_t offset[4]) {
  if (step > 0)
    neighbours_ahead(at, has);
  else
    neighbours_behind(at, has);
  const std::ptrdiff_t d0 = step * per, d1 = step * per * t.N0;
  offset[0] = 0;
  offset[1] = d0;
  offset[2] = d1;
  offset[3] = d0 + d1;
}

// The pointers of an array of `per` doubles per pixel at x (xa points at
// its entries of x) to the existing neighbours ahead of x (step +1) or
// behind it (step -1), in the order of fwd and back.
inline void neighbour_pointers(const PixelTables& t, const Place& at, const double* xa,
                               std::ptrdiff_t per, int step, const double* out[4]) {
  bool has[4];
  std::ptrdiff_t offset[4];
  neighbour_offsets(t, at, per, step, has, offset);
  for (int k = 0; k < 4; ++k) out[k] = has[k] ? xa + offset[k] : nullptr;
}

// The corners that the terms of direction j read at the pixel at `at`
// (fwd: PixelBlocks::fwd), in the order of the terms, and their number; 0
// where the pixel does not receive direction j.
inline int32_t direction_corners(const Stencil& st, const Place& at, int32_t j,
                                 const double* const fwd[4], const double* corner[4]) {
  if (!receives(st, at, j)) return 0;
  const StencilTerm* f = st.forward[j];
  const int32_t n = st.nforward[j];
  for (int32_t k = 0; k < n; ++k) corner[k] = fwd[f[k].d0 + 2 * f[k].d1];
  return n;
}

// Labels l to V - 1 of direction j's differences at one pixel, one label
// at a time: pj(l) += fD(l) (sign_0 corner_0(l) + ... + sign_(n-1)
// corner_(n-1)(l)), the terms added in their order (see Stencil).
inline void direction_differences(const double* fD, const StencilTerm* f, int32_t n,
                                  const double* const corner[4], std::ptrdiff_t l, std::ptrdiff_t V,
                                  double* pj) {
  for (; l < V; ++l) {
    double d = f[0].sign * corner[0][l];
    for (int32_t k = 1; k < n; ++k) d += f[k].sign * corner[k][l];
    pj[l] += fD[l] * d;
  }
}

// The transposed difference terms present at a pixel: the p(., j, y) they
// read and their weights (hD or nhD), in the order of the additions.
struct AdjointTerms {
  int32_t n = 0;
  const double* p[8];
  const double* h[8];
  std::ptrdiff_t back[8];  // x - y, in pixels
};

// back[d0 + 2 d1] points at p(0, 0, x - (d0, d1)) where that pixel exists
// (PixelBlocks::back).  The weights are h (plus) and nh (minus), hD and
// nhD unless given.
inline AdjointTerms adjoint_terms(const PixelTables& t, const Place& at,
                                  const double* const back[4], const double* h = nullptr,
                                  const double* nh = nullptr) {
  if (h == nullptr) {
    h = t.hD.data();
    nh = t.nhD.data();
  }
  const Stencil& st = t.stencil;
  const std::ptrdiff_t V = t.vecs;
  AdjointTerms a;
  for (int32_t k = 0; k < st.nadjoint; ++k) {
    const StencilTerm& e = st.adjoint[k];
    // The pixel y = x - (d0, d1) must exist ...
    if (e.d0 == 1 && !at.c0m) continue;
    if (e.d1 == 1 && !at.c1m) continue;
    // ... and receive direction j: y's forward neighbour along a dimension
    // exists when x's does, or when y lies behind x along it.
    Place y;
    y.c0 = e.d0 == 1 || at.c0;
    y.c1 = e.d1 == 1 || at.c1;
    y.c0m = y.c1m = false;
    if (!receives(st, y, e.j)) continue;
    a.p[a.n] = back[e.d0 + 2 * e.d1] + V * e.j;
    a.h[a.n] = e.sign > 0 ? h : nh;
    a.back[a.n] = e.d0 + static_cast<std::ptrdiff_t>(e.d1) * t.N0;
    ++a.n;
  }
  return a;
}

// The same for p held whole: px points at p(0, 0, x).
inline AdjointTerms adjoint_terms(const PixelTables& t, const Place& at, const double* px,
                                  const double* h = nullptr, const double* nh = nullptr) {
  const double* back[4];
  neighbour_pointers(t, at, px, static_cast<std::ptrdiff_t>(t.vecs) * t.m, -1, back);
  return adjoint_terms(t, at, back, h, nh);
}

// The relaxed primal point of an entry, from the previous step's result x~
// (in u) and its extrapolation 2 x~ - x (in ubar): x' = x + relax (x~ - x).
inline double relaxed_point(double relax, double xt, double xbar) {
  const double x = 2.0 * xt - xbar;
  return x + relax * (xt - x);
}

// Steps 6, 7, 10, 11 and 12 for label l of a pixel: the new u (the data
// term, the transposed differences in their order, the q term, the clamp
// at 0) into ubar's place, then the over-relaxation.  With relax > 0 the
// step starts from the relaxed point and ubar = 2 u - x.
inline void primal_label(const PixelTables& t, const AdjointTerms& a, std::ptrdiff_t l,
                         const double* sx, double cq, double* ux, double* ubx) {
  if (t.relax > 0.0) ux[l] = relaxed_point(t.relax, ux[l], ubx[l]);
  double n = ux[l] - t.tb[l] * sx[l];
  double acc = 0.0;
  for (int32_t k = 0; k < a.n; ++k) acc += a.h[k][l] * a.p[k][l];
  if (t.stencil.directions > 0) n += acc;  // no image direction: no term, not even +0
  n -= cq * t.qb[l];
  if (n < 0.0) n = 0.0;
  const double old = ux[l];
  ubx[l] = t.relax > 0.0 ? (n - old) + n : (n - old) * t.theta + n;
  ux[l] = n;
}

// The dual steps' results of one pixel relaxed: y = y0 + relax (y - y0),
// y0 saved in sc.yold before them (p: V m entries from p, then g, then q).
void save_dual(const PixelTables& t, SweepScratch& sc, const double* px, const double* gx,
               const double* qx);
void relax_dual(const PixelTables& t, const SweepScratch& sc, double* px, double* gx, double* qx);

// Steps 6 to 12 of a pixel with data points: with y = -(D'p + b q/|b|) per
// label (the transposed terms in their order, then the q term), every point
// t in increasing order takes
//   n = v(t) - tau_v(t) rho(t) + (the terms tau_v(t) L(c, t) y(label c) for c = 0, 1, ...)
// clamped at 0 and over-relaxed, and ubar = L vbar is gathered as
// ubar(l) = +0 + L(c, t) vbar(t) over the points in increasing order.
// Relaxed (relax > 0), v starts from its relaxed point, which vbar (vbx)
// gives, and vbar is kept.
void primal_points(const PixelTables& t, SweepScratch& sc, const AdjointTerms& a,
                   const double* rhox, double qx, double* vx, double* vbx, double* ubx);

// Calls body(at, x) for the pixels begin .. end-1 in increasing order.
template <class Body>
inline void for_pixels(const PixelTables& t, int64_t begin, int64_t end, Body&& body) {
  if (begin >= end) return;
  int32_t x0 = static_cast<int32_t>(begin % t.N0), x1 = static_cast<int32_t>(begin / t.N0);
  for (int64_t x = begin; x < end; ++x) {
    Place at;
    at.c0 = x0 <= t.N0 - 2;
    at.c0m = x0 >= 1;
    at.c1 = x1 <= t.N1 - 2;
    at.c1m = x1 >= 1;
    body(at, x);
    if (++x0 == t.N0) {
      x0 = 0;
      ++x1;
    }
  }
}

// Which steps of a pixel a sweep runs: the dual ones (1 to 5), the primal
// ones (6 to 13), or both, the dual ones first.
enum class SweepPart { Both, Dual, Primal };

// The tables of one call.  allow_wide = false keeps the scalar sweep also
// where the wide one could run (the tests compare both).
PixelTables make_pixel_tables(const ImageDims& dims, const ManifoldData& manifold,
                              const SolverParams& params, bool allow_wide,
                              const Stencil& stencil, const DiagonalSteps* diag = nullptr,
                              const DataPoints* points = nullptr);
PixelTables make_pixel_tables(const ImageDims& dims, const ManifoldData& manifold,
                              const SolverParams& params, bool allow_wide);  // the cell stencil

// The steps `part` of pixels begin .. end-1 (flat pixel numbers of the
// whole grid) in increasing order, in place.  Every pointer of st, and s,
// points at the entries of pixel `origin`; the arrays must hold the pixels
// the steps read: ubar and u up to one row (one pixel in one dimension)
// beyond end, p one row before begin.  Over 0 .. pixels-1 with origin 0 this
// is one iteration; split into ranges it gives the same bits as long as
// every range's dual steps of a pixel run before the primal steps of its
// forward neighbours and after those of its backward ones (see
// primal_dual.cpp).
//
// State held as floats: every pixel's steps run in double on copies of the
// blocks they read, and each entry they change is rounded to float once,
// when it is stored (p, g, q after the dual steps, which the primal steps
// then read as stored; u, ubar, w, wbar, vbar after the primal ones).  The
// same bits for any split, as for doubles.
void sweep_range(const PixelTables& t, SweepScratch& sc, const double* s, SolverState st,
                 int64_t origin, int64_t begin, int64_t end, SweepPart part);
void sweep_range(const PixelTables& t, SweepScratch& sc, const float* s, SingleState st,
                 int64_t origin, int64_t begin, int64_t end, SweepPart part);

// One iteration over the whole grid, in place.
void sweep(const PixelTables& t, SweepScratch& sc, const double* s, SolverState st);
void sweep(const PixelTables& t, SweepScratch& sc, const float* s, SingleState st);

// The steps of one pixel on its blocks: the dual ones, then the primal
// ones, as asked; the wide kernels' where t.wide says so.
void pixel_steps(const PixelTables& t, SweepScratch& sc, const Place& at, const PixelBlocks& b,
                 bool dual, bool primal);

// The wide steps of a pixel: require dmanifold = 2, mimage = 2 and
// wide_kernels_available().
bool wide_kernels_available();
void pixel_steps_wide(const PixelTables& t, SweepScratch& sc, const Place& at,
                      const PixelBlocks& b, bool dual, bool primal);
int32_t lane_position(int32_t s, int32_t gradients);

// n values between the storage types: widened exactly, and rounded to the
// nearest float (an overflow gives an infinity, as a not-a-number stays
// one), four at a time where the wide kernels run.  ahead (unless 0): the
// address of 4 n bytes to prefetch meanwhile (the next pixel's block; an
// address, not a pointer, as it may lie past an array's end, where a
// prefetch does no harm).
void widen(const float* from, std::ptrdiff_t n, double* to, std::uintptr_t ahead = 0);
inline std::uintptr_t address_after(const float* p, std::ptrdiff_t n) {
  return reinterpret_cast<std::uintptr_t>(p) + 4 * static_cast<std::uintptr_t>(n);
}
void narrow(const double* from, std::ptrdiff_t n, float* to);
// narrow, and the doubles then made what the floats hold (exactly).
void narrow_back(double* copy, std::ptrdiff_t n, float* to);
inline void widen(const double* from, std::ptrdiff_t n, double* to) {
  for (std::ptrdiff_t i = 0; i < n; ++i) to[i] = from[i];
}

// State held as floats: the blocks of `per` values of the neighbours of x
// that exist (ahead of x for step +1, behind it for -1, in the order of
// PixelBlocks::fwd and ::back) widened from the floats at xa (x's block)
// into stage + place[k], out[k] pointing at them (null where a neighbour
// does not exist).  Only the neighbours k = first, first + stride, ... are
// copied (a caller has staged the others already); every copy prefetches
// the block after its source.  The one staging of the sweep and of the
// checks' measures.
inline void widen_neighbours(const PixelTables& t, const Place& at, const float* xa,
                             std::ptrdiff_t per, int step, double* stage,
                             const std::ptrdiff_t place[4], const double* out[4], int first = 0,
                             int stride = 1) {
  bool has[4];
  std::ptrdiff_t offset[4];
  neighbour_offsets(t, at, per, step, has, offset);
  for (int k = 0; k < 4; ++k) {
    out[k] = has[k] ? stage + place[k] : nullptr;
    if (has[k] && k >= first && (k - first) % stride == 0)
      widen(xa + offset[k], per, stage + place[k], address_after(xa + offset[k], per));
  }
}

// The projection of the gradient matrices of one pixel (gradients 2 x 2
// matrices, dmanifold = mimage = 2) as project_pixel does it with
// EigenNorm::PlainRoot, four at a time where the wide kernels run.
void project_pixel_2x2(double* gx, int32_t gradients, double lambda);

}  // namespace solver_detail

#endif
