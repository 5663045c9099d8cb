// SPDX-License-Identifier: GPL-3.0-or-later
// The program's stages in a host (host.h): run.cpp's order on one rank,
// the inputs read from memory, the outputs handed back.
#include "host.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "../files/file_io.h"
#include "../files/npy.h"
#include "../files/problem_file.h"
#include "../support/errors.h"
#include "checkpoint.h"
#include "result.h"

namespace {

// The names the program's messages give the inputs.
const char* const input_name = "the problem";
const char* const cost_name = "the data cost";
const char* const observed_name = "the observed values";
const char* const result_name = "the refined image";

// The host's record of the lifted checks in front of its own hooks: every
// check is kept (the figures are those of the run, whatever the host
// answers), then the host decides.
struct Recorder {
  const HostHooks* host;
  std::vector<HostFigures>* history;
  std::chrono::steady_clock::time_point start;
};

bool record_check(void* context, const HostCheck& c) {
  Recorder& r = *static_cast<Recorder*>(context);
  if (!c.refining && c.lifted != nullptr) {
    HostFigures h;
    h.iteration = c.iteration;
    h.fig = *c.lifted;
    h.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
    r.history->push_back(h);
  }
  return r.host->check != nullptr && r.host->check(r.host->context, c);
}

bool forward_interrupt(void* context) {
  const Recorder& r = *static_cast<const Recorder*>(context);
  return r.host->interrupted != nullptr && r.host->interrupted(r.host->context);
}

// The whole file NAME, which is removed as soon as it is open (the open
// descriptor still reads it), so that a failed read leaves nothing in the
// host's folder either.
std::string take_file(const std::string& name) {
  FileReader in;
  open_reader(in, name);
  unlink(name.c_str());
  const int64_t n = file_length(in);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  read_bytes(in, 0, n, bytes.data());
  return bytes;
}

// The state after the run as a checkpoint, the program's --checkpoint on
// a signal: the lifted state with the iterations left, and once the
// refinement ran its state too (no lifted iterations left then).
template <class T>
std::string state_bytes(const Setup& s, const Local<T>& loc, const Finish& f,
                        const RefineHeld* held, const RefineFinish* rf, const std::string& name) {
  const int64_t done = s.pb.trailer.done + f.done;
  if (rf != nullptr)
    write_state(s, loc, name, 0, true, done, held, rf->fig.iteration);
  else
    write_state(s, loc, name, s.me.total - f.done, true, done);
  return take_file(name);
}

// Whether the run hands its state back.
bool wanted(const HostRun& run, bool stopped) {
  return !run.state.empty() && (run.state_always || stopped);
}

// The stages after the choices, with the state held as T.
template <class T>
void solve(const HostRun& run, const Options& opt, const Comm& comm, const Problem& pb,
           const Share& sh, HostResult& out) {
  StageClock& clock = out.clock;
  Local<T> loc;
  CostRecord cost;
  loc = read_share<T>(opt, pb, sh, out.me, out.th.threads, cost);
  check_cost(opt, pb, cost);
  clock.lap(clock.read);

  const Steps steps = make_steps(pb, out.me);
  Recorder rec{&run.hooks, &out.history, clock.start};
  const HostHooks hooks{&rec, record_check, forward_interrupt};
  const Setup s{opt, comm, pb, sh, out.th, out.me, steps, cost, &hooks};
  LogFile log;
  clock.lap(clock.setup);

  out.lifted = iterate(s, loc, log, clock);
  if (out.lifted.nonfinite)
    raise_error("the state turned non-finite by iteration " +
                std::to_string(out.lifted.checked_at) + " (check the data cost and the steps)\n");
  if (!out.me.refine || out.lifted.interrupted) {
    if (pb.has_observed()) {
      const Doubles x = lifted_mean(s, loc);
      out.image.assign(x.begin(), x.end());
    }
    if (wanted(run, out.lifted.interrupted))
      out.state = state_bytes(s, loc, out.lifted, nullptr, nullptr, run.state);
    clock.lap(clock.write);
    return;
  }

  // The refinement, from the lifted mean or from the state's.
  const RefineTables rt = refine_tables(pb, out.me, any_unobserved(loc.f, pb.d.observed.d));
  RefineHeld held = pb.trailer.refining ? resume_refinement(s, rt)
                                        : start_refinement(s, rt, lifted_mean(s, loc), loc.f);
  held.lifted_done = pb.trailer.done + out.lifted.done;
  clock.lap(clock.refine);
  out.refine = refine(s, rt, held, loc, log, clock);
  out.refine_ran = true;
  if (out.refine.nonfinite)
    raise_error("the refinement turned non-finite by its iteration " +
                std::to_string(out.refine.fig.iteration) + "\n");
  const int64_t n = sh.gd.last - sh.gd.first;
  out.image.assign(held.x.begin(), held.x.begin() + pb.d.observed.d * n);
  out.refined = true;
  if (wanted(run, out.refine.interrupted))
    out.state = state_bytes(s, loc, out.lifted, &held, &out.refine, run.state);
  clock.lap(clock.write);
}

}  // namespace

