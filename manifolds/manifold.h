// SPDX-License-Identifier: GPL-3.0-or-later
// The manifolds the builders make, and the kinds of geometry they carry.
// One record for every builder; the hosts turn it into their own struct.
//
//   vertices: n x vecs, column-major, vertex j at vertices + n*j
//   P:        points x gradients, vertex numbers from 0, P(t, s) at t + points*s
//   A:        d x d x gradients (d = dmanifold = points - 1), A(i, m, s) at i + d*(m + d*s)
//   B:        points x d x gradients, B(t, k, s) at t + points*(k + d*s)
//   b:        vecs weights
// The layouts are those of ManifoldData (support/problem.h).
#ifndef MANIFOLDS_MANIFOLD_H
#define MANIFOLDS_MANIFOLD_H

#include <cstdint>
#include <string>
#include <vector>

#include "../support/problem.h"

// The geometry of a manifold: how values are given, their distances to
// the vertices, the weighted mean and the chart of a simplex.
enum class Kind { sphere, circle, lines, moebius, euclidean };

// The kind named by text; false for any other text.
bool find_kind(const std::string& text, Kind* kind);
// The kind named by text, else "unknown manifold kind 'text'\n".
Kind parse_kind(const std::string& text);
const char* kind_name(Kind kind);

struct BuiltManifold {
  Kind kind = Kind::euclidean;
  int32_t n = 0;  // coordinates per vertex
  ManifoldDims mdims;
  std::vector<double> vertices;
  std::vector<int64_t> P;
  std::vector<double> A;
  std::vector<double> B;
  std::vector<double> b;
};

#endif
