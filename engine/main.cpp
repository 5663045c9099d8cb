// SPDX-License-Identifier: GPL-3.0-or-later
// mtv-solve: the primal-dual method of the toolbox on a problem file, on
// all cores and, started by mpirun, across machines.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../support/errors.h"
#include "comm.h"
#include "method.h"
#include "options.h"
#include "together.h"

#ifndef MTV_VERSION
// Fallback for a build that passes no version. It has to be a string literal, since the --version
// text is built by appending it to a std::string.
#define MTV_VERSION "0"
#endif

namespace {

// Printed as the footer of --help. The texts describe what parse, run and run_solver return, so a
// changed status has to be changed here too.
const char* const exit_table =
    "Exit status:\n"
    "  0  the run ended: converged, or all its iterations ran\n"
    "  1  bad usage, a malformed input or a failed read or write\n"
    "  2  stopped by SIGINT or SIGTERM after a whole iteration; the checkpoint\n"
    "     was written (without one: OUTPUT with the iterations still to run, or\n"
    "     with --cost only u, which cannot be continued)\n"
    "  3  the state turned non-finite; nothing was written\n"
    "Under mpirun the status is mpirun's: 0 for a finished run, otherwise\n"
    "non-zero (the summary's \"interrupted\" tells a stop by a signal apart).\n";

// Reads one whole number at pos and moves pos past it, leaving the separator for read_extents to
// judge. For "640x480" the first call gives 640 and pos 3, the second, started at 4, gives 480 and
// pos 7.
int32_t parse_extent(const std::string& text, std::size_t& pos) {
  std::size_t used = 0;
  long long v = 0;
  try {
    // Base 10 keeps the x from being taken as a hexadecimal prefix: "0x10" reads as 0 and fails
    // the range test below.
    v = std::stoll(text.substr(pos), &used);
  } catch (...) {
    // stoll throws both when there is no number and when it overflows long long; a used of 0 sends
    // both to the same message.
    used = 0;
  }
  // The upper limit is the largest int32_t, so the cast below loses nothing.
  if (used == 0 || v < 1 || v > 2147483647) raise_error("--extents must be N0xN1 with whole extents of at least 1");
  pos += used;
  return static_cast<int32_t>(v);
}

// --extents N0xN1.
void read_extents(const std::string& text, Options& opt) {
  std::size_t pos = 0;
  opt.extents[0] = parse_extent(text, pos);
  if (pos >= text.size() || (text[pos] != 'x' && text[pos] != 'X'))
    raise_error("--extents must be N0xN1 with whole extents of at least 1");
  ++pos;
  opt.extents[1] = parse_extent(text, pos);
  // Text left after the second number is an error: "640x480x3" stops at pos 7 of 9.
  if (pos != text.size()) raise_error("--extents must be N0xN1 with whole extents of at least 1");
}

// The files and the run's length and checks.
void add_run_options(CLI::App& app, Options& opt) {
  app.add_option("INPUT", opt.input, "problem file (or, with --cost, the description)")->required();
  app.add_option("OUTPUT", opt.output, "file to write the final state to")->required();
  // Zero is a real request: choose_method takes any count from 0 up as given, and falls back to
  // the file's maxiter only for a negative value.
  const auto count = CLI::Range(int64_t{0}, int64_t{2147483647}, "a count from 0 to 2147483647");
  const auto positive = CLI::Range(int64_t{1}, int64_t{2147483647}, "a count from 1 to 2147483647");
  app.add_option("--iterations", opt.iterations, "iterations to run (default: INPUT's maxiter)")
      ->check(count);
  app.add_option("--threads", opt.threads, "threads per rank (default: the cores this process may use)")
      ->check(CLI::Range(1, 4096, "a count from 1 to 4096"));
  app.add_option("--check-every", opt.check_every,
                 "iterations between checks of the energy, the residuals and the stopping rule")
      ->capture_default_str()
      ->check(positive);
  app.add_option("--tol", opt.tol, "stop at a check whose KKT error is at most this (0: never)")
      ->capture_default_str()
      ->check(CLI::Validator(
          [](std::string& v) {
            // A CLI11 validator returns an empty string to accept and a message to refuse. The
            // comparisons below turn away "nan", which fails x >= 0, and "inf", which fails x <
            // 1e300.
            const double x = std::strtod(v.c_str(), nullptr);
            return x >= 0.0 && x < 1e300 ? std::string() : std::string("must be a number of at least 0");
          },
          "NUMBER >= 0"));
  // Help and accepted values both come from the method table in method.cpp, so a new entry or
  // alias there needs no change here.
  app.add_option("--method", opt.method, methods_help())->check(CLI::IsMember(method_values()));
  // Given with the plain method, this passes parsing and is refused later by choose_relaxation,
  // which also stores a RHO of exactly 1 as 0, meaning no relaxation.
  app.add_option("--relax", opt.relax,
                 "over-relaxation of the diagonal method: every step z -> T(z) becomes "
                 "z + RHO (T(z) - z); 1 is none (default: 1.7; a checkpoint goes on with its own)")
      ->check(CLI::Range(1.0, 1.99, "a number from 1 to 1.99"));
  app.add_option("--precision", opt.precision,
                 "the state held in memory as double or as single (floats: half the memory "
                 "and the traffic of an iteration; every step computed in double from the "
                 "stored values and rounded once when stored, the checks in double, OUTPUT and "
                 "checkpoints in doubles; the KKT error then stalls near the floats' "
                 "rounding) (default: double, or what a checkpoint says)")
      ->check(CLI::IsMember({"single", "double"}));
  // On a state that the program wrote, choose_gradient refuses a value other than the recorded
  // one.
  app.add_option("--gradient", opt.gradient,
                 "cell: the modules' operator; forward: per-pixel forward differences "
                 "(default: what INPUT records, cell for trovask's files)")
      ->check(CLI::IsMember({"cell", "forward"}));
}

// What the run tells and writes besides OUTPUT, and the inputs' forms.
void add_output_options(CLI::App& app, Options& opt, std::string& extents) {
  app.add_option("--progress", opt.progress, "seconds between progress lines")
      ->capture_default_str()
      ->check(CLI::Range(0.001, 1e9, "a number of seconds of at least 0.001"));
  app.add_flag("--quiet", opt.quiet, "no progress lines");
  app.add_option("--log", opt.log, "CSV file with a row per check");
  app.add_option("--summary", opt.summary, "JSON file with the figures of the run");
  app.add_option("--checkpoint", opt.checkpoint,
                 "problem file that receives the state every --checkpoint-every iterations "
                 "(and on SIGINT or SIGTERM); continue with: mtv-solve CHECKPOINT OUTPUT");
  // The range starts at 1, so a 0 in this field can only mean that the option was not given; run
  // relies on that.
  app.add_option("--checkpoint-every", opt.checkpoint_every, "iterations between checkpoints")
      ->check(CLI::Range(int64_t{1}, int64_t{2147483647}, "a count from 1 to 2147483647"));
  app.add_option("--cost", opt.cost,
                 "the data cost as a .npy file (float64, Fortran order, vecs x N0 [x N1]); INPUT "
                 "then describes the manifold and the parameters on an image of no pixels (or is a "
                 "checkpoint of such a run) and OUTPUT receives the lifted u as a .npy file");
  // Kept as text and parsed in run, where a malformed value is caught and reported like other
  // failures.
  app.add_option("--extents", extents, "N0xN1, for a two-dimensional file that does not record them");
  app.add_option("--result", opt.result,
                 "a .npy file (float64, Fortran order, d x N0 [x N1]) that receives the image of "
                 "manifold values: at every pixel the weighted mean that the lifted state stands "
                 "for (INPUT must hold the manifold's geometry: an observed part)");
  // A checkpoint taken during the refinement turns it on without this flag, and --result is needed
  // then as well.
  app.add_flag("--refine", opt.refine,
               "after the lifted phase, refine its mean on the true energy (the squared geodesic "
               "distances to the observed values plus lambda times the total variation on the "
               "manifold) with a local primal-dual method, to --refine-tol; the image goes to "
               "--result (INPUT must hold an observed part)");
  app.add_option("--refine-tol", opt.refine_tol,
                 "stop the refinement at a check whose stationarity measure is at most this "
                 "(default 1e-4; 0: never)")
      ->check(CLI::Range(0.0, 1e300, "a number of at least 0"));
  app.add_option("--refine-iterations", opt.refine_iterations,
                 "iterations of the refinement at most (default 20000)")
      ->check(CLI::Range(int64_t{0}, int64_t{2147483647}, "a count from 0 to 2147483647"));
  // Zero is excluded here, unlike for the two options above, because choose_refinement takes only
  // a positive interval as given.
  app.add_option("--refine-check-every", opt.refine_check_every,
                 "iterations of the refinement between its checks (default 25)")
      ->check(CLI::Range(int64_t{1}, int64_t{2147483647}, "a count from 1 to 2147483647"));
  app.add_option("--observed", opt.observed,
                 "the observed values as a .npy file (float64, Fortran order, d x N0 [x N1]), on "
                 "the .npy path (with --cost); a problem file carries its own");
  app.set_version_flag("--version", std::string("mtv-solve ") + MTV_VERSION);
}

// Parses the command line; returns -1 to go on, or the exit status of a
// call for help or the version, or of a parse error (rank 0 prints).
int parse(CLI::App& app, int argc, char** argv, const Comm& comm) {
  // CLI11 reports help and version by exceptions derived from ParseError, so their handlers must
  // stand before the general one; otherwise --help would end as bad usage.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    if (comm.rank == 0) app.exit(e);
    return 0;
  } catch (const CLI::CallForVersion& e) {
    if (comm.rank == 0) app.exit(e);
    return 0;
  } catch (const CLI::ParseError& e) {
    // Printed here rather than through app.exit, so that the status is EXIT_BAD and not one of
    // CLI11's own codes.
    if (comm.rank == 0) std::fprintf(stderr, "mtv-solve: %s\n(mtv-solve --help shows the usage)\n", e.what());
    return EXIT_BAD;
  }
  return -1;
}

