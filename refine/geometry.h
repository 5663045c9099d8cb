// SPDX-License-Identifier: GPL-3.0-or-later
// The maps of the refinement per manifold: the logarithm with what the
// adjoint of its differential needs, that adjoint, the exponential, the
// carrying of a tangent from one point to a nearby one, and the distance.
// The maps are those of means/maps.h: sphere_log_fine (the sphere's and the
// lines' logarithm to full accuracy at small distances, which the
// iteration's small steps and nearly equal neighbours need), sphere_exp,
// strip_log_parts, strip_exp.  Every sum runs in index order.
//
// One struct per kind with the same static functions, so that the phases
// are compiled once per kind and never ask which one they run on.
#ifndef REFINE_GEOMETRY_H
#define REFINE_GEOMETRY_H

#include <cmath>
#include <cstdint>

#include "../means/maps.h"
#include "../means/vector.h"

namespace refine_detail {

// The largest d of the sphere, the lines and R^d.
constexpr int32_t max_dim = 32;

// Below this geodesic distance the derivative factors are taken from their
// series: there 1 - f gamma has lost most of its digits to cancellation
// (about 3e-16 / theta^2 relative), while the series to theta^8 is exact to
// about 1e-14 at 0.1.
constexpr double series_limit = 0.1;

// log_a(y) and what its adjoint needs.  t = log_a(y); used = false where the
// map leaves y out (t = 0, no derivative).  Sphere and lines: v = sign y -
// gamma a (t = f v), f = theta / sin theta, w = f' / sin theta with
// f' = (1 - f gamma) / sin theta, fg = f gamma.  Strip: sign of the
// representative's second coordinate.
// Cap: the entries held, d or max_dim (d only known at run time).
template <int32_t Cap>
struct LogTerm {
  double t[Cap];
  double v[Cap];
  double f = 0.0, w = 0.0, fg = 0.0, sign = 1.0;
  bool used = false;
};

// Derivative factors of the sphere's logarithm.  f = theta / sin theta and
// w = (sin theta - theta cos theta) / sin^3 theta, with the series
//   f = 1 + th2/6 + 7 th2^2/360 + 31 th2^3/15120 + 127 th2^4/604800
//   w = 1/3 + 2 th2/15 + 2 th2^2/63 + 4 th2^3/675 + 2 th2^4/2079   (th2 = theta^2)
// below series_limit; above, f is the map's own factor and w = (1 - f gamma)
// / s^2.
template <class L_>
inline void sphere_factors(const SphereLogParts& q, L_& L) {
  if (q.theta < series_limit) {
    const double h = q.theta * q.theta;
    L.f = 1.0 + h * (1.0 / 6.0 + h * (7.0 / 360.0 + h * (31.0 / 15120.0 + h * (127.0 / 604800.0))));
    L.w = 1.0 / 3.0 + h * (2.0 / 15.0 + h * (2.0 / 63.0 + h * (4.0 / 675.0 + h * (2.0 / 2079.0))));
  } else {
    L.f = q.f;
    L.w = (1.0 - q.f * q.gamma) / (q.s * q.s);
  }
  L.fg = L.f * q.gamma;
}

// The sphere and (Lines = true) the lines through the origin.
//
// Derivatives of t = log_a(y) = f v, v = y' - gamma a, y' = sign y,
// gamma = a.y', theta = acos gamma, s = sin theta (derived from
// d gamma = a.dy' + y'.da, d theta = -d gamma / s, df = -(f' / s) d gamma):
//   D_y t [eta]   = sign (f P_a eta - w (a.eta) v)
//   D_a t [alpha] = -w (y'.alpha) v - f gamma alpha - f (y'.alpha) a.
// For c tangent at a (the dual's columns are), <c, D t[.]> is therefore
//   <c, D_y t [eta]>   = <sign (f c - w (v.c) a), eta>
//   <c, D_a t [alpha]> = <-w (v.c) v - f gamma c, alpha>,
// and the gradients on the manifold are these vectors projected onto the
// tangent spaces at y and at a (the second one is tangent already).
template <bool Lines, int D>
struct SphereGeometry {
  static constexpr bool lines = Lines;
  static constexpr int32_t cap = D > 0 ? D : max_dim;
  using Log = LogTerm<cap>;

