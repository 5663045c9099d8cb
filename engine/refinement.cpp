// SPDX-License-Identifier: GPL-3.0-or-later
// The refinement's iteration on the run's ranks and threads (refinement.h).
//
// The functions below run inside one parallel region: those marked
// "master" on the master thread alone, the others on every thread, which
// meet at the barriers between them.
#include "refinement.h"

#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../support/errors.h"
#include "barrier.h"
#include "checkpoint.h"
#include "host.h"
#include "report.h"
#include "signals.h"

namespace {

// The halo messages' tags (those of the lifted phase are 1 to 3).
enum { TAG_XBAR = 11, TAG_GRAD = 12, TAG_X = 13 };
// A check's measures of a unit: the refinement's own, then the energy's
// data and total variation.
enum { C_DATA = R_COUNT, C_TV, C_COUNT };

struct RefineLoop {
  RefineLoop(const Setup& setup, const RefineTables& tables, RefineHeld& h, LogFile& log_file,
             StageClock& stage_clock)
      : s(setup), t(tables), held(h), gd(setup.sh.gd), log(log_file), clock(stage_clock) {}
  const Setup& s;
  const RefineTables& t;
  RefineHeld& held;
  const Grid& gd;
  LogFile& log;
  StageClock& clock;
  RefineState st{};
  const double* f = nullptr;
  int64_t n = 0;                // this rank's pixels
  int64_t d = 0, dc = 0;        // doubles per pixel of x and of the contributions
  RefineScalars scalars;        // of the next iteration
  std::vector<double> sums, all_sums;  // C_COUNT per unit
  std::vector<double> send_first, send_last;
  std::unique_ptr<Barrier> barrier;
  RefineFinish fin;
  bool stop = false, check_now = false;
  bool measured = true;  // the check's iteration measured its steps
  std::string error;
  bool want_progress = false, tty = false;
  std::chrono::steady_clock::time_point last_print = std::chrono::steady_clock::now();
};

// One thread's units: pixels ta .. tb-1.
struct Span {
  int64_t ta = 0, tb = 0;
};

Span span_of(const RefineLoop& L, int k, int parts) {
  const int64_t units = L.gd.H > 0 ? L.n / L.gd.H : 0;
  return {L.gd.first + block_start(units, parts, k) * L.gd.H,
          L.gd.first + block_start(units, parts, k + 1) * L.gd.H};
}

// Master: the successor's first unit of `a` (per doubles a pixel) into
// the ghost after this rank's pixels, ours to the predecessor.
void exchange_ahead(RefineLoop& L, Doubles& a, int64_t per, int tag) {
  const Comm& comm = L.s.comm;
  const int64_t count = per * L.gd.H;
  CommRequest r = comm_null(), q = comm_null();
  if (L.gd.next >= 0) comm_irecv(comm, a.data() + per * L.n, count, false, L.gd.next, tag, r);
  if (L.gd.prev >= 0) {
    L.send_first.assign(a.begin(), a.begin() + count);
    comm_isend(comm, L.send_first.data(), count, false, L.gd.prev, tag, q);
  }
  comm_wait(comm, r);
  comm_wait(comm, q);
}

// Master: the predecessor's last unit of the contributions into the ghost
// before this rank's pixels, ours to the successor.
void exchange_behind(RefineLoop& L) {
  const Comm& comm = L.s.comm;
  const int64_t count = L.dc * L.gd.H;
  Doubles& g = L.held.grad;
  CommRequest r = comm_null(), q = comm_null();
  if (L.gd.prev >= 0) comm_irecv(comm, g.data(), count, false, L.gd.prev, TAG_GRAD, r);
  if (L.gd.next >= 0 && L.n > 0) {
    const double* last = g.data() + L.dc * (L.held.before + L.n - L.gd.H);
    L.send_last.assign(last, last + count);
    comm_isend(comm, L.send_last.data(), count, false, L.gd.next, TAG_GRAD, q);
  }
  comm_wait(comm, r);
  comm_wait(comm, q);
}

double* unit_sums(RefineLoop& L, int64_t pixel) {
  return L.sums.data() + C_COUNT * ((pixel - L.gd.first) / L.gd.H);
}

// Rank 0: the figures from every unit's measures, added in unit order.
RefineFigures combine(const RefineLoop& L) {
  double tot[C_COUNT] = {};
  for (int64_t u = 0; u < L.gd.units; ++u)
    for (int e = 0; e < C_COUNT; ++e) tot[e] += L.all_sums[static_cast<std::size_t>(C_COUNT * u + e)];
  RefineFigures f;
  f.stationarity = refine_stationarity(L.t, tot);
  f.data = tot[C_DATA];
  f.tv = tot[C_TV];
  f.energy = f.data + L.t.p.lambda * f.tv;
  return f;
}

// Master: the figures to every rank, the log's row, the stopping rule.
void conclude_check(RefineLoop& L) {
  const Setup& s = L.s;
  comm_gather(s.comm, L.sums, L.all_sums);
  double v[4] = {};
  if (s.comm.rank == 0) {
    const RefineFigures f = combine(L);
    v[0] = f.energy;
    v[1] = f.data;
    v[2] = f.tv;
    v[3] = f.stationarity;
  }
  comm_broadcast(s.comm, v, 4);
  RefineFigures& fig = L.fin.fig;
  fig.iteration = L.held.done + L.fin.done;
  fig.energy = v[0];
  fig.data = v[1];
  fig.tv = v[2];
  // A check after a signal on an iteration that measured nothing keeps the
  // stationarity of the check before.
  if (L.measured) fig.stationarity = v[3];
  fig.seconds = L.clock.elapsed();
  fig.finite = std::isfinite(v[0]) && std::isfinite(v[3]);
  if (s.comm.rank == 0) L.fin.history.push_back(fig);
  log_refine_check(L.log, fig);
  if (!fig.finite) {
    L.fin.nonfinite = true;
    L.stop = true;
  } else if (L.measured && s.me.refine_tol > 0.0 && fig.stationarity <= s.me.refine_tol) {
    L.fin.converged = true;
    L.stop = true;
  }
  // A host sees every check and may stop the refinement there.
  const HostCheck c{true, fig.iteration, nullptr, &fig};
  if (host_stops_at(s, c) && !L.stop) {
    L.fin.interrupted = true;
    L.stop = true;
  }
}

// The energy of the current x, and with the iteration's measures a check.
void check(RefineLoop& L, const Span& sp) {
#pragma omp master
  {
    L.clock.lap(L.clock.refine);
    exchange_ahead(L, L.held.x, L.d, TAG_X);
  }
  L.barrier->wait();
  if (sp.tb > sp.ta) {
    std::vector<double> data(static_cast<std::size_t>((sp.tb - sp.ta) / L.gd.H)),
        tv(data.size());
    refine_energy_range(L.t, L.f, L.held.x.data(), L.gd.first, sp.ta, sp.tb, data.data(),
                        tv.data());
    for (std::size_t u = 0; u < data.size(); ++u) {
      double* e = unit_sums(L, sp.ta) + C_COUNT * static_cast<int64_t>(u);
      e[C_DATA] = data[u];
      e[C_TV] = tv[u];
    }
  }
  L.barrier->wait();
#pragma omp master
  {
    conclude_check(L);
    L.clock.lap(L.clock.refine_checks);
  }
  L.barrier->wait();
}

// The sums of a phase's units, R_COUNT of C_COUNT a unit: the phases fill
// their own entries of a contiguous block, copied into place after.
void phase_sums(RefineLoop& L, const Span& sp, const std::vector<double>& part, int first,
                int count) {
  for (int64_t u = 0; u < (sp.tb - sp.ta) / L.gd.H; ++u)
    for (int e = first; e < first + count; ++e)
      unit_sums(L, sp.ta)[C_COUNT * u + e] = part[static_cast<std::size_t>(R_COUNT * u + e)];
}

// One iteration of the thread's units.
void iteration(RefineLoop& L, const Span& sp, std::vector<double>& part) {
#pragma omp master
  exchange_ahead(L, L.held.xbar, L.d, TAG_XBAR);
  L.barrier->wait();
  double* out = L.check_now ? part.data() : nullptr;
  if (sp.tb > sp.ta) refine_dual_range(L.t, L.scalars, L.st, L.gd.first, sp.ta, sp.tb, out);
  L.barrier->wait();
#pragma omp master
  exchange_behind(L);
  L.barrier->wait();
  if (sp.tb > sp.ta)
    refine_primal_range(L.t, L.scalars, L.f, L.st, L.gd.first, sp.ta, sp.tb, out);
  if (L.check_now) phase_sums(L, sp, part, 0, R_COUNT);
}

// Master, after an iteration: the next scalars, a signal on any rank, a
// progress line when the clock says so, and whether the next is checked.
void end_iteration(RefineLoop& L, int64_t total) {
  L.scalars = refine_next_scalars(L.t, L.scalars);
  ++L.fin.done;
  if (stop_after_iteration(L.s)) {
    L.fin.interrupted = true;
    L.stop = true;
  }
  if (L.want_progress && progress_due(L.last_print, L.s.opt.progress))
    print_refine_progress(L.s, L.fin, L.held.done, total, L.clock, !L.tty);
}

// Master: a checkpoint at its iterations, unless the run ends there anyway.
template <class T>
void checkpoint_if_due(RefineLoop& L, const Local<T>& loc, int64_t total) {
  const Options& opt = L.s.opt;
  const int64_t absolute = L.held.done + L.fin.done;
  const bool ends = L.fin.converged || L.fin.done == total || L.fin.interrupted;
  if (!checkpoint_due(opt, absolute, ends, L.fin.nonfinite)) return;
  L.clock.lap(L.clock.refine);
  try {
    write_state(L.s, loc, opt.checkpoint, 0, true, L.held.lifted_done, &L.held, absolute);
  } catch (const ArgError& e) {
    L.error = e.message;
    L.stop = true;
  }
  L.clock.lap(L.clock.write);
}

template <class T>
void run_span(RefineLoop& L, const Local<T>& loc) {
  const Span sp = span_of(L, omp_get_thread_num(), omp_get_num_threads());
  std::vector<double> part(static_cast<std::size_t>(R_COUNT * std::max<int64_t>(1, (sp.tb - sp.ta) / L.gd.H)));
  // The limit counts a checkpoint's iterations too.
  const int64_t total = std::max<int64_t>(0, L.s.me.refine_total - L.held.done);
  while (!L.stop && L.fin.done < total) {
#pragma omp master
    {
      const int64_t next = L.held.done + L.fin.done + 1;
      L.check_now = next % L.s.me.refine_check_every == 0 || L.fin.done + 1 == total;
      L.measured = L.check_now;
    }
    L.barrier->wait();
    iteration(L, sp, part);
    L.barrier->wait();
#pragma omp master
    {
      end_iteration(L, total);
      // A signal after an iteration that was not checked: its measures
      // are not at hand, so the check gives the energy alone.
      if (L.fin.interrupted && !L.check_now) {
        std::fill(L.sums.begin(), L.sums.end(), 0.0);
        L.check_now = true;
        L.measured = false;
      }
    }
    L.barrier->wait();
    if (L.check_now) check(L, sp);
#pragma omp master
    checkpoint_if_due(L, loc, total);
    L.barrier->wait();
  }
}

// The energy of the start, the figures of its check (no step yet).
void start_energy(RefineLoop& L) {
  std::vector<double> data(static_cast<std::size_t>(L.n / std::max<int64_t>(L.gd.H, 1))),
      tv(data.size());
  exchange_ahead(L, L.held.x, L.d, TAG_X);
  if (L.n > 0)
    refine_energy_range(L.t, L.f, L.held.x.data(), L.gd.first, L.gd.first, L.gd.last,
                        data.data(), tv.data());
  std::fill(L.sums.begin(), L.sums.end(), 0.0);
  for (std::size_t u = 0; u < data.size(); ++u) {
    L.sums[C_COUNT * u + C_DATA] = data[u];
    L.sums[C_COUNT * u + C_TV] = tv[u];
  }
  comm_gather(L.s.comm, L.sums, L.all_sums);
  double v[3] = {};
  if (L.s.comm.rank == 0) {
    const RefineFigures f = combine(L);
    v[0] = f.energy;
    v[1] = f.data;
    v[2] = f.tv;
  }
  comm_broadcast(L.s.comm, v, 3);
  RefineFigures& f = L.fin.start;
  f.iteration = L.held.done;
  f.energy = v[0];
  f.data = v[1];
  f.tv = v[2];
  f.stationarity = std::numeric_limits<double>::quiet_NaN();
  f.seconds = L.clock.elapsed();
  f.finite = std::isfinite(v[0]);
  L.fin.fig = f;
}

}  // namespace

