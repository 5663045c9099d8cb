// SPDX-License-Identifier: GPL-3.0-or-later
// The run of mtv-solve: the problem file's rows shared among ranks and
// threads, the iteration of the modules' sweep on each share, checks on a
// fixed schedule of iterations, checkpoints and the output.
//
// Sharing.  The image is cut into units: grid rows of N0 pixels in two
// dimensions, single pixels in one.  Ranks own contiguous blocks of units
// (balanced to within one), threads contiguous blocks of their rank's.  The
// sweep reads ubar one unit ahead (the dual steps of x read x+1, x+N0 and
// x+N0+1) and p one unit behind (the primal steps read x-1, x-N0, x-N0-1),
// so an iteration of a block runs as
//   1. the dual steps of its last unit, while the next block has not yet
//      overwritten the ubar they read (phase 1, then a barrier),
//   2. all steps of the other units in order, then the primal steps of the
//      last unit (phase 2).
// On a rank whose predecessor owns rows, the first thread also leaves the
// primal steps of its first unit to the very end, after the predecessor's
// new p of its last unit has arrived; the successor's ubar of its first
// unit, as of the end of the previous iteration, arrives before phase 1.
// Every pixel thus receives exactly the operations of one whole-grid sweep
// in the same order, whatever the numbers of ranks and threads.
//
// Reductions.  A check sums every measure per unit, in pixel order; rank 0
// adds the units in unit order.  The figures therefore do not depend on the
// partition.  Checks, stopping and checkpoints happen at fixed iteration
// numbers; the clock only decides when a progress line is printed.
#include <omp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../solver/measure.h"
#include "../solver/pixel_kernels.h"
#include "../solver/primal_dual.h"
#include "../solver/problem_file.h"
#include "../support/errors.h"
#include "adaptive.h"
#include "comm.h"
#include "npy.h"
#include "options.h"

#ifndef MTV_VERSION
#define MTV_VERSION "0"
#endif

namespace {

// The one piece of process state a signal handler may touch: how many
// SIGINT or SIGTERM have arrived.  The second ends the process at once
// (every file is written beside its target and renamed, so none is left
// half written).
volatile std::sig_atomic_t signals_seen = 0;

extern "C" void on_signal(int) {
  signals_seen = signals_seen + 1;
  if (signals_seen >= 2) std::_Exit(EXIT_SIGNAL);
}

// The trailer of a checkpoint, in eight-byte little-endian words:
//   TR_TAG      "MTVCHK01"
//   TR_DONE     iterations run before the checkpoint (the schedule of checks
//               continues from there)
//   TR_METHOD   0 plain, 1 adaptive
//   TR_N0, TR_N1  the image's extents, when the state rides in the trailer
//   TR_SCALARS  number of the method's scalar words that follow the header
//   TR_ARRAYS   number of the method's arrays after the state (adaptive)
//   TR_STATE    1: the seven state arrays u, w, ubar, wbar, p, g, q follow
//               (a checkpoint of a run on a data cost in .npy format, whose
//               arrays may exceed the records' counts), 0: they are the
//               file's records
// then the scalar words, then the arrays, each whole, in the records' order
// and layouts.
constexpr uint64_t trailer_tag = 0x3130'4b48'4356'544dULL;  // "MTVCHK01"
enum { TR_TAG, TR_DONE, TR_METHOD, TR_N0, TR_N1, TR_SCALARS, TR_ARRAYS, TR_STATE, TR_WORDS };
// The adaptive method's scalars (doubles): the step scale eta and the
// primal weight omega the run started with.
constexpr int adaptive_scalars = 2;

// The adaptive method's settings (see the README for how they were chosen):
// eta = safety / |S^1/2 K T^1/2|, the primal weight omega (tau / omega,
// sigma omega).
constexpr double adaptive_safety = 0.99;
constexpr double adaptive_omega = 1.0;

uint64_t le_word(const unsigned char* b) {
  uint64_t v = 0;
  for (int j = 7; j >= 0; --j) v = (v << 8) | b[j];
  return v;
}

void put_word(unsigned char* at, uint64_t v) {
  for (int b = 0; b < 8; ++b) at[b] = static_cast<unsigned char>(v >> (8 * b));
}

bool little_endian() {
  const uint16_t one = 1;
  unsigned char b;
  std::memcpy(&b, &one, 1);
  return b == 1;
}

int cores_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, omp_get_num_procs());
}

int64_t block_start(int64_t units, int64_t parts, int64_t k) {
  const int64_t q = units / parts, r = units % parts;
  return k * q + std::min(k, r);
}

struct Grid {
  int32_t V = 0, dm = 0, gr = 0, pts = 0, m = 0, N0 = 1, N1 = 1;
  int64_t pixels = 0, H = 1, units = 0;
  int64_t Gx = 0, Px = 0;  // doubles per pixel of w and of p
  int64_t first = 0, last = 0;  // this rank's pixels
  int prev = -1, next = -1;     // neighbouring ranks that own pixels, or -1
};

// An allocator for the large arrays of the state: blocks of 2 MiB or more
// are aligned to 2 MiB and offered to the kernel for huge pages, so that a
// sweep over a dozen interleaved streams misses the TLB rarely.
template <class T>
struct HugeAllocator {
  using value_type = T;
  HugeAllocator() = default;
  template <class U>
  HugeAllocator(const HugeAllocator<U>&) {}
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    constexpr std::size_t huge = std::size_t{1} << 21;
    if (bytes < huge) return static_cast<T*>(::operator new(bytes));
    void* p = nullptr;
    if (posix_memalign(&p, huge, (bytes + huge - 1) / huge * huge) != 0) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, (bytes + huge - 1) / huge * huge, MADV_HUGEPAGE);  // a hint; failure is harmless
