// SPDX-License-Identifier: GPL-3.0-or-later
// The data terms rho(x, f) = phi(dist(x, f)), functions of the geodesic
// distance alone, each with its proximal step.  One table for the lifting's
// cost (manifolds/cost.cpp: phi at the distances to the vertices or data
// points) and for the refinement's true energy and steps (refine/), so the
// two phases minimise the same term.
//
//   squared    phi(a) = a^2
//   distance   phi(a) = a
//   huber      phi(a) = a^2 for a <= delta, 2 delta a - delta^2 beyond
//              (C^1, the squared distance near 0, the distance's slope far)
//   truncated  phi(a) = min(a^2, delta^2)  (not convex: an outlier costs
//              delta^2 however far it is)
//
// The proximal step.  From z at distance D of f, the minimiser of
// tau rho(., f) + dist(., z)^2 / 2 lies on the geodesic from z to f (off it
// both distances grow), at the distance a from f that minimises
// g(a) = tau phi(a) + (D - a)^2 / 2 over 0 <= a <= D; the step moves the
// fraction (D - a) / D of the way.  Step holds what a range of pixels
// computes once from tau; fraction(step, D) is the part of the way, in
// [0, 1], finite at D = 0 (where every fraction gives f itself).
#ifndef MANIFOLDS_TERMS_H
#define MANIFOLDS_TERMS_H

namespace terms {

// g'(a) = 2 tau a - (D - a) = 0 at a = D / (1 + 2 tau): the fraction
// 2 tau / (1 + 2 tau) of the way, whatever D.
inline double quadratic_fraction(double tau) { return (2.0 * tau) / (1.0 + 2.0 * tau); }

struct Squared {
  struct Step {
    double fraction;
  };
  double value(double a) const { return a * a; }
  Step step(double tau) const { return {quadratic_fraction(tau)}; }
  static double fraction(const Step& s, double) { return s.fraction; }
};

// g'(a) = tau - (D - a): a = D - tau while D > tau, else f itself (a = 0,
// the whole way).
struct Distance {
  struct Step {
    double tau;
  };
  double value(double a) const { return a; }
  Step step(double tau) const { return {tau}; }
  static double fraction(const Step& s, double D) { return D > s.tau ? s.tau / D : 1.0; }
};

// The quadratic piece's minimiser D / (1 + 2 tau) lies in it while it is
// at most delta, that is D <= delta (1 + 2 tau); beyond, the linear piece
// gives a = D - 2 tau delta (> delta), the fraction 2 tau delta / D.  The
// value delta (2a - delta) meets a^2 at a = delta in the same rounding.
struct Huber {
  double delta;
  struct Step {
    double fraction, limit, shift;  // the quadratic fraction, delta (1 + 2 tau), 2 tau delta
  };
  double value(double a) const { return a <= delta ? a * a : delta * (2.0 * a - delta); }
  Step step(double tau) const {
    return {quadratic_fraction(tau), delta * (1.0 + 2.0 * tau), (2.0 * tau) * delta};
  }
  static double fraction(const Step& s, double D) {
    return D <= s.limit ? s.fraction : s.shift / D;
  }
};

// Two candidates: the quadratic step (a = D / (1 + 2 tau), where g =
// tau D^2 / (1 + 2 tau)) and staying put (a = D, in the flat piece when
// D >= delta, where g = tau delta^2); any other a in the flat piece only
// adds (D - a)^2 / 2.  The quadratic step is the lower (or equal) one when
// D^2 <= delta^2 (1 + 2 tau), and its minimiser then lies in the quadratic
// piece (D / (1 + 2 tau) <= delta / sqrt(1 + 2 tau)); beyond, the pixel
// stays where it is: its datum is an outlier to the term, which pulls no
// more.  Below delta only the quadratic step is a candidate, and the rule
// takes it too.  The map is the global minimiser of g, which is not convex:
// it jumps at the limit, and the iteration finds a local minimum of the
// energy near its start.
struct Truncated {
  double delta;
  struct Step {
    double fraction, limit2;  // the quadratic fraction, delta^2 (1 + 2 tau)
  };
  double value(double a) const {
    const double q = a * a, c = delta * delta;
    return q < c ? q : c;
  }
  Step step(double tau) const {
    return {quadratic_fraction(tau), (delta * delta) * (1.0 + 2.0 * tau)};
  }
  static double fraction(const Step& s, double D) { return D * D <= s.limit2 ? s.fraction : 0.0; }
};

}  // namespace terms

#endif
