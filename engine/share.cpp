// SPDX-License-Identifier: GPL-3.0-or-later
// This rank's share of the image: its rows, its threads, where its part of
// every array lies in its file, and the reading of that part.
#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../files/file_io.h"
#include "../support/errors.h"
#include "checkpoint.h"
#include "processors.h"
#include "stages.h"

namespace {

// The default threads: the cores this process may use that no other
// process keeps busy (a thread that shares its core waits at every barrier
// for the others, and they for it), at most one per unit of the rank.
int default_threads(const Grid& gd, int cores, int busy) {
  const int64_t units = gd.H > 0 ? (gd.last - gd.first) / gd.H : 0;
  const int64_t t = std::min<int64_t>(cores - busy, std::max<int64_t>(units, 1));
  return static_cast<int>(std::max<int64_t>(1, t));
}

// The grid of the image the input describes.
Grid make_grid(const Problem& r) {
  Grid gd;
  const ManifoldDims& md = r.d.mdims;
  const int32_t m = r.dims.mimage;
  gd.V = md.vecs;
  gd.dm = md.dmanifold;
  gd.gr = md.gradients;
  gd.pts = md.points;
  gd.m = m;
  gd.N0 = m >= 1 ? r.dims.extents[0] : 1;
  gd.N1 = m >= 2 ? r.dims.extents[1] : 1;
  gd.pixels = r.dims.pixels;
  gd.H = m == 2 ? gd.N0 : 1;
  gd.units = gd.H > 0 ? gd.pixels / gd.H : 0;
  gd.Gx = int64_t{gd.dm} * gd.gr * gd.m;
  gd.Px = int64_t{gd.V} * gd.m;
  gd.npoints = r.d.points.count;
  gd.Nu = gd.npoints > 0 ? gd.npoints : gd.V;
  return gd;
}

// This rank's block of units, and its neighbours that own rows.  The
// kernels count a share's elements in 32 bits.
void share_rows(Grid& gd, const Comm& comm) {
  const int64_t u0 = block_start(gd.units, comm.size, comm.rank);
  const int64_t u1 = block_start(gd.units, comm.size, comm.rank + 1);
  gd.first = u0 * gd.H;
  gd.last = u1 * gd.H;
  if (u1 > u0 && u0 > 0) gd.prev = comm.rank - 1;
  if (u1 > u0 && u1 < gd.units) gd.next = comm.rank + 1;
  const int64_t widest = std::max({int64_t{gd.V}, gd.Gx, gd.Px, gd.Nu}) * gd.H;
  const int64_t most_units = widest > 0 ? (int64_t{INT32_MAX} / widest) - 1 : gd.units;
  if (most_units < 1)
    raise_error("one row of the image has more than 2147483647 elements of w or p");
  if (block_start(gd.units, comm.size, 1) > most_units) {
    const int64_t need = (gd.units + most_units - 1) / most_units;
    raise_error("the image is too large for " + std::to_string(comm.size) + " rank" +
                (comm.size == 1 ? "" : "s") + ": a rank's share of an array may have at most "
                "2147483647 elements (" + std::to_string(most_units) +
                " rows here); run it on at least " + std::to_string(need) + " ranks");
  }
}

// Where every array starts in its file: the records, or on the .npy path
// the trailer (for the state) and the cost's data.
// A checkpoint's method array (vbar) follows the words, and the state when
// it rides in the trailer.
void array_offsets(const Options& opt, const Problem& r, Share& sh) {
  for (int k = 0; k < REC_COUNT; ++k) sh.at[k] = r.d.layout.offset[k];
  int64_t end = r.d.trailer_offset + 8 * r.trailer.words;
  if (r.npy) {
    end = trailer_offsets(sh.gd, end, sh.at);
    if (!r.start_fresh && end > r.d.trailer_offset + r.d.trailer_bytes)
      raise_error(opt.input + ": the trailer is too short for the state of this image");
    sh.at[REC_S] = r.cost_header.data_offset;
  }
  const int64_t vbar = r.trailer.arrays - (r.trailer.refining ? 3 : 0);
  if (vbar > 0) {
    sh.vbar_at = end;
    end += 8 * sh.gd.Nu * sh.gd.pixels;
    if (end > r.d.trailer_offset + r.d.trailer_bytes)
      raise_error(opt.input + ": the trailer is too short for the method's vbar of this image");
  }
  if (!r.trailer.refining) return;
  // x and xbar, d x pixels, and xi, d x mimage x pixels.
  const int64_t d = r.d.observed.d, m = std::max<int64_t>(sh.gd.m, 1);
  sh.refine_at = end;
  if (r.d.observed.kind == 0 || end + 8 * d * (2 + m) * sh.gd.pixels > r.d.trailer_offset + r.d.trailer_bytes)
    raise_error(opt.input + ": the trailer is too short for the refinement's state of this image");
}

// The standard start of one pixel's entries of record k (per of them):
// u = ubar = 1 / sum(b) (b added in label order), everything else 0.  With
// data points v = 1/n at every point and ubar = L v.
std::vector<double> start_block(const Problem& r, const Grid& gd, int k, int64_t per) {
  double value = 0.0;
  if (k == REC_U || k == REC_UBAR) {
    double sum = 0.0;
    for (double b : r.d.b) sum += b;
    value = 1.0 / sum;
  }
  const DataPoints* pts = r.points();
  if (pts == nullptr || (k != REC_U && k != REC_UBAR))
    return std::vector<double>(static_cast<std::size_t>(per), value);
  const double v = 1.0 / pts->count;
  if (k == REC_U) return std::vector<double>(static_cast<std::size_t>(per), v);
  const std::size_t V = static_cast<std::size_t>(gd.V), corners = static_cast<std::size_t>(gd.pts);
  std::vector<double> ubar(V, 0.0);
  for (std::size_t e = 0; e < static_cast<std::size_t>(pts->count); ++e)
    for (std::size_t c = 0; c < corners; ++c) {
      const double alpha = pts->alpha[c + corners * e];
      const std::size_t l = static_cast<std::size_t>(r.d.P[c + corners * static_cast<std::size_t>(pts->simplex[e])]);
      if (alpha != 0.0) ubar[l] += (alpha / r.d.b[l]) * v;
    }
  return ubar;
}

// The standard start, the same at every pixel, the pixels shared among
// the threads.
template <class T>
void fill_start(const Problem& r, const Grid& gd, int k, int64_t per, Array<T>& a, int threads) {
  const std::vector<double> block = start_block(r, gd, k, per);
  const int64_t pixels = per > 0 ? static_cast<int64_t>(a.size()) / per : 0;
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int64_t x = 0; x < pixels; ++x) put_stored(block.data(), per, a, per * x);
}

