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
#define MTV_VERSION "0"
#endif

namespace {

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

// u, ubar, s, w, wbar, g, p and q, as doubles or (single) floats; with
// data points u and s are over them and the checks keep L v beside, as
// doubles.
double state_mib(const Run& r) {
  const Grid& gd = r.gd;
  const double lifted = gd.npoints > 0 ? 8.0 * gd.V : 0.0;
  return ((r.single ? 4.0 : 8.0) * (2.0 * gd.Nu + gd.V + 3.0 * gd.Gx + gd.Px + 1.0) + lifted) *
         static_cast<double>(gd.pixels) / 1048576.0;
}

// The figures of the run, as --summary writes them.
nlohmann::json summary(const Run& r, const Finish& f, double seconds, int peak_kib,
                       double halo_bytes) {
  nlohmann::json j;
  j["iterations"] = f.done;
  j["total_iterations"] = r.trailer.done + f.done;
  j["converged"] = f.converged;
  j["interrupted"] = f.interrupted;
  if (r.points() != nullptr) j["data_points"] = r.d.points.count;
  j["energy"] = f.fig.energy;
  j["dual_bound"] = f.fig.bound;
  j["gap"] = f.fig.gap;
  j["kkt"] = f.fig.kkt;
  j["constraint"] = f.fig.constraint;
  j["normalisation"] = f.fig.normalisation;
  j["primal_residual"] = f.fig.primal;
  j["dual_residual"] = f.fig.dual;
  j["seconds"] = seconds;
  j["threads"] = r.threads;
  j["cores"] = r.cores;
  j["busy_cores"] = r.busy;
  j["ranks"] = r.comm.size;
  j["method"] = r.adaptive ? "adaptive" : "plain";
  if (r.adaptive) {
    j["eta"] = r.eta;
    j["omega"] = r.omega;
    j["relax"] = r.relax > 0.0 ? r.relax : 1.0;
  }
  j["gradient"] = r.forward ? "forward" : "cell";
  j["precision"] = r.single ? "single" : "double";
  j["sigma"] = r.sigma;
  j["tau"] = r.tau;
  if (r.norm_estimate > 0) j["norm_estimate"] = r.norm_estimate;
  j["peak_rss_mib"] = peak_kib / 1024.0;  // the largest of any rank
  j["halo_bytes_per_iteration"] = halo_bytes;
  j["state_mib"] = state_mib(r);
  return j;
}

void write_text(const std::string& name, const std::string& text) {
  FileTarget f;
  open_unnamed_target(f, name);
  write_bytes(f, 0, text.data(), static_cast<int64_t>(text.size()));
  commit(f);
}

void print_ending(const Run& r, const Finish& f, double seconds) {
  const Options& opt = r.opt;
  const int64_t total = r.trailer.done + f.done;
  if (f.interrupted)
    std::fprintf(stderr, "interrupted after %" PRId64 " iterations; state written to %s\n", total,
                 (!opt.checkpoint.empty() ? opt.checkpoint : opt.output).c_str());
  else if (f.converged)
    std::fprintf(stderr, "converged after %" PRId64 " iterations, %.1f s\n", total, seconds);
  else
    std::fprintf(stderr, "stopped at the iteration limit after %" PRId64 " iterations, %.1f s\n",
                 total, seconds);
}

}  // namespace

double elapsed(const Run& r) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
}

std::string method_text(const Run& r) {
  if (!r.adaptive) return "plain";
  if (!(r.relax > 0.0)) return "adaptive";
  char buf[48];
  std::snprintf(buf, sizeof buf, "adaptive (relaxed %g)", r.relax);
  return buf;
}

// Why the default took fewer threads than cores.
std::string busy_text(const Run& r) {
  if (r.busy == 0 || r.opt.threads > 0) return "";
  return " (" + std::to_string(r.busy) + " of " + std::to_string(r.cores) +
         " cores busy with other work)";
}

