// SPDX-License-Identifier: GPL-3.0-or-later
// The program's run inside another process (a host: the Python package),
// on a problem held in memory: the stages of run.cpp on one rank, with the
// host's observer at every check of both phases and its interrupt after
// every iteration in place of the program's signal handlers, and the
// results handed back instead of written.  The program on files and a
// host on the same bytes run the same stages, so they give the same bits.
#ifndef ENGINE_HOST_H
#define ENGINE_HOST_H

#include <cstdint>
#include <string>
#include <vector>

#include "comm.h"
#include "options.h"
#include "record.h"
#include "refinement.h"
#include "signals.h"
#include "stages.h"

// What a host is shown at a check: of the lifted phase (refining false,
// lifted set) or of the refinement (refined set); iteration counts its
// phase's iterations in all, a checkpoint's included.
struct HostCheck {
  bool refining = false;
  int64_t iteration = 0;
  const Figures* lifted = nullptr;
  const RefineFigures* refined = nullptr;
};

// A host's hooks, called on the thread that called host_run (OpenMP's
// master) while the others wait: check at every check, in the iterations
// where the program checks, so that the figures do not depend on it (true
// stops the run after the check, the state kept, as a signal does);
// interrupted after every iteration (true stops the run as a signal does).
// Either may be null.  Neither may throw.
struct HostHooks {
  void* context = nullptr;
  bool (*check)(void* context, const HostCheck& c) = nullptr;
  bool (*interrupted)(void* context) = nullptr;
};

// The hooks of a run's host, false without one (the program).
inline bool host_check(const Setup& s, const HostCheck& c) {
  return s.host != nullptr && s.host->check != nullptr && s.host->check(s.host->context, c);
}
inline bool host_interrupted(const Setup& s) {
  return s.host != nullptr && s.host->interrupted != nullptr &&
         s.host->interrupted(s.host->context);
}

// At a check, on every rank: whether the host stops the run there (the
// figures are kept, as after a signal), the same answer everywhere.
inline bool host_stops_at(const Setup& s, const HostCheck& c) {
  return s.host != nullptr && comm_max(s.comm, host_check(s, c) ? 1 : 0) != 0;
}

// After an iteration, on every rank: whether the run stops there (a signal
// on any rank, or the host's interrupt), the same answer everywhere, so
// that every rank stops after the same iteration.
inline bool stop_after_iteration(const Setup& s) {
  return comm_max(s.comm, signal_count() > 0 || host_interrupted(s) ? 1 : 0) != 0;
}

// A run of the program in a host.  input: a problem file of the .npy path
// (a description of no pixels, as describe_problem makes it, or a state
// that host_run returned); cost and observed: .npy files (npy_bytes), the
// observed values empty when the run does not refine.  The bytes stay the
// caller's and must live through the call.  opt: the program's options of
// the run (threads, iterations, check_every, tol, method, gradient,
// precision, refine and its three); host_run sets the names of the files
// and quiet itself.  state: when not empty, a file name in a folder of the
// host's, where the state after the run is written as a checkpoint (the
// program's --checkpoint), read back into HostResult::state and removed:
// after every run with state_always, else after a run that was stopped.
struct HostRun {
  const void* input = nullptr;
  int64_t input_bytes = 0;
  const void* cost = nullptr;
  int64_t cost_bytes = 0;
  const void* observed = nullptr;
  int64_t observed_bytes = 0;
  Options opt;
  std::string state;
  bool state_always = false;
  HostHooks hooks;
};

// A check of the lifted phase, as the host's record keeps it.
struct HostFigures {
  int64_t iteration = 0;
  Figures fig;
  double seconds = 0;  // since host_run began
};

// What a run hands back.
struct HostResult {
  // The image, d x pixels (column-major, first image dimension fastest):
  // the refinement's x, or the lifted mean when the run did not refine
  // (or stopped in the lifted phase); empty without an observed part.
  std::vector<double> image;
  int32_t d = 0;
  std::vector<int32_t> extents;
  bool refined = false;              // image is the refinement's
  Finish lifted;                     // how the lifted phase ended
  std::vector<HostFigures> history;  // its checks
  bool refine_ran = false;
  RefineFinish refine;  // when refine_ran
  Method me;
  Threads th;
  StageClock clock;  // the stages' seconds
  double seconds = 0;
  std::string state;  // the checkpoint's bytes, when asked
};

// Runs the stages; throws ArgError as the program would print it (bad
// input, a state that turned non-finite, a failed write of the state).
HostResult host_run(const HostRun& run);

// The description of the .npy path: the problem file of no pixels of an
// image of mimage dimensions, the points part when points has any, the
// observed part when observed has a kind, as the toolbox's
// write_program_input writes it (extents 0 x 0, or 0 x 1 for one
// dimension; flags 8 and 16 for the parts).
std::string describe_problem(const ManifoldData& manifold, int32_t mimage, double lambda,
                             int32_t maxiter, double sigma, double tau, double theta,
                             const DataPoints* points, const ObservedPart* observed);

// A .npy file in memory of float64 values in Fortran order (values: as
// many as the shape's elements).
std::vector<unsigned char> npy_bytes(const std::vector<int64_t>& shape, const double* values);

#endif