#endif
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < (std::size_t{1} << 21))
      ::operator delete(p);
    else
      std::free(p);
  }
  template <class U>
  bool operator==(const HugeAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const HugeAllocator<U>&) const {
    return false;
  }
};
using Doubles = std::vector<double, HugeAllocator<double>>;

// This rank's share of the state: its pixels, with one unit of u and ubar
// after them (when the next rank owns pixels) and one unit of p before.
struct Local {
  Doubles u, ubar, w, wbar, p, g, q, s;
  int64_t before = 0, after = 0;  // ghost pixels of p, and of u and ubar
  SolverState view(const Grid& gd) {
    return SolverState{u.data(), w.data(), ubar.data(), wbar.data(),
                       p.data() + gd.Px * before, g.data(), q.data()};
  }
};

struct Figures {
  double energy = 0, bound = 0, gap = 0, kkt = 0, constraint = 0, normalisation = 0,
         primal = 0, dual = 0;
  bool finite = true;
};

Figures combine(const std::vector<double>& sums, int64_t units, int64_t pixels) {
  double tot[M_COUNT] = {};
  for (int64_t k = 0; k < units; ++k)
    for (int e = 0; e < M_COUNT; ++e) {
      const double v = sums[static_cast<std::size_t>(M_COUNT * k + e)];
      if (e == M_NORM_MAX) {
        if (v > tot[e] || v != v) tot[e] = v;
      } else {
        tot[e] += v;
      }
    }
  Figures f;
  // tot[M_TV] holds the plain sum of nuclear norms; lambda is applied by the caller.
  f.energy = tot[M_DATA];
  f.bound = tot[M_BOUND];
  const double root = std::sqrt(static_cast<double>(std::max<int64_t>(pixels, 1)));
  f.constraint = std::sqrt(tot[M_CONS2]) / root;
  f.normalisation = tot[M_NORM_MAX];
  f.primal = std::sqrt(tot[M_CONS2] + tot[M_NORM2]) / root;
  f.dual = std::sqrt(tot[M_REDUCED2] + tot[M_WRES2]) / (1.0 + std::sqrt(tot[M_C2]));
  f.kkt = tot[M_TV];  // passed through, see below
  return f;
}

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string seconds_text(double s) {
  if (!(s >= 0) || !std::isfinite(s)) return "?";
  char buf[32];
  if (s < 60)
    std::snprintf(buf, sizeof buf, "%.1fs", s);
  else if (s < 3600)
    std::snprintf(buf, sizeof buf, "%dm%02ds", static_cast<int>(s) / 60, static_cast<int>(s) % 60);
  else
    std::snprintf(buf, sizeof buf, "%dh%02dm", static_cast<int>(s) / 3600,
                  (static_cast<int>(s) / 60) % 60);
  return buf;
}

long peak_rss_kib() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