  static int32_t dim(int32_t d) { return D > 0 ? D : d; }

  static void log(const double* a, const double* y, int32_t d, Log& L) {
    d = dim(d);
    SphereLogParts q;
    L.used = sphere_log_fine(y, a, d, Lines, L.t, L.v, q);
    if (!L.used) {
      // A (nearly) antipodal neighbour: no direction, so no column and no force.
      for (int32_t r = 0; r < d; ++r) L.t[r] = 0.0;
      return;
    }
    L.sign = q.sign;
    sphere_factors(q, L);
  }

  // Adds the gradient at a of <c, log_a(y)> to ga and writes the one at y
  // to gy.
  static void adjoint(const double* a, const double* y, int32_t d, const Log& L,
                      const double* c, double* ga, double* gy) {
    d = dim(d);
    if (!L.used) {
      for (int32_t r = 0; r < d; ++r) gy[r] = 0.0;
      return;
    }
    const double wc = L.w * vector_inner(L.v, c, d);
    double h[cap];
    for (int32_t r = 0; r < d; ++r) {
      ga[r] = (ga[r] - wc * L.v[r]) - L.fg * c[r];
      h[r] = L.f * c[r] - wc * a[r];
    }
    const double yh = vector_inner(y, h, d);
    for (int32_t r = 0; r < d; ++r) gy[r] = L.sign * (h[r] - yh * y[r]);
  }

  // The tangent v at b carried to a: projected onto the tangent space at a
  // (lines: from the representative on a's side, so -v when a.b < 0).
  static void carry(const double* b, const double* a, int32_t d, double* v) {
    d = dim(d);
    if (Lines && !(vector_inner(a, b, d) >= 0.0))
      for (int32_t r = 0; r < d; ++r) v[r] = -v[r];
    const double av = vector_inner(a, v, d);
    for (int32_t r = 0; r < d; ++r) v[r] = v[r] - av * a[r];
  }

  // The columns tangents at b (columns, n = dim(d) apart) carried to a, the
  // representative chosen once for all of them.
  static void carry_columns(const double* b, const double* a, int32_t d, int32_t columns,
                            double* v) {
    d = dim(d);
    const bool flip = Lines && !(vector_inner(a, b, d) >= 0.0);
    for (int32_t j = 0; j < columns; ++j) {
      double* c = v + d * j;
      if (flip)
        for (int32_t r = 0; r < d; ++r) c[r] = -c[r];
      const double ac = vector_inner(a, c, d);
      for (int32_t r = 0; r < d; ++r) c[r] = c[r] - ac * a[r];
    }
  }

  static void exp(const double* a, const double* v, int32_t d, double* y) {
    sphere_exp(a, v, dim(d), y);
  }

  // The extrapolation of the primal step from xo to xn: xbar = (xn + theta
  // (xn - xo')) / |.|, xo' = xo (lines: its representative on xn's side).
  // It agrees with exp_xn(-theta log_xn(xo)) to second order in the step,
  // is xn itself where the iteration stands still, and costs no
  // transcendental function.
  static void extrapolate(const double* xn, const double* xo, int32_t d, double theta,
                          double* xbar) {
    d = dim(d);
    const double sign = Lines && !(vector_inner(xn, xo, d) >= 0.0) ? -1.0 : 1.0;
    for (int32_t r = 0; r < d; ++r) xbar[r] = xn[r] + theta * (xn[r] - sign * xo[r]);
    const double mu = vector_norm(xbar, d);
    vector_scale(xbar, 1.0 / (mu < mean_eps ? mean_eps : mu), d);
  }

