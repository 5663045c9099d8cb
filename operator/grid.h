// SPDX-License-Identifier: GPL-3.0-or-later
// Grid tables of the lifted operator, shared by the forward and adjoint
// applications and the triplet assembly.
//
// strides[k] = vecs * N_0 * ... * N_(k-1): one step in image dimension k
// moves the flat index of u by strides[k].  A cell is a pixel with a forward
// neighbour in every image dimension (x_k <= N_k - 2 for all k); it stands
// for the unit cube whose lowest corner it is.  For direction j the cube has
// L = 2^(m-1) edges; corner_offsets[j*L + r] is the flat offset of the lowest
// corner of edge r, the bits of r selecting (lowest bit first) the image
// dimensions other than j in increasing order.
#ifndef OPERATOR_GRID_H
#define OPERATOR_GRID_H

#include <cstdint>
#include <vector>

#include "../support/problem.h"

struct GridTables {
  int32_t mimage = 0;
  int32_t L = 1;
  bool has_cells = false;  // false when any extent is below 2 (or m = 0)
  std::vector<int32_t> strides;         // mimage values
  std::vector<int32_t> corner_offsets;  // mimage * L values, direction-major
};

// Largest mimage whose corner table (mimage * 2^(mimage-1) entries) fits a
// signed 32-bit count.
constexpr int32_t max_cell_dimensions = 27;

// Whether the grid has any cell: every extent at least 2, and mimage >= 1.
bool grid_has_cells(const ImageDims& dims);

// Builds the tables.  When the grid has no cell the offset tables stay empty
// (nothing reads them).  Requires mimage <= max_cell_dimensions when the
// grid has cells, and vecs * pixels below 2^31.
GridTables make_grid_tables(const ImageDims& dims, int32_t vecs);

// Walks the pixels 0 .. pixels-1 in order and calls visit(x) for every cell.
template <class Visit>
void for_each_cell(const ImageDims& dims, Visit&& visit) {
  if (!grid_has_cells(dims)) return;
  const int32_t m = dims.mimage;
  std::vector<int32_t> coord(static_cast<std::size_t>(m), 0);
  for (int32_t x = 0; x < dims.pixels; ++x) {
    bool cell = true;
    for (int32_t k = 0; k < m; ++k)
      if (coord[k] > dims.extents[k] - 2) cell = false;
    if (cell) visit(x);
    for (int32_t k = 0; k < m; ++k) {
      if (++coord[k] < dims.extents[k]) break;
      coord[k] = 0;
    }
  }
}

#endif