struct Run {
  Run(const Options& o, const Comm& c) : opt(o), comm(c) {}
  const Options& opt;
  const Comm& comm;
  ProblemDescription d;
  ImageDims dims;
  Grid gd;
  Local loc;
  bool forward = false;
  double sigma = 0, tau = 0;
  bool adaptive = false;
  bool resumed = false;  // going on from a checkpoint of the adaptive method
  // The adaptive method's scalars, carried by its checkpoints: the step
  // scale and the primal weight.
  double eta = 1.0, omega = 1.0;
  int64_t done0 = 0;   // iterations before this run (from a checkpoint's trailer)
  bool npy = false;    // the data cost comes from a .npy file, u goes to one
  FileReader cost;     // that file
  NpyHeader cost_header;
  bool start_fresh = false;  // the standard start, no state to read
  int64_t at[REC_COUNT] = {};  // byte offsets of element 0 of every array in its file
  int64_t total = 0;   // iterations this run may perform
  std::FILE* log = nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// The doubles per pixel of each array, in the records' order.
void per_pixel(const Grid& gd, int64_t out[REC_COUNT]) {
  const int64_t v[REC_COUNT] = {gd.V, gd.Gx, gd.V, gd.Gx, gd.Px, gd.Gx, 1, gd.V};
  for (int k = 0; k < REC_COUNT; ++k) out[k] = v[k];
}

void read_doubles(const FileReader& in, int64_t offset, int64_t count, double* out) {
  read_bytes(in, offset, 8 * count, out);
}

void read_share(Run& r, const FileReader& in) {
  const Grid& gd = r.gd;
  Local& L = r.loc;
  const int64_t n = gd.last - gd.first;
  L.before = (n > 0 && gd.prev >= 0) ? gd.H : 0;
  L.after = (n > 0 && gd.next >= 0) ? gd.H : 0;
  int64_t per[REC_COUNT];
  per_pixel(gd, per);
  const int64_t from[REC_COUNT] = {gd.first, gd.first, gd.first, gd.first,
                                   gd.first - L.before, gd.first, gd.first, gd.first};
  const int64_t count[REC_COUNT] = {n + L.after, n, n + L.after, n, n + L.before, n, n, n};
  Doubles* arrays[REC_COUNT] = {&L.u, &L.w, &L.ubar, &L.wbar, &L.p, &L.g, &L.q, &L.s};
  for (int k = 0; k < REC_COUNT; ++k) {
    Doubles& a = *arrays[k];
    a.resize(static_cast<std::size_t>(per[k] * count[k]));
    if (a.empty()) continue;
    if (k == REC_S) {
      read_doubles(r.npy ? r.cost : in, r.at[k] + 8 * per[k] * from[k], per[k] * count[k], a.data());
    } else if (r.start_fresh) {
      // The standard start: u = ubar = 1 / sum(b) (b added in label order),
      // everything else 0.
      double sum = 0.0;
      for (double b : r.d.b) sum += b;
      std::fill(a.begin(), a.end(), (k == REC_U || k == REC_UBAR) ? 1.0 / sum : 0.0);
    } else {
      read_doubles(in, r.at[k] + 8 * per[k] * from[k], per[k] * count[k], a.data());
    }
  }
}

// Runs f on every rank; when it fails on any, every rank throws (with the
// message of a rank that saw it, where there is one).
template <class F>
void all_or_none(const Comm& comm, F&& f) {
  int failed = 0;
  std::string message;
  try {
    f();
  } catch (const ArgError& e) {
    failed = 1;
    message = e.message;
  }
  if (comm_max(comm, failed)) throw ArgError{message};
}

// One file written by every rank: rank 0 creates it beside NAME and calls
// head(out); every rank opens it and calls parts(out); then last(out) runs
// on every rank (rank 0 may write the final bytes) and rank 0 renames the
// file over NAME.  A failure before the rename leaves NAME as it was.
template <class Head, class Parts, class Last>
void write_together(const Run& r, const std::string& name, Head&& head, Parts&& parts,
                    Last&& last) {
  FileTarget out;
  std::string temporary;
  all_or_none(r.comm, [&] {
    if (r.comm.rank != 0) return;
    open_target(out, name);
    head(out);
    temporary = out.temporary;
  });
  comm_broadcast(r.comm, temporary);
  all_or_none(r.comm, [&] {
    if (r.comm.rank != 0) open_part(out, name, temporary);
    parts(out);
    if (r.comm.rank != 0) commit(out);  // a part: flushed and closed
  });
  last(out);
  if (r.comm.rank == 0) commit(out);
}

// Writes the state as a problem file: every rank its pixels, rank 0 the
// head and the trailer, renamed over the target when all have finished.
// On the .npy path the file describes an image of no pixels and the state
// rides in the trailer; the data cost stays in its own file.
void write_state(Run& r, const std::string& name, int64_t remaining, bool trailer, int64_t done) {
  const Grid& gd = r.gd;
  const Local& L = r.loc;
  const bool inside = r.npy;  // the state in the trailer
  ProblemHeader h = r.d.header;
  h.has_extents = true;
  if (!inside) {
    h.extents[0] = gd.m >= 1 ? gd.N0 : 0;
    h.extents[1] = gd.m >= 2 ? gd.N1 : (gd.m == 1 ? 1 : 0);
  }
  h.flags = static_cast<uint8_t>(flag_program | (r.forward ? flag_forward_gradient : 0) |
                                 (trailer ? flag_trailer : 0));
  const int32_t maxiter = static_cast<int32_t>(std::min<int64_t>(remaining, INT32_MAX));
  const ProblemLayout& lay = r.d.layout;
  int64_t per[REC_COUNT];
  per_pixel(gd, per);
  // Where the arrays go: the records, or after the trailer's words.
  int64_t at[REC_COUNT];
  const int64_t words_at = lay.end + 8;
  const int scalars = r.adaptive ? adaptive_scalars : 0;
  int64_t payload_words = TR_WORDS + scalars;
  for (int k = 0; k < REC_COUNT; ++k) at[k] = lay.offset[k];
  if (inside) {
    int64_t next = words_at + 8 * (TR_WORDS + scalars);
    for (int k = 0; k < REC_S; ++k) {
      at[k] = next;
      next += 8 * per[k] * gd.pixels;
    }
    payload_words = (next - words_at) / 8;
  }
  uint64_t hash = 0;
  auto head = [&](FileTarget& out) {
    write_problem_head(out, h, r.d.manifold(), r.d.lambda, maxiter, r.sigma, r.tau, r.d.theta);
  };
  auto parts = [&](FileTarget& out) {
    const int64_t n = gd.last - gd.first;
    const Doubles* arrays[REC_COUNT] = {&L.u,  &L.w, &L.ubar, &L.wbar,
                                                    &L.p,  &L.g, &L.q,    &L.s};
    const int64_t skip[REC_COUNT] = {0, 0, 0, 0, L.before, 0, 0, 0};
    for (int k = 0; k < REC_COUNT; ++k) {
      if (inside && k == REC_S) continue;  // the data cost stays in its .npy file
      if (per[k] * n == 0) continue;
      const double* data = arrays[k]->data() + per[k] * skip[k];
      const int64_t offset = at[k] + 8 * per[k] * gd.first;
      write_bytes(out, offset, data, 8 * per[k] * n);
      if (inside) {
        uint64_t word;
        const int64_t k0 = (offset - words_at) / 8;
        for (int64_t e = 0; e < per[k] * n; ++e) {
          std::memcpy(&word, data + e, 8);
          hash += trailer_word_hash(word, k0 + e);
        }
      }
    }
    if (trailer && r.comm.rank == 0) {
      uint64_t words[TR_WORDS + adaptive_scalars] = {trailer_tag,
                                                     static_cast<uint64_t>(done),
                                                     r.adaptive ? 1u : 0u,
                                                     static_cast<uint64_t>(inside ? gd.N0 : 0),
                                                     static_cast<uint64_t>(inside ? gd.N1 : 0),
                                                     static_cast<uint64_t>(scalars),
                                                     0,
                                                     inside ? 1u : 0u};
      const double v[adaptive_scalars] = {r.eta, r.omega};
      for (int k = 0; k < scalars; ++k) std::memcpy(&words[TR_WORDS + k], &v[k], 8);
      unsigned char bytes[8 * (TR_WORDS + adaptive_scalars + 1)];
      put_word(bytes, static_cast<uint64_t>(8 * payload_words));
      for (int k = 0; k < TR_WORDS + scalars; ++k) {
        put_word(bytes + 8 * (k + 1), words[k]);
        hash += trailer_word_hash(words[k], k);
      }
      write_bytes(out, lay.end, bytes, 8 * (TR_WORDS + scalars + 1));
    }
  };
  auto last = [&](FileTarget& out) {
    // The checksum: every rank's words added.
    hash = comm_sum(r.comm, hash);
    if (trailer && r.comm.rank == 0) {
      unsigned char b[8];
      put_word(b, hash);
      write_bytes(out, words_at + 8 * payload_words, b, 8);
    }
  };
  write_together(r, name, head, parts, last);
}

// Writes u to a .npy file of the data cost's shape: rank 0 the header,
// every rank its pixels.
void write_u_npy(Run& r, const std::string& name) {
  const Grid& gd = r.gd;
  const std::string head = npy_header(r.cost_header.shape);
  write_together(
      r, name,
      [&](FileTarget& out) { write_bytes(out, 0, head.data(), static_cast<int64_t>(head.size())); },
      [&](FileTarget& out) {
        const int64_t n = gd.last - gd.first;
        if (n > 0)
          write_bytes(out, static_cast<int64_t>(head.size()) + 8 * gd.V * gd.first,
                      r.loc.u.data(), 8 * gd.V * n);
      },
      [](FileTarget&) {});
}

}  // namespace

