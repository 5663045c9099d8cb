// SPDX-License-Identifier: GPL-3.0-or-later
// The record of a run as it goes: the figures of a check, how the
// iteration ended, the log of the checks and the seconds of each stage.
#ifndef ENGINE_RECORD_H
#define ENGINE_RECORD_H

#include <chrono>
#include <cstdint>
#include <cstdio>

// The figures of a check.
struct Figures {
  double energy = 0, bound = 0, gap = 0, kkt = 0, constraint = 0, normalisation = 0,
         primal = 0, dual = 0;
  bool finite = true;
};

// How the iteration ended.
struct Finish {
  Figures fig;
  int64_t done = 0;         // iterations of this run
  int64_t checked_at = -1;  // absolute iteration of the latest check
  // The check before the latest, for the trend of the KKT error (its
  // iteration -1 until there is one).
  int64_t previous_at = -1;
  double previous_kkt = 0.0;
  bool converged = false, interrupted = false, nonfinite = false;
};

// The CSV log of the checks, closed when it goes.
struct LogFile {
  std::FILE* f = nullptr;
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  LogFile(LogFile&& o) noexcept : f(o.f) { o.f = nullptr; }
  ~LogFile() {
    if (f != nullptr) std::fclose(f);
  }
};

// Whether a progress line is due, every seconds after the last one (last
// moves on when it is).
inline bool progress_due(std::chrono::steady_clock::time_point& last, double every) {
  const auto now = std::chrono::steady_clock::now();
  if (std::chrono::duration<double>(now - last).count() < every) return false;
  last = now;
  return true;
}

// Where a run's time goes: the seconds of its stages, taken on rank 0's
// clock.  read: the input and this rank's share of it; start: the choices
// and steps (the norm estimates), the tables, the header; iterations: the
// sweeps and the halos; checks: the measures, their reduction and the log;
// refine: the lifted mean and the refinement's iterations; refine_checks:
// its checks; write: OUTPUT, --result or the checkpoints.  They add up to
// the run's seconds but for the summary itself.
struct StageClock {
  using Clock = std::chrono::steady_clock;
  Clock::time_point start = Clock::now(), mark = start;
  double read = 0, setup = 0, iterations = 0, checks = 0, refine = 0, refine_checks = 0, write = 0;
  // Seconds since the last lap, added to `into`.
  void lap(double& into) {
    const Clock::time_point now = Clock::now();
    into += std::chrono::duration<double>(now - mark).count();
    mark = now;
  }
  double elapsed() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
};

#endif