bool any_unobserved(const Doubles& f, int32_t d) {
  for (std::size_t p = 0; p < f.size(); p += static_cast<std::size_t>(d))
    for (int32_t r = 0; r < d; ++r)
      if (std::isnan(f[p + static_cast<std::size_t>(r)])) return true;
  return false;
}

RefineTables refine_tables(const Problem& pb, const Method& me, bool masked) {
  const ObservedPart& o = pb.d.observed;
  RefineParams p;
  p.kind = o.kind == kind_sphere   ? RefineKind::Sphere
           : o.kind == kind_lines  ? RefineKind::Lines
           : o.kind == kind_strip  ? RefineKind::Strip
                                   : RefineKind::Euclidean;
  p.d = o.d;
  p.m = pb.dims.mimage;
  p.N0 = p.m >= 1 ? pb.dims.extents[0] : 1;
  p.N1 = p.m >= 2 ? pb.dims.extents[1] : 1;
  p.lambda = pb.d.lambda;
  p.gradient = me.forward ? RefineGradient::Forward : RefineGradient::Cell;
  // The file's data term (checked by its reader) and its delta.
  p.data = o.term == term_distance    ? RefineData::Distance
           : o.term == term_huber     ? RefineData::Huber
           : o.term == term_truncated ? RefineData::Truncated
                                      : RefineData::SquaredDistance;
  p.scale = o.scale;
  // The acceleration rests on the data term's strong convexity, which an
  // unobserved pixel lacks: there its shrinking steps left the pixels to be
  // filled in nearly still (on a 16 x 16 phase image with 30 % of it
  // hidden, 8000 iterations short of the tolerance where constant steps
  // reached it in 900, at a lower energy).  The other terms keep their
  // slight acceleration, which settles their kinks: with 30 % of the bench's
  // outlier images hidden, constant steps left 4 of their 6 runs short of
  // the tolerance in 20000 iterations, the slight one reached it in all
  // (525 to 7050 iterations).
  if (masked && p.data == RefineData::SquaredDistance) p.gamma = 0.0;
  return make_refine_tables(p);
}

