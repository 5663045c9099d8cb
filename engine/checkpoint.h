// SPDX-License-Identifier: GPL-3.0-or-later
// The files a run writes, every rank its rows: the state as a problem file
// (OUTPUT, or a checkpoint with its trailer, files/trailer.h) and u as a
// .npy file.
#ifndef ENGINE_CHECKPOINT_H
#define ENGINE_CHECKPOINT_H

#include <cstdint>
#include <string>

#include "../files/file_io.h"
#include "stages.h"
#include "together.h"

// Whether a checkpoint is due after absolute iterations: at every
// checkpoint_every of them, unless the run ends there anyway (its state is
// written then) or holds values that are not finite.
inline bool checkpoint_due(const Options& opt, int64_t absolute, bool ends, bool nonfinite) {
  return !opt.checkpoint.empty() && opt.checkpoint_every > 0 &&
         absolute % opt.checkpoint_every == 0 && !nonfinite && !ends;
}

// One file written by every rank: rank 0 creates it beside NAME and calls
// head(out); every rank opens it and calls parts(out); then last(out) runs
// on every rank (rank 0 may write the final bytes) and rank 0 puts the file
// in place.  The temporary has no name while the ranks can reach it on
// rank 0's host; a rank elsewhere has rank 0 name it first.  A failure
// before the file is in place leaves NAME as it was.
template <class Head, class Parts, class Last>
void write_together(const Comm& comm, const std::string& name, Head&& head, Parts&& parts,
                    Last&& last) {
  FileTarget out;
  std::string place;
  all_or_none(comm, [&] {
    if (comm.rank != 0) return;
    open_unnamed_target(out, name);
    head(out);
    place = temporary_place(out);
  });
  comm_broadcast(comm, place);
  bool reached = comm.rank == 0;
  all_or_none(comm, [&] {
    if (!reached) reached = open_placed_part(out, name, place);
  });
  if (comm_max(comm, reached ? 0 : 1) != 0) {
    all_or_none(comm, [&] {
      if (comm.rank == 0) place = name_temporary(out);
    });
    comm_broadcast(comm, place);
    all_or_none(comm, [&] {
      if (!reached) open_placed_part(out, name, place);
    });
  }
  all_or_none(comm, [&] {
    parts(out);
    if (comm.rank != 0) commit(out);  // a part: flushed and closed
  });
  last(out);
  if (comm.rank == 0) commit(out);
}

// The offsets of the arrays u .. q that ride in a trailer from byte
// `from`, each whole, in the records' order (at[REC_S] is left alone);
// returns the first byte after them.
int64_t trailer_offsets(const Grid& gd, int64_t from, int64_t at[REC_COUNT]);

// Writes the state as a problem file NAME whose maxiter is `remaining`,
// with a checkpoint's trailer (done: the iterations run in all) or none;
// with `refining`, the trailer also holds the refinement's state after
// `refined` of its iterations.  Collective: every rank writes its pixels.
struct RefineHeld;
template <class T>
void write_state(const Setup& r, const Local<T>& L, const std::string& name, int64_t remaining,
                 bool trailer, int64_t done, const RefineHeld* refining = nullptr,
                 int64_t refined = 0);

#endif
