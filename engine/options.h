// SPDX-License-Identifier: GPL-3.0-or-later
// The options of mtv-solve.
#ifndef ENGINE_OPTIONS_H
#define ENGINE_OPTIONS_H

#include <cstdint>
#include <string>

// Exit statuses.
enum ExitStatus {
  EXIT_FINISHED = 0,     // the run ended: converged or at its iteration limit
  EXIT_BAD = 1,          // bad usage, input or I/O
  EXIT_SIGNAL = 2,       // stopped by SIGINT or SIGTERM; the state was written
  EXIT_NONFINITE = 3     // the state turned non-finite; nothing written
};

struct Options {
  std::string input, output;
  int64_t iterations = -1;  // -1: the input's maxiter
  int threads = 0;          // 0: the cores this process may use
  int64_t check_every = 50;
  double tol = 0.0;
  std::string method;    // empty: plain, or what a checkpoint says
  double relax = 0.0;    // 0: the adaptive method's default, or what a checkpoint says
  std::string precision;  // single or double; empty: what a checkpoint says, else double
  std::string gradient;  // empty: what the input says
  double progress = 5.0;
  bool quiet = false;
  std::string log, summary, checkpoint;
  int64_t checkpoint_every = 0;
  int32_t extents[2] = {0, 0};  // --extents, 0: not given
  std::string cost;             // --cost COST.npy
  std::string observed;         // --observed F.npy (the .npy path's observed values)
  std::string result;           // --result RESULT.npy: the image of manifold values
  bool refine = false;          // --refine: the local method on the true energy after the lifting
  double refine_tol = -1.0;     // -1: the default
  int64_t refine_iterations = -1;  // -1: the default
  int64_t refine_check_every = 0;  // 0: the default
};

// Runs the program on parsed options; returns the exit status.  Throws
// ArgError for bad input and I/O.
struct Comm;
int run_solver(const Options& opt, const Comm& comm);

#endif
