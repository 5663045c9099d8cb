// SPDX-License-Identifier: GPL-3.0-or-later
// The files a run writes, every rank its rows: the state as a problem file
// (OUTPUT, or a checkpoint with its trailer, files/trailer.h) and u as a
// .npy file.
#ifndef ENGINE_CHECKPOINT_H
#define ENGINE_CHECKPOINT_H

#include <cstdint>
#include <string>

#include "stages.h"

// The offsets of the arrays u .. q that ride in a trailer from byte
// `from`, each whole, in the records' order (at[REC_S] is left alone);
// returns the first byte after them.
int64_t trailer_offsets(const Grid& gd, int64_t from, int64_t at[REC_COUNT]);

// Writes the state as a problem file NAME whose maxiter is `remaining`,
// with a checkpoint's trailer (done: the iterations run in all) or none.
// Collective: every rank writes its pixels.
template <class T>
void write_state(const Setup& r, const Local<T>& L, const std::string& name, int64_t remaining,
                 bool trailer, int64_t done);

#endif
