// SPDX-License-Identifier: GPL-3.0-or-later
#include "apply.h"

#include <cmath>
#include <cstddef>

#include "grid.h"

namespace {

// 1 / |b|, the squares added in order of l.  A b of zeros gives an infinite
// value, and q then holds values that are not numbers; nothing reports it.
double reciprocal_norm(const double* b, int32_t vecs) {
  double sum = 0.0;
  for (int32_t l = 0; l < vecs; ++l) sum += b[l] * b[l];
  return 1.0 / std::sqrt(sum);
}

void clear(double* a, std::ptrdiff_t n) {
  for (std::ptrdiff_t i = 0; i < n; ++i) a[i] = 0.0;
}

}  // namespace

void apply_forward(const ImageDims& dims, const ManifoldData& manifold, const double* u,
                   const double* w, double* p, double* g, double* q) {
  const ManifoldDims& md = manifold.mdims;
  const int32_t vecs = md.vecs, dm = md.dmanifold, gr = md.gradients, pts = md.points;
  const int32_t m = dims.mimage, pixels = dims.pixels;
  const double* A = manifold.A;
  const double* B = manifold.B;
  const int64_t* P = manifold.P;
  const double* b = manifold.b;

  clear(p, std::ptrdiff_t{vecs} * m * pixels);
  clear(g, std::ptrdiff_t{dm} * gr * m * pixels);
  clear(q, pixels);
  const GridTables t = make_grid_tables(dims, vecs);

  // D part: cells only; a pixel at the last index of any dimension has no
  // whole cube and gets no difference in any direction.
  const double L = static_cast<double>(t.L);
  for_each_cell(dims, [&](int32_t x) {
    for (int32_t j = 0; j < m; ++j) {
      double* pj = p + static_cast<std::ptrdiff_t>(vecs) * (j + static_cast<std::ptrdiff_t>(m) * x);
      const int32_t* offsets = t.corner_offsets.data() + static_cast<std::ptrdiff_t>(j) * t.L;
      const int32_t step = t.strides[j];
      for (int32_t l = 0; l < vecs; ++l) {
        const double f = b[l] / L;
        const double* base = u + l + static_cast<std::ptrdiff_t>(vecs) * x;
        for (int32_t r = 0; r < t.L; ++r) {
          const int32_t h = offsets[r];
          pj[l] += f * base[h + step];
          pj[l] += (-f) * base[h];
        }
      }
    }
  });

  // B part: scattered to the vertices that P names, every pixel.
  // dmanifold 0: w and g have no entries, and no simplex loop is run.
  if (dm > 0)
    for (int32_t x = 0; x < pixels; ++x)
      for (int32_t j = 0; j < m; ++j) {
        const std::ptrdiff_t o = j + static_cast<std::ptrdiff_t>(m) * x;
        double* po = p + vecs * o;
        const double* wo = w + static_cast<std::ptrdiff_t>(dm) * gr * o;
        for (int32_t s = 0; s < gr; ++s)
          for (int32_t k = 0; k < dm; ++k)
            for (int32_t c = 0; c < pts; ++c) {
              const std::ptrdiff_t bi = c + static_cast<std::ptrdiff_t>(pts) * (k + dm * s);
              po[P[c + static_cast<std::ptrdiff_t>(pts) * s]] +=
                  (B[bi] * (-1.0)) * wo[k + static_cast<std::ptrdiff_t>(dm) * s];
            }
      }

  // A part: g(., s, j, x) = A(., ., s) w(., s, j, x).
  // dmanifold 0: w and g have no entries, and no simplex loop is run.
  if (dm > 0)
    for (int32_t x = 0; x < pixels; ++x)
      for (int32_t j = 0; j < m; ++j) {
        const std::ptrdiff_t o = j + static_cast<std::ptrdiff_t>(m) * x;
        const double* wo = w + static_cast<std::ptrdiff_t>(dm) * gr * o;
        double* go = g + static_cast<std::ptrdiff_t>(dm) * gr * o;
        for (int32_t s = 0; s < gr; ++s)
          for (int32_t mm = 0; mm < dm; ++mm)
            for (int32_t i = 0; i < dm; ++i)
              go[i + static_cast<std::ptrdiff_t>(dm) * s] +=
                  wo[mm + static_cast<std::ptrdiff_t>(dm) * s] *
                  A[i +
                    static_cast<std::ptrdiff_t>(dm) * (mm + static_cast<std::ptrdiff_t>(dm) * s)];
      }

  // q part, with its constant -1/|b|.
  const double N = reciprocal_norm(b, vecs);
  for (int32_t x = 0; x < pixels; ++x) {
    const double* ux = u + static_cast<std::ptrdiff_t>(vecs) * x;
    for (int32_t l = 0; l < vecs; ++l) q[x] += (N * b[l]) * ux[l];
    q[x] -= N;
  }
}

