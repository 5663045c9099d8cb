// SPDX-License-Identifier: GPL-3.0-or-later
// The sweep over a range of pixels for state held as doubles or as floats.
// The kernels (pixel_kernels.cpp, wide_kernels.cpp) work on the blocks of
// one pixel through pointers (PixelBlocks).  Doubles: the pointers point
// into the arrays and nothing is copied.  Floats: the blocks a pixel's
// steps read are widened into a thread's scratch, the kernels run on it in
// double, and every entry the steps change is rounded to float once, when
// it is stored.  The dual results p, g, q are stored (and so rounded)
// before the primal steps read them, as the primal steps of the pixels
// after x read the stored p of x: every pixel's primal steps thus see what
// the arrays hold, and a range split anywhere gives the same bits.
#include <cstddef>
#include <utility>
#include <vector>

#include "pixel_kernels.h"

namespace solver_detail {

namespace {

// Entries per pixel of the blocks.
struct Sizes {
  std::ptrdiff_t V, nu, Px, Gx;
};

Sizes sizes_of(const PixelTables& t) {
  return {t.vecs, t.nu, static_cast<std::ptrdiff_t>(t.vecs) * t.m,
          static_cast<std::ptrdiff_t>(t.dm) * t.gr * t.m};
}

// The blocks of pixel x in the arrays themselves.
PixelBlocks blocks_in_place(const PixelTables& t, const Sizes& n, const Place& at, const double* s,
                            SolverState st, std::ptrdiff_t x, bool last) {
  PixelBlocks b;
  b.ubar = st.ubar + n.V * x;
  b.u = st.u + n.nu * x;
  b.p = st.p + n.Px * x;
  b.g = st.g + n.Gx * x;
  b.q = st.q + x;
  b.w = st.w + n.Gx * x;
  b.wbar = st.wbar + n.Gx * x;
  b.s = s + n.nu * x;
  if (st.vbar != nullptr) b.vbar = st.vbar + n.nu * x;
  neighbour_pointers(t, at, b.ubar, n.V, 1, b.fwd);
  neighbour_pointers(t, at, b.p, n.Px, -1, b.back);
  if (!last) {
    b.next_w = b.w + n.Gx;
    b.next_wbar = b.wbar + n.Gx;
    b.next_g = b.g + n.Gx;
  }
  return b;
}

// Where one pixel's copies lie in SweepScratch::stage: ubar at the four
// corners ahead, p at x and the three pixels behind, then g, q, w, wbar,
// u, s and vbar.  From one pixel to the next along a row the places of the
// corners and of the pixels behind trade (carry_over): the corners (1, 0)
// and (1, 1) of x are (0, 0) and (0, 1) of x + 1, and p at x and at
// x - (0, 1) is p at x + 1 - (1, 0) and x + 1 - (1, 1), none of which the
// steps of x change, so they are not copied again.
struct StageLayout {
  std::ptrdiff_t fwd[4], back[4], g, q, w, wbar, u, s, vbar, total;
};

StageLayout stage_layout(const Sizes& n) {
  StageLayout a;
  std::ptrdiff_t at = 0;
  for (int k = 0; k < 4; ++k, at += n.V) a.fwd[k] = at;
  for (int k = 0; k < 4; ++k, at += n.Px) a.back[k] = at;
  a.g = at;
  a.q = a.g + n.Gx;
  a.w = a.q + 1;
  a.wbar = a.w + n.Gx;
  a.u = a.wbar + n.Gx;
  a.s = a.u + n.nu;
  a.vbar = a.s + n.nu;
  a.total = a.vbar + n.nu;
  return a;
}

void carry_over(StageLayout& a) {
  std::swap(a.fwd[0], a.fwd[1]);
  std::swap(a.fwd[2], a.fwd[3]);
  std::swap(a.back[0], a.back[1]);
  std::swap(a.back[2], a.back[3]);
}

// The copies' pointers of the blocks at x itself.
PixelBlocks staged_blocks(const StageLayout& a, double* stage, bool vbar) {
  PixelBlocks b;
  b.ubar = stage + a.fwd[0];
  b.p = stage + a.back[0];
  b.g = stage + a.g;
  b.q = stage + a.q;
  b.w = stage + a.w;
  b.wbar = stage + a.wbar;
  b.u = stage + a.u;
  b.s = stage + a.s;
  if (vbar) b.vbar = stage + a.vbar;
  return b;
}

// The steps of pixel x with the state held as floats; `carried`: the
// steps of x - 1 ran just before (with the same parts) and left their
// copies.  Every copy prefetches the next pixel's block meanwhile: a dozen
// streams are more than the processor's own prefetching follows.
void staged_pixel(const PixelTables& t, SweepScratch& sc, const Sizes& n, const StageLayout& a,
                  const Place& at, const float* s, SingleState st, std::ptrdiff_t x, bool dual,
                  bool primal, bool carried) {
  double* stage = sc.stage.data();
  PixelBlocks b = staged_blocks(a, stage, st.vbar != nullptr);
  float* ubx = st.ubar + n.V * x;
  float* px = st.p + n.Px * x;
  float* gx = st.g + n.Gx * x;
  float* wbx = st.wbar + n.Gx * x;
  // The corners ahead; with the steps of x - 1 just before, (1, 0) and
  // (1, 1) are copied alone (carry_over put the others in place).
  widen_neighbours(t, at, ubx, n.V, 1, stage, a.fwd, b.fwd, dual ? (carried ? 1 : 0) : 4,
                   carried ? 2 : 1);
  widen_neighbours(t, at, px, n.Px, -1, stage, a.back, b.back, 4);
  if (dual) {
    widen(px, n.Px, b.p, address_after(px, n.Px));
    widen(gx, n.Gx, b.g, address_after(gx, n.Gx));
    widen(st.q + x, 1, b.q);
    widen(wbx, n.Gx, b.wbar, address_after(wbx, n.Gx));
    pixel_steps(t, sc, at, b, true, false);
    if (primal) {
      // The primal steps read them as stored.
      narrow_back(b.p, n.Px, px);
      narrow_back(b.g, n.Gx, gx);
      narrow_back(b.q, 1, st.q + x);
    } else {
      narrow(b.p, n.Px, px);
      narrow(b.g, n.Gx, gx);
      narrow(b.q, 1, st.q + x);
    }
  }
  if (!primal) return;
  if (!dual) {
    widen(ubx, n.V, b.ubar);
    widen(px, n.Px, b.p);
    widen(gx, n.Gx, b.g);
    widen(st.q + x, 1, b.q);
    widen(wbx, n.Gx, b.wbar);
  }
  // The pixels behind (p at x is staged above); with the steps of x - 1
  // just before, (0, 1) alone.
  widen_neighbours(t, at, px, n.Px, -1, stage, a.back, b.back, carried ? 2 : 1, carried ? 2 : 1);
  float* ux = st.u + n.nu * x;
  float* wx = st.w + n.Gx * x;
  const float* sx = s + n.nu * x;
  widen(ux, n.nu, b.u, address_after(ux, n.nu));
  widen(sx, n.nu, stage + a.s, address_after(sx, n.nu));
  widen(wx, n.Gx, b.w, address_after(wx, n.Gx));
  if (b.vbar != nullptr) widen(st.vbar + n.nu * x, n.nu, b.vbar);
  pixel_steps(t, sc, at, b, false, true);
  narrow(b.u, n.nu, ux);
  narrow(b.ubar, n.V, ubx);
  narrow(b.w, n.Gx, wx);
  narrow(b.wbar, n.Gx, wbx);
  if (b.vbar != nullptr) narrow(b.vbar, n.nu, st.vbar + n.nu * x);
}

}  // namespace

void sweep_range(const PixelTables& t, SweepScratch& sc, const double* s, SolverState st,
                 int64_t origin, int64_t begin, int64_t end, SweepPart part) {
  const bool dual = part != SweepPart::Primal, primal = part != SweepPart::Dual;
  const Sizes n = sizes_of(t);
  for_pixels(t, begin, end, [&](const Place& at, int64_t xg) {
    const PixelBlocks b =
        blocks_in_place(t, n, at, s, st, static_cast<std::ptrdiff_t>(xg - origin), xg + 1 == end);
    pixel_steps(t, sc, at, b, dual, primal);
  });
}

void sweep_range(const PixelTables& t, SweepScratch& sc, const float* s, SingleState st,
                 int64_t origin, int64_t begin, int64_t end, SweepPart part) {
  const bool dual = part != SweepPart::Primal, primal = part != SweepPart::Dual;
  const Sizes n = sizes_of(t);
  StageLayout a = stage_layout(n);
  if (sc.stage.size() < static_cast<std::size_t>(a.total))
    sc.stage.resize(static_cast<std::size_t>(a.total));
  for_pixels(t, begin, end, [&](const Place& at, int64_t xg) {
    staged_pixel(t, sc, n, a, at, s, st, static_cast<std::ptrdiff_t>(xg - origin), dual, primal,
                 xg > begin && at.c0m);
    carry_over(a);
  });
}

void sweep(const PixelTables& t, SweepScratch& sc, const double* s, SolverState st) {
  const int64_t pixels = static_cast<int64_t>(t.N0) * t.N1;
  sweep_range(t, sc, s, st, 0, 0, pixels, SweepPart::Both);
}

void sweep(const PixelTables& t, SweepScratch& sc, const float* s, SingleState st) {
  const int64_t pixels = static_cast<int64_t>(t.N0) * t.N1;
  sweep_range(t, sc, s, st, 0, 0, pixels, SweepPart::Both);
}

}  // namespace solver_detail
