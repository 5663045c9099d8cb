// SPDX-License-Identifier: GPL-3.0-or-later
// The maps of the three manifolds the mean iteration runs on.
//
//   log map  (p, x, d) -> t or nothing: the tangent at the estimate x that
//            points to the data point p; returns false when p does not count
//            in this iteration.
//   exp map  (x, a, d) -> y: the new estimate from the averaged tangent a.
//
// p, x, a, t, y are vectors of d doubles.  Every sum runs in index order from
// 0.0 (vector.h).  The standard double-precision sqrt, acos, sin and cos are
// used throughout.
//
// Bound used by the mean iteration to skip zero weights: for p and x whose
// entries are finite with magnitude at most 2^960, every tangent these log
// maps yield is finite.  Each map states why.
#ifndef MEANS_MAPS_H
#define MEANS_MAPS_H

#include <cmath>
#include <cstdint>
#include <limits>

#include "vector.h"

// 2^-52, the double-precision machine epsilon: the floor of every divisor.
constexpr double mean_eps = 2.220446049250313e-16;
// -(1 - 2^-48): a point whose clamped inner product with the estimate is
// below this is (nearly) antipodal to it and is left out.
constexpr double sphere_antipodal_limit = -(1.0 - 0x1p-48);
// The double nearest to 2*pi: the period of the strip's first coordinate.
constexpr double strip_period = 6.283185307179586;
// Runner-up distances closer than 2^-48 to the nearest one make a tie.
constexpr double strip_tie = 0x1p-48;
// Beyond this many periods the strip's wrap takes one remainder step.
constexpr double strip_loop_periods = 64.0;

// gamma clamped to [-1, 1]: gamma if greater than -1, else -1; then that
// value if less than 1, else 1.  A NaN becomes -1.
inline double clamp_unit(double gamma) {
  const double lo = gamma > -1.0 ? gamma : -1.0;
  return lo < 1.0 ? lo : 1.0;
}

// Logarithm map of the unit sphere.  With gamma = <p, x> clamped, the
// geodesic from x to p leaves x along p - gamma x (the part of p orthogonal
// to x, of length s = sqrt(1 - gamma^2)) and has length theta = acos(gamma),
// so t = (p - gamma x) * theta / s.  Near gamma = 1 the divisor is floored at
// eps (then theta ~ 0 too).  Points at or beyond the antipodal limit are left
// out: the direction to them is undefined.  Finite t: |gamma| <= 1, theta <=
// pi and f <= pi / eps < 2^54, so |t_r| <= (|p_r| + |x_r|) 2^54 <= 2^1015.
inline bool sphere_log(const double* p, const double* x, int32_t d, double* t) {
  const double gamma = clamp_unit(vector_inner(p, x, d));
  // A NaN inner product was clamped to -1 and lands here too.
  if (gamma < sphere_antipodal_limit) return false;
  const double s = std::sqrt(1.0 - gamma * gamma);
  const double theta = std::acos(gamma);
  const double f = theta / (s > mean_eps ? s : mean_eps);
  for (int32_t r = 0; r < d; ++r) t[r] = (p[r] - gamma * x[r]) * f;
  return true;
}

// Logarithm map of lines through the origin.  Of the two representatives p
// and -p the one on x's side (gamma >= 0, -0 included) is used; then the
// sphere's map applies with 0 <= gamma <= 1, so no point is ever left out
// (a point on x's line gives t = 0 and counts).  Finite t as for the sphere.
inline bool line_log(const double* p, const double* x, int32_t d, double* t) {
  double gamma = clamp_unit(vector_inner(p, x, d));
  const double sigma = gamma >= 0.0 ? 1.0 : -1.0;
  gamma = sigma * gamma;
  const double s = std::sqrt(1.0 - gamma * gamma);
  const double theta = std::acos(gamma);
  const double f = theta / (s > mean_eps ? s : mean_eps);
  for (int32_t r = 0; r < d; ++r) t[r] = (sigma * p[r] - gamma * x[r]) * f;
  return true;
}

