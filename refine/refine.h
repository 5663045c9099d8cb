// SPDX-License-Identifier: GPL-3.0-or-later
// The local refinement on the true energy: a primal-dual iteration on the
// manifold itself, started from the lifted result.
//
// The energy.  An image x holds one value x_p in M per pixel p of an
// N0 x N1 grid (N1 = 1 and m = 1 for one-dimensional images), numbered
// column-major (first dimension fastest), in ambient coordinates: d doubles
// per pixel.  With log_a(y) the tangent at a pointing to y along the
// shortest geodesic, of length dist(a, y),
//
//   E(x) = sum over observed p of rho(x_p, f_p) + lambda sum over terms p of TV_p(x),
//
// where rho(x, f) = phi(dist(x, f)) is one of the data terms of
// manifolds/terms.h (RefineData: the squared distance, the distance, the
// Huber and the truncated term, the last two with the scale delta) and a
// pixel whose f_p has a NaN entry is unobserved (no data term).  TV_p =
// ||J_p||_*, the nuclear norm (sum of singular values) of a d x m matrix of
// tangents at x_p:
//   forward: column j of J_p is log_{x_p}(x_{p+e_j}) for each direction j
//            whose forward neighbour exists (absent columns are zero);
//   cell:    at every p with both p+e0 and p+e1 (in one dimension p+e0),
//            with l_k = log_{x_p}(x_{p+k}),
//            J_p = 1/2 [l_e0 + l_e0e1 - l_e1, l_e1 + l_e0e1 - l_e0]; in one
//            dimension J_p = l_e0.
// For two columns ||[c0, c1]||_* = sqrt(|c0|^2 + |c1|^2 + 2 sqrt(|c0|^2 |c1|^2
// - (c0.c1)^2)), for one |c0|.  The nuclear norm is the dual of the
// spectral norm, onto whose ball the lifted solver projects its dual
// matrices: it is the norm of the lifted regulariser.
//
// The manifolds (RefineKind) and their maps, those of means/maps.h:
//   sphere    S^(d-1) in R^d, d >= 2 (d = 2: the circle): sphere_log_fine
//             (sphere_log's map formed to full accuracy at small distances,
//             which the small steps and the nearly equal neighbours of a
//             refined image need), sphere_exp;
//   lines     lines through the origin of R^d: sphere_log_fine on the
//             representative on a's side (line_log's choice), sphere_exp;
//             dist <= pi/2;
//   strip     the Moebius strip, d = 2, (t, s) ~ (t + 2pi, -s), flat:
//             strip_log_parts (strip_log, the nearest representative),
//             strip_exp;
//   euclidean R^d, log_a(y) = y - a, exp_a(v) = a + v.
// Where a map leaves a point out, the tangent is zero: on the sphere a point
// (nearly) antipodal to a (sphere_log's limit), on the strip a point with
// two nearest representatives (the cut locus, where the direction is
// undefined).  Such a column adds nothing to J_p and no force to the steps;
// in the data term the distance itself is used (acos of the inner product,
// the strip's nearest distance), so rho is exact there; the proximal step
// of such a pixel leaves it where it is (every direction is as good).
// Neighbours closer than the cut locus, which every image worth refining
// has, never meet these cases.
//
// The iteration (a Riemannian primal-dual method: the dual step on the
// spectral ball, a forward step of the adjoint of J's differential and the
// data term's proximal map on the manifold, and an extrapolation).  Per term
// p a dual matrix xi_p (d x m, columns in the tangent space at xbar_p,
// spectral norm at most lambda); per iteration k, with the scalars tau,
// sigma, theta of refine_scalars:
//   dual    xi_p <- Proj_lambda(xi_p + sigma J_p(xbar)), and the adjoint
//           contributions of the term to each of its corners q,
//           c_{p,q} = grad over x_q at xbar of <xi_p, J_p(x)>;
//   primal  g_q = the contributions of the terms touching q (its own, then
//           those of q-e0, q-e1, q-e0-e1), carried from T_{xbar_q} to T_{x_q};
//           z = exp_{x_q}(-tau g_q); x_q <- the proximal map of
//           tau rho(., f_q) at z: the point at the term's fraction of the
//           way along the geodesic from z to f_q (2 tau / (1 + 2 tau) for
//           the squared distance; z if unobserved);
//           xbar_q <- x_q + theta (x_q - x_q old)
//           (on the sphere and the lines along the chord, renormalised: the
//           geodesic extrapolation to second order; on the strip along its
//           geodesic); xi_q carried from T_{xbar_q old} to T_{xbar_q}.
// Carrying a tangent from b to a: the projection onto T_a (lines: of the
// representative on a's side), on the strip the flip of the second
// coordinate when a sees b across the seam.
// A fixed point is a stationary point of E: xi_p is a subgradient of
// lambda ||.||_* at J_p(x), and grad rho(x_q) + sum of DJ_p^*[xi_p] at q = 0
// (a subgradient of rho where the distance term has none at f_q; for the
// truncated term a point whose proximal step stays put, where rho is flat).
// With the truncated term E is not convex and the iteration finds a
// stationary point near its start: the lifted phase's result gives it the
// basin, outliers included.
//
// Layouts (every array d doubles per column, pixel after pixel):
//   x, xbar, f : d x pixels            x(r, p)        at r + d p
//   xi         : d x m x pixels        xi(r, j, p)    at r + d (j + m p)
//   grad       : d x corners x pixels  c(r, k, p)     at r + d (k + corners p)
// with the corners k = 0 (p itself), 1 (p+e0), 2 (p+e1), 3 (p+e0+e1; the
// cell gradient only), RefineTables::corners of them in all (1 and 2 in one
// dimension); xi's absent columns are zero.
//
// Ranges.  A phase runs over pixels [begin, end) (flat numbers of the whole
// grid; whole units of `unit` pixels: rows of N0 in two dimensions, single
// pixels in one).  Every array pointer points at the entries of pixel
// `origin`.  The dual phase reads xbar of its pixels and of one unit beyond
// end, reads and writes xi, and writes grad of its pixels; the primal phase
// reads grad of its pixels and of one unit before begin, f, and reads and
// writes x, xbar and xi of its pixels.  Each pixel's results depend only on
// its own entries and the other phase's outputs, so any split of the pixels
// into ranges gives the same bits, as long as every dual range of an
// iteration runs before any primal range of it and after every primal
// range of the previous one.
//
// On threads and ranks.  An iteration is: the scalars s = refine_scalars(k)
// (or refine_next_scalars of k-1's), every dual range, a barrier (and the
// last unit of grad sent forward to the next rank, which reads it as the
// unit before its first), every primal range, a barrier (and the first unit
// of xbar sent back to the previous rank, which reads it as the unit after
// its last).  A checkpoint after an iteration holds x, xbar and xi (grad is
// rewritten by the next dual phase before anything reads it) and the number
// of iterations done, from which refine_scalars gives the scalars.  The
// start (refine_start) sets xbar = x and xi = 0.  A check passes sums to
// both phases of its iteration; each range sets R_COUNT doubles per unit of
// its own, which are added per measure in unit order over the whole grid and
// handed to refine_stationarity.
//
// Every sum runs in a fixed order written below or in refine.cpp; the
// per-unit sums of the measures run in pixel order and the caller adds the
// units in unit order.
#ifndef REFINE_REFINE_H
#define REFINE_REFINE_H

