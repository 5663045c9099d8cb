// SPDX-License-Identifier: GPL-3.0-or-later
// The primal-dual iteration on the lifted problem, for one- and
// two-dimensional image grids.
//
// Layouts as in operator/apply.h (m = mimage, G = dmanifold*gradients):
//   u, ubar, s : vecs x pixels               u(l, x)       at l + vecs*x
//   p          : vecs x m x pixels           p(l, j, x)    at l + vecs*(j + m*x)
//   w, wbar, g : dmanifold x gradients x m x pixels
//                                            w(k, s, j, x) at k + dmanifold*(s + gradients*(j + m*x))
//   q          : pixels                      q(x)          at x
//
// One iteration, with the step sizes multiplied into the single terms:
//   p    += sigma (D ubar - P' B wbar)        D: cell differences, b(l)-weighted
//   g     = proj_lambda(g + sigma A wbar)     spectral-norm ball, per matrix
//   q    += sigma (b'ubar - 1) / |b|
//   u+    = max(0, u - tau (b.s + D'p + b q / |b|))
//   w+    = w - tau (A'g - B' (P p))
//   ubar  = (u+ - u) theta + u+,  u = u+;  the same for wbar and w.
//
// Every entry receives its terms in a fixed order, and the results are
// bit for bit those of running the thirteen steps one after the other over
// the whole grid:
//   1  p(l,j,x) += D terms          m = 1: (sigma b(l)) (ubar(l,x+1) - ubar(l,x));
//                                   m = 2: f (((u10 - u00) + u11) - u01) for j = 0 and
//                                          f (((u11 - u10) + u01) - u00) for j = 1,
//                                          f = (sigma b(l)) 0.5; cells only
//   2  g(i,s,o) += acc,  acc = 0 + sum over m' = dmanifold-1 down to 0 of (sigma A(i,m',s)) wbar(m',s,o)
//   3  q(x) += acc - rs, acc = 0 + sum over l of (b(l) ubar(l,x)) rs, rs = rb sigma
//   4  p(l,o) += acc,    acc = 0 + the slot terms of l in slot order, a slot term being
//                        0 - (sigma B(t,0,s)) wbar(0,s,o) - (sigma B(t,1,s)) wbar(1,s,o) - ...
//   5  projection of every gradient matrix of g (spectral/gradients.h, EigenNorm::PlainRoot)
//   6  ubar(l,x) = u(l,x) - (tau b(l)) s(l,x)
//   7  ubar(l,x) += acc, acc = 0 + the transposed D terms present at x (m = 1, 2)
//   8  wbar(k,s,o) = w(k,s,o) + (tau p(P(t,s),o)) B(t,k,s) for t = 0, 1, ...
//   9  wbar(k,s,o) += acc, acc = 0 - (tau g(0,s,o)) A(0,k,s) - (tau g(1,s,o)) A(1,k,s) - ...
//   10 ubar(l,x) -= ((rb tau) q(x)) b(l)
//   11 ubar(l,x) = 0 where it is below 0 (-0 and not-a-number stay)
//   12 ubar = (n - u) theta + n, u = n, with n the value built in ubar
//   13 the same for wbar and w
// with rb = 1 / sqrt(sum of b(l)^2 added in order of l).
#ifndef SOLVER_PRIMAL_DUAL_H
#define SOLVER_PRIMAL_DUAL_H

#include <cstdint>
#include <vector>

#include "../support/problem.h"

// For every label l, the (simplex, corner) pairs with P(corner, simplex) = l,
// ordered by simplex, then corner.  Slot r of label l is entry
// capacity*l + r of both columns; an empty slot holds -1 in both.  The
// capacity is the largest number of pairs of any label, so every pair has
// a slot.
struct VertexIncidence {
  int32_t capacity = 0;
  std::vector<int32_t> simplex;
  std::vector<int32_t> corner;
};

VertexIncidence make_vertex_incidence(const ManifoldData& manifold);

// The seven state arrays, modified in place: doubles for the modules (and
// the program by default), floats for the program's single precision,
// whose steps are computed in double and rounded once when stored.
template <class T>
struct StateArrays {
  T* u;
  T* w;
  T* ubar;
  T* wbar;
  T* p;
  T* g;
  T* q;
  // With data points and over-relaxation: vbar over the points (ubar then
  // holds L vbar); null otherwise.
  T* vbar = nullptr;
};
using SolverState = StateArrays<double>;
using SingleState = StateArrays<float>;

struct SolverParams {
  double lambda;
  int32_t maxiter;
  double sigma;
  double tau;
  double theta;
};

// Runs maxiter iterations (none when maxiter <= 0) on the state in place.
// Requires mimage <= 2 and every P entry in 0 .. vecs-1.
void iterate_primal_dual(const ImageDims& dims, const ManifoldData& manifold, const double* s,
                         const SolverParams& params, SolverState state);

// Copies the seven state inputs, runs maxiter iterations on the copies and
// leaves the final state in the output buffers.  An output buffer that is
// null is skipped (its state is kept in scratch memory).  A present output
// buffer serves as the working copy itself; it must not overlap any input.
void run_primal_dual(const double* u, const double* w, const double* ubar, const double* wbar,
                     const double* p, const double* g, const double* q, const ImageDims& dims,
                     const ManifoldData& manifold, const double* s, double lambda,
                     int32_t maxiter, double sigma, double tau, double theta, double* u_out,
                     double* w_out, double* ubar_out, double* wbar_out, double* p_out,
                     double* g_out, double* q_out);

#endif