// The run on the parsed options; a failure that reaches here ends every
// rank.
int run(Options& opt, const std::string& extents, const Comm& comm) {
  try {
    if (!extents.empty()) read_extents(extents, opt);
    if (!opt.checkpoint.empty() && opt.checkpoint_every == 0)
      raise_error("--checkpoint needs --checkpoint-every N");
    return run_solver(opt, comm);
  } catch (const ArgError& e) {
    print_failure(e.message);
  } catch (const std::bad_alloc&) {
    print_failure("out of memory");
  }
  // A failure may strike one rank while the others wait for it in a communication; returning alone
  // could leave them hanging.
  if (comm.size > 1) comm_abort(comm, EXIT_BAD);
  return EXIT_BAD;
}

}  // namespace

// Communication starts first, because it may take arguments out of argv and because parse needs
// the rank to decide who prints. The options are bound by reference to opt and extents, which
// therefore live here until parsing is over.
int main(int argc, char** argv) {
  Comm comm;
  try {
    comm = comm_start(&argc, &argv);
  } catch (const ArgError& e) {
    print_failure(e.message);
    return EXIT_BAD;
  }
  Options opt;
  CLI::App app{
      "mtv-solve: runs the primal-dual method of the lifted total-variation problem on a problem "
      "file (as trovask writes it) and writes the final state to OUTPUT, a problem file of the "
      "same format whose maxiter is the number of iterations still to run.  INPUT is read "
      "completely first, so OUTPUT may be INPUT.  Started by mpirun, the rows of the image are "
      "shared among the ranks.  Progress goes to stderr.",
      "mtv-solve"};
  app.footer(exit_table);
  std::string extents;
  add_run_options(app, opt);
  add_output_options(app, opt, extents);
  int status = parse(app, argc, argv, comm);
  // Only -1 leads to the run; help, version and usage errors skip it but still pass through
  // comm_finish.
  if (status < 0) status = run(opt, extents, comm);
  comm_finish(comm);
  return status;
}
