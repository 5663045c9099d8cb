// SPDX-License-Identifier: GPL-3.0-or-later
// The run of mtv-solve in its stages (stages.h): set up once (the input, this
// rank's share, the method and its steps), iterate with checks,
// checkpoints and signals at fixed iterations, then write the output and
// the summary.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "../files/file_io.h"
#include "stages.h"
#include "state.h"
#include "together.h"

namespace {

// The stages before the iteration that every rank runs, and that stop
// every rank with one message when one of them fails on any.
bool set_up(Run& r) {
  FileReader in;
  if (!together(r.comm, [&] {
        read_input(r, in);
        lay_out_share(r);
        choose_threads(r);
        choose_method(r);
        read_share(r, in);
      }))
    return false;
  // The cost's checksum is the sum of its words' terms, the same in any
  // order of the ranks.
  if (r.cost_read.present) r.cost_read.checksum = comm_sum(r.comm, r.cost_read.checksum);
  return together(r.comm, [&] { check_cost(r); });
}

}  // namespace

int run_solver(const Options& opt, const Comm& comm) {
  Run r(opt, comm);
  if (!set_up(r)) return EXIT_BAD;
  const Steps steps = make_steps(r);
  print_header(r);
  open_log(r);

  const Finish f = iterate(r, steps);
  if (f.nonfinite) {
    if (comm.rank == 0)
      std::fprintf(stderr,
                   "mtv-solve: the state turned non-finite by iteration %" PRId64
                   "; nothing written (check the data cost and the steps)\n",
                   f.checked_at);
    return EXIT_NONFINITE;
  }
  write_output(r, f);
  report_run(r, f);
  return f.interrupted ? EXIT_SIGNAL : EXIT_FINISHED;
}