// The line that names the input, the problem and the run's sizes.
void print_header(const Run& r) {
  const Grid& gd = r.gd;
  const Options& opt = r.opt;
  if (r.comm.rank != 0 || opt.quiet) return;
  const std::string image = gd.m == 2 ? std::to_string(gd.N0) + " x " + std::to_string(gd.N1)
                                      : std::to_string(gd.pixels);
  const std::string vertices =
      std::to_string(gd.V) + " vertices" +
      (r.points() != nullptr ? " (" + std::to_string(r.d.points.count) + " data points)" : "");
  std::fprintf(stderr,
               "mtv-solve %s: %s: %s pixels, %s, %d simplices, %s gradient, %s "
               "method, lambda %g, sigma %.4g, tau %.4g; at most %" PRId64
               " iterations, checks every %" PRId64 "; %d rank%s x %d thread%s%s; state %.1f MiB%s\n",
               MTV_VERSION, opt.input.c_str(), image.c_str(), vertices.c_str(), gd.gr,
               r.forward ? "forward" : "cell", method_text(r).c_str(), r.d.lambda,
               r.sigma, r.tau, r.total, opt.check_every, r.comm.size, r.comm.size == 1 ? "" : "s",
               r.threads, r.threads == 1 ? "" : "s", busy_text(r).c_str(), state_mib(r),
               r.single ? " in single precision" : "");
}

// Creates --log with its header line.  Throws "--log NAME cannot be
// created (reason)".
void open_log(Run& r) {
  const std::string& name = r.opt.log;
  if (name.empty() || r.comm.rank != 0) return;
  r.log.f = std::fopen(name.c_str(), "w");
  if (r.log.f == nullptr)
    raise_error("--log " + name + " cannot be created (" + std::strerror(errno) + ")");
  std::fprintf(r.log.f,
               "iteration,energy,dual_bound,gap,kkt,constraint,normalisation,primal_residual,"
               "dual_residual,seconds\n");
}

void log_check(const Run& r, int64_t at, const Figures& f) {
  if (r.log.f == nullptr) return;
  std::fprintf(r.log.f, "%" PRId64 ",%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.3f\n", at,
               f.energy, f.bound, f.gap, f.kkt, f.constraint, f.normalisation, f.primal, f.dual,
               elapsed(r));
}

void print_progress(const Run& r, const Finish& f, bool last) {
  const double sec = elapsed(r);
  const double rate = f.done > 0 ? f.done / sec : 0.0;
  const double left = rate > 0 ? (r.total - f.done) / rate : 0.0;
  const Figures& g = f.fig;
  std::fprintf(stderr,
               "%s%" PRId64 " it  energy %.10g  bound %.10g  gap %.2e  kkt %.2e  |Du-PBw| %.2e  "
               "max|bu-1| %.2e  %.1f it/s  %s elapsed  %s left%s",
               last ? "" : "\r", r.trailer.done + f.done, g.energy, g.bound, g.gap, g.kkt,
               g.constraint, g.normalisation, rate, seconds_text(sec).c_str(),
               seconds_text(left).c_str(), last ? "\n" : "");
  std::fflush(stderr);
}

// The largest peak resident set of any rank, and the halo traffic: every
// border between two ranks with rows passes one unit of ubar one way and
// one unit of p the other, per iteration (floats in single precision).
void report_run(const Run& r, const Finish& f) {
  const double seconds = elapsed(r);
  const int peak_kib =
      comm_max(r.comm, static_cast<int>(std::min<long>(peak_rss_kib(), INT32_MAX)));
  const Grid& gd = r.gd;
  const double borders = static_cast<double>(std::min<int64_t>(r.comm.size, gd.units) - 1);
  const double halo_bytes =
      borders > 0 ? (r.single ? 4.0 : 8.0) * borders * static_cast<double>(gd.V + gd.Px) * gd.H
                  : 0.0;
  if (r.comm.rank != 0) return;
  if (!r.opt.summary.empty())
    write_text(r.opt.summary, summary(r, f, seconds, peak_kib, halo_bytes).dump(2) + "\n");
  if (!r.opt.quiet) print_ending(r, f, seconds);
}