// The checksum of n words of the cost, numbered from first, on the run's
// threads: a sum modulo 2^64, so the same in any order of its parts.
uint64_t cost_checksum(const double* s, int64_t n, int64_t first, int threads) {
  uint64_t sum = 0;
#pragma omp parallel for num_threads(threads) reduction(+ : sum)
  for (int k = 0; k < threads; ++k) {
    const int64_t a = block_start(n, threads, k), b = block_start(n, threads, k + 1);
    sum += trailer_checksum(s + a, 8 * (b - a), first + a);
  }
  return sum;
}

}  // namespace

void* allocate_huge(std::size_t bytes) {
  constexpr std::size_t huge = std::size_t{1} << 21;
  const std::size_t rounded = (bytes + huge - 1) / huge * huge;
  void* p = nullptr;
  if (posix_memalign(&p, huge, rounded) != 0) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  madvise(p, rounded, MADV_HUGEPAGE);  // a hint; failure is harmless
#endif
  return p;
}

void per_pixel(const Grid& gd, int64_t out[REC_COUNT]) {
  const int64_t v[REC_COUNT] = {gd.Nu, gd.Gx, gd.V, gd.Gx, gd.Px, gd.Gx, 1, gd.Nu};
  for (int k = 0; k < REC_COUNT; ++k) out[k] = v[k];
}

Share lay_out_share(const Options& opt, const Problem& pb, const Comm& comm) {
  Share sh;
  sh.gd = make_grid(pb);
  share_rows(sh.gd, comm);
  array_offsets(opt, pb, sh);
  return sh;
}

Threads choose_threads(const Options& opt, const Grid& gd, const Comm& comm) {
  Threads th;
  const int cores = cores_available();
  th.cores = cores;
  th.busy = opt.threads > 0 || comm.size > 1 ? 0 : busy_cores();
  th.threads = opt.threads > 0 ? opt.threads : default_threads(gd, cores, th.busy);
  if (comm.rank == 0 && opt.threads > cores && !opt.quiet)
    std::fprintf(stderr, "mtv-solve: warning: %d threads on %d cores this process may use\n",
                 opt.threads, cores);
  return th;
}