namespace {

// Runs f on every rank; when it fails on any, the lowest rank that failed
// prints its message and every rank returns false, together.
template <class F>
bool together(const Comm& comm, F&& f) {
  std::string message;
  int failed = 0;
  try {
    f();
  } catch (const ArgError& e) {
    message = e.message;
    failed = comm.size - comm.rank;
  } catch (const std::bad_alloc&) {
    message = "out of memory";
    failed = comm.size - comm.rank;
  }
  const int worst = comm_max(comm, failed);
  if (worst == 0) return true;
  if (failed == worst && !message.empty()) {
    while (!message.empty() && message.back() == '\n') message.pop_back();
    std::fprintf(stderr, "mtv-solve: %s\n", message.c_str());
  }
  return false;
}

}  // namespace

int run_solver(const Options& opt, const Comm& comm) {
  Run r(opt, comm);
  FileReader in;
  double norm_estimate = 0.0;
  solver_detail::Stencil stencil;
  int threads = 1;
  const bool read_ok = together(comm, [&] {
  open_reader(in, opt.input);
  r.d = read_problem_description(in);
  const ProblemHeader& hd = r.d.header;
  const ManifoldDims& md = r.d.mdims;
  if (!little_endian())
    raise_error("this build reads and writes its files on little-endian processors only");

  // A checkpoint's trailer: the iterations before it, and on the .npy path
  // the state.
  uint64_t tw[TR_WORDS] = {};
  const bool has_trailer = hd.has_extents && (hd.flags & flag_trailer) != 0;
  if (has_trailer) {
    if (r.d.trailer_bytes < 8 * TR_WORDS)
      raise_error(opt.input + ": the trailer of " + std::to_string(r.d.trailer_bytes) +
                  " bytes is too short for a checkpoint's");
    unsigned char b[8 * TR_WORDS];
    read_bytes(in, r.d.trailer_offset, sizeof b, b);
    for (int k = 0; k < TR_WORDS; ++k) tw[k] = le_word(b + 8 * k);
    if (tw[TR_TAG] != trailer_tag || tw[TR_DONE] >= (uint64_t{1} << 62) || tw[TR_METHOD] > 1 ||
        tw[TR_STATE] > 1 || tw[TR_N0] > INT32_MAX || tw[TR_N1] > INT32_MAX)
      raise_error(opt.input + ": the trailer is not a checkpoint's");
    r.done0 = static_cast<int64_t>(tw[TR_DONE]);
    if (tw[TR_METHOD] == 1) {
      if (tw[TR_SCALARS] < adaptive_scalars || r.d.trailer_bytes < 8 * (TR_WORDS + adaptive_scalars))
        raise_error(opt.input + ": the trailer lacks the adaptive method's scalars");
      unsigned char a[8 * adaptive_scalars];
      read_bytes(in, r.d.trailer_offset + 8 * TR_WORDS, sizeof a, a);
      double v[adaptive_scalars];
      for (int k = 0; k < adaptive_scalars; ++k) {
        const uint64_t w = le_word(a + 8 * k);
        std::memcpy(&v[k], &w, 8);
      }
      r.eta = v[0];
      r.omega = v[1];
    }
  }

  // The grid.
  r.dims.mimage = hd.mimage;
  r.dims.components = hd.components;
  if (hd.mimage > 2)
    raise_error(opt.input + ": only one- or two-dimensional images can be solved");
  int32_t ext[2] = {hd.pixels, 1};
  r.npy = !opt.cost.empty();
  if (r.npy) {
    if (hd.pixels != 0)
      raise_error(opt.input + " describes an image of " + std::to_string(hd.pixels) +
                  " pixels: with --cost, the description is a problem file on an image of no "
                  "pixels (trovask writes one for dims.image [0 0])");
    if (hd.mimage < 1)
      raise_error(opt.input + " describes an image of no dimensions: with --cost it needs mimage 1 or 2");
    open_reader(r.cost, opt.cost);
    r.cost_header = read_npy_header(r.cost.fd, opt.cost);
    const std::vector<int64_t>& sh = r.cost_header.shape;
    if (sh.size() < 2 || static_cast<int64_t>(sh.size()) > 1 + hd.mimage)
      raise_error(opt.cost + " has shape of " + std::to_string(sh.size()) +
                  " extents: the data cost must be vecs x N0" + (hd.mimage == 2 ? " (x N1)" : "") +
                  " for this description's " + std::to_string(hd.mimage) + "-dimensional image");
    if (sh[0] != md.vecs)
      raise_error(opt.cost + "'s first extent is " + std::to_string(sh[0]) +
                  ": it must be the manifold's vecs, " + std::to_string(md.vecs));
    ext[0] = static_cast<int32_t>(std::min<int64_t>(sh[1], INT32_MAX));
    ext[1] = sh.size() > 2 ? static_cast<int32_t>(std::min<int64_t>(sh[2], INT32_MAX)) : 1;
    if (sh[1] > INT32_MAX || (sh.size() > 2 && sh[2] > INT32_MAX) ||
        int64_t{ext[0]} * ext[1] > INT32_MAX)
      raise_error(opt.cost + ": an image of more than 2147483647 pixels");
    r.dims.pixels = ext[0] * ext[1];
    if (has_trailer && tw[TR_STATE] == 1) {
      if (static_cast<int64_t>(tw[TR_N0]) != ext[0] || static_cast<int64_t>(tw[TR_N1]) != ext[1])
        raise_error(opt.input + " holds the state of a " + std::to_string(tw[TR_N0]) + " x " +
                    std::to_string(tw[TR_N1]) + " image, " + opt.cost + " is " +
                    std::to_string(ext[0]) + " x " + std::to_string(ext[1]));
    } else {
      r.start_fresh = true;
    }
  } else {
    if (has_trailer && tw[TR_STATE] == 1)
      raise_error(opt.input + " is a checkpoint of a run on a data cost in .npy format: continue "
                              "it with --cost COST.npy");
    r.dims.pixels = hd.pixels;
    if (hd.has_extents) {
      ext[0] = hd.extents[0];
      ext[1] = hd.extents[1];
    } else if (hd.mimage == 2) {
      if (opt.extents[0] <= 0)
        raise_error(opt.input +
                    " does not record the image's extents (a file from before they were "
                    "recorded): give them with --extents N0xN1");
      ext[0] = opt.extents[0];
      ext[1] = opt.extents[1];
    }
    if (opt.extents[0] > 0 && (opt.extents[0] != ext[0] || opt.extents[1] != ext[1]) &&
        hd.has_extents)
      raise_error("--extents " + std::to_string(opt.extents[0]) + "x" +
                  std::to_string(opt.extents[1]) + " disagrees with " + opt.input + "'s " +
                  std::to_string(ext[0]) + "x" + std::to_string(ext[1]));
    if (hd.mimage == 2 && int64_t{ext[0]} * ext[1] != hd.pixels)
      raise_error("the extents " + std::to_string(ext[0]) + "x" + std::to_string(ext[1]) +
                  " do not give the " + std::to_string(hd.pixels) + " pixels of " + opt.input);
  }
  for (int32_t k = 0; k < hd.mimage; ++k) r.dims.extents.push_back(ext[k]);

  Grid& gd = r.gd;
  gd.V = md.vecs;
  gd.dm = md.dmanifold;
  gd.gr = md.gradients;
  gd.pts = md.points;
  gd.m = hd.mimage;
  gd.N0 = hd.mimage >= 1 ? ext[0] : 1;
  gd.N1 = hd.mimage >= 2 ? ext[1] : 1;
  gd.pixels = r.dims.pixels;
  gd.H = hd.mimage == 2 ? gd.N0 : 1;
  gd.units = gd.H > 0 ? gd.pixels / gd.H : 0;
  gd.Gx = int64_t{gd.dm} * gd.gr * gd.m;
  gd.Px = int64_t{gd.V} * gd.m;
  {
    const int64_t u0 = block_start(gd.units, comm.size, comm.rank);
    const int64_t u1 = block_start(gd.units, comm.size, comm.rank + 1);
    gd.first = u0 * gd.H;
    gd.last = u1 * gd.H;
    if (u1 > u0 && u0 > 0) gd.prev = comm.rank - 1;
    if (u1 > u0 && u1 < gd.units) gd.next = comm.rank + 1;
    // The kernels count a share's elements in 32 bits.
    const int64_t widest = std::max({int64_t{gd.V}, gd.Gx, gd.Px}) * gd.H;
    const int64_t most_units = widest > 0 ? (int64_t{INT32_MAX} / widest) - 1 : gd.units;
    if (most_units < 1)
      raise_error("one row of the image has more than 2147483647 elements of w or p");
    if (block_start(gd.units, comm.size, 1) > most_units) {
      const int64_t need = (gd.units + most_units - 1) / most_units;
      raise_error("the image is too large for " + std::to_string(comm.size) + " rank" +
                  (comm.size == 1 ? "" : "s") + ": a rank's share of an array may have at most "
                  "2147483647 elements (" + std::to_string(most_units) + " rows here); run it on at least " +
                  std::to_string(need) + " ranks");
    }
  }
  // Where every array starts in its file.
  {
    int64_t per[REC_COUNT];
    per_pixel(gd, per);
    for (int k = 0; k < REC_COUNT; ++k) r.at[k] = r.d.layout.offset[k];
    if (r.npy) {
      int64_t next = r.d.trailer_offset + 8 * TR_WORDS + 8 * static_cast<int64_t>(tw[TR_SCALARS]);
      for (int k = 0; k < REC_S; ++k) {
        r.at[k] = next;
        next += 8 * per[k] * gd.pixels;
      }
      if (!r.start_fresh && next > r.d.trailer_offset + r.d.trailer_bytes)
        raise_error(opt.input + ": the trailer is too short for the state of this image");
      r.at[REC_S] = r.cost_header.data_offset;
    }
  }

  // Method, gradient and steps.
  const bool program_file = hd.has_extents && (hd.flags & flag_program) != 0;
  const bool file_forward = hd.has_extents && (hd.flags & flag_forward_gradient) != 0;
  if (opt.gradient.empty())
    r.forward = file_forward;
  else
    r.forward = opt.gradient == "forward";
  if (program_file && !opt.gradient.empty() && r.forward != file_forward)
    raise_error(opt.input + " holds the state of a run with the " +
                (file_forward ? "forward" : "cell") + " gradient; it cannot go on with --gradient " +
                opt.gradient);
  const bool trailer_adaptive = has_trailer && tw[TR_METHOD] == 1;
  if (has_trailer && !opt.method.empty() && (opt.method == "adaptive") != trailer_adaptive)
    raise_error(opt.input + " is a checkpoint of the " + (trailer_adaptive ? "adaptive" : "plain") +
                " method; it cannot go on with --method " + opt.method);
  r.adaptive = opt.method.empty() ? trailer_adaptive : opt.method == "adaptive";
  r.resumed = r.adaptive && trailer_adaptive;
  r.sigma = r.d.sigma;
  r.tau = r.d.tau;
  stencil = r.forward ? solver_detail::forward_stencil(gd.m) : solver_detail::cell_stencil(gd.m);
  if (r.forward && !program_file) {
    // The file's steps belong to the modules' operator: new ones for this
    // operator, with the file's ratio of tau to sigma.
    norm_estimate = estimate_norm(r.dims, r.d.manifold(), stencil);
    const double ratio = r.d.tau / r.d.sigma;
    if (!(norm_estimate > 0.0) || !(ratio > 0.0) || !std::isfinite(ratio))
      raise_error("the steps for the forward gradient cannot be chosen (norm estimate " +
                  fmt("%g", norm_estimate) + ", tau/sigma " + fmt("%g", ratio) + ")");
    r.sigma = std::sqrt(0.99 / ratio) / norm_estimate;
    r.tau = ratio * r.sigma;
  }

  r.total = opt.iterations >= 0 ? opt.iterations : std::max<int32_t>(r.d.maxiter, 0);

  // Threads.
  const int cores = cores_available();
  threads = opt.threads > 0 ? opt.threads : cores;
  if (comm.rank == 0 && opt.threads > cores && !opt.quiet)
    std::fprintf(stderr, "mtv-solve: warning: %d threads on %d cores this process may use\n",
                 opt.threads, cores);

  // The state.
  read_share(r, in);
  });
  if (!read_ok) return EXIT_BAD;
  Grid& gd = r.gd;
  const std::string output = opt.output;

  const SolverParams prm{r.d.lambda, 0, r.sigma, r.tau, r.d.theta};
  solver_detail::DiagonalSteps pc;
  if (r.adaptive) {
    pc = pc_steps(r.dims, r.d.manifold(), stencil);
    if (!r.resumed) {
      // A fresh start of the method: the steps scaled to the estimated
      // norm of the preconditioned operator.
      const double n = estimate_norm(r.dims, r.d.manifold(), stencil, &pc);
      r.eta = n > 0.0 ? adaptive_safety / n : 1.0;
      r.omega = adaptive_omega;
    }
  }
  auto make_tables = [&] {
    if (!r.adaptive) return solver_detail::make_pixel_tables(r.dims, r.d.manifold(), prm, true, stencil);
    const solver_detail::DiagonalSteps d = scaled_steps(pc, r.eta, r.omega);
    return solver_detail::make_pixel_tables(r.dims, r.d.manifold(), prm, true, stencil, &d);
  };
  const solver_detail::PixelTables t = make_tables();
  const SolverParams unit_prm{r.d.lambda, 0, 1.0, 1.0, 1.0};
  const solver_detail::PixelTables tm =
      solver_detail::make_pixel_tables(r.dims, r.d.manifold(), unit_prm, false, stencil);

  const int64_t n = gd.last - gd.first;
  const int64_t my_units = gd.H > 0 ? n / gd.H : 0;
  std::vector<double> sums(static_cast<std::size_t>(M_COUNT * my_units));
  std::vector<double> all_sums;
  std::vector<double> send_ubar(static_cast<std::size_t>(r.loc.before > 0 ? gd.V * gd.H : 0));
  std::vector<double> send_u(send_ubar.size());

  const double state_mib =
      8.0 * (3.0 * gd.V + 3.0 * gd.Gx + gd.Px + 1.0) * static_cast<double>(gd.pixels) / 1048576.0;
  if (comm.rank == 0 && !opt.quiet) {
    std::fprintf(stderr,
                 "mtv-solve %s: %s: %s pixels, %d vertices, %d simplices, %s gradient, %s "
                 "method, lambda %g, sigma %.4g, tau %.4g; at most %" PRId64
                 " iterations, checks every %" PRId64 "; %d rank%s x %d thread%s; state %.1f MiB\n",
                 MTV_VERSION, opt.input.c_str(),
                 (gd.m == 2 ? std::to_string(gd.N0) + " x " + std::to_string(gd.N1)
                            : std::to_string(gd.pixels))
                     .c_str(),
                 gd.V, gd.gr, r.forward ? "forward" : "cell", r.adaptive ? "adaptive" : "plain", r.d.lambda,
                 r.sigma, r.tau, r.total, opt.check_every, comm.size, comm.size == 1 ? "" : "s",
                 threads, threads == 1 ? "" : "s", state_mib);
  }
  if (!opt.log.empty() && comm.rank == 0) {
    r.log = std::fopen(opt.log.c_str(), "w");
    if (r.log == nullptr) raise_error("--log " + opt.log + " cannot be created (" + std::strerror(errno) + ")");
    std::fprintf(r.log,
                 "iteration,energy,dual_bound,gap,kkt,constraint,normalisation,primal_residual,"
                 "dual_residual,seconds\n");
  }
  struct LogCloser {
    std::FILE*& f;
    ~LogCloser() {
      if (f != nullptr) std::fclose(f);
    }
  } log_closer{r.log};

  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);

  // Shared between the threads of the parallel region; written by the
  // master between barriers.
  Figures fig;
  int64_t done = 0;          // iterations of this run
  int64_t checked_at = -1;   // absolute iteration of the latest check
  bool stop = false, converged = false, interrupted = false, nonfinite = false;
  std::string error;         // an error met by the master inside the region
  auto last_print = std::chrono::steady_clock::now();
  const bool want_progress = comm.rank == 0 && !opt.quiet;
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
  };
  auto progress_line = [&](bool last) {
    const double sec = elapsed();
    const double rate = done > 0 ? done / sec : 0.0;
    const double left = rate > 0 ? (r.total - done) / rate : 0.0;
    std::fprintf(stderr,
                 "%s%" PRId64 " it  energy %.10g  bound %.10g  gap %.2e  kkt %.2e  |Du-PBw| %.2e  "
                 "max|bu-1| %.2e  %.1f it/s  %s elapsed  %s left%s",
                 last ? "" : "\r", r.done0 + done, fig.energy, fig.bound, fig.gap, fig.kkt,
                 fig.constraint, fig.normalisation, rate, seconds_text(sec).c_str(),
                 seconds_text(left).c_str(), last ? "\n" : "");
    std::fflush(stderr);
  };
  const bool tty = isatty(2);

  SolverState st = r.loc.view(gd);
  const int64_t before = r.loc.before;
  double* ghost_ubar = r.loc.ubar.data() + gd.V * n;  // valid when after > 0
  double* ghost_u = r.loc.u.data() + gd.V * n;
  double* ghost_p = r.loc.p.data();                   // valid when before > 0
  const double* last_p = n > 0 ? st.p + gd.Px * (n - gd.H) : st.p;  // our last unit of p
  CommRequest rq_ubar = comm_null(), rq_p = comm_null(), sq_ubar = comm_null(),
              sq_p = comm_null();

