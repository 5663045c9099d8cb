// SPDX-License-Identifier: GPL-3.0-or-later
// The plain records that describe a lifted problem: the image grid and the
// discretised manifold.  Kernels take these; they know nothing of the host.
#ifndef SUPPORT_PROBLEM_H
#define SUPPORT_PROBLEM_H

#include <cstdint>
#include <vector>

// The image grid read from `dims`.  Pixels are numbered column-major, first
// dimension fastest.  The record owns its extents (a copy is a deep copy).
struct ImageDims {
  int32_t pixels = 1;      // product of the extents (1 when mimage is 0)
  int32_t mimage = 0;      // number of image dimensions
  int32_t components = 1;  // carried into the problem file, used by nothing else
  std::vector<int32_t> extents;  // mimage values, first dimension first
};

// The four counts of an `mdims` struct.
struct ManifoldDims {
  int32_t vecs = 0;       // vertices of the manifold (labels)
  int32_t dmanifold = 0;  // dimension of the manifold
  int32_t gradients = 0;  // simplices
  int32_t points = 0;     // vertices per simplex
};

// The discretised manifold: its counts and read-only views into the host's
// arrays, valid for the whole call.
//   A: dmanifold x dmanifold x gradients, A(i, m, s) at i + dmanifold*(m + dmanifold*s)
//   B: points x dmanifold x gradients,    B(t, k, s) at t + points*(k + dmanifold*s)
//   P: points x gradients, vertex numbers from 0, P(t, s) at t + points*s
//   b: vecs x 1
struct ManifoldData {
  ManifoldDims mdims;
  const double* A = nullptr;
  const double* B = nullptr;
  const int64_t* P = nullptr;
  const double* b = nullptr;
};

// Data points finer than the vertices: point t lies in simplex simplex[t]
// with the barycentric coordinates alpha(c, t) at alpha[c + points*t], c
// the corners of that simplex in the order of P.  Its lifted vector is
// ell(t) = sum over c of alpha(c, t) / b(P(c, simplex[t])) e_P(c, simplex[t]),
// so that b' ell(t) = 1.  With points the primal variable of a pixel is a
// weight vector v over them (v >= 0, sum 1), the data cost is given at the
// points, and the regulariser acts on u = L v, L = [ell(1) ... ell(count)].
// count = 0: no points, the data cost and u live on the vertices.
struct DataPoints {
  int32_t count = 0;
  std::vector<int64_t> simplex;  // count entries, from 0
  std::vector<double> alpha;     // points x count
};

#endif
