// SPDX-License-Identifier: GPL-3.0-or-later
// The words of a checkpoint's trailer, read and written.
#include "trailer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "../support/errors.h"

namespace {

// Stored low byte first like every other word, so the eight letters stand in reading order in the
// file.
constexpr uint64_t trailer_tag = 0x3130'4b48'4356'544dULL;  // "MTVCHK01"
// The order is the order of the words in the file. TR_WORDS is both their count, 8, and the index
// of the first scalar word.
enum { TR_TAG, TR_DONE, TR_METHOD, TR_N0, TR_N1, TR_SCALARS, TR_ARRAYS, TR_STATE, TR_WORDS };
constexpr uint64_t method_single = 256;    // in TR_METHOD: the state held as floats
constexpr uint64_t method_refining = 512;  // in TR_METHOD: the refinement's state follows
// TR_STATE of a coarser level's checkpoint of a coarse-to-fine run.
constexpr uint64_t coarser_level_state = 2;
// The cost's record before its name: bytes, checksum, name length.
constexpr int64_t cost_words = 3;

// The scalar words of each method.
int64_t method_scalars(uint64_t method) {
  // The reader finds the words after the method's scalars by this count, so it must match what the
  // writer put in Trailer::scalars.
  return method == trailer_diagonal ? 2 : method == trailer_diagonal_relaxed ? 3 : 0;
}

// Starts at the highest byte, so the value does not depend on the host's byte order: bytes 01 02
// and six zeros give 0x0201, which is 513.
uint64_t le_word(const unsigned char* b) {
  uint64_t v = 0;
  for (int j = 7; j >= 0; --j) v = (v << 8) | b[j];
  return v;
}

void put_word(unsigned char* at, uint64_t v) {
  for (int b = 0; b < 8; ++b) at[b] = static_cast<unsigned char>(v >> (8 * b));
}

// Copies the bits rather than converting the number, so a double comes back from the file exactly.
uint64_t double_word(double v) {
  uint64_t w;
  std::memcpy(&w, &v, 8);
  return w;
}

double word_double(uint64_t w) {
  double v;
  std::memcpy(&v, &w, 8);
  return v;
}

// n payload words of the trailer from word `first`.
std::vector<uint64_t> read_words(const FileReader& in, const ProblemDescription& d, int64_t first,
                                 int64_t n) {
  // Offsets count from the payload's start, after the length word. Nothing here compares n with
  // the payload: each caller does so first.
  std::vector<unsigned char> b(static_cast<std::size_t>(8 * n));
  read_bytes(in, d.trailer_offset + 8 * first, 8 * n, b.data());
  std::vector<uint64_t> w(static_cast<std::size_t>(n));
  for (int64_t k = 0; k < n; ++k) w[static_cast<std::size_t>(k)] = le_word(b.data() + 8 * k);
  return w;
}

// The record of the cost in the `n` scalar words from word `first`.
CostRecord read_cost_record(const FileReader& in, const ProblemDescription& d, int64_t first,
                            int64_t n) {
  const std::string malformed = in.name + ": the trailer's record of the cost is malformed";
  if (n < cost_words) raise_error(malformed);
  const std::vector<uint64_t> w = read_words(in, d, first, cost_words);
  const uint64_t length = w[2];
  // Here n is at least 3, so the subtraction cannot go below zero. With n = 5, two words are left
  // and the name may have at most 16 bytes. The limit on length also keeps length + 7 below from
  // wrapping.
  if (w[0] > static_cast<uint64_t>(INT64_MAX) || length > max_cost_name ||
      length > static_cast<uint64_t>(8 * (n - cost_words)))
    raise_error(malformed);
  CostRecord c;
  c.present = true;
  c.bytes = static_cast<int64_t>(w[0]);
  c.checksum = w[1];
  const int64_t name_words = static_cast<int64_t>((length + 7) / 8);
  const std::vector<uint64_t> name = read_words(in, d, first + cost_words, name_words);
  // Byte 9 of the name, for instance, is in name[1], shifted down by 8. The zeros that pad the
  // last word are not taken.
  for (uint64_t k = 0; k < length; ++k) c.name += static_cast<char>(name[k / 8] >> (8 * (k % 8)));
  return c;
}

// The method's scalars from word TR_WORDS (of `scalars` announced and
// `room` in the payload), checked.
void read_method_scalars(const FileReader& in, const ProblemDescription& d, int64_t scalars,
                         int64_t room, Trailer& t) {
  const int64_t n = method_scalars(t.method);
  if (n == 0) return;
  if (scalars < n || room < n)
    raise_error(in.name + ": the trailer lacks the adaptive method's scalars");
  for (uint64_t w : read_words(in, d, TR_WORDS, n)) t.scalars.push_back(word_double(w));
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (t.method == trailer_diagonal_relaxed && !(t.scalars[2] > 1.0 && t.scalars[2] < 2.0))
    raise_error(in.name + ": the trailer's relaxation is " + std::to_string(t.scalars[2]) +
                ", not a number above 1 and below 2");
}

}  // namespace

