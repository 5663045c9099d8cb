// SPDX-License-Identifier: GPL-3.0-or-later
// The linear part K of the lifted operator as (row, column, value) triplets.
//
// Columns: all of u, then all of w, each flattened in its layout.  Rows: all
// of p, then g, then q.  Four blocks are emitted in order: D (cells, j, l,
// corner: the +b/L entry then the -b/L entry), B (x, j, s, k, t: -B), A (x,
// j, s, m', i: A) and b (x, l: b(l)/|b|).  Zeros are emitted too.
#ifndef OPERATOR_TRIPLETS_H
#define OPERATOR_TRIPLETS_H

#include <cstdint>

#include "../support/problem.h"

struct TripletCounts {
  int64_t triplets = 0;
  int64_t rows = 0;     // rows of K: pixels * mimage * (vecs + gradients*dmanifold) + pixels
  int64_t columns = 0;  // columns of K: pixels * vecs + pixels * mimage * gradients * dmanifold
};

// The counts for the given sizes.  A count beyond the signed 32-bit range is
// reported as 2^31 (so any size is counted without overflow).
TripletCounts count_triplets(const ImageDims& dims, const ManifoldDims& mdims);

// Writes the triplets into M, a count x 3 column-major matrix: 1-based rows
// in column 1, 1-based columns in column 2, values in column 3.  The counts
// of count_triplets must fit signed 32-bit integers, and an image with cells
// must have at most max_cell_dimensions dimensions.
void build_triplets(const ImageDims& dims, const ManifoldData& manifold, double* M);

#endif
