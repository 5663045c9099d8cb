// SPDX-License-Identifier: GPL-3.0-or-later
// Coarse-to-fine: a run from the standard start first solves its problem on
// the image coarsened `levels` times, then on each finer one, every level
// starting from the coarser level's result; the finest level is the run
// itself, with its checks, certificate, stopping rule and OUTPUT.
//
// Restriction.  A coarse pixel is a 2 x 2 block of fine pixels (2 in one
// dimension; at an odd extent the pixels that exist), its cost the
// average of theirs, added in the order (0,0), (1,0), (0,1), (1,1) and
// divided by their number.  The data points' costs likewise.
//
// Lambda.  On a state constant over the blocks the fine data term is 2^m
// times the coarse one (m image dimensions).  A step edge with jump J that
// runs along L fine pixels costs lambda L J in two dimensions and runs
// along L/2 coarse pixels; the coarse energy is the fine one over 4 when
// lambda_c L/2 = lambda L/4.  In one dimension the data term doubles and
// the jump costs lambda J on both.  Both give lambda_c = lambda / 2 per
// level (exact in binary).
//
// Prolongation.  Values at pixels (u, ubar; v, vbar; q) are interpolated
// bilinearly: a fine pixel takes 9/16 of its parent, 3/16 of each of the
// parent's neighbours on its side and 1/16 of the diagonal one (3/4, 1/4 in
// one dimension; at the border the parent stands in for a missing
// neighbour), a convex combination that keeps u >= 0 and b'u.  Values at
// differences (w, wbar, p, g: direction j lives between a pixel and its
// neighbours along the dimensions j spans) are interpolated so that they
// match: the differences of the interpolated u between fine pixels 2X+1
// and 2X+2 are half the coarse difference at X, those between 2X and 2X+1
// half the mean of the coarse ones at X-1 and X; so along those dimensions
// fine 2X+1 takes coarse X, fine 2X the mean of X and X-1 (0 before the
// first), bilinearly across, and a pixel that does not receive j gets 0.
// With the forward gradient D u of the prolonged u is then exactly the
// prolonged P'B w when it is on the coarse level; with the cell gradient
// (whose cells average two rows) nearly.  The factors: w, wbar are a
// gradient per pixel, which halves (a ramp that rises by J per coarse
// pixel rises by J/2 per fine one).  g lies in the spectral ball of radius
// lambda_c, and at the optimum A'g = B'(P p): g and p scale with lambda and
// are doubled (an average of matrices in the ball of radius lambda_c,
// doubled, lies in the fine ball: feasible).  q is not scaled: the fine
// differences D'p of the doubled p are those of the coarse p (half the
// difference per fine pixel), so the reduced cost c + D'p + b q/|b| keeps
// its coarse value.  Over-relaxed, the bars hold 2 x~ - x, linear in the
// state: they are prolonged alike.  The dual bound of a check holds for
// any p (its alpha keeps the implied g in the ball), so the first check
// of the finer level is a true lower bound (tested).  What the levels
// save, and why they are off by default: docs/program.md.
//
// Ranks.  Every level shares its rows as share_rows does; the cost of a
// coarse rank's rows is restricted from the fine rows it gathers from the
// ranks that hold them, and a fine rank gathers the coarse rows its rows
// (and their ghosts) are prolonged from.  Every value depends on its
// pixels alone, in a fixed order: the same bits for any partition.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "../files/file_io.h"
#include "../support/errors.h"
#include "checkpoint.h"
#include "report.h"
#include "stages.h"
#include "state.h"
#include "together.h"