#include <cstdint>

enum class RefineKind { Sphere, Lines, Strip, Euclidean };
enum class RefineGradient { Forward, Cell };
// The data term rho(x, f) as a function of dist(x, f), with its proximal map
// (manifolds/terms.h): d^2, d, Huber's (d^2 up to delta, then 2 delta d -
// delta^2) and the truncated min(d^2, delta^2).
enum class RefineData { SquaredDistance, Distance, Huber, Truncated };

struct RefineParams {
  RefineKind kind = RefineKind::Sphere;
  int32_t d = 3;        // ambient coordinates per pixel
  int32_t m = 2;        // image dimensions (1 or 2)
  int32_t N0 = 1, N1 = 1;
  double lambda = 0.0;
  RefineGradient gradient = RefineGradient::Forward;
  RefineData data = RefineData::SquaredDistance;
  double scale = 0.0;  // delta of the Huber and the truncated term (> 0 there)
  // Steps: tau0 and sigma0 of iteration 0 (0: the defaults), and the
  // acceleration gamma (negative: the default; 0: none; see refine_scalars).
  double tau = 0.0, sigma = 0.0, gamma = -1.0;
};

// The tables of a run, made once.
struct RefineTables {
  RefineParams p;
  int64_t pixels = 0;
  int32_t columns = 0;   // m: columns of every J_p and xi_p
  int32_t corners = 0;   // contributions per term (2 in one dimension, 3 forward, 4 cell)
  int64_t unit = 1;      // pixels per unit: N0 in two dimensions, 1 in one
  double L2 = 0.0;       // bound of |J's differential|^2 used for the steps
};

// Checks the parameters (ArgError with a message otherwise) and fills in the
// defaults.
RefineTables make_refine_tables(const RefineParams& params);

// The scalars of iteration k.  Without acceleration tau, sigma and theta = 1
// stay.  With gamma > 0 (at most the data term's strong convexity, 2 for
// the squared distance): theta_k = 1 / sqrt(1 + 2 gamma tau_k), tau_{k+1} =
// theta_k tau_k, sigma_{k+1} = sigma_k / theta_k.  The defaults (measured,
// bench/README.md): tau0 = min(0.05 / lambda, 1 / sqrt(L2)), sigma0 =
// 1 / (tau0 L2), gamma = 0.5 for the squared distance and 0.05 for the
// other terms (no strong convexity to rest on: the slight acceleration
// damps the swing of pixels at their kinks, refine.cpp).
struct RefineScalars {
  int64_t iteration = 0;
  double tau = 0.0, sigma = 0.0, theta = 1.0;
};
RefineScalars refine_first_scalars(const RefineTables& t);
RefineScalars refine_next_scalars(const RefineTables& t, const RefineScalars& s);
// Those of iteration k, advanced from iteration 0 (the same bits as every
// step on the way).
RefineScalars refine_scalars(const RefineTables& t, int64_t k);

