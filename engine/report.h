// SPDX-License-Identifier: GPL-3.0-or-later
// What a run tells as it goes: the first line, progress lines on stderr,
// the log of the checks, and at the end the summary and the last line
// (print_header, open_log and report_run are stages, stages.h).  Rank 0
// alone prints and writes.
#ifndef ENGINE_REPORT_H
#define ENGINE_REPORT_H

#include <cstdint>

#include "stages.h"

// The log's row of a check at iteration `at`.
void log_check(LogFile& log, const StageClock& clock, int64_t at, const Figures& f);
// The progress line: one that a carriage return overwrites, or (last) one
// that ends in a line feed.
void print_progress(const Setup& r, const Finish& f, const StageClock& clock, bool last);

#endif