namespace {

// The default levels of the adaptive method from the standard start: none,
// since on the demo's problems the coarser levels cost more than the fine
// iterations they saved (docs/program.md); the least extent of a coarsest
// level along every dimension; the KKT tolerance of the coarser levels and
// their iterations at most (whatever the finest level may run, so that a
// run continued from its OUTPUT is the run of the sum of the iterations).
constexpr int32_t default_levels = 0;
constexpr int32_t least_extent = 4;
constexpr double coarse_tol = 3e-3;
constexpr int64_t coarse_iterations = 5000;

std::string extents_text(const Grid& gd) {
  return gd.m == 2 ? std::to_string(gd.N0) + " x " + std::to_string(gd.N1)
                   : std::to_string(gd.pixels);
}

// The levels that fit the image: how often it can be halved (rounded up)
// and keep at least least_extent pixels along every dimension.
int32_t fitting_levels(const ImageDims& dims) {
  if (dims.mimage < 1) return 0;
  int32_t k = 0;
  std::vector<int32_t> e = dims.extents;
  for (;;) {
    for (int32_t& n : e) n = (n + 1) / 2;
    if (*std::min_element(e.begin(), e.end()) < least_extent || k == 30) return k;
    ++k;
  }
}

// ---------------------------------------------------------------------------
// Moving units between the ranks.

struct Units {
  int64_t lo = 0, hi = 0;  // units lo .. hi-1
};

Units overlap(Units a, Units b) { return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)}; }

// Units want(rank).lo .. want(rank).hi-1 of an array of `per` values (T:
// double, or float in single precision) a unit, which the ranks hold in
// the blocks of share_rows (this rank's at `mine`), into `out`; want(k) is
// what rank k asks for.  Collective.
template <class T>
void gather_units(const Comm& comm, int64_t units, int64_t per, const T* mine,
                  const std::function<Units(int)>& want, T* out) {
  constexpr bool single = std::is_same_v<T, float>;
  auto own = [&](int k) {
    return Units{block_start(units, comm.size, k), block_start(units, comm.size, k + 1)};
  };
  const Units me = own(comm.rank), need = want(comm.rank);
  std::vector<CommRequest> rq;
  rq.reserve(static_cast<std::size_t>(2 * comm.size));
  for (int k = 0; k < comm.size; ++k) {
    const Units from = overlap(own(k), need), to = overlap(me, want(k));
    if (k == comm.rank) {
      if (from.lo < from.hi)
        std::copy(mine + per * (from.lo - me.lo), mine + per * (from.hi - me.lo),
                  out + per * (from.lo - need.lo));
      continue;
    }
    if (from.lo < from.hi) {
      rq.push_back(comm_null());
      comm_irecv(comm, out + per * (from.lo - need.lo), per * (from.hi - from.lo), single, k, 5,
                 rq.back());
    }
    if (to.lo < to.hi) {
      rq.push_back(comm_null());
      comm_isend(comm, mine + per * (to.lo - me.lo), per * (to.hi - to.lo), single, k, 5,
                 rq.back());
    }
  }
  for (CommRequest& q : rq) comm_wait(comm, q);
}

// The units rank k of a grid of `units` units holds, with the ghost unit
// before (ghost < 0) or after (ghost > 0) when it has rows and that
// neighbour exists (as read_share lays them out).
Units held_units(int64_t units, int ranks, int k, int ghost) {
  Units u{block_start(units, ranks, k), block_start(units, ranks, k + 1)};
  if (u.hi <= u.lo) return u;
  if (ghost < 0 && u.lo > 0) --u.lo;
  if (ghost > 0 && u.hi < units) ++u.hi;
  return u;
}

// ---------------------------------------------------------------------------
// Restriction and prolongation, pixel by pixel.

// The fine pixels of coarse pixel x, in the order of the additions.
int children(const Grid& gf, const Grid& gc, int64_t x, int64_t out[4]) {
  int n = 0;
  if (gc.m == 1) {
    for (int64_t y = 2 * x; y < std::min<int64_t>(2 * x + 2, gf.pixels); ++y) out[n++] = y;
    return n;
  }
  const int64_t x0 = x % gc.N0, x1 = x / gc.N0;
  for (int64_t y1 = 2 * x1; y1 < std::min<int64_t>(2 * x1 + 2, gf.N1); ++y1)
    for (int64_t y0 = 2 * x0; y0 < std::min<int64_t>(2 * x0 + 2, gf.N0); ++y0)
      out[n++] = y1 * gf.N0 + y0;
  return n;
}