HostResult host_run(const HostRun& run) {
  HostResult out;
  const Comm comm;  // one rank
  Options opt = run.opt;
  opt.input = input_name;
  opt.cost = cost_name;
  opt.observed = run.observed != nullptr ? observed_name : "";
  opt.output.clear();
  opt.result = opt.refine ? result_name : "";
  opt.quiet = true;
  opt.log.clear();
  opt.summary.clear();
  // A state to hand back records the cost's checksum, as a checkpoint does.
  opt.checkpoint = run.state;
  opt.checkpoint_every = 0;

  ProblemSources sources;
  open_memory(sources.input, opt.input, run.input, run.input_bytes);
  open_memory(sources.cost, opt.cost, run.cost, run.cost_bytes);
  if (run.observed != nullptr)
    open_memory(sources.observed, opt.observed, run.observed, run.observed_bytes);
  const Problem pb = read_problem(opt, &sources);
  const Share sh = lay_out_share(opt, pb, comm);
  out.th = choose_threads(opt, sh.gd, comm);
  out.clock.lap(out.clock.read);
  out.me = choose_method(opt, pb, sh.gd, out.th.threads);
  out.clock.lap(out.clock.setup);
  out.d = pb.d.observed.d;
  out.extents = pb.dims.extents;
  if (out.me.single)
    solve<float>(run, opt, comm, pb, sh, out);
  else
    solve<double>(run, opt, comm, pb, sh, out);
  out.seconds = out.clock.elapsed();
  return out;
}

std::string describe_problem(const ManifoldData& manifold, int32_t mimage, double lambda,
                             int32_t maxiter, double sigma, double tau, double theta,
                             const DataPoints* points, const ObservedPart* observed) {
  ProblemHeader h;
  h.pixels = 0;
  h.mimage = mimage;
  h.components = 1;
  h.has_extents = true;
  // The toolbox's extents of an image of no pixels: [image 1 1](1:2).
  h.extents[0] = 0;
  h.extents[1] = mimage == 1 ? 1 : 0;
  const bool with_points = points != nullptr && points->count > 0;
  const bool with_observed = observed != nullptr && observed->kind > 0;
  h.flags =
      static_cast<uint8_t>((with_points ? flag_points : 0) | (with_observed ? flag_observed : 0));
  // The bytes go to an anonymous file in memory and come back from it:
  // the writer of the program's files, with no name in any folder.
  FileTarget out;
  out.name = "the description";
  out.fd = memfd_create("mtv-description", MFD_CLOEXEC);
  if (out.fd < 0) target_failure(out, "created", errno_or_eio());
  write_problem_head(out, h, manifold, lambda, maxiter, sigma, tau, theta,
                     with_points ? points : nullptr, with_observed ? observed : nullptr);
  struct stat st;
  if (fstat(out.fd, &st) != 0) target_failure(out, "written", errno_or_eio());
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  int64_t got = 0;
  while (got < st.st_size) {
    const ssize_t r =
        pread(out.fd, bytes.data() + got, static_cast<std::size_t>(st.st_size - got), got);
    if (r <= 0) target_failure(out, "read", errno_or_eio());
    got += r;
  }
  return bytes;
}

std::vector<unsigned char> npy_bytes(const std::vector<int64_t>& shape, const double* values) {
  const std::string head = npy_header(shape);
  int64_t n = 1;
  for (int64_t e : shape) n *= e;
  std::vector<unsigned char> bytes(head.size() + static_cast<std::size_t>(8 * n));
  std::memcpy(bytes.data(), head.data(), head.size());
  if (n > 0) std::memcpy(bytes.data() + head.size(), values, static_cast<std::size_t>(8 * n));
  return bytes;
}
