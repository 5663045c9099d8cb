// SPDX-License-Identifier: GPL-3.0-or-later
// What a run tells: its first line, progress lines, the log of the checks,
// the summary and the last line.
#include "report.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "../files/file_io.h"
#include "../support/errors.h"
#include "stages.h"

#ifndef MTV_VERSION
// Fallback for a build that sets no version. print_header prints it with %s, so a definition given
// by the build must be a string literal too.
#define MTV_VERSION "0"
#endif

namespace {

// Picks the unit by size and cuts the rest off instead of rounding: 3725 s gives "1h02m" (3725 /
// 3600 = 1, then 3725 / 60 = 62 and 62 % 60 = 2).
std::string seconds_text(double s) {
  // The negated comparison catches NaN as well as negative times. Both tests must come before the
  // casts to int below, which are undefined for values that do not fit.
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

// The peak of this whole process, all its threads together; Linux gives ru_maxrss in KiB.
// report_run takes the largest over the ranks.
long peak_rss_kib() {
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// u, ubar, s, w, wbar, g, p and q, as doubles or (single) floats; with
// data points u and s are over them and the checks keep L v beside, as
// doubles.
double state_mib(const Grid& gd, double element_bytes) {
  // The additional V values per pixel count 8 bytes each whatever element_bytes is. Without data
  // points, Nu = V = 10 and Gx = Px = 4 make 20 + 10 + 12 + 4 + 1 = 47 values, so 376 bytes a
  // pixel in double precision. The pixels are those of the whole image, not of one rank.
  const double lifted = gd.npoints > 0 ? 8.0 * gd.V : 0.0;
  return (element_bytes * (2.0 * gd.Nu + gd.V + 3.0 * gd.Gx + gd.Px + 1.0) + lifted) *
         static_cast<double>(gd.pixels) / 1048576.0;
}

// The refinement's part of the summary: how it ended, the true energy of
// its start (the lifted mean) and of its result, and every check.
nlohmann::json refine_summary(const Setup& r, const RefineFinish& f, const StageClock& c) {
  // Parallel arrays: the same index in each belongs to the same check. They are created as arrays
  // because a default json value is null, and a history without checks must come out as [].
  nlohmann::json h = {{"iteration", nlohmann::json::array()},
                      {"energy", nlohmann::json::array()},
                      {"stationarity", nlohmann::json::array()},
                      {"seconds", nlohmann::json::array()}};
  for (const RefineFigures& g : f.history) {
    h["iteration"].push_back(g.iteration);
    h["energy"].push_back(g.energy);
    h["stationarity"].push_back(g.stationarity);
    h["seconds"].push_back(g.seconds);
  }
  // "iterations" counts this run alone and so divides clock.refine, while "total_iterations" is
  // the count stored with the latest check. A run without iterations reports 0 ms instead of
  // dividing by zero.
  return {{"iterations", f.done},
          {"total_iterations", f.fig.iteration},
          {"converged", f.converged},
          {"interrupted", f.interrupted},
          {"tolerance", r.me.refine_tol},
          {"energy", f.fig.energy},
          {"data", f.fig.data},
          {"tv", f.fig.tv},
          {"stationarity", f.fig.stationarity},
          {"start_energy", f.start.energy},
          {"ms_per_iteration", f.done > 0 ? 1000.0 * c.refine / f.done : 0.0},
          {"history", h}};
}

}  // namespace

nlohmann::json run_choices(const Method& me, const Threads& th, const StageClock& c) {
  nlohmann::json j;
  j["method"] = method_entry(me.id).name;
  // These three keys are present for the diagonal method only, so a reader of the summary must not
  // expect them for another one.
  if (me.id == MethodId::Diagonal) {
    j["eta"] = me.eta;
    j["omega"] = me.omega;
    // A relax that is not positive is reported as 1.
    j["relax"] = me.relax > 0.0 ? me.relax : 1.0;
  }
  j["gradient"] = me.forward ? "forward" : "cell";
  j["precision"] = me.single ? "single" : "double";
  j["sigma"] = me.sigma;
  j["tau"] = me.tau;
  j["threads"] = th.threads;
  j["cores"] = th.cores;
  j["busy_cores"] = th.busy;
  j["stage_seconds"] = {{"read", c.read},         {"start", c.setup},
                        {"iterations", c.iterations}, {"checks", c.checks},
                        {"refine", c.refine},     {"refine_checks", c.refine_checks},
                        {"write", c.write}};
  return j;
}

namespace {

// The figures of the run, as --summary writes them.
nlohmann::json summary(const Setup& r, const Finish& f, const RefineFinish* rf,
                       const StageClock& clock, double seconds, int peak_kib, double halo_bytes,
                       double element_bytes) {
  const Method& me = r.me;
  nlohmann::json j;
  j["iterations"] = f.done;
  // Iterations before this run, from the checkpoint's trailer, plus its own: 500 and 200 give 700.
  j["total_iterations"] = r.pb.trailer.done + f.done;
  j["converged"] = f.converged;
  j["interrupted"] = f.interrupted;
  if (r.pb.points() != nullptr) j["data_points"] = r.pb.d.points.count;
  j["energy"] = f.fig.energy;
  j["dual_bound"] = f.fig.bound;
  j["gap"] = f.fig.gap;
  j["kkt"] = f.fig.kkt;
  j["constraint"] = f.fig.constraint;
  j["normalisation"] = f.fig.normalisation;
  j["primal_residual"] = f.fig.primal;
  j["dual_residual"] = f.fig.dual;
  j["seconds"] = seconds;
  // update replaces keys that already exist, so a name used both in run_choices and above would
  // take the value from run_choices.
  j.update(run_choices(me, r.th, clock));
  // The iterations alone, without the checks, the start and the files.
  j["ms_per_iteration"] = f.done > 0 ? 1000.0 * clock.iterations / f.done : 0.0;
  j["ranks"] = r.comm.size;
  // Optional key, like data_points and refine: it is left out, not written as zero, when there is
  // no positive estimate.
  if (me.norm_estimate > 0) j["norm_estimate"] = me.norm_estimate;
  j["peak_rss_mib"] = peak_kib / 1024.0;  // the largest of any rank
  j["halo_bytes_per_iteration"] = halo_bytes;
  j["state_mib"] = state_mib(r.sh.gd, element_bytes);
  if (rf != nullptr) j["refine"] = refine_summary(r, *rf, clock);
  return j;
}

// The text goes out whole at offset 0 and commit comes last, so an exception from opening or
// writing leaves the target uncommitted.
void write_text(const std::string& name, const std::string& text) {
  FileTarget f;
  open_unnamed_target(f, name);
  write_bytes(f, 0, text.data(), static_cast<int64_t>(text.size()));
  commit(f);
}

// Prints one line, or two when rf is given. A null rf means that no refinement took place.
void print_ending(const Setup& r, const Finish& f, const RefineFinish* rf, double seconds) {
  const Options& opt = r.opt;
  const int64_t total = r.pb.trailer.done + f.done;
  // The refinement's outcome first, in words of its own; the last line
  // stays the lifted phase's.
  if (rf != nullptr && rf->interrupted)
    std::fprintf(stderr, "refinement interrupted after %" PRId64 " iterations; state written to %s\n",
                 rf->fig.iteration, (!opt.checkpoint.empty() ? opt.checkpoint : opt.result).c_str());
  else if (rf != nullptr)
    std::fprintf(stderr,
                 "refinement: stationarity %.2e %s its tolerance %.0e after %" PRId64
                 " iterations; energy %.10g from the lifted mean's %.10g\n",
                 rf->fig.stationarity, rf->converged ? "at or below" : "above", r.me.refine_tol,
                 rf->fig.iteration, rf->fig.energy, rf->start.energy);
  // Interruption is tested before convergence: a lifted phase that converged can be followed by a
  // refinement that a signal stopped, and the last line then has to say interrupted. Without
  // --checkpoint the line names the output file.
  if (f.interrupted || (rf != nullptr && rf->interrupted))
    std::fprintf(stderr, "interrupted after %" PRId64 " iterations; state written to %s\n", total,
                 (!opt.checkpoint.empty() ? opt.checkpoint : opt.output).c_str());
  else if (f.converged)
    std::fprintf(stderr, "converged after %" PRId64 " iterations, %.1f s\n", total, seconds);
  else
    std::fprintf(stderr, "stopped at the iteration limit after %" PRId64 " iterations, %.1f s\n",
                 total, seconds);
}

// How long the rest takes: with a tolerance, from the trend of the KKT
// error toward it (log-linear between the last two checks), without one
// from the iteration limit.  False while neither tells.
bool time_left(const Setup& r, const Finish& f, double per_iteration, double& left,
               const char*& how) {
  const double tol = r.opt.tol;
  const int64_t remaining = r.me.total - f.done;
  // Without a measured rate, or with NaN, nothing can be predicted.
  if (!(per_iteration > 0.0)) return false;
  // With 1000 iterations allowed, 400 done and 0.01 s for each, 6 s are left.
  if (!(tol > 0.0)) {
    left = remaining * per_iteration;
    how = " to the limit";
    return true;
  }
  const double kkt = f.fig.kkt, before = f.previous_kkt;
  // The trend needs two checks at different iterations and an error that fell between them but is
  // still positive. Otherwise the logarithm or the rate below would be zero, negative or
  // undefined.
  if (f.previous_at < 0 || f.checked_at <= f.previous_at || !(kkt > 0.0) || !(before > kkt))
    return false;
  // The fall of the natural logarithm per iteration. From 1e-2 to 1e-3 within 100 iterations it is
  // 0.023; a tolerance of 1e-5 is then ln(100) / 0.023 = 200 iterations away.
  const double rate = std::log(before / kkt) / static_cast<double>(f.checked_at - f.previous_at);
  const double iterations = kkt > tol ? std::log(kkt / tol) / rate : 0.0;
  // The iteration limit ends the run in any case, so it caps a slow trend.
  left = std::min(iterations, static_cast<double>(remaining)) * per_iteration;
  how = " by the KKT trend";
  return std::isfinite(left);
}

}  // namespace

// T is the element type of the state and matters here only for its size and the precision named at
// the end of the line.
template <class T>
void print_header(const Setup& r) {
  const Grid& gd = r.sh.gd;
  const Options& opt = r.opt;
  if (r.comm.rank != 0 || opt.quiet) return;
  const std::string image = gd.m == 2 ? std::to_string(gd.N0) + " x " + std::to_string(gd.N1)
                                      : std::to_string(gd.pixels);
  const std::string vertices =
      std::to_string(gd.V) + " vertices" +
      (r.pb.points() != nullptr ? " (" + std::to_string(r.pb.d.points.count) + " data points)" : "");
  // Why the default took fewer threads than cores.
  const std::string busy = r.th.busy == 0 || opt.threads > 0
                               ? ""
                               : " (" + std::to_string(r.th.busy) + " of " +
                                     std::to_string(r.th.cores) + " cores busy with other work)";
  std::fprintf(stderr,
               "mtv-solve %s: %s: %s pixels, %s, %d simplices, %s gradient, %s "
               "method, lambda %g, sigma %.4g, tau %.4g; at most %" PRId64
               " iterations, checks every %" PRId64 "; %d rank%s x %d thread%s%s; state %.1f MiB%s\n",
               MTV_VERSION, opt.input.c_str(), image.c_str(), vertices.c_str(), gd.gr,
               r.me.forward ? "forward" : "cell", method_text(r.me).c_str(), r.pb.d.lambda,
               r.me.sigma, r.me.tau, r.me.total, opt.check_every, r.comm.size,
               r.comm.size == 1 ? "" : "s", r.th.threads, r.th.threads == 1 ? "" : "s", busy.c_str(),
               state_mib(gd, sizeof(T)), sizeof(T) == 4 ? " in single precision" : "");
}

// Creates --log with its header line.  Throws "--log NAME cannot be
// created (reason)".
LogFile open_log(const Options& opt, const Comm& comm) {
  // A null log.f stands for no log, both without --log and on the other ranks; log_check and
  // log_refine_check return at once on it.
  LogFile log;
  const std::string& name = opt.log;
  if (name.empty() || comm.rank != 0) return log;
  // Mode "w" empties an existing file, so the log starts afresh with each run.
  log.f = std::fopen(name.c_str(), "w");
  if (log.f == nullptr)
    raise_error("--log " + name + " cannot be created (" + std::strerror(errno) + ")");
  std::fprintf(log.f,
               "iteration,energy,dual_bound,gap,kkt,constraint,normalisation,primal_residual,"
               "dual_residual,seconds\n");
  return log;
}

// The fields must keep the order of the header in open_log. Seventeen significant digits let a
// double be read back exactly; the time is that of writing the row.
void log_check(LogFile& log, const StageClock& clock, int64_t at, const Figures& f) {
  if (log.f == nullptr) return;
  std::fprintf(log.f, "%" PRId64 ",%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.3f\n", at,
               f.energy, f.bound, f.gap, f.kkt, f.constraint, f.normalisation, f.primal, f.dual,
               clock.elapsed());
}

void print_progress(const Setup& r, const Finish& f, const StageClock& clock, bool last) {
  const double sec = clock.elapsed();
  // Reading and setup are taken off, but checks stay in, so the rate predicts real waiting time:
  // 200 iterations at 12 s elapsed, 2 s of them before the start, give 20 it/s.
  const double iterating = sec - clock.read - clock.setup;
  const double rate = f.done > 0 && iterating > 0 ? f.done / iterating : 0.0;
  double left = 0.0;
  const char* how = "";
  // A rate of zero is passed on as zero time per iteration, which time_left refuses, and the line
  // shows "?".
  const bool known = time_left(r, f, rate > 0 ? 1.0 / rate : 0.0, left, how);
  const Figures& g = f.fig;
  std::fprintf(stderr,
               "%s%" PRId64 " it  energy %.10g  bound %.10g  gap %.2e  kkt %.2e  |Du-PBw| %.2e  "
               "max|bu-1| %.2e  %.1f it/s  %s elapsed  %s left%s%s",
               last ? "" : "\r", r.pb.trailer.done + f.done, g.energy, g.bound, g.gap, g.kkt,
               g.constraint, g.normalisation, rate, seconds_text(sec).c_str(),
               known ? seconds_text(left).c_str() : "?", known ? how : "", last ? "\n" : "");
  std::fflush(stderr);
}

// The largest peak resident set of any rank, and the halo traffic: every
// border between two ranks with rows passes one unit of ubar one way and
// one unit of p the other, per iteration (floats in single precision).
template <class T>
void report_run(const Setup& r, const Finish& f, const RefineFinish* rf, const StageClock& clock) {
  // Taken before the exchange below, so that waiting for other ranks is not counted.
  const double seconds = clock.elapsed();
  // Every rank has to take part in this maximum, so it must stay ahead of the return for ranks
  // other than 0. The cap keeps the long within the int that is exchanged.
  const int peak_kib =
      comm_max(r.comm, static_cast<int>(std::min<long>(peak_rss_kib(), INT32_MAX)));
  const Grid& gd = r.sh.gd;
  // Ranks beyond the number of units hold no rows and add no border: 8 ranks on 5 units have 4
  // borders, one rank has none.
  const double borders = static_cast<double>(std::min<int64_t>(r.comm.size, gd.units) - 1);
  const double halo_bytes =
      borders > 0 ? sizeof(T) * borders * static_cast<double>(gd.V + gd.Px) * gd.H : 0.0;
  if (r.comm.rank != 0) return;
  if (!r.opt.summary.empty())
    write_text(r.opt.summary,
               summary(r, f, rf, clock, seconds, peak_kib, halo_bytes, sizeof(T)).dump(2) + "\n");
  // Quiet silences the closing lines only; a requested summary is still written.
  if (!r.opt.quiet) print_ending(r, f, rf, seconds);
}

// The templates are defined in this source file, so both element types must be instantiated here
// for other files to link against them.
template void print_header<double>(const Setup&);
template void print_header<float>(const Setup&);
template void report_run<double>(const Setup&, const Finish&, const RefineFinish*,
                                 const StageClock&);
template void report_run<float>(const Setup&, const Finish&, const RefineFinish*,
                                const StageClock&);

// After the prefix come iteration, energy, data, tv, stationarity and seconds, which are not the
// columns of the header. The time is the one stored with the check, not the time of writing.
void log_refine_check(LogFile& log, const RefineFigures& f) {
  if (log.f == nullptr) return;
  std::fprintf(log.f, "# refine,%" PRId64 ",%.17g,%.17g,%.17g,%.17g,%.3f\n", f.iteration, f.energy,
               f.data, f.tv, f.stationarity, f.seconds);
}

// Both the count and the limit are shifted by before: with 300 earlier iterations, 50 done and a
// total of 1000 it shows 350 of at most 1300.
void print_refine_progress(const Setup& r, const RefineFinish& f, int64_t before, int64_t total,
                           const StageClock& clock, bool last) {
  const double sec = clock.elapsed();
  // Divides the clock's refine time, not the elapsed time, by this run's iterations alone.
  const double ms = f.done > 0 ? 1000.0 * clock.refine / f.done : 0.0;
  std::fprintf(stderr,
               "%srefine %" PRId64 " it (at most %" PRId64 ")  energy %.10g (from %.10g)  "
               "stationarity %.2e (tol %.0e)  %.2f ms/it  %s elapsed%s",
               last ? "" : "\r", before + f.done, before + total, f.fig.energy, f.start.energy,
               f.fig.stationarity, r.me.refine_tol, ms, seconds_text(sec).c_str(), last ? "\n" : "");
  std::fflush(stderr);
}