// The coarse level's cost from the finer level's: every coarse rank
// gathers the fine units of its own and averages (in double, rounded once
// when held as floats).
template <class T>
void restrict_cost_as(const Run& fine, Run& coarse) {
  const Grid &gf = fine.gd, &gc = coarse.gd;
  const Comm& comm = fine.comm;
  const int64_t Nu = gf.Nu;
  auto want = [&](int k) {
    const Units c = held_units(gc.units, comm.size, k, 0);
    if (c.hi <= c.lo) return Units{};
    return Units{std::min(2 * c.lo, gf.units), std::min(2 * c.hi, gf.units)};
  };
  const Units need = want(comm.rank);
  std::vector<T> from(static_cast<std::size_t>(Nu * gf.H * (need.hi - need.lo)));
  gather_units(comm, gf.units, Nu * gf.H, fine.loc.s.template data<T>(), want, from.data());
  const int64_t base = need.lo * gf.H, n = gc.last - gc.first;
  coarse.loc.s.single = std::is_same_v<T, float>;
  coarse.loc.s.resize(static_cast<std::size_t>(Nu * n));
  T* s = coarse.loc.s.template data<T>();
#pragma omp parallel for num_threads(fine.threads) schedule(static)
  for (int64_t i = 0; i < n; ++i) {
    int64_t c[4];
    const int count = children(gf, gc, gc.first + i, c);
    for (int64_t l = 0; l < Nu; ++l) {
      double acc = from[static_cast<std::size_t>(Nu * (c[0] - base) + l)];
      for (int k = 1; k < count; ++k) acc += from[static_cast<std::size_t>(Nu * (c[k] - base) + l)];
      s[Nu * i + l] = static_cast<T>(acc / count);
    }
  }
}

void restrict_cost(const Run& fine, Run& coarse) {
  if (fine.loc.s.single)
    restrict_cost_as<float>(fine, coarse);
  else
    restrict_cost_as<double>(fine, coarse);
}

// The coarse pixels along one dimension (of nc) that fine pixel y takes,
// with their weights.  At pixels: its parent and the parent's neighbour on
// y's side, 3/4 and 1/4 (the parent alone at the border).  At differences
// between y and y+1: y odd its parent's, y even half its parent's and half
// the one before (0 before the first): the differences of the pixels'
// interpolation, halved, so that the fine differences of the prolonged u
// are those the prolonged w gives.
struct Taps {
  int n = 0;
  int64_t at[2] = {0, 0};
  double w[2] = {0.0, 0.0};
};

Taps taps(int64_t y, int64_t nc, bool difference) {
  Taps t;
  const int64_t x = y / 2;
  t.at[0] = x;
  if (difference) {
    t.n = y % 2 == 1 || x == 0 ? 1 : 2;
    t.at[1] = x - 1;
    t.w[0] = y % 2 == 1 ? 1.0 : 0.5;
    t.w[1] = 0.5;
    return t;
  }
  const int64_t n = y % 2 == 1 ? x + 1 : x - 1;
  t.n = n >= 0 && n < nc ? 2 : 1;
  t.at[1] = n;
  t.w[0] = t.n == 2 ? 0.75 : 1.0;
  t.w[1] = 0.25;
  return t;
}