  // The length of a step from xo to xn, 2 asin(|xn - xo'| / 2) from its
  // chord (xo' as above): exact to rounding at every distance.
  static double step_length(const double* xn, const double* xo, int32_t d) {
    d = dim(d);
    const double sign = Lines && !(vector_inner(xn, xo, d) >= 0.0) ? -1.0 : 1.0;
    double c2 = 0.0;
    for (int32_t r = 0; r < d; ++r) {
      const double e = xn[r] - sign * xo[r];
      c2 = c2 + e * e;
    }
    const double c = std::sqrt(c2);
    return 2.0 * std::asin(c < 2.0 ? 0.5 * c : 1.0);
  }

  // The proximal step's geodesic from z to f: toward_start returns
  // dist(z, f) and keeps in g what toward needs (v and s of
  // sphere_log_fine; s = 0 where f is left out), toward puts at xn the point
  // at the fraction frac of the way, exp_z(frac log_z(f)) =
  // cos(frac dist) z + sin(frac dist) / s v (renormalised), z where s = 0,
  // and returns dist(xn, f): (1 - frac) dist, or dist where it stays at z.
  struct Geodesic {
    double v[cap];
    double s = 0.0;
  };
  static double toward_start(const double* z, const double* f, int32_t d, Geodesic& g) {
    d = dim(d);
    SphereLogParts q;
    double t[cap];
    if (sphere_log_fine(f, z, d, Lines, t, g.v, q)) {
      g.s = q.s;
      return q.theta;
    }
    g.s = 0.0;
    return std::acos(q.gamma);
  }
  static double toward(const double* z, const Geodesic& g, double dist, double frac, int32_t d,
                       double* xn) {
    d = dim(d);
    if (!(g.s > 0.0)) {
      // Coincident with f, or f left out: no direction to go, so xn = z
      // stays at the whole distance (0 for coincident points).
      for (int32_t r = 0; r < d; ++r) xn[r] = z[r];
      return dist;
    }
    const double c = std::cos(frac * dist), k = std::sin(frac * dist) / g.s;
    for (int32_t r = 0; r < d; ++r) xn[r] = c * z[r] + k * g.v[r];
    const double mu = vector_norm(xn, d);
    vector_scale(xn, 1.0 / (mu < mean_eps ? mean_eps : mu), d);
    return (1.0 - frac) * dist;
  }

  // dist(a, y), and t = log_a(y) (zero where the map leaves y out).
  static double log_dist(const double* a, const double* y, int32_t d, double* t) {
    d = dim(d);
    SphereLogParts q;
    double v[cap];
    if (sphere_log_fine(y, a, d, Lines, t, v, q)) return q.theta;
    for (int32_t r = 0; r < d; ++r) t[r] = 0.0;
    return std::acos(q.gamma);
  }
};

// The Moebius strip (d = 2, flat): t = r - a with r the nearest
// representative (r0, r1) = (y0 + shift, sign y1), so D_y t = diag(1, sign)
// and D_a t = -I.
struct StripGeometry {
  static constexpr bool lines = false;
  static constexpr int32_t cap = 2;
  using Log = LogTerm<cap>;

  static int32_t dim(int32_t) { return 2; }

  static void log(const double* a, const double* y, int32_t, Log& L) {
    StripLogParts q;
    // On a tie strip_log_parts has set t to zero: no column, no force.
    L.used = strip_log_parts(y, a, L.t, q);
    L.sign = q.sign;
  }

  static void adjoint(const double*, const double*, int32_t, const Log& L, const double* c,
                      double* ga, double* gy) {
    if (!L.used) {
      gy[0] = 0.0;
      gy[1] = 0.0;
      return;
    }
    ga[0] = ga[0] - c[0];
    ga[1] = ga[1] - c[1];
    gy[0] = c[0];
    gy[1] = L.sign * c[1];
  }

  // Seen from a, the point b has the representative (b0 + shift, sign b1):
  // a tangent at b is (v0, sign v1) at that representative.
  static void carry(const double* b, const double* a, int32_t, double* v) {
    double t[2];
    StripLogParts q;
    strip_log_parts(b, a, t, q);
    v[1] = q.sign * v[1];
  }

