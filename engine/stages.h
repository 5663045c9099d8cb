// SPDX-License-Identifier: GPL-3.0-or-later
// The stages of a run of mtv-solve, in the order run_solver (run.cpp) calls
// them, each taking what it needs and returning what it makes:
//   read_problem (problem.h)   options           -> Problem
//   lay_out_share (share.h)    Problem           -> Share
//   choose_threads (share.h)   options, Grid     -> Threads
//   choose_method (method.h)   Problem, Grid     -> Method (the steps' scalars)
//   read_share                 Problem, Share    -> Local<T> and the cost's record
//   check_cost                 Problem, the cost's record
//   make_steps (method.h)      Problem, Method   -> Steps (the sweep's tables)
//   print_header, open_log     Setup             -> LogFile
//   iterate                    Setup, Local<T>   -> Finish (the state in place)
//   write_output               Setup, Local<T>, Finish
//   report_run                 Setup, Finish, StageClock
// Those before make_steps run on every rank inside steps that fail on all
// ranks together (together.h).  T is the type the state is held in: double,
// or float with --precision single, chosen once.
#ifndef ENGINE_STAGES_H
#define ENGINE_STAGES_H

#include <string>

#include "comm.h"
#include "method.h"
#include "options.h"
#include "problem.h"
#include "record.h"
#include "share.h"

struct RefineFinish;
struct HostHooks;

// What every stage after the set-up reads, and none of them changes.
struct Setup {
  const Options& opt;
  const Comm& comm;
  const Problem& pb;
  const Share& sh;
  const Threads& th;
  const Method& me;
  const Steps& steps;
  const CostRecord& cost;  // the .npy path's cost as this run read it
  // A host's observer of the checks and its interrupt (host.h); null in
  // the program, whose signal handlers stand in for it.
  const HostHooks* host = nullptr;
};

// share.cpp: this rank's part of the state and of the cost, with the
// cost's checksum (this rank's part of it) when a checkpoint records or
// compares it.
template <class T>
Local<T> read_share(const Options& opt, const Problem& pb, const Share& sh, const Method& me,
                    int threads, CostRecord& cost);
// checkpoint.cpp: throws when the .npy path goes on from a checkpoint of
// another cost (after the ranks' checksums were added).
void check_cost(const Options& opt, const Problem& pb, const CostRecord& cost);
// report.cpp: the first line and the log with its header.
template <class T>
void print_header(const Setup& s);
LogFile open_log(const Options& opt, const Comm& comm);
// iterate.cpp: the sweep on every rank and thread until the iterations
// are done, the stopping rule holds, the state turns non-finite or a
// signal came; checkpoints on their schedule.
template <class T>
Finish iterate(const Setup& s, Local<T>& loc, LogFile& log, StageClock& clock);
// checkpoint.cpp: OUTPUT, or on a signal the checkpoint; after the
// refinement (held, rf) also --result, its image.
struct RefineHeld;
template <class T>
void write_output(const Setup& s, const Local<T>& loc, const Finish& f,
                  const RefineHeld* held = nullptr, const RefineFinish* rf = nullptr);
// report.cpp: the summary and the last line; rf: the refinement's, when
// it ran.
template <class T>
void report_run(const Setup& s, const Finish& f, const RefineFinish* rf, const StageClock& clock);

#endif