// One array of the coarse state prolonged onto the fine pixels (ghosts
// included, as read_share lays them out); ghost: -1 the array keeps a unit
// before (p), 1 after (u, ubar), 0 none.  A directional array (w, wbar, p,
// g) holds `per` / m doubles of each direction j, interpolated as
// differences along the dimensions that j's differences span, and 0 at
// the pixels that do not receive j.
template <class T>
void prolong_as(const Run& coarse, const T* from_array, int64_t per, int ghost, bool directional,
                double scale, const Run& fine, T* to) {
  const Grid &gf = fine.gd, &gc = coarse.gd;
  const Comm& comm = fine.comm;
  const solver_detail::Stencil& st = fine.stencil;
  auto want = [&](int k) {
    const Units f = held_units(gf.units, comm.size, k, ghost);
    if (f.hi <= f.lo) return Units{};
    return Units{std::max<int64_t>(f.lo / 2 - 1, 0), std::min<int64_t>((f.hi - 1) / 2 + 2, gc.units)};
  };
  const Units need = want(comm.rank);
  std::vector<T> from(static_cast<std::size_t>(per * gc.H * (need.hi - need.lo)));
  const T* mine = from_array + (ghost < 0 ? per * coarse.loc.before : 0);
  gather_units(comm, gc.units, per * gc.H, mine, want, from.data());
  const Units f = held_units(gf.units, comm.size, comm.rank, ghost);
  const int64_t first = f.lo * gf.H, n = (f.hi - f.lo) * gf.H, base = need.lo * gc.H;
  if (n <= 0) return;
  const int32_t blocks = directional ? gf.m : 1;
  const int64_t size = per / blocks;
#pragma omp parallel for num_threads(fine.threads) schedule(static)
  for (int64_t i = 0; i < n; ++i) {
    const int64_t y = first + i, y0 = gf.m == 2 ? y % gf.N0 : y, y1 = gf.m == 2 ? y / gf.N0 : 0;
    const solver_detail::Place at{y0 <= gf.N0 - 2, y0 >= 1, gf.m == 2 && y1 <= gf.N1 - 2, y1 >= 1};
    for (int32_t j = 0; j < blocks; ++j) {
      T* out = to + per * i + size * j;
      if (directional && !solver_detail::receives(st, at, j)) {
        std::fill(out, out + size, T{0});
        continue;
      }
      const Taps t0 = taps(y0, gc.m == 2 ? gc.N0 : gc.pixels, directional && st.needs0[j]);
      Taps t1;
      t1.n = 1;
      t1.w[0] = 1.0;
      if (gf.m == 2) t1 = taps(y1, gc.N1, directional && st.needs1[j]);
      for (int64_t e = 0; e < size; ++e) {
        double acc = 0.0;
        bool started = false;
        for (int b = 0; b < t1.n; ++b)
          for (int a = 0; a < t0.n; ++a) {
            const int64_t x = (gc.m == 2 ? t1.at[b] * gc.N0 : 0) + t0.at[a];
            const double v = (t0.w[a] * t1.w[b]) * from[static_cast<std::size_t>(per * (x - base) + size * j + e)];
            acc = started ? acc + v : v;
            started = true;
          }
        out[e] = static_cast<T>(scale * acc);
      }
    }
  }
}

// One array prolonged (see prolong_as), in the precision the two hold.
void prolong_array(const Run& coarse, const Stored& from, int64_t per, int ghost,
                   bool directional, double scale, const Run& fine, Stored& to) {
  if (from.single)
    prolong_as(coarse, from.f.data(), per, ghost, directional, scale, fine, to.f.data());
  else
    prolong_as(coarse, from.d.data(), per, ghost, directional, scale, fine, to.d.data());
}

// The coarse level's state prolonged into the finer level's.
void prolong_state(const Run& coarse, Run& fine) {
  int64_t per[REC_COUNT];
  per_pixel(fine.gd, per);
  const Local& c = coarse.loc;
  Local& f = fine.loc;
  const Stored* from[REC_S] = {&c.u, &c.w, &c.ubar, &c.wbar, &c.p, &c.g, &c.q};
  Stored* to[REC_S] = {&f.u, &f.w, &f.ubar, &f.wbar, &f.p, &f.g, &f.q};
  const int ghost[REC_S] = {1, 0, 1, 0, -1, 0, 0};
  const bool directional[REC_S] = {false, true, false, true, true, true, false};
  const double scale[REC_S] = {1.0, 0.5, 1.0, 0.5, 2.0, 2.0, 1.0};
  for (int k = 0; k < REC_S; ++k)
    prolong_array(coarse, *from[k], per[k], ghost[k], directional[k], scale[k], fine, *to[k]);
  if (!c.vbar.empty() && !f.vbar.empty())
    prolong_array(coarse, c.vbar, per[REC_U], 0, false, 1.0, fine, f.vbar);
}

// The coarsest level's start: the finest level's first pixel of u and ubar
// (every pixel is the same) at every pixel, ghosts included, and vbar = v;
// the rest stays 0.
template <class T>
void repeat_first(const Stored& from, std::size_t n, Stored& to) {
  const T* a = from.template data<T>();
  T* b = to.template data<T>();
  for (std::size_t i = 0; i < to.size(); ++i) b[i] = a[i % n];
}

void uniform_start(const Run& r, Run& c) {
  const Grid& gd = c.gd;
  Local& L = c.loc;
  const std::size_t Nu = static_cast<std::size_t>(gd.Nu), V = static_cast<std::size_t>(gd.V);
  if (r.loc.u.size() < Nu || r.loc.ubar.size() < V) return;
  if (L.u.single) {
    repeat_first<float>(r.loc.u, Nu, L.u);
    repeat_first<float>(r.loc.ubar, V, L.ubar);
    repeat_first<float>(r.loc.u, Nu, L.vbar);
  } else {
    repeat_first<double>(r.loc.u, Nu, L.u);
    repeat_first<double>(r.loc.ubar, V, L.ubar);
    repeat_first<double>(r.loc.u, Nu, L.vbar);
  }
}

