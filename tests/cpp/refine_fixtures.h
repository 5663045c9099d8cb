// SPDX-License-Identifier: GPL-3.0-or-later
// The refinement's parameters of a test problem.
#ifndef TESTS_REFINE_FIXTURES_H
#define TESTS_REFINE_FIXTURES_H

#include "refine/refine.h"

// An N0 x N1 image (N1 = 1 in one dimension, m = 1) of values with d
// coordinates on the kind, the weight lambda, the squared distance.
inline RefineParams refine_params(RefineKind kind, int d, int m, int N0, int N1, double lambda,
                                  RefineGradient g = RefineGradient::Forward) {
  RefineParams p;
  p.kind = kind;
  p.d = d;
  p.m = m;
  p.N0 = N0;
  p.N1 = N1;
  p.lambda = lambda;
  p.gradient = g;
  return p;
}

#endif
