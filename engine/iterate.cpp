// SPDX-License-Identifier: GPL-3.0-or-later
// The iteration of a run: the modules' sweep on every rank's rows and every
// thread's block of them, checks on a fixed schedule of iterations,
// checkpoints, and signals.
//
// Sharing.  Ranks own contiguous blocks of units (grid rows of N0 pixels in
// two dimensions, single pixels in one), threads contiguous blocks of their
// rank's.  The sweep reads ubar one unit ahead (the dual steps of x read
// x+1, x+N0 and x+N0+1) and p one unit behind (the primal steps read x-1,
// x-N0, x-N0-1), so an iteration of a block runs as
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
//
// The functions below run inside one parallel region: those marked
// "master" on the master thread alone, the others on every thread, which
// meet at the barriers between them.
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "../solver/measure.h"
#include "../support/errors.h"
#include "barrier.h"
#include "checkpoint.h"
#include "host.h"
#include "report.h"
#include "signals.h"
#include "stages.h"

namespace {

using solver_detail::SweepPart;

// What the threads of the region share; written by the master between
// barriers.  T: the type the state is held in.
template <class T>
struct Loop {
  Loop(const Setup& setup, Local<T>& local, LogFile& log_file, StageClock& stage_clock);
  static constexpr bool single = std::is_same_v<T, float>;
  const Setup& s;
  const Grid& gd;
  Local<T>& loc;
  LogFile& log;
  StageClock& clock;
  StateArrays<T> st;
  const T* cost;
  // With data points: u = L v of this rank's pixels and the ghost unit
  // after them, made at every check for the constraints' differences.
  Doubles lifted;
  // Halos, as the bytes of their arrays' elements (ubar's and p's those of
  // the state, u's those of lifted with data points): the ghost units of
  // u, ubar and p, our first unit of u (or lifted), our last unit of p,
  // and the copies of our first units of u and ubar on their way to the
  // predecessor.
  bool u_single = false;
  int64_t u_bytes = 8;
  unsigned char *ghost_ubar = nullptr, *ghost_u = nullptr, *ghost_p = nullptr;
  const unsigned char *first_u = nullptr, *last_p = nullptr;
  std::vector<unsigned char> send_ubar, send_u;
  CommRequest rq_ubar = comm_null(), rq_p = comm_null(), sq_ubar = comm_null(),
              sq_p = comm_null();
  // Checks: this rank's measures per unit, and on rank 0 every rank's.
  std::vector<double> sums, all_sums;
  std::unique_ptr<Barrier> barrier;  // of the region's threads
  Finish f;
  bool stop = false;
  std::string error;  // an error met by the master inside the region
  bool want_progress = false, tty = false;
  std::chrono::steady_clock::time_point last_print = std::chrono::steady_clock::now();
};

template <class T>
unsigned char* bytes_of(T* p) {
  return reinterpret_cast<unsigned char*>(p);
}

template <class T>
Loop<T>::Loop(const Setup& setup, Local<T>& local, LogFile& log_file, StageClock& stage_clock)
    : s(setup),
      gd(setup.sh.gd),
      loc(local),
      log(log_file),
      clock(stage_clock),
      st(local.view(setup.sh.gd)),
      cost(local.s.data()) {
  const int64_t n = gd.last - gd.first;
  constexpr int64_t state_bytes = sizeof(T);
  ghost_ubar = bytes_of(loc.ubar.data() + gd.V * n);  // valid when after > 0
  if (gd.npoints > 0) {
    lifted.resize(static_cast<std::size_t>(gd.V * (n + loc.after)));
    first_u = bytes_of(lifted.data());
    ghost_u = bytes_of(lifted.data() + gd.V * n);
  } else {
    u_single = single;
    u_bytes = state_bytes;
    first_u = bytes_of(loc.u.data());
    ghost_u = bytes_of(loc.u.data() + gd.V * n);
  }
  ghost_p = bytes_of(loc.p.data());  // valid when before > 0
  last_p = bytes_of(loc.p.data() + gd.Px * (loc.before + (n > 0 ? n - gd.H : 0)));
  send_ubar.resize(static_cast<std::size_t>(loc.before > 0 ? gd.V * gd.H * state_bytes : 0));
  send_u.resize(static_cast<std::size_t>(loc.before > 0 ? gd.V * gd.H * u_bytes : 0));
  sums.resize(static_cast<std::size_t>(M_COUNT * (gd.H > 0 ? n / gd.H : 0)));
  want_progress = s.comm.rank == 0 && !s.opt.quiet;
  tty = isatty(2) != 0;
}

// One thread's block of pixels ta .. tb-1 and its scratch.
struct Block {
  int64_t ta = 0, tb = 0;
  bool deferred = false;  // the primal steps of the first unit wait for the predecessor's p
  solver_detail::SweepScratch sc;
  MeasureScratch ms;
  std::vector<double> alpha;  // pixels ta-H .. tb-1
};

template <class T>
Block make_block(const Loop<T>& L, int k, int parts) {
  const Grid& gd = L.gd;
  const int64_t my_units = gd.H > 0 ? (gd.last - gd.first) / gd.H : 0;
  Block b;
  b.ta = gd.first + block_start(my_units, parts, k) * gd.H;
  b.tb = gd.first + block_start(my_units, parts, k + 1) * gd.H;
  b.deferred = k == 0 && gd.prev >= 0 && b.tb > b.ta;
  b.sc = solver_detail::make_sweep_scratch(L.s.steps.sweep);
  b.ms = make_measure_scratch(L.s.steps.measure);
  b.alpha.resize(static_cast<std::size_t>(b.tb - b.ta + gd.H));
  return b;
}

template <class T>
void sweep(const Loop<T>& L, Block& b, int64_t begin, int64_t end, SweepPart part) {
  solver_detail::sweep_range(L.s.steps.sweep, b.sc, L.cost, L.st, L.gd.first, begin, end, part);
}

// ---------------------------------------------------------------------------
// A check.

// Rank 0: the figures from every unit's measures, added in unit order.
Figures combine_figures(const Setup& r, const std::vector<double>& sums) {
  double tot[M_COUNT] = {};
  for (int64_t k = 0; k < r.sh.gd.units; ++k)
    for (int e = 0; e < M_COUNT; ++e) {
      const double v = sums[static_cast<std::size_t>(M_COUNT * k + e)];
      if (e == M_NORM_MAX) {
        if (v > tot[e] || v != v) tot[e] = v;
      } else {
        tot[e] += v;
      }
    }
  Figures f;
  const double root = std::sqrt(static_cast<double>(std::max<int64_t>(r.sh.gd.pixels, 1)));
  // tot[M_TV] holds the plain sum of nuclear norms.
  f.energy = tot[M_DATA] + r.pb.d.lambda * tot[M_TV];
  f.bound = tot[M_BOUND];
  f.constraint = std::sqrt(tot[M_CONS2]) / root;
  f.normalisation = tot[M_NORM_MAX];
  f.primal = std::sqrt(tot[M_CONS2] + tot[M_NORM2]) / root;
  f.dual = std::sqrt(tot[M_REDUCED2] + tot[M_WRES2]) / (1.0 + std::sqrt(tot[M_C2]));
  f.gap = std::fabs(f.energy - f.bound) / (1.0 + std::fabs(f.energy) + std::fabs(f.bound));
  f.kkt = std::max(std::max(f.primal, f.dual), f.gap);
  return f;
}

// The figures as the eight doubles rank 0 sends; finite unless a figure
// other than the bound is not finite, or the bound is not a number.
void figures_to_words(const Figures& f, double v[8]) {
  const double w[8] = {f.energy,        f.bound,  f.gap,  f.kkt, f.constraint,
                       f.normalisation, f.primal, f.dual};
  std::copy(w, w + 8, v);
}

Figures figures_from_words(const double v[8]) {
  Figures f;
  f.energy = v[0];
  f.bound = v[1];
  f.gap = v[2];
  f.kkt = v[3];
  f.constraint = v[4];
  f.normalisation = v[5];
  f.primal = v[6];
  f.dual = v[7];
  for (int e = 0; e < 8; ++e)
    if (!std::isfinite(v[e]) && e != 1) f.finite = false;
  if (std::isnan(v[1])) f.finite = false;
  return f;
}

// Master: the successor's first unit of u, for the differences of our last.
template <class T>
void exchange_u(Loop<T>& L) {
  const Comm& comm = L.s.comm;
  const Grid& gd = L.gd;
  CommRequest a = comm_null(), b = comm_null();
  if (gd.next >= 0) comm_irecv(comm, L.ghost_u, gd.V * gd.H, L.u_single, gd.next, 3, a);
  if (gd.prev >= 0) {
    std::copy(L.first_u, L.first_u + L.send_u.size(), L.send_u.begin());
    comm_isend(comm, L.send_u.data(), gd.V * gd.H, L.u_single, gd.prev, 3, b);
  }
  comm_wait(comm, a);
  comm_wait(comm, b);
}

// The measures of the block's units: alpha of the unit before the block
// (the bound's differences read it), then everything else in one pass.
template <class T>
void measure_block(Loop<T>& L, Block& b) {
  const Grid& gd = L.gd;
  const int64_t H = gd.H;
  const solver_detail::PixelTables& tm = L.s.steps.measure;
  if (b.ta > 0 && (b.ta > gd.first || L.loc.before > 0))
    measure_alpha(tm, b.ms, L.st.p, gd.first, b.ta - H, b.ta, b.alpha.data(), b.ta - H);
  std::fill(L.sums.begin() + M_COUNT * ((b.ta - gd.first) / H),
            L.sums.begin() + M_COUNT * ((b.tb - gd.first) / H), 0.0);
  const double* lifted = gd.npoints > 0 ? L.lifted.data() : nullptr;
  measure_range(tm, b.ms, L.cost, L.st, lifted, b.alpha.data(), b.ta - H, gd.first, b.ta, b.tb, H,
                L.sums.data());
}

// With data points: u = L v of the block's pixels.
template <class T>
void lift_block(Loop<T>& L, const Block& b) {
  const Grid& gd = L.gd;
  if (gd.npoints == 0 || b.tb <= b.ta) return;
  double* u = L.lifted.data() + gd.V * (b.ta - gd.first);
  lift_range(L.s.steps.measure, L.st.u + gd.Nu * (b.ta - gd.first), b.tb - b.ta, u);
}

// Master: every rank's measures to rank 0, the figures back to all; the
// log's row and the stopping rule.
template <class T>
void conclude_check(Loop<T>& L) {
  const Setup& r = L.s;
  comm_gather(r.comm, L.sums, L.all_sums);
  double v[8] = {};
  if (r.comm.rank == 0) figures_to_words(combine_figures(r, L.all_sums), v);
  comm_broadcast(r.comm, v, 8);
  Figures& fig = L.f.fig;
  if (L.f.checked_at >= 0) {
    L.f.previous_at = L.f.checked_at;
    L.f.previous_kkt = fig.kkt;
  }
  fig = figures_from_words(v);
  L.f.checked_at = r.pb.trailer.done + L.f.done;
  log_check(L.log, L.clock, L.f.checked_at, fig);
  if (!fig.finite) {
    L.f.nonfinite = true;
    L.stop = true;
  } else if (r.opt.tol > 0.0 && fig.kkt <= r.opt.tol) {
    L.f.converged = true;
    L.stop = true;
  }
  // A host sees every check and may stop the run there, as a signal
  // would (the state is kept; nothing it does changes the figures).
  const HostCheck c{false, L.f.checked_at, &fig, nullptr};
  if (host_stops_at(r, c) && !L.stop) {
    L.f.interrupted = true;
    L.stop = true;
  }
}

// A check; its seconds go to the clock's checks, those before it to the
// iterations.
template <class T>
void check(Loop<T>& L, Block& b) {
#pragma omp master
  L.clock.lap(L.clock.iterations);
  if (L.gd.npoints > 0) {
    lift_block(L, b);
    L.barrier->wait();
  }
#pragma omp master
  exchange_u(L);
  L.barrier->wait();
  measure_block(L, b);
  L.barrier->wait();
#pragma omp master
  {
    conclude_check(L);
    L.clock.lap(L.clock.checks);
  }
  L.barrier->wait();
}

// ---------------------------------------------------------------------------
// An iteration.

// Master, before phase 1: the successor's ubar of its first unit has
// arrived, our last unit's p may change again, and the predecessor's p of
// its last unit is awaited.
template <class T>
void begin_iteration(Loop<T>& L) {
  const Comm& comm = L.s.comm;
  comm_wait(comm, L.rq_ubar);
  comm_wait(comm, L.sq_p);
  if (L.gd.prev >= 0)
    comm_irecv(comm, L.ghost_p, L.gd.Px * L.gd.H, L.single, L.gd.prev, 2, L.rq_p);
}

// Phase 2 of the block; the first block of a rank with a predecessor ends
// with the primal steps of its first unit and sends its new ubar back.
template <class T>
void sweep_block(Loop<T>& L, Block& b) {
  const int64_t H = L.gd.H, ta = b.ta, tb = b.tb;
  if (tb <= ta) return;
  const int64_t a0 = b.deferred ? ta + H : ta;
  if (b.deferred && a0 < tb) sweep(L, b, ta, a0, SweepPart::Dual);
  if (a0 < tb - H) sweep(L, b, a0, tb - H, SweepPart::Both);
  if (a0 < tb) sweep(L, b, tb - H, tb, SweepPart::Primal);
  if (!b.deferred) return;
  const Comm& comm = L.s.comm;
  comm_wait(comm, L.rq_p);
  sweep(L, b, ta, ta + H, SweepPart::Primal);
  comm_wait(comm, L.sq_ubar);
  const unsigned char* first_ubar = bytes_of(L.loc.ubar.data());
  std::copy(first_ubar, first_ubar + L.send_ubar.size(), L.send_ubar.begin());
  comm_isend(comm, L.send_ubar.data(), L.gd.V * H, L.single, L.gd.prev, 1, L.sq_ubar);
}

// Master, after phase 2: the successor's next ubar is awaited; a signal on
// any rank stops every rank after the same iteration; a progress line when
// the clock says so.
template <class T>
void end_iteration(Loop<T>& L) {
  const Comm& comm = L.s.comm;
  const Grid& gd = L.gd;
  if (gd.next >= 0) comm_irecv(comm, L.ghost_ubar, gd.V * gd.H, L.single, gd.next, 1, L.rq_ubar);
  ++L.f.done;
  if (stop_after_iteration(L.s)) {
    L.f.interrupted = true;
    L.stop = true;
  }
  if (L.want_progress && progress_due(L.last_print, L.s.opt.progress))
    print_progress(L.s, L.f, L.clock, !L.tty);
}

// Master: a checkpoint at its iterations, unless the run ends there anyway.
template <class T>
void checkpoint_if_due(Loop<T>& L) {
  const Options& opt = L.s.opt;
  const int64_t total = L.s.me.total;
  const int64_t absolute = L.s.pb.trailer.done + L.f.done;
  const bool ends = L.f.converged || L.f.done == total || L.f.interrupted;
  if (!checkpoint_due(opt, absolute, ends, L.f.nonfinite)) return;
  L.clock.lap(L.clock.iterations);
  try {
    write_state(L.s, L.loc, opt.checkpoint, total - L.f.done, true, absolute);
  } catch (const ArgError& e) {
    L.error = e.message;
    L.stop = true;
  }
  L.clock.lap(L.clock.write);
}

// Master: no message left on its way.
template <class T>
void finish_messages(Loop<T>& L) {
  const Comm& comm = L.s.comm;
  comm_wait(comm, L.rq_ubar);
  comm_wait(comm, L.rq_p);
  comm_wait(comm, L.sq_ubar);
  comm_wait(comm, L.sq_p);
}

// Every thread: checks at iteration 0, every check_every iterations (of
// the whole run, checkpoints included), at the last and after a signal.
template <class T>
void run_block(Loop<T>& L) {
  Block b = make_block(L, omp_get_thread_num(), omp_get_num_threads());
  const Setup& r = L.s;
  const int64_t total = r.me.total;
  check(L, b);
  while (!L.stop && L.f.done < total) {
#pragma omp master
    begin_iteration(L);
    L.barrier->wait();
    if (b.tb > b.ta) sweep(L, b, b.tb - L.gd.H, b.tb, SweepPart::Dual);
    L.barrier->wait();
#pragma omp master
    if (L.gd.next >= 0)
      comm_isend(r.comm, L.last_p, L.gd.Px * L.gd.H, L.single, L.gd.next, 2, L.sq_p);
    sweep_block(L, b);
#pragma omp master
    end_iteration(L);
    L.barrier->wait();
    const int64_t absolute = r.pb.trailer.done + L.f.done;
    if (!L.stop && (absolute % r.opt.check_every == 0 || L.f.done == total)) check(L, b);
    if (L.f.interrupted && L.f.checked_at != absolute) check(L, b);
#pragma omp master
    checkpoint_if_due(L);
    L.barrier->wait();
  }
#pragma omp master
  finish_messages(L);
}

}  // namespace

template <class T>
Finish iterate(const Setup& s, Local<T>& loc, LogFile& log, StageClock& clock) {
  Loop<T> L(s, loc, log, clock);
  // A host keeps its own handlers (its interrupt stands in for them).
  if (s.host == nullptr) install_signal_handlers();
#pragma omp parallel num_threads(s.th.threads)
  {
#pragma omp single
    L.barrier = std::make_unique<Barrier>(omp_get_num_threads());
    run_block(L);
  }
  clock.lap(clock.iterations);
  if (!L.error.empty()) throw ArgError{L.error};
  if (L.want_progress && L.tty) std::fprintf(stderr, "\n");
  if (L.want_progress) print_progress(s, L.f, clock, true);
  return L.f;
}

template Finish iterate(const Setup&, Local<double>&, LogFile&, StageClock&);
template Finish iterate(const Setup&, Local<float>&, LogFile&, StageClock&);
