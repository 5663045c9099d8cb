// SPDX-License-Identifier: GPL-3.0-or-later
// The stages of a run of mtv-solve, in the order run_solver (run.cpp) calls
// them: set up once, iterate with checks, checkpoints and signals at fixed
// iterations, then write the output and tell how the run went.  Those
// before make_steps run on every rank inside one step that fails on all
// ranks together (together.h).
#ifndef ENGINE_STAGES_H
#define ENGINE_STAGES_H

#include "state.h"

// input.cpp: the problem file (or the description and the .npy cost) and a
// checkpoint's trailer, read and checked; the image they describe.
void read_input(Run& r, FileReader& in);
// share.cpp: the grid, this rank's rows and where every array lies in its
// file.
void lay_out_share(Run& r);
// share.cpp: the threads of this rank.
void choose_threads(Run& r);
// steps.cpp: the gradient, the method and the file's steps.
void choose_method(Run& r);
// share.cpp: this rank's part of the state and of the cost (with the cost's
// checksum, this rank's part of it, when a checkpoint records or compares
// it).
void read_share(Run& r, const FileReader& in);
// checkpoint.cpp: throws when the .npy path goes on from a checkpoint of
// another cost (after the ranks' checksums were added).
void check_cost(const Run& r);
// steps.cpp: the adaptive method's steps and the sweep's tables.
Steps make_steps(Run& r);
// report.cpp: the first line and the log's header.
void print_header(const Run& r);
void open_log(Run& r);
// iterate.cpp: the sweep on every rank and thread until the iterations
// are done, the stopping rule holds, the state turns non-finite or a
// signal came.
Finish iterate(Run& r, const Steps& steps);
// checkpoint.cpp: OUTPUT, or on a signal the checkpoint.
void write_output(Run& r, const Finish& f);
// report.cpp: the summary and the last line.
void report_run(const Run& r, const Finish& f);

#endif
