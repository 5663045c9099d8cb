// SPDX-License-Identifier: GPL-3.0-or-later
// The refinement of a run (--refine): after the lifted phase, a local
// method on the true energy (refine/refine.h) from the lifted mean, on every
// rank's rows and every thread's block of them, with checks at fixed
// iterations, checkpoints and signals as the lifted phase has them.
//
// Sharing.  An iteration is two phases over the units (rows) of every
// thread, each reading only the other's outputs: the dual phase reads xbar
// one unit ahead, the primal phase the contributions one unit behind.  The
// ranks pass the first unit of xbar back and the last unit of the
// contributions on between the phases, the threads meet at a barrier, so
// every pixel receives what one whole-grid pass gives, whatever the split.
// A check sums its measures per unit in pixel order; rank 0 adds the units
// in unit order.
#ifndef ENGINE_REFINEMENT_H
#define ENGINE_REFINEMENT_H

#include <cstdint>
#include <vector>

#include "../refine/refine.h"
#include "stages.h"

// The figures of a check of the refinement.
struct RefineFigures {
  int64_t iteration = 0;  // of the refinement, at the check
  double energy = 0, data = 0, tv = 0, stationarity = 0;
  double seconds = 0;     // since the run started
  bool finite = true;
};

// How the refinement ended.
struct RefineFinish {
  RefineFigures fig;    // of the latest check
  RefineFigures start;  // the true energy of the start (the lifted mean)
  std::vector<RefineFigures> history;  // every check, on rank 0
  int64_t done = 0;     // iterations of this run
  bool converged = false, interrupted = false, nonfinite = false;
};

// This rank's state of the refinement: x and xbar with one unit after this
// rank's pixels (the successor's first, which the dual phase and the
// energy read), xi, and the contributions with one unit before them.
struct RefineHeld {
  Doubles x, xbar, xi, grad;
  int64_t after = 0, before = 0;  // ghost pixels
  int64_t done = 0;               // iterations before this run (a checkpoint's)
  int64_t lifted_done = 0;        // the lifted phase's iterations in all, for the checkpoints
};

// The tables of the refinement of the problem, with the run's gradient;
// `masked`: some pixel of the image (on any rank) is unobserved.
RefineTables refine_tables(const Problem& pb, const Method& me, bool masked);
// Whether some pixel of this rank is unobserved (its f holds a NaN).
bool any_unobserved(const Doubles& f, int32_t d);
// The state from the start x0 (this rank's pixels, taken over and patched
// where not finite; f their observed values), or from a checkpoint's
// trailer, whose arrays follow vbar.
RefineHeld start_refinement(const Setup& s, const RefineTables& t, Doubles x0, const Doubles& f);
RefineHeld resume_refinement(const Setup& s, const RefineTables& t);
// The iterations until the stationarity measure is at most the tolerance,
// the iteration limit, a signal or a state that is not finite; the lifted
// state loc rides in the checkpoints.
template <class T>
RefineFinish refine(const Setup& s, const RefineTables& t, RefineHeld& held, const Local<T>& loc,
                    LogFile& log, StageClock& clock);

#endif
