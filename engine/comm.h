// SPDX-License-Identifier: GPL-3.0-or-later
// The ranks of a run and the few messages they exchange.  Without MPI (a
// build without it, or a start without mpirun) there is one rank and every
// operation is local.
#ifndef ENGINE_COMM_H
#define ENGINE_COMM_H

#include <cstdint>
#include <string>
#include <vector>

#ifdef MTV_HAVE_MPI
#include <mpi.h>
using CommRequest = MPI_Request;
#else
using CommRequest = int;
#endif

struct Comm {
  int rank = 0;
  int size = 1;
  bool mpi = false;  // MPI was started (under mpirun)
};

// Starts MPI when the process was started by mpirun, else one rank.
Comm comm_start(int* argc, char*** argv);
void comm_finish(const Comm& c);
// Ends every rank at once (after a message was printed).
[[noreturn]] void comm_abort(const Comm& c, int status);

// Non-blocking halo messages of n doubles or (single) floats; wait
// completes one (a no-op for an inactive one).
void comm_isend(const Comm& c, const void* data, int64_t n, bool single, int to, int tag,
                CommRequest& r);
void comm_irecv(const Comm& c, void* data, int64_t n, bool single, int from, int tag,
                CommRequest& r);
void comm_wait(const Comm& c, CommRequest& r);
CommRequest comm_null();

// Rank 0 receives every rank's doubles, in rank order.
void comm_gather(const Comm& c, const std::vector<double>& mine, std::vector<double>& all);
void comm_broadcast(const Comm& c, double* v, int n);
void comm_broadcast(const Comm& c, std::string& s);
int comm_max(const Comm& c, int v);
uint64_t comm_sum(const Comm& c, uint64_t v);
void comm_barrier(const Comm& c);
// The processor's name (for the progress header).
std::string comm_library(const Comm& c);

#endif