// ---------------------------------------------------------------------------
// The start.

template <class T>
bool all_zero_as(const T* a, int64_t n, int threads) {
  int nonzero = 0;
#pragma omp parallel for num_threads(threads) reduction(| : nonzero) schedule(static)
  for (int64_t i = 0; i < n; ++i) nonzero |= a[i] != T{0} ? 1 : 0;
  return nonzero == 0;
}

// Whether values from .. from+n-1 of a are 0.
bool all_zero(const Stored& a, int64_t from, int64_t n, int threads) {
  return a.single ? all_zero_as(a.f.data() + from, n, threads)
                  : all_zero_as(a.d.data() + from, n, threads);
}

// Whether every pixel's u and ubar are bit for bit rank 0's first pixel's
// (the data points' v for u), and w, wbar, p, g, q are 0: the standard
// start, or any start that knows nothing of the image.  Collective.
bool uniform_input(const Run& r) {
  const Grid& gd = r.gd;
  const Local& L = r.loc;
  const int64_t n = gd.last - gd.first, Nu = gd.Nu, V = gd.V, e = L.u.element_bytes();
  // Rank 0's first pixel's bytes of u and ubar, whole doubles' room.
  std::vector<double> first(static_cast<std::size_t>(Nu + V), 0.0);
  unsigned char* fb = reinterpret_cast<unsigned char*>(first.data());
  if (r.comm.rank == 0 && n > 0) {
    std::memcpy(fb, L.u.bytes(0), static_cast<std::size_t>(e * Nu));
    std::memcpy(fb + e * Nu, L.ubar.bytes(0), static_cast<std::size_t>(e * V));
  }
  comm_broadcast(r.comm, first.data(), static_cast<int>(Nu + V));
  int differs = 0;
#pragma omp parallel for num_threads(r.threads) reduction(| : differs) schedule(static)
  for (int64_t x = 0; x < n; ++x) {
    if (std::memcmp(L.u.bytes(Nu * x), fb, static_cast<std::size_t>(e * Nu)) != 0 ||
        std::memcmp(L.ubar.bytes(V * x), fb + e * Nu, static_cast<std::size_t>(e * V)) != 0)
      differs = 1;
  }
  const bool zero = all_zero(L.w, 0, gd.Gx * n, r.threads) &&
                    all_zero(L.wbar, 0, gd.Gx * n, r.threads) &&
                    all_zero(L.g, 0, gd.Gx * n, r.threads) &&
                    all_zero(L.p, gd.Px * L.before, gd.Px * n, r.threads) &&
                    all_zero(L.q, 0, n, r.threads);
  return comm_max(r.comm, differs != 0 || !zero ? 1 : 0) == 0;
}

// ---------------------------------------------------------------------------
// The coarser levels' runs.

// A coarser level's run and the options it runs with (which it refers to).
struct LevelRun {
  Options opt;
  Run run;
  LevelRun(const Options& o, const Comm& c) : opt(o), run(opt, c) {}
};

// The options of the coarser levels: the finest level's method, gradient
// and relaxation, the coarse tolerance and iterations, checks at the
// default schedule (the adaptive method decides at its checks: the coarse
// result does not depend on the finest level's --check-every); the log
// and the summary are the finest level's.
Options level_options(const Run& r) {
  Options o = r.opt;
  o.method = r.adaptive ? "adaptive" : "plain";
  o.gradient = r.forward ? "forward" : "cell";
  o.relax = r.adaptive ? (r.relax > 0.0 ? r.relax : 1.0) : 0.0;
  o.tol = std::max(r.opt.tol, coarse_tol);
  o.iterations = coarse_iterations;
  o.check_every = Options{}.check_every;
  o.precision = r.single ? "single" : "double";
  o.levels = 0;
  o.log.clear();
  o.summary.clear();
  return o;
}

