// SPDX-License-Identifier: GPL-3.0-or-later
// The files a run writes, every rank its rows: the state as a problem file
// (OUTPUT, or a checkpoint with its trailer) and u as a .npy file.  The
// trailer of a checkpoint is read and written here alone.
#ifndef ENGINE_CHECKPOINT_H
#define ENGINE_CHECKPOINT_H

#include <cstdint>
#include <string>

#include "state.h"

// The trailer of the checkpoint IN (described by d), read and checked, or
// one with present false when the flags announce none.  Throws "IN: the
// trailer is not a checkpoint's" and the like.
Trailer read_trailer(const FileReader& in, const ProblemDescription& d);

// The offsets of the arrays u .. q that ride in a trailer from byte
// `from`, each whole, in the records' order (at[REC_S] is left alone);
// returns the first byte after them.
int64_t trailer_offsets(const Grid& gd, int64_t from, int64_t at[REC_COUNT]);

// Writes the state as a problem file NAME whose maxiter is `remaining`,
// with a checkpoint's trailer (done: the iterations run in all) or none.
// Collective: every rank writes its pixels.
void write_state(const Run& r, const std::string& name, int64_t remaining, bool trailer,
                 int64_t done);
// Writes u to a .npy file of the data cost's shape.  Collective.
void write_u_npy(const Run& r, const std::string& name);

#endif