void apply_adjoint(const ImageDims& dims, const ManifoldData& manifold, const double* p,
                   const double* g, const double* q, const double* s, double* u, double* w) {
  const ManifoldDims& md = manifold.mdims;
  const int32_t vecs = md.vecs, dm = md.dmanifold, gr = md.gradients, pts = md.points;
  const int32_t m = dims.mimage, pixels = dims.pixels;
  const double* A = manifold.A;
  const double* B = manifold.B;
  const int64_t* P = manifold.P;
  const double* b = manifold.b;

  clear(u, std::ptrdiff_t{vecs} * pixels);
  clear(w, std::ptrdiff_t{dm} * gr * m * pixels);
  const GridTables t = make_grid_tables(dims, vecs);

  // D part: every cell scatters its differences to the corners of its edges.
  const double L = static_cast<double>(t.L);
  for_each_cell(dims, [&](int32_t x) {
    for (int32_t j = 0; j < m; ++j) {
      const double* pj = p + static_cast<std::ptrdiff_t>(vecs) * (j + static_cast<std::ptrdiff_t>(m) * x);
      const int32_t* offsets = t.corner_offsets.data() + static_cast<std::ptrdiff_t>(j) * t.L;
      const int32_t step = t.strides[j];
      for (int32_t l = 0; l < vecs; ++l) {
        const double f = b[l] / L;
        double* base = u + l + static_cast<std::ptrdiff_t>(vecs) * x;
        for (int32_t r = 0; r < t.L; ++r) {
          const int32_t h = offsets[r];
          base[h + step] += f * pj[l];
          base[h] += (-f) * pj[l];
        }
      }
    }
  });

  // B part (gathered from the vertices that P names), then A part.  Each
  // entry w(k, s, j, x) receives terms of its own (k, s, j, x) only, so one
  // sweep that adds, from the cleared entry, its B terms (t in order) and
  // then its A terms (i in order) makes the same sums as a B sweep followed
  // by an A sweep.
  // dmanifold 0: w and g have no entries, and no simplex loop is run.
  if (dm > 0)
    for (int32_t x = 0; x < pixels; ++x)
      for (int32_t j = 0; j < m; ++j) {
        const std::ptrdiff_t o = j + static_cast<std::ptrdiff_t>(m) * x;
        const double* po = p + vecs * o;
        const double* go = g + static_cast<std::ptrdiff_t>(dm) * gr * o;
        double* wo = w + static_cast<std::ptrdiff_t>(dm) * gr * o;
        for (int32_t sg = 0; sg < gr; ++sg)
          for (int32_t k = 0; k < dm; ++k) {
            double acc = wo[k + static_cast<std::ptrdiff_t>(dm) * sg];
            for (int32_t c = 0; c < pts; ++c)
              acc += (B[c + static_cast<std::ptrdiff_t>(pts) * (k + dm * sg)] * (-1.0)) *
                     po[P[c + static_cast<std::ptrdiff_t>(pts) * sg]];
            for (int32_t i = 0; i < dm; ++i)
              acc += go[i + static_cast<std::ptrdiff_t>(dm) * sg] *
                     A[i + static_cast<std::ptrdiff_t>(dm) *
                               (k + static_cast<std::ptrdiff_t>(dm) * sg)];
            wo[k + static_cast<std::ptrdiff_t>(dm) * sg] = acc;
          }
      }

  // q part, then the data term.
  const double N = reciprocal_norm(b, vecs);
  for (int32_t x = 0; x < pixels; ++x) {
    double* ux = u + static_cast<std::ptrdiff_t>(vecs) * x;
    for (int32_t l = 0; l < vecs; ++l) ux[l] += (N * b[l]) * q[x];
  }
  for (int32_t x = 0; x < pixels; ++x) {
    double* ux = u + static_cast<std::ptrdiff_t>(vecs) * x;
    const double* sx = s + static_cast<std::ptrdiff_t>(vecs) * x;
    for (int32_t l = 0; l < vecs; ++l) ux[l] += b[l] * sx[l];
  }
}
