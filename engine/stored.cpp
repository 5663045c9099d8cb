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

}  // namespace

template <class T>
uint64_t read_stored(const FileReader& in, int64_t offset, int64_t count, Array<T>& a, int64_t at,
                     int64_t first_word) {
  if (count <= 0) return 0;
  if constexpr (std::is_same_v<T, double>) {
    double* to = a.data() + at;
    read_bytes(in, offset, 8 * count, to);
    return first_word >= 0 ? trailer_checksum(to, 8 * count, first_word) : 0;
  } else {
    std::vector<double> block(static_cast<std::size_t>(std::min(count, block_doubles)));
    uint64_t sum = 0;
    for (int64_t done = 0; done < count;) {
      const int64_t n = std::min(count - done, block_doubles);
      read_bytes(in, offset + 8 * done, 8 * n, block.data());
      if (first_word >= 0) sum += trailer_checksum(block.data(), 8 * n, first_word + done);
      solver_detail::narrow(block.data(), n, a.data() + at + done);
      done += n;
    }
    return sum;
  }
}

template <class T>
uint64_t write_stored(FileTarget& out, int64_t offset, const Array<T>& a, int64_t from,
                      int64_t count, int64_t first_word) {
  if (count <= 0) return 0;
  if constexpr (std::is_same_v<T, double>) {
    const double* data = a.data() + from;
    write_bytes(out, offset, data, 8 * count);
    return first_word >= 0 ? trailer_checksum(data, 8 * count, first_word) : 0;
  } else {
    std::vector<double> block(static_cast<std::size_t>(std::min(count, block_doubles)));
    uint64_t sum = 0;
    for (int64_t done = 0; done < count;) {
      const int64_t n = std::min(count - done, block_doubles);
      solver_detail::widen(a.data() + from + done, n, block.data());
      write_bytes(out, offset + 8 * done, block.data(), 8 * n);
      if (first_word >= 0) sum += trailer_checksum(block.data(), 8 * n, first_word + done);
      done += n;
    }
    return sum;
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