// The logarithm of the sphere and of the lines formed to full accuracy at
// small distances, for the refinement on the true energy, which resolves
// steps far below 1e-8: acos of the inner product resolves nothing there
// (gamma rounds to 1 below a distance of about 1.5e-8).  With y' = p (lines:
// the representative on x's side, as line_log picks it) and e = y' - x
// (exact to rounding for nearby points), <e, x> = gamma - 1 for unit x, so
//   v = e - <e, x> x,  s = |v| = sin theta,  gamma = 1 + <e, x>,
//   theta = atan2(s, gamma),  t = (theta / s) v,
// every quantity with about 16 digits at every distance; coincident points
// give t = 0 (f = 1, the limit of theta / sin theta).  The sphere leaves out
// the points sphere_log leaves out (the clamped inner product below the
// antipodal limit): only gamma is set then, and t and v are left as they
// were.  v receives the direction v, q the values formed.  Finite t:
// |t| = theta <= pi.
struct SphereLogParts {
  double gamma = 0.0, s = 0.0, theta = 0.0, f = 1.0, sign = 1.0;
};

inline bool sphere_log_fine(const double* p, const double* x, int32_t d, bool lines, double* t,
                            double* v, SphereLogParts& q) {
  const double g0 = clamp_unit(vector_inner(p, x, d));
  q.gamma = g0;
  q.sign = lines && !(g0 >= 0.0) ? -1.0 : 1.0;
  // A NaN inner product was clamped to -1 and lands here too (the sphere).
  if (!lines && g0 < sphere_antipodal_limit) return false;
  double ex = 0.0;
  for (int32_t r = 0; r < d; ++r) {
    t[r] = q.sign * p[r] - x[r];
    ex = ex + t[r] * x[r];
  }
  for (int32_t r = 0; r < d; ++r) v[r] = t[r] - ex * x[r];
  q.s = vector_norm(v, d);
  q.gamma = 1.0 + ex;
  q.theta = std::atan2(q.s, q.gamma);
  q.f = q.s > 0.0 ? q.theta / q.s : 1.0;
  for (int32_t r = 0; r < d; ++r) t[r] = v[r] * q.f;
  return true;
}

// Exponential map of the unit sphere, shared by the lines: with nu = |a|,
// y = cos(nu) x + sin(nu)/nu a, then y is renormalised to unit length.  Below
// eps the divisors are floored at eps: a tiny a gives y ~ x, and a y shorter
// than eps (the estimate was all zeros) stays as short as it is.
inline void sphere_exp(const double* x, const double* a, int32_t d, double* y) {
  const double nu = vector_norm(a, d);
  const double g = std::sin(nu) / (nu > mean_eps ? nu : mean_eps);
  const double c = std::cos(nu);
  for (int32_t r = 0; r < d; ++r) y[r] = c * x[r] + g * a[r];
  const double mu = vector_norm(y, d);
  vector_scale(y, 1.0 / (mu < mean_eps ? mean_eps : mu), d);
}

// What the strip's logarithm map decides on the way to t: the sign of the
// second coordinate in the nearest representative (set before the tie test,
// so also for a tie) and the distance to it.
struct StripLogParts {
  double sign = 1.0, dist = 0.0;
};