namespace {

// The arrays of this rank with their ghosts, sized.
RefineHeld sized(const Setup& s, const RefineTables& t) {
  const Grid& gd = s.sh.gd;
  const int64_t n = gd.last - gd.first, d = t.p.d;
  RefineHeld h;
  h.after = (n > 0 && gd.next >= 0) ? gd.H : 0;
  h.before = (n > 0 && gd.prev >= 0) ? gd.H : 0;
  h.x.assign(static_cast<std::size_t>(d * (n + h.after)), 0.0);
  h.xbar.assign(h.x.size(), 0.0);
  h.xi.assign(static_cast<std::size_t>(d * t.columns * n), 0.0);
  h.grad.assign(static_cast<std::size_t>(d * t.corners * (h.before + n)), 0.0);
  return h;
}

RefineState state_of(const RefineTables& t, RefineHeld& h) {
  return RefineState{h.x.data(), h.xbar.data(), h.xi.data(),
                     h.grad.data() + static_cast<int64_t>(t.p.d) * t.corners * h.before};
}

}  // namespace

RefineHeld start_refinement(const Setup& s, const RefineTables& t, Doubles x0, const Doubles& f) {
  RefineHeld h = sized(s, t);
  const Grid& gd = s.sh.gd;
  // A pixel whose lifted mean is no point (its weights add up to zero, as
  // a lifted phase far from its constraint b'u = 1 leaves them) starts from
  // its observed value, else from the first vertex.
  const int64_t d = t.p.d, n = gd.last - gd.first;
  const std::vector<double>& vertex = s.pb.d.observed.vertices;
  for (int64_t p = 0; p < n; ++p) {
    double* xp = x0.data() + d * p;
    bool finite = true, observed = true;
    for (int64_t r = 0; r < d; ++r) {
      finite = finite && std::isfinite(xp[r]);
      observed = observed && std::isfinite(f[static_cast<std::size_t>(d * p + r)]);
    }
    if (finite) continue;
    for (int64_t r = 0; r < d; ++r)
      xp[r] = observed ? f[static_cast<std::size_t>(d * p + r)] : vertex[static_cast<std::size_t>(r)];
  }
  refine_start(t, x0.data(), state_of(t, h), gd.first, gd.first, gd.last);
  return h;
}

