// SPDX-License-Identifier: GPL-3.0-or-later
// This rank's share of the image: the grid, its rows, where every array
// lies in its file, the threads, and the arrays of the state it holds, as
// doubles or as floats (T).
#ifndef ENGINE_SHARE_H
#define ENGINE_SHARE_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "../solver/primal_dual.h"
#include "comm.h"
#include "problem.h"

// The image and this rank's share of it.  The image is cut into units:
// grid rows of N0 pixels in two dimensions, single pixels in one.
struct Grid {
  int32_t V = 0, dm = 0, gr = 0, pts = 0, m = 0, N0 = 1, N1 = 1;
  int64_t pixels = 0, H = 1, units = 0;  // H: pixels of a unit
  int64_t Gx = 0, Px = 0;       // doubles per pixel of w and of p
  int32_t npoints = 0;          // data points, 0: none
  int64_t Nu = 0;               // doubles per pixel of u and s: the data points, else V
  int64_t first = 0, last = 0;  // this rank's pixels
  int prev = -1, next = -1;     // neighbouring ranks that own pixels, or -1
};

// The grid, this rank's rows, and the byte offsets of element 0 of every
// array in its file.
struct Share {
  Grid gd;
  int64_t at[REC_COUNT] = {};
  int64_t vbar_at = -1;    // of a checkpoint's vbar, when its trailer holds it
  int64_t refine_at = -1;  // of a checkpoint's refinement (x, xbar, xi), when it holds one
};

// The threads of this rank: those asked for, or the cores this process
// may use that other processes do not keep busy.
struct Threads {
  int threads = 1;
  int cores = 1, busy = 0;
};

// The first of the contiguous blocks that share `units` among `parts`
// (balanced to within one): block k is block_start(k) .. block_start(k+1)-1.
inline int64_t block_start(int64_t units, int64_t parts, int64_t k) {
  const int64_t q = units / parts, r = units % parts;
  return k * q + std::min(k, r);
}

// Memory for HugeAllocator (share.cpp): aligned to 2 MiB, freed with
// std::free.
void* allocate_huge(std::size_t bytes);

// An allocator for the large arrays of the state: blocks of 2 MiB or more
// are aligned to 2 MiB and offered to the kernel for huge pages, so that a
// sweep over a dozen interleaved streams misses the TLB rarely.
template <class T>
struct HugeAllocator {
  using value_type = T;
  static constexpr std::size_t huge = std::size_t{1} << 21;
  HugeAllocator() = default;
  template <class U>
  HugeAllocator(const HugeAllocator<U>&) {}
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < huge) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(allocate_huge(bytes));
  }
  void deallocate(T* p, std::size_t n) {
    if (n * sizeof(T) < huge)
      ::operator delete(p);
    else
      std::free(p);
  }
  // Elements are not zeroed when the array is sized: every array is read
  // or filled next, its pixels shared among the threads, so that each page
  // is first touched by the thread that sweeps it (and not by one thread,
  // which at 1024 x 1024 pixels took seconds).
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const HugeAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const HugeAllocator<U>&) const {
    return false;
  }
};
template <class T>
using Array = std::vector<T, HugeAllocator<T>>;
using Doubles = Array<double>;

// This rank's share of the state, held as T (double, or float with
// --precision single; the files hold doubles either way): its pixels, with
// one unit of u and ubar after them (when the next rank owns pixels) and
// one unit of p before.  With data points and over-relaxation also vbar
// over the points.  The observed values are doubles in either case.
template <class T>
struct Local {
  Array<T> u, ubar, w, wbar, p, g, q, s, vbar;
  Doubles f;  // the observed values of this rank's pixels, d each (with an observed part)
  int64_t before = 0, after = 0;  // ghost pixels of p, and of u and ubar
  StateArrays<T> view(const Grid& gd) {
    return StateArrays<T>{u.data(), w.data(), ubar.data(), wbar.data(),
                          p.data() + gd.Px * before, g.data(), q.data(),
                          vbar.empty() ? nullptr : vbar.data()};
  }
};

// The doubles per pixel of each array, in the records' order.
void per_pixel(const Grid& gd, int64_t out[REC_COUNT]);

// share.cpp: the grid, this rank's rows and where every array lies in its
// file.
Share lay_out_share(const Options& opt, const Problem& pb, const Comm& comm);
// share.cpp: the threads of this rank.
Threads choose_threads(const Options& opt, const Grid& gd, const Comm& comm);

// stored.cpp: count doubles of a file from byte offset into the array from
// element `at`, rounded to floats when it holds them; returns the
// checksum of the words as read (trailer_checksum, numbered from
// first_word), or 0 for first_word -1.
template <class T>
uint64_t read_stored(const FileReader& in, int64_t offset, int64_t count, Array<T>& a, int64_t at,
                     int64_t first_word);
// count elements of the array from element `from` as doubles to byte
// offset of the file (floats widened exactly); returns the checksum of the
// words written, numbered from first_word, or 0 for first_word -1.
template <class T>
uint64_t write_stored(FileTarget& out, int64_t offset, const Array<T>& a, int64_t from,
                      int64_t count, int64_t first_word);
// n doubles from `values` into the array from element `at`.
template <class T>
void put_stored(const double* values, int64_t n, Array<T>& a, int64_t at);

#endif
