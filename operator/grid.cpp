// SPDX-License-Identifier: GPL-3.0-or-later
#include "grid.h"

bool grid_has_cells(const ImageDims& dims) {
  if (dims.mimage < 1) return false;
  for (int32_t e : dims.extents)
    if (e < 2) return false;
  return true;
}

GridTables make_grid_tables(const ImageDims& dims, int32_t vecs) {
  GridTables t;
  const int32_t m = dims.mimage;
  t.mimage = m;
  t.has_cells = grid_has_cells(dims);
  // Returning here keeps m = 0 from reaching the shift by m - 1, which would be negative; L stays
  // 1.
  if (!t.has_cells) return t;
  t.L = int32_t{1} << (m - 1);
  t.strides.resize(static_cast<std::size_t>(m));
  int32_t s = vecs;
  for (int32_t k = 0; k < m; ++k) {
    t.strides[k] = s;
    if (k + 1 < m) s *= dims.extents[k];  // below vecs * pixels
  }
  t.corner_offsets.resize(static_cast<std::size_t>(m) * static_cast<std::size_t>(t.L));
  std::vector<int32_t> counter(static_cast<std::size_t>(m));
  // With vecs = 3 and extents 4 x 5, the strides are 3 and 12 and L is 2, so direction 0 gets
  // offsets 0, 12 and direction 1 gets 0, 3.
  for (int32_t j = 0; j < m; ++j) {
    for (auto& c : counter) c = 0;
    for (int32_t r = 0; r < t.L; ++r) {
      int32_t offset = 0;
      for (int32_t k = 0; k < m; ++k) offset += t.strides[k] * counter[k];
      t.corner_offsets[static_cast<std::size_t>(j) * t.L + r] = offset;
      // Advance the binary counter over the dimensions other than j.
      for (int32_t k = 0; k < m; ++k) {
        // Digit j stays 0, so the offset names the lower end of the edge; adding strides[j]
        // reaches the upper end.
        if (k == j) continue;
        if (++counter[k] < 2) break;
        counter[k] = 0;
      }
    }
  }
  return t;
}