#pragma omp parallel num_threads(threads)
  {
    const int k = omp_get_thread_num();
    const int T = omp_get_num_threads();
    solver_detail::SweepScratch sc = solver_detail::make_sweep_scratch(t);
    MeasureScratch ms = make_measure_scratch(tm);
    const int64_t ta = gd.first + block_start(my_units, T, k) * gd.H;
    const int64_t tb = gd.first + block_start(my_units, T, k + 1) * gd.H;
    const int64_t H = gd.H;
    const bool deferred = k == 0 && gd.prev >= 0 && tb > ta;
    std::vector<double> my_alpha(static_cast<std::size_t>(tb - ta + H));  // pixels ta-H .. tb-1

    auto check = [&]() {
      // The successor's first unit of u, for the differences of our last.
#pragma omp master
      {
        CommRequest a = comm_null(), b = comm_null();
        if (gd.next >= 0) comm_irecv(comm, ghost_u, gd.V * H, gd.next, 3, a);
        if (gd.prev >= 0) {
          std::copy(st.u, st.u + gd.V * H, send_u.begin());
          comm_isend(comm, send_u.data(), gd.V * H, gd.prev, 3, b);
        }
        comm_wait(comm, a);
        comm_wait(comm, b);
      }
#pragma omp barrier
      // alpha of the unit before the block (the bound's differences read
      // it), then everything else in one pass.
      if (ta > 0 && (ta > gd.first || before > 0))
        measure_alpha(tm, ms, st.p, gd.first, ta - H, ta, my_alpha.data(), ta - H);
      std::fill(sums.begin() + M_COUNT * ((ta - gd.first) / H),
                sums.begin() + M_COUNT * ((tb - gd.first) / H), 0.0);
      measure_range(tm, ms, r.loc.s.data(), st, my_alpha.data(), ta - H, gd.first, ta, tb, H,
                    sums.data());
#pragma omp barrier
#pragma omp master
      {
        comm_gather(comm, sums, all_sums);
        double f[9] = {};
        if (comm.rank == 0) {
          Figures c = combine(all_sums, gd.units, gd.pixels);
          const double tv = c.kkt;
          c.energy = c.energy + r.d.lambda * tv;
          c.gap = std::fabs(c.energy - c.bound) / (1.0 + std::fabs(c.energy) + std::fabs(c.bound));
          c.kkt = std::max(std::max(c.primal, c.dual), c.gap);
          f[0] = c.energy; f[1] = c.bound; f[2] = c.gap; f[3] = c.kkt; f[4] = c.constraint;
          f[5] = c.normalisation; f[6] = c.primal; f[7] = c.dual;
        }
        comm_broadcast(comm, f, 8);
        fig.energy = f[0]; fig.bound = f[1]; fig.gap = f[2]; fig.kkt = f[3];
        fig.constraint = f[4]; fig.normalisation = f[5]; fig.primal = f[6]; fig.dual = f[7];
        fig.finite = true;
        for (int e = 0; e < 8; ++e)
          if (!std::isfinite(f[e]) && e != 1) fig.finite = false;
        if (std::isnan(f[1])) fig.finite = false;
        checked_at = r.done0 + done;
        if (r.log != nullptr)
          std::fprintf(r.log, "%" PRId64 ",%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.3f\n",
                       checked_at, fig.energy, fig.bound, fig.gap, fig.kkt, fig.constraint,
                       fig.normalisation, fig.primal, fig.dual, elapsed());
        if (!fig.finite) {
          nonfinite = true;
          stop = true;
        } else if (opt.tol > 0.0 && fig.kkt <= opt.tol) {
          converged = true;
          stop = true;
        }
      }
#pragma omp barrier
    };

    check();
    while (!stop && done < r.total) {
#pragma omp master
      {
        comm_wait(comm, rq_ubar);  // the successor's ubar of its first unit
        comm_wait(comm, sq_p);     // our last unit's p may change again
        if (gd.prev >= 0) comm_irecv(comm, ghost_p, gd.Px * H, gd.prev, 2, rq_p);
      }
#pragma omp barrier
      if (tb > ta) solver_detail::sweep_range(t, sc, r.loc.s.data(), st, gd.first, tb - H, tb,
                                              solver_detail::SweepPart::Dual);
#pragma omp barrier
#pragma omp master
      if (gd.next >= 0) comm_isend(comm, last_p, gd.Px * H, gd.next, 2, sq_p);
      if (tb > ta) {
        const int64_t a0 = deferred ? ta + H : ta;
        if (deferred && a0 < tb)
          solver_detail::sweep_range(t, sc, r.loc.s.data(), st, gd.first, ta, a0,
                                     solver_detail::SweepPart::Dual);
        if (a0 < tb - H)
          solver_detail::sweep_range(t, sc, r.loc.s.data(), st, gd.first, a0, tb - H,
                                     solver_detail::SweepPart::Both);
        if (a0 < tb)
          solver_detail::sweep_range(t, sc, r.loc.s.data(), st, gd.first, tb - H, tb,
                                     solver_detail::SweepPart::Primal);
        if (deferred) {
          comm_wait(comm, rq_p);
          solver_detail::sweep_range(t, sc, r.loc.s.data(), st, gd.first, ta, ta + H,
                                     solver_detail::SweepPart::Primal);
          comm_wait(comm, sq_ubar);
          std::copy(st.ubar, st.ubar + gd.V * H, send_ubar.begin());
          comm_isend(comm, send_ubar.data(), gd.V * H, gd.prev, 1, sq_ubar);
        }
      }
#pragma omp master
      {
        if (gd.next >= 0) comm_irecv(comm, ghost_ubar, gd.V * H, gd.next, 1, rq_ubar);
        ++done;
        // A signal on any rank stops every rank after the same iteration.
        const int sig = comm_max(comm, signals_seen > 0 ? 1 : 0);
        if (sig) {
          interrupted = true;
          stop = true;
        }
        if (want_progress && tty) {
          const auto now = std::chrono::steady_clock::now();
          if (std::chrono::duration<double>(now - last_print).count() >= opt.progress) {
            last_print = now;
            progress_line(false);
          }
        } else if (want_progress) {
          const auto now = std::chrono::steady_clock::now();
          if (std::chrono::duration<double>(now - last_print).count() >= opt.progress) {
            last_print = now;
            progress_line(true);
          }
        }
      }
#pragma omp barrier
      const int64_t absolute = r.done0 + done;
      if (!stop && (absolute % opt.check_every == 0 || done == r.total)) check();
      if (interrupted && checked_at != absolute) check();
#pragma omp master
      {
        const bool due = !opt.checkpoint.empty() && opt.checkpoint_every > 0 &&
                         absolute % opt.checkpoint_every == 0 && !nonfinite &&
                         !(converged || done == r.total) && !interrupted;
        if (due) {
          try {
            write_state(r, opt.checkpoint, r.total - done, true, absolute);
          } catch (const ArgError& e) {
            error = e.message;
            stop = true;
          }
        }
      }
#pragma omp barrier
    }
#pragma omp master
    {
      comm_wait(comm, rq_ubar);
      comm_wait(comm, rq_p);
      comm_wait(comm, sq_ubar);
      comm_wait(comm, sq_p);
    }
  }
  if (!error.empty()) throw ArgError{error};
  if (want_progress && tty) std::fprintf(stderr, "\n");
  if (want_progress) progress_line(true);

  if (nonfinite) {
    if (comm.rank == 0)
      std::fprintf(stderr,
                   "mtv-solve: the state turned non-finite by iteration %" PRId64
                   "; nothing written (check the data cost and the steps)\n",
                   checked_at);
    return EXIT_NONFINITE;
  }
  const int64_t remaining = r.total - done;
  if (interrupted && !opt.checkpoint.empty())
    write_state(r, opt.checkpoint, remaining, true, r.done0 + done);
  else if (r.npy)
    write_u_npy(r, output);
  else
    write_state(r, output, converged ? 0 : remaining, false, r.done0 + done);

  const double seconds = elapsed();
  // The largest peak resident set of any rank, and the halo traffic.
  const int peak_kib = comm_max(comm, static_cast<int>(std::min<long>(peak_rss_kib(), INT32_MAX)));
  // Every border between two ranks with rows passes one unit of ubar one
  // way and one unit of p the other, per iteration.
  const double borders = static_cast<double>(std::min<int64_t>(comm.size, gd.units) - 1);
  const double halo_bytes = borders > 0 ? 8.0 * borders * static_cast<double>(gd.V + gd.Px) * gd.H : 0.0;
  if (comm.rank == 0) {
    if (!opt.summary.empty()) {
      nlohmann::json j;
      j["iterations"] = done;
      j["total_iterations"] = r.done0 + done;
      j["converged"] = converged;
      j["interrupted"] = interrupted;
      j["energy"] = fig.energy;
      j["dual_bound"] = fig.bound;
      j["gap"] = fig.gap;
      j["kkt"] = fig.kkt;
      j["constraint"] = fig.constraint;
      j["normalisation"] = fig.normalisation;
      j["primal_residual"] = fig.primal;
      j["dual_residual"] = fig.dual;
      j["seconds"] = seconds;
      j["threads"] = threads;
      j["ranks"] = comm.size;
      j["method"] = r.adaptive ? "adaptive" : "plain";
      if (r.adaptive) {
        j["eta"] = r.eta;
        j["omega"] = r.omega;
      }
      j["gradient"] = r.forward ? "forward" : "cell";
      j["sigma"] = r.sigma;
      j["tau"] = r.tau;
      if (norm_estimate > 0) j["norm_estimate"] = norm_estimate;
      j["peak_rss_mib"] = peak_kib / 1024.0;  // the largest of any rank
      j["halo_bytes_per_iteration"] = halo_bytes;
      j["state_mib"] = state_mib;
      const std::string text = j.dump(2) + "\n";
      FileTarget f;
      open_target(f, opt.summary);
      write_bytes(f, 0, text.data(), static_cast<int64_t>(text.size()));
      commit(f);
    }
    if (!opt.quiet) {
      if (interrupted)
        std::fprintf(stderr, "interrupted after %" PRId64 " iterations; state written to %s\n",
                     r.done0 + done,
                     (!opt.checkpoint.empty() ? opt.checkpoint : output).c_str());
      else if (converged)
        std::fprintf(stderr, "converged after %" PRId64 " iterations, %.1f s\n", r.done0 + done,
                     seconds);
      else
        std::fprintf(stderr, "stopped at the iteration limit after %" PRId64 " iterations, %.1f s\n",
                     r.done0 + done, seconds);
    }
  }
  return interrupted ? EXIT_SIGNAL : EXIT_FINISHED;
}