// Logarithm map of the Moebius strip (d = 2).  The point p = (p0, p1) has
// the representatives (p0, p1), (p0 + 2pi, -p1) and (p0 - 2pi, -p1); the
// nearest one (ties to p itself, then to +2pi) gives the flat tangent
// t = representative - x.  When the runner-up is within 2^-48 of the nearest,
// the direction is ambiguous: t is set to (0, 0) and p does not count.
// Finite t: |p0 + shift - x0| <= 2^960 + 2pi + 2^960 and |sign p1 - x1| <=
// 2^961, whatever the (possibly overflowing) distances decided.
// strip_log_parts also hands out what it decided; strip_log is the map.
inline bool strip_log_parts(const double* p, const double* x, double* t, StripLogParts& q) {
  const double p0 = p[0], p1 = p[1], x0 = x[0], x1 = x[1];
  const double e0 = p0 - x0, e1 = p1 - x1;
  const double f0 = (p0 + strip_period) - x0, f1 = -p1 - x1;
  const double g0 = (p0 - strip_period) - x0;
  const double delta0 = std::sqrt(e0 * e0 + e1 * e1);
  const double delta1 = std::sqrt(f0 * f0 + f1 * f1);
  const double delta2 = std::sqrt(g0 * g0 + f1 * f1);
  const double m12 = delta1 <= delta2 ? delta1 : delta2;
  const double m = delta0 > m12 ? m12 : delta0;
  double shift, sign, runner_up;
  if (delta0 == m) {
    shift = 0.0;
    sign = 1.0;
    runner_up = m12;
  } else if (delta1 == m) {
    shift = strip_period;
    sign = -1.0;
    runner_up = delta0 <= delta2 ? delta0 : delta2;
  } else {
    // Also taken when the distances are NaN: no comparison holds then.
    shift = -strip_period;
    sign = -1.0;
    runner_up = delta0 <= delta1 ? delta0 : delta1;
  }
  q.sign = sign;
  q.dist = m;
  if (runner_up - m < strip_tie) {
    t[0] = 0.0;
    t[1] = 0.0;
    return false;
  }
  t[0] = (p0 + shift) - x0;
  t[1] = sign * p1 - x1;
  return true;
}

inline bool strip_log(const double* p, const double* x, int32_t /*d*/, double* t) {
  StripLogParts q;
  return strip_log_parts(p, x, t, q);
}

// Wraps (y0, y1) into the period 0 <= y0 < 2pi of the strip; every period
// removed or added flips the sign of y1, so the point stays the same.
//
// Ordinary values, |y0| < 64 periods: one step of 2pi per period, each step
// rounded; the steps strictly change y0, so at most about 64 are taken.  A
// tiny negative y0 may round up to 2pi exactly.
//
// Farther values: one exact remainder step.  r = fmod(y0, 4pi) removes an
// even number of periods exactly (no flip), leaving |r| < 4pi.  For r >= 0,
// r >= 2pi means one period more: r - 2pi is exact (2pi <= r < 4pi), one
// flip.  For r < 0: below -2pi, adding 4pi is exact (two flips, none); at or
// above -2pi, adding 2pi is one rounded step and one flip.
//
// A first coordinate that is infinite or NaN has no position on the strip:
// both coordinates become NaN.
inline void strip_wrap(double& y0, double& y1) {
  constexpr double far = strip_loop_periods * strip_period;
  if (!std::isfinite(y0)) {
    y0 = std::numeric_limits<double>::quiet_NaN();
    y1 = y0;
    return;
  }
  if (y0 < far && y0 > -far) {
    while (y0 >= strip_period) {
      y0 = y0 - strip_period;
      y1 = -y1;
    }
    while (y0 < 0.0) {
      y0 = y0 + strip_period;
      y1 = -y1;
    }
    return;
  }
  double r = std::fmod(y0, 2.0 * strip_period);
  if (r >= strip_period) {
    r = r - strip_period;
    y1 = -y1;
  } else if (r < -strip_period) {
    r = r + 2.0 * strip_period;
  } else if (r < 0.0) {
    r = r + strip_period;
    y1 = -y1;
  }
  y0 = r + 0.0;  // an exact multiple leaves -0 for a negative y0: make it +0
}

// The strip's update in place of an exponential map: y = a + x (flat), then
// wrapped into one period.  No renormalisation.
inline void strip_exp(const double* x, const double* a, int32_t /*d*/, double* y) {
  double y0 = a[0] + x[0];
  double y1 = a[1] + x[1];
  strip_wrap(y0, y1);
  y[0] = y0;
  y[1] = y1;
}

#endif
