// SPDX-License-Identifier: GPL-3.0-or-later
#include "comm.h"

#include <cstdlib>
#include <limits>

#include "../support/errors.h"

namespace {

// Whether a launcher of MPI started this process: a plain start is one
// rank and never touches MPI (it then also runs as root without MPI's
// permission variables).
bool started_by_mpirun() {
  // Only the presence of one of these variables counts, not its value, so even a launch of a
  // single rank goes through MPI.
  for (const char* v : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK", "PMI_SIZE"})
    if (std::getenv(v) != nullptr) return true;
  return false;
}

}  // namespace

#ifdef MTV_HAVE_MPI

namespace {
// MPI takes its counts and offsets as int, so a 64-bit number is checked before it is narrowed; a
// silent wrap would send the wrong length.
int count_of(int64_t n) {
  if (n > std::numeric_limits<int>::max())
    raise_error("a halo of more than 2147483647 doubles cannot be sent");
  return static_cast<int>(n);
}
}  // namespace

// Without a launcher the returned Comm keeps its defaults, rank 0 of 1 with mpi false, and the
// other functions test those fields to skip their MPI calls.
Comm comm_start(int* argc, char*** argv) {
  Comm c;
  if (!started_by_mpirun()) return c;
  int provided = 0;
  // Funneled means that only the thread that started MPI may call it, which is why the iteration
  // does its messages under omp master.
  MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
  c.mpi = true;
  MPI_Comm_rank(MPI_COMM_WORLD, &c.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &c.size);
  return c;
}

void comm_finish(const Comm& c) {
  if (c.mpi) MPI_Finalize();
}

void comm_abort(const Comm& c, int status) {
  // MPI_Abort also takes down ranks blocked in a receive or a collective, which would otherwise
  // wait for this one. A lone rank has nobody to stop and finalizes normally.
  if (c.mpi && c.size > 1) MPI_Abort(MPI_COMM_WORLD, status);
  if (c.mpi) MPI_Finalize();
  std::exit(status);
}

CommRequest comm_null() { return MPI_REQUEST_NULL; }

// The data must stay unchanged until comm_wait completes r; n counts elements, not bytes.
void comm_isend(const Comm&, const void* data, int64_t n, bool single, int to, int tag,
                CommRequest& r) {
  MPI_Isend(data, count_of(n), single ? MPI_FLOAT : MPI_DOUBLE, to, tag, MPI_COMM_WORLD, &r);
}

void comm_irecv(const Comm&, void* data, int64_t n, bool single, int from, int tag,
                CommRequest& r) {
  MPI_Irecv(data, count_of(n), single ? MPI_FLOAT : MPI_DOUBLE, from, tag, MPI_COMM_WORLD, &r);
}

void comm_wait(const Comm& c, CommRequest& r) {
  // MPI_Wait resets a completed request to MPI_REQUEST_NULL and returns at once for a null one, so
  // waiting twice or before the first message is harmless.
  if (c.mpi) MPI_Wait(&r, MPI_STATUS_IGNORE);
}

void comm_gather(const Comm& c, const std::vector<double>& mine, std::vector<double>& all) {
  if (!c.mpi || c.size == 1) {
    all = mine;
    return;
  }
  const int n = count_of(static_cast<int64_t>(mine.size()));
  std::vector<int> counts(static_cast<std::size_t>(c.size)), starts(counts.size());
  // Ranks may hold different numbers of values, so rank 0 learns the counts before it can place
  // the data.
  MPI_Gather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
  int64_t total = 0;
  if (c.rank == 0)
    for (std::size_t k = 0; k < counts.size(); ++k) {
      // Each start is the sum of the counts before it: counts 3, 2, 4 give starts 0, 3, 5 and a
      // total of 9.
      starts[k] = count_of(total);
      total += counts[k];
    }
  // Ranks other than 0 end with an empty vector.
  all.assign(static_cast<std::size_t>(c.rank == 0 ? total : 0), 0.0);
  MPI_Gatherv(mine.data(), n, MPI_DOUBLE, all.data(), counts.data(), starts.data(), MPI_DOUBLE,
              0, MPI_COMM_WORLD);
}

void comm_broadcast(const Comm& c, double* v, int n) {
  if (c.mpi && c.size > 1) MPI_Bcast(v, n, MPI_DOUBLE, 0, MPI_COMM_WORLD);
}

void comm_broadcast(const Comm& c, std::string& s) {
  if (!c.mpi || c.size == 1) return;
  int n = static_cast<int>(s.size());
  // The length travels first so that the receivers can resize before the characters arrive;
  // whatever they held is replaced.
  MPI_Bcast(&n, 1, MPI_INT, 0, MPI_COMM_WORLD);
  s.resize(static_cast<std::size_t>(n));
  if (n > 0) MPI_Bcast(&s[0], n, MPI_CHAR, 0, MPI_COMM_WORLD);
}

int comm_max(const Comm& c, int v) {
  if (!c.mpi || c.size == 1) return v;
  int r = v;
  MPI_Allreduce(&v, &r, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
  return r;
}

uint64_t comm_sum(const Comm& c, uint64_t v) {
  if (!c.mpi || c.size == 1) return v;
  uint64_t r = v;
  // Unsigned addition wraps modulo 2^64, so the sum is the same in whatever order the ranks are
  // combined.
  MPI_Allreduce(&v, &r, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
  return r;
}

void comm_barrier(const Comm& c) {
  if (c.mpi && c.size > 1) MPI_Barrier(MPI_COMM_WORLD);
}

std::string comm_library(const Comm& c) { return c.mpi ? "MPI" : "no MPI"; }

#else

Comm comm_start(int*, char***) {
  Comm c;
  // Every process would take itself for rank 0 of 1 and write the same output, so the start is
  // refused.
  if (started_by_mpirun())
    raise_error("started by mpirun, but this build has no MPI: every rank would run alone");
  return c;
}
void comm_finish(const Comm&) {}
void comm_abort(const Comm&, int status) { std::exit(status); }
CommRequest comm_null() { return 0; }
void comm_isend(const Comm&, const void*, int64_t, bool, int, int, CommRequest&) {}
void comm_irecv(const Comm&, void*, int64_t, bool, int, int, CommRequest&) {}
void comm_wait(const Comm&, CommRequest&) {}
void comm_gather(const Comm&, const std::vector<double>& mine, std::vector<double>& all) {
  all = mine;
}
void comm_broadcast(const Comm&, double*, int) {}
void comm_broadcast(const Comm&, std::string&) {}
int comm_max(const Comm&, int v) { return v; }
uint64_t comm_sum(const Comm&, uint64_t v) { return v; }
void comm_barrier(const Comm&) {}
std::string comm_library(const Comm&) { return "no MPI"; }

#endif