Trailer read_trailer(const FileReader& in, const ProblemDescription& d) {
  Trailer t;
  const ProblemHeader& hd = d.header;
  t.present = hd.has_extents && (hd.flags & flag_trailer) != 0;
  if (!t.present) return t;
  const std::string& name = in.name;
  if (d.trailer_bytes < 8 * TR_WORDS)
    raise_error(name + ": the trailer of " + std::to_string(d.trailer_bytes) +
                " bytes is too short for a checkpoint's");
  std::vector<uint64_t> tw = read_words(in, d, 0, TR_WORDS);
  t.single = (tw[TR_METHOD] & method_single) != 0;
  t.refining = (tw[TR_METHOD] & method_refining) != 0;
  // The flags must go before the range check below: 770 is 512 + 256 + 2, both flags with method
  // 2. Any other high bit stays and makes the check fail.
  tw[TR_METHOD] &= ~(method_single | method_refining);
  // The bounds make the later casts to signed types lossless. A refinement has 3 or 4 arrays,
  // other runs 0 or 1.
  if (tw[TR_TAG] != trailer_tag || tw[TR_DONE] >= (uint64_t{1} << 62) ||
      tw[TR_METHOD] > trailer_diagonal_relaxed || tw[TR_STATE] > coarser_level_state ||
      tw[TR_N0] > INT32_MAX || tw[TR_N1] > INT32_MAX ||
      tw[TR_ARRAYS] > (t.refining ? 4u : 1u) || (t.refining && tw[TR_ARRAYS] < 3))
    raise_error(name + ": the trailer is not a checkpoint's");
  if (tw[TR_STATE] == coarser_level_state)
    raise_error(name + " is a checkpoint of a coarser level of a coarse-to-fine run, which this "
                       "version no longer runs: start the run again from its problem file");
  t.done = static_cast<int64_t>(tw[TR_DONE]);
  t.method = tw[TR_METHOD];
  t.arrays = static_cast<int64_t>(tw[TR_ARRAYS]);
  t.state = tw[TR_STATE] == 1;
  t.extents[0] = static_cast<int32_t>(tw[TR_N0]);
  t.extents[1] = static_cast<int32_t>(tw[TR_N1]);
  // Scalars beyond the payload leave the arrays outside it too.
  const int64_t room = d.trailer_bytes / 8 - TR_WORDS;
  // Capped at one past the payload, so a huge count cannot overflow the sums below yet still shows
  // as too large: with 10 payload words room is 2, and 100 announced scalars become 3.
  const int64_t scalars = static_cast<int64_t>(std::min<uint64_t>(tw[TR_SCALARS], room + 1));
  t.words = TR_WORDS + scalars;
  read_method_scalars(in, d, scalars, room, t);
  // Counts the scalar words already accounted for. A relaxed method with refinement has 3, so the
  // iterations are word 11 and the cost's record starts at word 12.
  int64_t own = method_scalars(t.method);
  if (t.refining) {
    if (scalars < own + 1 || room < own + 1)
      raise_error(name + ": the trailer lacks the refinement's iterations");
    const uint64_t w = read_words(in, d, TR_WORDS + own, 1)[0];
    if (w >= (uint64_t{1} << 62)) raise_error(name + ": the trailer is not a checkpoint's");
    t.refined = static_cast<int64_t>(w);
    own += 1;
  }
  // No words left over means a checkpoint without the record, which is accepted with cost.present
  // false.
  if (t.state && scalars > own && scalars <= room)
    t.cost = read_cost_record(in, d, TR_WORDS + own, scalars - own);
  return t;
}

std::vector<uint64_t> trailer_words(const Trailer& t) {
  std::vector<uint64_t> w = {trailer_tag,
                             static_cast<uint64_t>(t.done),
                             t.method + (t.single ? method_single : 0u) +
                                 (t.refining ? method_refining : 0u),
                             static_cast<uint64_t>(t.state ? t.extents[0] : 0),
                             static_cast<uint64_t>(t.state ? t.extents[1] : 0),
                             0,
                             static_cast<uint64_t>(t.arrays),
                             t.state ? 1u : 0u};
  // Written as they stand: a count other than method_scalars(t.method) would shift the words after
  // them for the reader.
  for (double v : t.scalars) w.push_back(double_word(v));
  if (t.refining) w.push_back(static_cast<uint64_t>(t.refined));
  if (t.state && t.cost.present) {
    const std::string& name = t.cost.name;
    // The cut length is the one recorded, so it agrees with the name words that follow.
    const std::size_t length = std::min<std::size_t>(name.size(), max_cost_name);
    w.insert(w.end(), {static_cast<uint64_t>(t.cost.bytes), t.cost.checksum, length});
    for (std::size_t k = 0; k < length; k += 8) {
      uint64_t word = 0;
      // The cast to unsigned char keeps a byte above 127 from being sign-extended over the rest of
      // the word.
      for (std::size_t j = 0; j < 8 && k + j < length; ++j)
        word |= uint64_t{static_cast<unsigned char>(name[k + j])} << (8 * j);
      w.push_back(word);
    }
  }
  // Filled in last, once all scalar words are appended: 3 for the relaxed method, 1 for the
  // refinement and 3 + 2 for a cost with a 10-byte name give 9.
  w[TR_SCALARS] = w.size() - TR_WORDS;
  return w;
}

uint64_t write_trailer_words(FileTarget& out, int64_t at, const std::vector<uint64_t>& words,
                             int64_t payload_words) {
  std::vector<unsigned char> bytes(8 * (words.size() + 1));
  // The length covers the arrays too, though they are not written here; they start 8 *
  // (words.size() + 1) bytes after `at`.
  put_word(bytes.data(), static_cast<uint64_t>(8 * payload_words));
  for (std::size_t k = 0; k < words.size(); ++k) put_word(bytes.data() + 8 * (k + 1), words[k]);
  write_bytes(out, at, bytes.data(), static_cast<int64_t>(bytes.size()));
  // Skips the length word, so the sum covers payload words only, numbered from 0.
  return trailer_checksum(bytes.data() + 8, static_cast<int64_t>(8 * words.size()), 0);
}

// Comes after the arrays, when their words have been added to the sum from write_trailer_words.
// These 8 bytes are not part of the length recorded there.
void write_trailer_checksum(FileTarget& out, int64_t at, uint64_t checksum) {
  unsigned char b[8];
  put_word(b, checksum);
  write_bytes(out, at, b, 8);
}
