// SPDX-License-Identifier: GPL-3.0-or-later
// The run of mtv-solve in its stages (stages.h): set up once (the input,
// this rank's share, the threads, the method and its steps), iterate with
// checks, checkpoints and signals at fixed iterations, then write the
// output and the summary.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "refinement.h"
#include "result.h"
#include "stages.h"
#include "together.h"

namespace {

// The stages after the choices, with the state held as T.
template <class T>
int solve(const Options& opt, const Comm& comm, const Problem& pb, const Share& sh,
          const Threads& th, const Method& me, StageClock& clock) {
  Local<T> loc;
  CostRecord cost;
  if (!together(comm, [&] { loc = read_share<T>(opt, pb, sh, me, th.threads, cost); }))
    return EXIT_BAD;
  // The cost's checksum is the sum of its words' terms, the same in any
  // order of the ranks.
  if (cost.present) cost.checksum = comm_sum(comm, cost.checksum);
  if (!together(comm, [&] { check_cost(opt, pb, cost); })) return EXIT_BAD;
  clock.lap(clock.read);

  const Steps steps = make_steps(pb, me);
  const Setup s{opt, comm, pb, sh, th, me, steps, cost};
  print_header<T>(s);
  LogFile log = open_log(opt, comm);
  clock.lap(clock.setup);

  const Finish f = iterate(s, loc, log, clock);
  if (f.nonfinite) {
    if (comm.rank == 0)
      std::fprintf(stderr,
                   "mtv-solve: the state turned non-finite by iteration %" PRId64
                   "; nothing written (check the data cost and the steps)\n",
                   f.checked_at);
    return EXIT_NONFINITE;
  }
  if (!me.refine || f.interrupted) {
    write_output(s, loc, f);
    if (!opt.result.empty() && !f.interrupted) write_result(s, lifted_mean(s, loc), opt.result);
    clock.lap(clock.write);
    report_run<T>(s, f, nullptr, clock);
    return f.interrupted ? EXIT_SIGNAL : EXIT_FINISHED;
  }

  // The refinement, from the lifted mean or from its checkpoint.
  const bool masked = comm_max(comm, any_unobserved(loc.f, pb.d.observed.d) ? 1 : 0) != 0;
  const RefineTables rt = refine_tables(pb, me, masked);
  RefineHeld held = pb.trailer.refining ? resume_refinement(s, rt)
                                        : start_refinement(s, rt, lifted_mean(s, loc), loc.f);
  held.lifted_done = pb.trailer.done + f.done;
  clock.lap(clock.refine);
  const RefineFinish rf = refine(s, rt, held, loc, log, clock);
  if (rf.nonfinite) {
    if (comm.rank == 0)
      std::fprintf(stderr,
                   "mtv-solve: the refinement turned non-finite by its iteration %" PRId64
                   "; nothing written\n",
                   rf.fig.iteration);
    return EXIT_NONFINITE;
  }
  write_output(s, loc, f, &held, &rf);
  clock.lap(clock.write);
  report_run<T>(s, f, &rf, clock);
  return rf.interrupted ? EXIT_SIGNAL : EXIT_FINISHED;
}

}  // namespace

int run_solver(const Options& opt, const Comm& comm) {
  StageClock clock;
  Problem pb;
  Share sh;
  Threads th;
  Method me;
  // Every rank, stopping together with one message when one fails.
  if (!together(comm, [&] {
        pb = read_problem(opt);
        sh = lay_out_share(opt, pb, comm);
        th = choose_threads(opt, sh.gd, comm);
        clock.lap(clock.read);
        me = choose_method(opt, pb, sh.gd, th.threads);
        clock.lap(clock.setup);
      }))
    return EXIT_BAD;
  return me.single ? solve<float>(opt, comm, pb, sh, th, me, clock)
                   : solve<double>(opt, comm, pb, sh, th, me, clock);
}