  static void carry_columns(const double* b, const double* a, int32_t, int32_t columns,
                            double* v) {
    double t[2];
    StripLogParts q;
    strip_log_parts(b, a, t, q);
    for (int32_t j = 0; j < columns; ++j) v[2 * j + 1] = q.sign * v[2 * j + 1];
  }

  static void exp(const double* a, const double* v, int32_t, double* y) { strip_exp(a, v, 2, y); }

  static double log_dist(const double* a, const double* y, int32_t, double* t) {
    StripLogParts q;
    strip_log_parts(y, a, t, q);
    return q.dist;
  }

  // xbar = exp_xn(-theta log_xn(xo)), flat.
  static void extrapolate(const double* xn, const double* xo, int32_t, double theta,
                          double* xbar) {
    double l[2];
    log_dist(xn, xo, 2, l);
    const double v[2] = {-theta * l[0], -theta * l[1]};
    strip_exp(xn, v, 2, xbar);
  }

  static double step_length(const double* xn, const double* xo, int32_t) {
    double l[2];
    return log_dist(xn, xo, 2, l);
  }

  // The flat geodesic: exp_z(frac log_z(f)), and dist(xn, f).  Where f's
  // two nearest representatives tie, t = 0 and xn stays at z, at the whole
  // distance.
  struct Geodesic {
    double t[2];
    bool moves = false;
  };
  static double toward_start(const double* z, const double* f, int32_t, Geodesic& g) {
    StripLogParts q;
    g.moves = strip_log_parts(f, z, g.t, q);
    return q.dist;
  }
  static double toward(const double* z, const Geodesic& g, double dist, double frac, int32_t,
                       double* xn) {
    const double v[2] = {frac * g.t[0], frac * g.t[1]};
    strip_exp(z, v, 2, xn);
    return g.moves ? (1.0 - frac) * dist : dist;
  }
};

// R^d: t = y - a, D_y t = I, D_a t = -I.
template <int D>
struct EuclideanGeometry {
  static constexpr bool lines = false;
  static constexpr int32_t cap = D > 0 ? D : max_dim;
  using Log = LogTerm<cap>;

  static int32_t dim(int32_t d) { return D > 0 ? D : d; }

  static void log(const double* a, const double* y, int32_t d, Log& L) {
    d = dim(d);
    for (int32_t r = 0; r < d; ++r) L.t[r] = y[r] - a[r];
    L.used = true;
  }

  static void adjoint(const double*, const double*, int32_t d, const Log&, const double* c,
                      double* ga, double* gy) {
    d = dim(d);
    for (int32_t r = 0; r < d; ++r) {
      ga[r] = ga[r] - c[r];
      gy[r] = c[r];
    }
  }

  static void carry(const double*, const double*, int32_t, double*) {}
  static void carry_columns(const double*, const double*, int32_t, int32_t, double*) {}

  static void exp(const double* a, const double* v, int32_t d, double* y) {
    d = dim(d);
    for (int32_t r = 0; r < d; ++r) y[r] = a[r] + v[r];
  }

  static double log_dist(const double* a, const double* y, int32_t d, double* t) {
    d = dim(d);
    for (int32_t r = 0; r < d; ++r) t[r] = y[r] - a[r];
    return vector_norm(t, d);
  }

  static void extrapolate(const double* xn, const double* xo, int32_t d, double theta,
                          double* xbar) {
    d = dim(d);
    for (int32_t r = 0; r < d; ++r) xbar[r] = xn[r] + theta * (xn[r] - xo[r]);
  }

  static double step_length(const double* xn, const double* xo, int32_t d) {
    double l[cap];
    return log_dist(xn, xo, d, l);
  }

  struct Geodesic {
    double t[cap];
  };
  static double toward_start(const double* z, const double* f, int32_t d, Geodesic& g) {
    return log_dist(z, f, d, g.t);
  }
  static double toward(const double* z, const Geodesic& g, double dist, double frac, int32_t d,
                       double* xn) {
    d = dim(d);
    for (int32_t r = 0; r < d; ++r) xn[r] = z[r] + frac * g.t[r];
    return (1.0 - frac) * dist;
  }
};

}  // namespace refine_detail

#endif