RefineHeld resume_refinement(const Setup& s, const RefineTables& t) {
  RefineHeld h = sized(s, t);
  const Grid& gd = s.sh.gd;
  const int64_t n = gd.last - gd.first, d = t.p.d, pixels = gd.pixels;
  const int64_t at = s.sh.refine_at;
  read_bytes(s.pb.input, at + 8 * d * gd.first, 8 * d * n, h.x.data());
  read_bytes(s.pb.input, at + 8 * d * pixels + 8 * d * gd.first, 8 * d * n, h.xbar.data());
  read_bytes(s.pb.input, at + 16 * d * pixels + 8 * d * t.columns * gd.first, 8 * d * t.columns * n,
             h.xi.data());
  h.done = s.pb.trailer.refined;
  return h;
}

template <class T>
RefineFinish refine(const Setup& s, const RefineTables& t, RefineHeld& held, const Local<T>& loc,
                    LogFile& log, StageClock& clock) {
  RefineLoop L(s, t, held, log, clock);
  const Grid& gd = s.sh.gd;
  L.n = gd.last - gd.first;
  L.d = t.p.d;
  L.dc = L.d * t.corners;
  L.st = state_of(t, held);
  L.f = loc.f.data();
  L.scalars = refine_scalars(t, held.done);
  L.sums.assign(static_cast<std::size_t>(C_COUNT * (gd.H > 0 ? L.n / gd.H : 0)), 0.0);
  L.want_progress = s.comm.rank == 0 && !s.opt.quiet;
  L.tty = isatty(2) != 0;
  start_energy(L);
  clock.lap(clock.refine_checks);
  if (s.host == nullptr) install_signal_handlers();
#pragma omp parallel num_threads(s.th.threads)
  {
#pragma omp single
    L.barrier = std::make_unique<Barrier>(omp_get_num_threads());
    run_span(L, loc);
  }
  clock.lap(clock.refine);
  if (!L.error.empty()) throw ArgError{L.error};
  if (L.want_progress && L.tty) std::fprintf(stderr, "\n");
  if (L.want_progress)
    print_refine_progress(s, L.fin, held.done, std::max<int64_t>(0, s.me.refine_total - held.done),
                          clock, true);
  return L.fin;
}

template RefineFinish refine(const Setup&, const RefineTables&, RefineHeld&, const Local<double>&,
                             LogFile&, StageClock&);
template RefineFinish refine(const Setup&, const RefineTables&, RefineHeld&, const Local<float>&,
                             LogFile&, StageClock&);