// The run of level k, coarsened once from `finer`'s image: its grid, its
// rows, its method and the finest level's steps.
std::unique_ptr<LevelRun> make_level(const Run& r, const Run& finer, int32_t k) {
  auto lv = std::make_unique<LevelRun>(level_options(r), r.comm);
  Run& c = lv->run;
  c.level = k;
  c.finest = &r;
  c.d = r.d;
  c.d.lambda = std::ldexp(r.d.lambda, -k);
  c.dims = finer.dims;
  for (int32_t& e : c.dims.extents) e = (e + 1) / 2;
  c.dims.pixels = 1;
  for (int32_t e : c.dims.extents) c.dims.pixels *= e;
  c.start_fresh = true;
  if (r.held.level == k) {
    // The level the checkpoint holds goes on with its own trailer.
    c.trailer = r.held;
    c.trailer.level = c.trailer.levels = 0;
    c.trailer.arrays = 0;  // its vbar lies after the level's state (held_offsets)
    c.start_fresh = false;
    lv->opt.relax = 0.0;
    lv->opt.iterations = std::max<int64_t>(0, coarse_iterations - r.held.done);
  }
  lay_out_share(c);
  const int64_t units = c.gd.H > 0 ? (c.gd.last - c.gd.first) / c.gd.H : 0;
  c.threads = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(r.threads, units)));
  choose_method(c);
  c.sigma = r.sigma;
  c.tau = r.tau;
  c.norm_estimate = r.norm_estimate;
  if (c.adaptive && !c.resumed) {
    // The finest level's steps: the diagonal steps do not depend on the
    // extents, and the norm on a smaller image is at most the norm on a
    // larger one (extended by zeros it gains the differences at its edge).
    c.resumed = true;
    c.eta = r.eta;
    c.omega = r.omega;
  }
  return lv;
}

// Where the state of the checkpoint's level lies in its trailer.
void held_offsets(const Run& r, Run& c) {
  const int64_t end = trailer_offsets(c.gd, r.d.trailer_offset + 8 * r.held.words, c.at);
  const int64_t vbar = r.held.arrays > 0 ? 8 * c.gd.Nu * c.gd.pixels : 0;
  if (end + vbar > r.d.trailer_offset + r.d.trailer_bytes)
    raise_error(r.opt.input + ": the trailer is too short for the state of its level " +
                std::to_string(r.held.level) + " (" + extents_text(c.gd) + ")");
  if (r.held.arrays > 0) c.vbar_at = end;
}

// Level k's state: the checkpoint's, the uniform start on the coarsest
// level, else room for the coarser level's prolonged one.
void start_level(const Run& r, Run& c, int32_t top) {
  if (!c.start_fresh) {
    FileReader in;
    open_reader(in, r.opt.input);
    read_share(c, in);
    return;
  }
  const FileReader none;
  read_share(c, none);
  if (c.level == top) uniform_start(r, c);
}

// The line that ends a coarser level (without the words of the run's
// closing line, which scripts look for).
void print_level_end(const Run& c, const Finish& f, double seconds) {
  if (c.comm.rank != 0 || c.opt.quiet) return;
  const long long done = static_cast<long long>(c.trailer.done + f.done);
  std::fprintf(stderr, "level %d (%s, lambda %g): ", c.level, extents_text(c.gd).c_str(), c.d.lambda);
  if (f.interrupted)
    std::fprintf(stderr, "interrupted after %lld iterations\n", done);
  else
    std::fprintf(stderr, "KKT %.2e %s %g after %s%lld iterations, %.1f s\n", f.fig.kkt,
                 f.converged ? "<=" : ">", c.opt.tol, f.converged ? "" : "all ", done, seconds);
}

// Solves level c; returns how it ended.
Finish solve_level(Run& r, Run& c) {
  const auto t0 = std::chrono::steady_clock::now();
  const Steps steps = make_steps(c);
  const Finish f = iterate(c, steps);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  LevelRecord rec;
  rec.level = c.level;
  rec.extents[0] = c.gd.N0;
  rec.extents[1] = c.gd.N1;
  rec.lambda = c.d.lambda;
  rec.iterations = f.done;
  rec.seconds = seconds;
  rec.kkt = f.fig.kkt;
  rec.converged = f.converged;
  rec.interrupted = f.interrupted;
  r.level_records.push_back(rec);
  print_level_end(c, f, seconds);
  return f;
}

