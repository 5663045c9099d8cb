// SPDX-License-Identifier: GPL-3.0-or-later
// What a run tells as it goes: the first line, progress lines on stderr,
// the log of the checks, and at the end the summary and the last line
// (print_header, open_log and report_run are stages, stages.h).  Rank 0
// alone prints and writes.
#ifndef ENGINE_REPORT_H
#define ENGINE_REPORT_H

#include <cstdint>

#include "state.h"

// Seconds since the run started.
double elapsed(const Run& r);
// The log's row of a check at iteration `at`.
void log_check(const Run& r, int64_t at, const Figures& f);
// The progress line: one that a carriage return overwrites, or (last) one
// that ends in a line feed.
void print_progress(const Run& r, const Finish& f, bool last);

#endif
