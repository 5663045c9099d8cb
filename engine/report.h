// SPDX-License-Identifier: GPL-3.0-or-later
// What a run tells as it goes: the first line, progress lines on stderr,
// the log of the checks, and at the end the summary and the last line
// (print_header, open_log and report_run are stages, stages.h).  Rank 0
// alone prints and writes.
#ifndef ENGINE_REPORT_H
#define ENGINE_REPORT_H

#include <cstdint>
#include <nlohmann/json.hpp>

#include "refinement.h"
#include "stages.h"

// The log's row of a check at iteration `at`.
void log_check(LogFile& log, const StageClock& clock, int64_t at, const Figures& f);
// The progress line: one that a carriage return overwrites, or (last) one
// that ends in a line feed.
void print_progress(const Setup& r, const Finish& f, const StageClock& clock, bool last);
// The refinement's: its log row (a comment line of the CSV, "# refine,"
// and the figures) and its progress line (iterations counted from the
// refinement's start, before: those of a checkpoint).
void log_refine_check(LogFile& log, const RefineFigures& f);
void print_refine_progress(const Setup& r, const RefineFinish& f, int64_t before, int64_t total,
                           const StageClock& clock, bool last);
// The run's choices and where its time went, as the summary gives them:
// method (the diagonal method's eta, omega and relax too), gradient,
// precision, sigma, tau, threads, cores, busy_cores and stage_seconds.
nlohmann::json run_choices(const Method& me, const Threads& th, const StageClock& c);

#endif