void print_levels(const Run& r, const std::vector<std::unique_ptr<LevelRun>>& lv) {
  if (r.comm.rank != 0 || r.opt.quiet) return;
  std::string sizes;
  for (std::size_t k = lv.size(); k-- > 0;)
    sizes += (sizes.empty() ? "" : ", ") + extents_text(lv[k]->run.gd);
  std::fprintf(stderr, "coarse-to-fine: %d coarser level%s, %s (%s) before this one%s; KKT tolerance %g and at most %lld iterations on each\n",
               r.levels, r.levels == 1 ? "" : "s",
               lv.size() == 1 ? "level 1" : ("levels " + std::to_string(lv.size()) + " to 1").c_str(),
               sizes.c_str(), r.held.level > 0 ? ", the first from the checkpoint" : "",
               lv.front()->opt.tol, static_cast<long long>(coarse_iterations));
}

}  // namespace

void hold_level(Run& r) {
  if (r.trailer.level == 0) return;
  r.held = r.trailer;
  r.trailer.done = 0;
  r.trailer.arrays = 0;
}

void plan_levels(Run& r) {
  const Options& opt = r.opt;
  const int32_t fit = fitting_levels(r.dims);
  if (r.held.level > 0) {
    if (opt.levels >= 0 && opt.levels != r.held.levels)
      raise_error(opt.input + " is a checkpoint of level " + std::to_string(r.held.level) +
                  " of a run with " + std::to_string(r.held.levels) +
                  " coarser levels; it cannot go on with --levels " + std::to_string(opt.levels));
    if (r.held.levels > fit)
      raise_error(opt.input + ": the trailer's record of its coarser level is malformed (" +
                  std::to_string(r.held.levels) + " levels on this image)");
    r.levels = r.held.levels;
    return;
  }
  if (r.trailer.present) {
    if (opt.levels > 0)
      raise_error(opt.input + " is a checkpoint; it goes on with its state (--levels applies to "
                              "a run from the standard start)");
    return;
  }
  // No iteration to run: OUTPUT is the input.
  const int32_t want = opt.levels >= 0 ? opt.levels : default_levels;
  if (want == 0 || fit == 0 || r.total == 0) return;
  if (!r.start_fresh && !uniform_input(r)) {
    if (opt.levels > 0)
      raise_error("--levels " + std::to_string(opt.levels) + ": " + opt.input +
                  " holds a state (one that differs between pixels, or whose w, wbar, p, g or q "
                  "is not 0); coarse-to-fine starts from the standard start");
    return;
  }
  r.levels = std::min(want, fit);
}

Finish run_levels(Run& r) {
  Finish end;
  if (r.levels == 0) return end;
  // Every level's run and cost, finest first, up to the coarsest one to
  // solve: the checkpoint's level, or the coarsest.
  const int32_t top = r.held.level > 0 ? r.held.level : r.levels;
  std::vector<std::unique_ptr<LevelRun>> lv;
  for (int32_t k = 1; k <= top; ++k) {
    const Run& finer = k == 1 ? r : lv.back()->run;
    lv.push_back(make_level(r, finer, k));
    restrict_cost(finer, lv.back()->run);
  }
  print_levels(r, lv);
  for (int32_t k = top; k >= 1; --k) {
    Run& c = lv[static_cast<std::size_t>(k - 1)]->run;
    if (k == top)
      all_or_none(r.comm, [&] {
        if (!c.start_fresh) held_offsets(r, c);
        start_level(r, c, top);
      });
    if (!end.interrupted) {
      const Finish f = solve_level(r, c);
      if (f.nonfinite) return f;
      if (f.interrupted) {
        end = f;
        end.done = 0;
        // With a checkpoint: the level's; without, OUTPUT from the state
        // prolonged to the finest level.
        if (!r.opt.checkpoint.empty()) {
          write_state(c, r.opt.checkpoint, 0, true, c.trailer.done + f.done);
          return end;
        }
      }
    }
    Run& finer = k == 1 ? r : lv[static_cast<std::size_t>(k - 2)]->run;
    if (k > 1) start_level(r, finer, top);
    prolong_state(c, finer);
    c.loc = Local{};
  }
  if (end.interrupted) write_output(r, end);
  return end;
}
