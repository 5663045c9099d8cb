// SPDX-License-Identifier: GPL-3.0-or-later
#include "triplets.h"

#include <cmath>
#include <cstdint>
#include <cstddef>

#include "grid.h"

namespace {

// Counts are held at 2^31 once they pass the signed 32-bit range, so that
// any count of the problem, however large its factors, is computed without
// overflow: a held value times a held value is below 2^62.
const int64_t count_cap = int64_t{INT32_MAX} + 1;

int64_t held(int64_t v) { return v > INT32_MAX ? count_cap : v; }
int64_t times(int64_t a, int64_t b) { return held(held(a) * held(b)); }
int64_t plus(int64_t a, int64_t b) { return held(held(a) + held(b)); }

}  // namespace

TripletCounts count_triplets(const ImageDims& dims, const ManifoldDims& md) {
  const int64_t pixels = dims.pixels, m = dims.mimage;
  const int64_t vecs = md.vecs, dm = md.dmanifold, gr = md.gradients, pts = md.points;
  // D block: per cell, direction and label, two triplets for each of the
  // L = 2^(m-1) edges.  An image with a cell has at least 2^m pixels, so m
  // is at most 30 here and the shift stays in range.
  int64_t d_block = 0;
  if (grid_has_cells(dims)) {
    int64_t cells = 1;
    for (int32_t e : dims.extents) cells *= e - 1;  // at most pixels
    d_block = times(2, times(times(vecs, m), times(int64_t{1} << (m - 1), cells)));
  }
  const int64_t w_size = times(times(pixels, m), times(gr, dm));
  const int64_t p_size = times(times(pixels, m), vecs);
  TripletCounts c;
  c.triplets = plus(plus(d_block, times(w_size, pts)), plus(times(w_size, dm), times(pixels, vecs)));
  c.rows = plus(plus(p_size, w_size), pixels);
  c.columns = plus(times(pixels, vecs), w_size);
  return c;
}

namespace {

// Sequential writer of the three columns of M.
struct TripletWriter {
  double* rows;
  double* cols;
  double* vals;
  std::ptrdiff_t n = 0;
  void emit(int32_t row, int32_t col, double value) {
    rows[n] = static_cast<double>(row) + 1.0;
    cols[n] = static_cast<double>(col) + 1.0;
    vals[n] = value;
    ++n;
  }
};

}  // namespace

void build_triplets(const ImageDims& dims, const ManifoldData& manifold, double* M) {
  const ManifoldDims& md = manifold.mdims;
  const int32_t vecs = md.vecs, dm = md.dmanifold, gr = md.gradients, pts = md.points;
  const int32_t m = dims.mimage, pixels = dims.pixels;
  const TripletCounts counts = count_triplets(dims, md);
  const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(counts.triplets);
  TripletWriter out{M, M + count, M + 2 * count};

  // First column of w and first row of g; products taken wide, since a
  // factor may be 0 and the others large.
  const int32_t w_column0 = static_cast<int32_t>(int64_t{pixels} * vecs);
  const int32_t g_row0 = static_cast<int32_t>(int64_t{pixels} * m * vecs);
  // The q rows follow all of p and g; counted wide, as gr * dm alone is
  // bounded only through the row count.
  const int32_t q_row0 = static_cast<int32_t>(counts.rows - pixels);
  const double* b = manifold.b;

  // D block.
  const GridTables t = make_grid_tables(dims, vecs);
  const double L = static_cast<double>(t.L);
  for_each_cell(dims, [&](int32_t x) {
    for (int32_t j = 0; j < m; ++j) {
      const int32_t* offsets = t.corner_offsets.data() + static_cast<std::ptrdiff_t>(j) * t.L;
      for (int32_t l = 0; l < vecs; ++l) {
        const int32_t row = l + vecs * (j + m * x);
        const double f = b[l] / L;
        for (int32_t r = 0; r < t.L; ++r) {
          const int32_t col = l + vecs * x + offsets[r];
          out.emit(row, col + t.strides[j], f);
          out.emit(row, col, -f);
        }
      }
    }
  });

  // B block.
  // dmanifold 0: w and g have no entries, and no simplex loop is run.
  if (dm > 0)
    for (int32_t x = 0; x < pixels; ++x)
      for (int32_t j = 0; j < m; ++j)
        for (int32_t s = 0; s < gr; ++s)
          for (int32_t k = 0; k < dm; ++k)
            for (int32_t c = 0; c < pts; ++c) {
              // The low 32 bits of P; the readers have kept P within 0 to vecs - 1.
              const int32_t vertex =
                  static_cast<int32_t>(manifold.P[c + static_cast<std::ptrdiff_t>(pts) * s]);
              out.emit(vertex + vecs * (j + m * x), w_column0 + k + dm * (s + gr * (j + m * x)),
                       manifold.B[c + static_cast<std::ptrdiff_t>(pts) * (k + dm * s)] * (-1.0));
            }

  // A block.
  // dmanifold 0: w and g have no entries, and no simplex loop is run.
  if (dm > 0)
    for (int32_t x = 0; x < pixels; ++x)
      for (int32_t j = 0; j < m; ++j)
        for (int32_t s = 0; s < gr; ++s)
          for (int32_t mm = 0; mm < dm; ++mm)
            for (int32_t i = 0; i < dm; ++i)
              out.emit(g_row0 + i + dm * (s + gr * (j + m * x)),
                       w_column0 + mm + dm * (s + gr * (j + m * x)),
                       manifold.A[i + static_cast<std::ptrdiff_t>(dm) *
                                          (mm + static_cast<std::ptrdiff_t>(dm) * s)]);

  // b block.  A b of zeros makes N infinite: the values are not numbers.
  double sum = 0.0;
  for (int32_t l = 0; l < vecs; ++l) sum += b[l] * b[l];
  const double N = 1.0 / std::sqrt(sum);
  for (int32_t x = 0; x < pixels; ++x)
    for (int32_t l = 0; l < vecs; ++l) out.emit(q_row0 + x, l + vecs * x, N * b[l]);
}
