// SPDX-License-Identifier: GPL-3.0-or-later
// The lifted operator and its adjoint.
//
// Layouts (column-major, pixel index last; m = mimage):
//   u, s : vecs x pixels                          u(l, x)       at l + vecs*x
//   p    : vecs x m x pixels                      p(l, j, x)    at l + vecs*(j + m*x)
//   w, g : dmanifold x gradients x m x pixels     w(k, s, j, x) at k + dmanifold*(s + gradients*(j + m*x))
//   q    : pixels                                 q(x)          at x
//
// Forward: p = D u - P' B w, g = A w, q = (b'u - 1) / |b|, where D is the
// forward difference along every edge of the unit cell in direction j,
// averaged over the cell's L = 2^(m-1) parallel edges and weighted by b(l);
// pixels that are not cells get no D term.  The adjoint is the exact
// transpose of the linear part plus the data term b(l) s(l, x).
//
// The results are bit for bit those of the documented addition orders:
// every entry starts at 0 and receives its terms in the order D (pixels,
// directions, labels, corners), B (t innermost), A, then q and s.
#ifndef OPERATOR_APPLY_H
#define OPERATOR_APPLY_H

#include "../support/problem.h"

// Overwrites p, g and q completely.
void apply_forward(const ImageDims& dims, const ManifoldData& manifold, const double* u,
                   const double* w, double* p, double* g, double* q);

// Overwrites u and w completely.
void apply_adjoint(const ImageDims& dims, const ManifoldData& manifold, const double* p,
                   const double* g, const double* q, const double* s, double* u, double* w);

#endif