// The state of a run, each pointer at the entries of pixel origin.
struct RefineState {
  double* x;
  double* xbar;
  double* xi;
  double* grad;
};

// The start: x = xbar = start, xi = 0 for pixels [begin, end).
void refine_start(const RefineTables& t, const double* start, RefineState st, int64_t origin,
                  int64_t begin, int64_t end);

// What a check measures, per unit: from the primal phase R_STEP2, the
// step's residual |log_{x new}(x old)|^2 / tau^2 summed over the pixels, and
// R_DATA, the data terms at the new x; from the dual phase R_GAP, the gap
// lambda ||J_p(xbar)||_* - <xi_p, J_p(xbar)> at its new xi (>= 0, as xi lies
// in the ball) and R_TV, lambda ||J_p(xbar)||_*, summed over the terms.
enum RefineMeasure { R_STEP2, R_DATA, R_GAP, R_TV, R_COUNT };

// The dual phase of pixels [begin, end).  sums (unless null): R_COUNT
// doubles per unit of the range, whose R_GAP and R_TV entries are set.
void refine_dual_range(const RefineTables& t, const RefineScalars& s, RefineState st,
                       int64_t origin, int64_t begin, int64_t end, double* sums);
// The primal phase of pixels [begin, end); f points at pixel origin too.
// sums (unless null): R_STEP2 and R_DATA of each unit are set.
void refine_primal_range(const RefineTables& t, const RefineScalars& s, const double* f,
                         RefineState st, int64_t origin, int64_t begin, int64_t end,
                         double* sums);

// The energy's parts of pixels [begin, end) of the image x (reading x one
// unit beyond end), per unit: data[u] the data terms, tv[u] the sum of
// ||J_p||_* (without lambda).
void refine_energy_range(const RefineTables& t, const double* f, const double* x,
                         int64_t origin, int64_t begin, int64_t end, double* data, double* tv);

struct RefineEnergy {
  double data = 0.0, tv = 0.0, energy = 0.0;  // energy = data + lambda tv
};
// The whole image's energy: units added in order.
RefineEnergy refine_energy(const RefineTables& t, const double* f, const double* x);

// The stationarity measure of a check from the totals of its measures:
//   S = max(P, refine_gap_weight G),
//   P = sqrt(R_STEP2 / pixels): the RMS over the pixels of |log_{x^k}(x^{k+1})|
//       / tau_k, the residual grad rho + DJ^*[xi] of the primal step (in rad;
//       0 exactly at a fixed point, and about twice the RMS distance to it);
//   G = R_GAP / max(R_DATA + R_TV, pixels refine_energy_floor): the dual gap
//       relative to the energy (0 exactly when every xi_p is a subgradient
//       of lambda ||.||_* at J_p; the floor keeps an image with almost no
//       energy, a constant one, from asking for digits it has not got).
// Both vanish exactly at a fixed point and neither takes its scale from the
// steps: P is the residual of the primal step's optimality condition (at
// the step's points), G the residual of the dual's.  G also tracks the
// energy's own convergence (on the benchmark image G stayed between 0.9 and
// 1.2 times (E - E*) / E* along runs with constant and with accelerated
// steps), which P alone misses where the dual lags behind the primal
// (constant steps).  The weight makes one tolerance ask
// for an RMS residual of tol rad and a relative energy error of about
// tol / 10.
double refine_stationarity(const RefineTables& t, const double* totals);
constexpr double refine_gap_weight = 10.0;
constexpr double refine_energy_floor = 1e-6;

// The default tolerance of the stationarity measure, and how often to check
// (bench/refine_bench.cpp: the mean angle to the clean image stable to 3
// digits and E within 1e-5 of a run 10 times as long).
constexpr double refine_default_tolerance = 1e-4;
constexpr int64_t refine_default_check_every = 25;

// The reference driver: one thread, the whole image, from start (pixels
// given, left unchanged) to x (d x pixels).  Runs until the stationarity
// measure, checked every check_every iterations and after the last, is at
// most tol (tol <= 0: never), or maxiter iterations.
struct RefineResult {
  int64_t iterations = 0;
  bool converged = false;
  double stationarity = 0.0;
  double totals[R_COUNT] = {0.0, 0.0, 0.0, 0.0};
  RefineEnergy energy;
};
RefineResult refine_run(const RefineTables& t, const double* f, const double* start, double* x,
                        int64_t maxiter, double tol, int64_t check_every);

#endif
