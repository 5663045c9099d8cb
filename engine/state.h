// SPDX-License-Identifier: GPL-3.0-or-later
// The records that the stages of a run of mtv-solve (stages.h) share: the
// image and this rank's share of it, the state, what a checkpoint's
// trailer tells, the figures of a check, and the run itself.
#ifndef ENGINE_STATE_H
#define ENGINE_STATE_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "../solver/pixel_kernels.h"
#include "../solver/problem_file.h"
#include "comm.h"
#include "npy.h"
#include "options.h"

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
  template <class U>
  bool operator==(const HugeAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const HugeAllocator<U>&) const {
    return false;
  }
};
using Doubles = std::vector<double, HugeAllocator<double>>;
using Floats = std::vector<float, HugeAllocator<float>>;

// One array of the state as the run holds it: doubles, or floats with
// --precision single (the files hold doubles either way).
struct Stored {
  bool single = false;
  Doubles d;  // when !single
  Floats f;   // when single
  std::size_t size() const { return single ? f.size() : d.size(); }
  bool empty() const { return size() == 0; }
  void resize(std::size_t n) { single ? f.resize(n) : d.resize(n); }
  int64_t element_bytes() const { return single ? 4 : 8; }
  // Element k's bytes.
  unsigned char* bytes(int64_t k) {
    return single ? reinterpret_cast<unsigned char*>(f.data() + k)
                  : reinterpret_cast<unsigned char*>(d.data() + k);
  }
  const unsigned char* bytes(int64_t k) const {
    return single ? reinterpret_cast<const unsigned char*>(f.data() + k)
                  : reinterpret_cast<const unsigned char*>(d.data() + k);
  }
  template <class T>
  T* data() {
    if constexpr (std::is_same_v<T, float>)
      return f.data();
    else
      return d.data();
  }
  template <class T>
  const T* data() const {
    if constexpr (std::is_same_v<T, float>)
      return f.data();
    else
      return d.data();
  }
};

// This rank's share of the state: its pixels, with one unit of u and ubar
// after them (when the next rank owns pixels) and one unit of p before.
// With data points and over-relaxation also vbar over the points.
struct Local {
  Stored u, ubar, w, wbar, p, g, q, s, vbar;
  int64_t before = 0, after = 0;  // ghost pixels of p, and of u and ubar
  // Every array held as floats (single) or as doubles.
  void hold(bool single) {
    for (Stored* a : {&u, &ubar, &w, &wbar, &p, &g, &q, &s, &vbar}) a->single = single;
  }
  template <class T>
  StateArrays<T> view(const Grid& gd) {
    return StateArrays<T>{u.data<T>(), w.data<T>(), ubar.data<T>(), wbar.data<T>(),
                          p.data<T>() + gd.Px * before, g.data<T>(), q.data<T>(),
                          vbar.empty() ? nullptr : vbar.data<T>()};
  }
};

// stored.cpp: count doubles of a file from byte offset into the array from
// element `at`, rounded to floats when it holds them; returns the
// checksum of the words as read (trailer_checksum, numbered from
// first_word).
uint64_t read_stored(const FileReader& in, int64_t offset, int64_t count, Stored& a, int64_t at,
                     int64_t first_word);
// count elements of the array from element `from` as doubles to byte
// offset of the file (floats widened exactly); returns the checksum of the
// words written, numbered from first_word, or 0 for first_word -1.
uint64_t write_stored(FileTarget& out, int64_t offset, const Stored& a, int64_t from,
                      int64_t count, int64_t first_word);
// n doubles from `values` into the array from element `at`.
void put_stored(const double* values, int64_t n, Stored& a, int64_t at);

// The cost a run on a .npy file ran on: the bytes of its data and their
// checksum (trailer_checksum of the data as words numbered from 0), and
// the file's name as it was given.
struct CostRecord {
  bool present = false;
  int64_t bytes = 0;
  uint64_t checksum = 0;
  std::string name;
};

// What a checkpoint's trailer tells (checkpoint.cpp reads and writes it).
struct Trailer {
  bool present = false;         // the input is a checkpoint
  int64_t done = 0;             // iterations run before it
  bool adaptive = false;        // of the adaptive method, with its scalars
  double eta = 1.0, omega = 1.0;
  double relax = 0.0;           // its over-relaxation, 0: none
  int64_t arrays = 0;           // the method's arrays after the state (vbar)
  bool single = false;          // the run held its state as floats
  bool state = false;           // the state rides in the trailer (the .npy path)
  int32_t extents[2] = {0, 0};  // the image's, when state
  CostRecord cost;              // when state: the cost (absent in older checkpoints)
  int64_t words = 0;            // payload words before the arrays
};

// The figures of a check.
struct Figures {
  double energy = 0, bound = 0, gap = 0, kkt = 0, constraint = 0, normalisation = 0,
         primal = 0, dual = 0;
  bool finite = true;
};

// How the iteration ended.
struct Finish {
  Figures fig;
  int64_t done = 0;         // iterations of this run
  int64_t checked_at = -1;  // absolute iteration of the latest check
  bool converged = false, interrupted = false, nonfinite = false;
};

// The CSV log of the checks, closed when it goes.
struct LogFile {
  std::FILE* f = nullptr;
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() {
    if (f != nullptr) std::fclose(f);
  }
};

struct Run {
  Run(const Options& o, const Comm& c) : opt(o), comm(c) {}
  const Options& opt;
  const Comm& comm;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  // read_input
  ProblemDescription d;
  Trailer trailer;
  ImageDims dims;
  bool npy = false;          // the data cost comes from a .npy file, u goes to one
  FileReader cost;           // that file
  NpyHeader cost_header;
  bool start_fresh = false;  // the standard start, no state to read
  // lay_out_share
  Grid gd;
  int64_t at[REC_COUNT] = {};  // byte offsets of element 0 of every array in its file
  int64_t vbar_at = -1;        // of a checkpoint's vbar, when its trailer holds it
  // choose_method
  bool forward = false, adaptive = false;
  bool resumed = false;  // going on from a checkpoint of the adaptive method
  double sigma = 0, tau = 0;
  double eta = 1.0, omega = 1.0;  // the adaptive method's step scale and primal weight
  double relax = 0.0;             // its over-relaxation, 0: none
  bool single = false;            // the state held as floats (--precision single)
  double norm_estimate = 0.0;     // for the forward gradient's new steps, 0: none
  solver_detail::Stencil stencil;
  int64_t total = 0;  // iterations this run may perform
  int threads = 1;
  int cores = 1, busy = 0;  // the cores this process may use, those that others keep busy
  // The data points of the input, or none.
  const DataPoints* points() const { return d.points.count > 0 ? &d.points : nullptr; }
  // read_share
  Local loc;
  CostRecord cost_read;  // the .npy path's cost as this run read it
  LogFile log;
};

// The sweep's tables: of the method's steps, and of unit steps for the
// checks' measures.
struct Steps {
  solver_detail::PixelTables sweep, measure;
};

// The doubles per pixel of each array, in the records' order.
void per_pixel(const Grid& gd, int64_t out[REC_COUNT]);

#endif