namespace {

// The relaxed method over data points keeps vbar: a checkpoint's own, else
// (a fresh start) v itself.
template <class T>
void read_vbar(const Problem& pb, const Share& sh, const Method& me, Local<T>& L) {
  const Grid& gd = sh.gd;
  if (gd.npoints == 0 || !(me.relax > 0.0)) return;
  const int64_t n = gd.last - gd.first, Nu = gd.Nu;
  L.vbar.resize(static_cast<std::size_t>(Nu * n));
  if (me.resumed && sh.vbar_at >= 0)
    read_stored(pb.input, sh.vbar_at + 8 * Nu * gd.first, Nu * n, L.vbar, 0, -1);
  else
    std::copy(L.u.begin(), L.u.begin() + Nu * n, L.vbar.begin());
}

}  // namespace

namespace {

// The observed values of this rank's pixels: from the problem file, or
// from their .npy file on that path (none when the run does not need
// them there).
template <class T>
void read_observed_share(const Problem& pb, const Grid& gd, Local<T>& L) {
  const ObservedPart& o = pb.d.observed;
  if (o.kind == 0) return;
  const int64_t n = gd.last - gd.first;
  if (pb.npy && pb.observed.fd < 0 && pb.observed.memory == nullptr) return;
  L.f.resize(static_cast<std::size_t>(o.d * n));
  if (pb.npy)
    read_bytes(pb.observed, pb.observed_header.data_offset + 8 * o.d * gd.first, 8 * o.d * n,
               L.f.data());
  else
    read_observed(pb.input, pb.d, o.d * gd.first, o.d * n, L.f.data());
}

}  // namespace

// Every array's pixels of this rank with their ghosts; the data cost from
// its .npy file on that path, with its checksum when a checkpoint will
// record it or a checkpoint's record is to be compared.
template <class T>
Local<T> read_share(const Options& opt, const Problem& pb, const Share& sh, const Method& me,
                    int threads, CostRecord& cost) {
  const Grid& gd = sh.gd;
  Local<T> L;
  const int64_t n = gd.last - gd.first;
  L.before = (n > 0 && gd.prev >= 0) ? gd.H : 0;
  L.after = (n > 0 && gd.next >= 0) ? gd.H : 0;
  int64_t per[REC_COUNT];
  per_pixel(gd, per);
  const int64_t from[REC_COUNT] = {gd.first, gd.first, gd.first, gd.first,
                                   gd.first - L.before, gd.first, gd.first, gd.first};
  const int64_t count[REC_COUNT] = {n + L.after, n, n + L.after, n, n + L.before, n, n, n};
  Array<T>* arrays[REC_COUNT] = {&L.u, &L.w, &L.ubar, &L.wbar, &L.p, &L.g, &L.q, &L.s};
  // The cost's checksum is taken of the doubles in its file: as they are
  // read when they are held as floats.
  constexpr bool single = std::is_same_v<T, float>;
  const bool recorded = pb.npy && (!opt.checkpoint.empty() || pb.trailer.cost.present);
  uint64_t checksum = 0;
  for (int k = 0; k < REC_COUNT; ++k) {
    Array<T>& a = *arrays[k];
    a.resize(static_cast<std::size_t>(per[k] * count[k]));
    if (a.empty()) continue;
    const FileReader& file = pb.npy && k == REC_S ? pb.cost : pb.input;
    const int64_t word = recorded && k == REC_S && single ? gd.Nu * gd.first : -1;
    if (k != REC_S && pb.start_fresh)
      fill_start(pb, gd, k, per[k], a, threads);
    else
      checksum += read_stored(file, sh.at[k] + 8 * per[k] * from[k], per[k] * count[k], a, 0, word);
  }
  read_vbar(pb, sh, me, L);
  read_observed_share(pb, gd, L);
  if (recorded) {
    cost.present = true;
    cost.name = opt.cost;
    cost.bytes = 8 * gd.Nu * gd.pixels;
    if constexpr (single)
      cost.checksum = checksum;
    else
      cost.checksum = cost_checksum(L.s.data(), gd.Nu * n, gd.Nu * gd.first, threads);
  }
  return L;
}

template Local<double> read_share(const Options&, const Problem&, const Share&, const Method&,
                                  int, CostRecord&);
template Local<float> read_share(const Options&, const Problem&, const Share&, const Method&, int,
                                 CostRecord&);
