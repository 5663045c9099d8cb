// SPDX-License-Identifier: GPL-3.0-or-later
// The state's arrays between the files, which hold doubles, and the run,
// which holds doubles or floats: positioned reads and writes, straight for
// doubles, through a block of doubles at a time for floats.
#include <algorithm>
#include <type_traits>
#include <vector>

#include "../solver/pixel_kernels.h"
#include "share.h"

namespace {

// Doubles converted at a time (a few MiB at most besides the arrays).
constexpr int64_t block_doubles = int64_t{1} << 16;

// The checksum's terms of n words from first_word on (none below 0).
uint64_t checksum_of(const double* words, int64_t n, int64_t first_word) {
  return first_word >= 0 ? trailer_checksum(words, 8 * n, first_word) : 0;
}

// step(block, done, n) over count words staged as doubles in blocks of at
// most block_doubles; the sum of what it returns.
template <class Step>
uint64_t in_blocks(int64_t count, Step&& step) {
  std::vector<double> block(static_cast<std::size_t>(std::min(count, block_doubles)));
  uint64_t sum = 0;
  for (int64_t done = 0; done < count;) {
    const int64_t n = std::min(count - done, block_doubles);
    sum += step(block.data(), done, n);
    done += n;
  }
  return sum;
}

}  // namespace

template <class T>
uint64_t read_stored(const FileReader& in, int64_t offset, int64_t count, Array<T>& a, int64_t at,
                     int64_t first_word) {
  if (count <= 0) return 0;
  if constexpr (std::is_same_v<T, double>) {
    double* to = a.data() + at;
    read_bytes(in, offset, 8 * count, to);
    return checksum_of(to, count, first_word);
  } else {
    return in_blocks(count, [&](double* block, int64_t done, int64_t n) {
      read_bytes(in, offset + 8 * done, 8 * n, block);
      solver_detail::narrow(block, n, a.data() + at + done);
      return checksum_of(block, n, first_word + done);
    });
  }
}

template <class T>
uint64_t write_stored(FileTarget& out, int64_t offset, const Array<T>& a, int64_t from,
                      int64_t count, int64_t first_word) {
  if (count <= 0) return 0;
  if constexpr (std::is_same_v<T, double>) {
    const double* data = a.data() + from;
    write_bytes(out, offset, data, 8 * count);
    return checksum_of(data, count, first_word);
  } else {
    return in_blocks(count, [&](double* block, int64_t done, int64_t n) {
      solver_detail::widen(a.data() + from + done, n, block);
      write_bytes(out, offset + 8 * done, block, 8 * n);
      return checksum_of(block, n, first_word + done);
    });
  }
}

template <class T>
void put_stored(const double* values, int64_t n, Array<T>& a, int64_t at) {
  if constexpr (std::is_same_v<T, double>)
    std::copy(values, values + n, a.data() + at);
  else
    solver_detail::narrow(values, n, a.data() + at);
}

template uint64_t read_stored(const FileReader&, int64_t, int64_t, Array<double>&, int64_t, int64_t);
template uint64_t read_stored(const FileReader&, int64_t, int64_t, Array<float>&, int64_t, int64_t);
template uint64_t write_stored(FileTarget&, int64_t, const Array<double>&, int64_t, int64_t,
                               int64_t);
template uint64_t write_stored(FileTarget&, int64_t, const Array<float>&, int64_t, int64_t,
                               int64_t);
template void put_stored(const double*, int64_t, Array<double>&, int64_t);
template void put_stored(const double*, int64_t, Array<float>&, int64_t);
