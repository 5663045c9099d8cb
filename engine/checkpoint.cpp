// SPDX-License-Identifier: GPL-3.0-or-later
// The state files of a run and the trailer of a checkpoint.
#include "checkpoint.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../files/file_io.h"
#include "../support/errors.h"
#include "stages.h"
#include "together.h"

namespace {

// The trailer of a checkpoint, in eight-byte little-endian words:
//   TR_TAG      "MTVCHK01"
//   TR_DONE     iterations run before the checkpoint (the schedule of checks
//               continues from there)
//   TR_METHOD   0 plain, 1 adaptive, 2 adaptive and over-relaxed; plus 256
//               when the run held its state as floats (--precision single),
//               which then goes on bit for bit from the file's doubles
//   TR_N0, TR_N1  the image's extents, when the state rides in the trailer
//   TR_SCALARS  number of the scalar words that follow these eight
//   TR_ARRAYS   number of the method's arrays after the state (the relaxed
//               adaptive method over data points: vbar)
//   TR_STATE    1: the seven state arrays u, w, ubar, wbar, p, g, q follow
//               (a checkpoint of a run on a data cost in .npy format, whose
//               arrays may exceed the records' counts), 0: they are the
//               file's records (2 was a coarser level of a coarse-to-fine
//               run, which this version no longer runs: refused)
// then the scalar words: the method's (adaptive: the doubles eta and omega,
// relaxed also the relaxation), then, when the state rides in the trailer,
// the record of the cost (its data's bytes, their checksum, the length of
// the file's name in bytes and the name, eight bytes a word, padded with
// zeros; older checkpoints have none); then the arrays, each whole, in the
// records' order and layouts.
constexpr uint64_t trailer_tag = 0x3130'4b48'4356'544dULL;  // "MTVCHK01"
enum { TR_TAG, TR_DONE, TR_METHOD, TR_N0, TR_N1, TR_SCALARS, TR_ARRAYS, TR_STATE, TR_WORDS };
constexpr uint64_t method_single = 256;  // in TR_METHOD: the state held as floats
// The adaptive method's scalars: eta and omega, and the relaxation when
// it is relaxed.
constexpr int64_t adaptive_scalars = 2;
int64_t method_scalars(bool adaptive, bool relaxed) {
  return adaptive ? adaptive_scalars + (relaxed ? 1 : 0) : 0;
}
// TR_STATE of a coarser level's checkpoint of a coarse-to-fine run.
constexpr uint64_t coarser_level_state = 2;
// The cost's record before its name: bytes, checksum, name length; and the
// longest name it keeps (the first bytes of a longer one).
constexpr int64_t cost_words = 3;
constexpr uint64_t max_cost_name = 4096;

uint64_t le_word(const unsigned char* b) {
  uint64_t v = 0;
  for (int j = 7; j >= 0; --j) v = (v << 8) | b[j];
  return v;
}

void put_word(unsigned char* at, uint64_t v) {
  for (int b = 0; b < 8; ++b) at[b] = static_cast<unsigned char>(v >> (8 * b));
}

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
  if (w[0] > static_cast<uint64_t>(INT64_MAX) || length > max_cost_name ||
      length > static_cast<uint64_t>(8 * (n - cost_words)))
    raise_error(malformed);
  CostRecord c;
  c.present = true;
  c.bytes = static_cast<int64_t>(w[0]);
  c.checksum = w[1];
  const int64_t name_words = static_cast<int64_t>((length + 7) / 8);
  const std::vector<uint64_t> name = read_words(in, d, first + cost_words, name_words);
  for (uint64_t k = 0; k < length; ++k) c.name += static_cast<char>(name[k / 8] >> (8 * (k % 8)));
  return c;
}

// The words of the trailer, scalars and the cost's record included.
std::vector<uint64_t> trailer_words(const Trailer& t) {
  std::vector<uint64_t> w = {trailer_tag,
                             static_cast<uint64_t>(t.done),
                             (t.adaptive ? (t.relax > 0.0 ? 2u : 1u) : 0u) +
                                 (t.single ? method_single : 0u),
                             static_cast<uint64_t>(t.state ? t.extents[0] : 0),
                             static_cast<uint64_t>(t.state ? t.extents[1] : 0),
                             0,
                             static_cast<uint64_t>(t.arrays),
                             t.state ? 1u : 0u};
  if (t.adaptive) w.insert(w.end(), {double_word(t.eta), double_word(t.omega)});
  if (t.adaptive && t.relax > 0.0) w.push_back(double_word(t.relax));
  if (t.state && t.cost.present) {
    const std::string& name = t.cost.name;
    w.insert(w.end(), {static_cast<uint64_t>(t.cost.bytes), t.cost.checksum, name.size()});
    for (std::size_t k = 0; k < name.size(); k += 8) {
      uint64_t word = 0;
      for (std::size_t j = 0; j < 8 && k + j < name.size(); ++j)
        word |= uint64_t{static_cast<unsigned char>(name[k + j])} << (8 * j);
      w.push_back(word);
    }
  }
  w[TR_SCALARS] = w.size() - TR_WORDS;
  return w;
}

// One file written by every rank: rank 0 creates it beside NAME and calls
// head(out); every rank opens it and calls parts(out); then last(out) runs
// on every rank (rank 0 may write the final bytes) and rank 0 puts the file
// in place.  The temporary has no name while the ranks can reach it on
// rank 0's host; a rank elsewhere has rank 0 name it first.  A failure
// before the file is in place leaves NAME as it was.
template <class Head, class Parts, class Last>
void write_together(const Run& r, const std::string& name, Head&& head, Parts&& parts,
                    Last&& last) {
  FileTarget out;
  std::string place;
  all_or_none(r.comm, [&] {
    if (r.comm.rank != 0) return;
    open_unnamed_target(out, name);
    head(out);
    place = temporary_place(out);
  });
  comm_broadcast(r.comm, place);
  bool reached = r.comm.rank == 0;
  all_or_none(r.comm, [&] {
    if (!reached) reached = open_placed_part(out, name, place);
  });
  if (comm_max(r.comm, reached ? 0 : 1) != 0) {
    all_or_none(r.comm, [&] {
      if (r.comm.rank == 0) place = name_temporary(out);
    });
    comm_broadcast(r.comm, place);
    all_or_none(r.comm, [&] {
      if (!reached) open_placed_part(out, name, place);
    });
  }
  all_or_none(r.comm, [&] {
    parts(out);
    if (r.comm.rank != 0) commit(out);  // a part: flushed and closed
  });
  last(out);
  if (r.comm.rank == 0) commit(out);
}

// The header of a state file: the image's extents (none on the .npy path,
// whose file describes an image of no pixels) and the program's flags.
ProblemHeader state_header(const Run& r, bool trailer) {
  const Grid& gd = r.gd;
  ProblemHeader h = r.d.header;
  h.has_extents = true;
  if (!r.npy) {
    h.extents[0] = gd.m >= 1 ? gd.N0 : 0;
    h.extents[1] = gd.m >= 2 ? gd.N1 : (gd.m == 1 ? 1 : 0);
  }
  h.flags = static_cast<uint8_t>(flag_program | (r.forward ? flag_forward_gradient : 0) |
                                 (trailer ? flag_trailer : 0) |
                                 (r.points() != nullptr ? flag_points : 0));
  return h;
}

// The trailer of a checkpoint of run r after `done` iterations in all.
Trailer trailer_of(const Run& r, int64_t done) {
  Trailer t;
  t.present = true;
  t.done = done;
  t.adaptive = r.adaptive;
  t.eta = r.eta;
  t.omega = r.omega;
  t.relax = r.relax;
  t.single = r.single;
  t.arrays = r.loc.vbar.empty() ? 0 : 1;
  t.state = r.npy;
  t.extents[0] = r.gd.N0;
  t.extents[1] = r.gd.N1;
  t.cost = r.cost_read;
  if (t.cost.name.size() > max_cost_name) t.cost.name.resize(max_cost_name);
  return t;
}

// Writes this rank's pixels of every array to their offsets `at`; returns
// the checksum of the words that ride in the trailer (in_trailer: the
// state of the .npy path, without the cost),
// numbered from the trailer's first word at words_at.
uint64_t write_share(const Run& r, FileTarget& out, const int64_t at[REC_COUNT],
                     int64_t words_at, bool in_trailer) {
  const Grid& gd = r.gd;
  const Local& L = r.loc;
  int64_t per[REC_COUNT];
  per_pixel(gd, per);
  const int64_t n = gd.last - gd.first;
  const Stored* arrays[REC_COUNT] = {&L.u, &L.w, &L.ubar, &L.wbar, &L.p, &L.g, &L.q, &L.s};
  const int64_t skip[REC_COUNT] = {0, 0, 0, 0, L.before, 0, 0, 0};
  uint64_t hash = 0;
  for (int k = 0; k < REC_COUNT; ++k) {
    if (in_trailer && k == REC_S) continue;  // the data cost stays in its .npy file
    const int64_t offset = at[k] + 8 * per[k] * gd.first;
    hash += write_stored(out, offset, *arrays[k], per[k] * skip[k], per[k] * n,
                         in_trailer ? (offset - words_at) / 8 : -1);
  }
  return hash;
}

// This rank's part of vbar at vbar_at (none without it); returns its
// checksum, as write_share does.
uint64_t write_vbar(const Run& r, FileTarget& out, int64_t vbar_at, int64_t words_at) {
  const Stored& v = r.loc.vbar;
  if (v.empty()) return 0;
  const int64_t offset = vbar_at + 8 * r.gd.Nu * r.gd.first;
  return write_stored(out, offset, v, 0, static_cast<int64_t>(v.size()), (offset - words_at) / 8);
}

// The trailer's length (payload_words words) and its words, from byte at;
// returns their checksum.
uint64_t write_trailer(FileTarget& out, int64_t at, const std::vector<uint64_t>& words,
                       int64_t payload_words) {
  std::vector<unsigned char> bytes(8 * (words.size() + 1));
  put_word(bytes.data(), static_cast<uint64_t>(8 * payload_words));
  for (std::size_t k = 0; k < words.size(); ++k) put_word(bytes.data() + 8 * (k + 1), words[k]);
  write_bytes(out, at, bytes.data(), static_cast<int64_t>(bytes.size()));
  return trailer_checksum(bytes.data() + 8, static_cast<int64_t>(8 * words.size()), 0);
}

void write_trailer_checksum(FileTarget& out, int64_t at, uint64_t checksum) {
  unsigned char b[8];
  put_word(b, checksum);
  write_bytes(out, at, b, 8);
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
  tw[TR_METHOD] &= ~method_single;
  if (tw[TR_TAG] != trailer_tag || tw[TR_DONE] >= (uint64_t{1} << 62) || tw[TR_METHOD] > 2 ||
      tw[TR_STATE] > coarser_level_state || tw[TR_N0] > INT32_MAX || tw[TR_N1] > INT32_MAX ||
      tw[TR_ARRAYS] > 1)
    raise_error(name + ": the trailer is not a checkpoint's");
  if (tw[TR_STATE] == coarser_level_state)
    raise_error(name + " is a checkpoint of a coarser level of a coarse-to-fine run, which this "
                       "version no longer runs: start the run again from its problem file");
  t.done = static_cast<int64_t>(tw[TR_DONE]);
  t.adaptive = tw[TR_METHOD] >= 1;
  const bool relaxed = tw[TR_METHOD] == 2;
  t.arrays = static_cast<int64_t>(tw[TR_ARRAYS]);
  t.state = tw[TR_STATE] == 1;
  t.extents[0] = static_cast<int32_t>(tw[TR_N0]);
  t.extents[1] = static_cast<int32_t>(tw[TR_N1]);
  // Scalars beyond the payload leave the arrays outside it too.
  const int64_t room = d.trailer_bytes / 8 - TR_WORDS;
  const int64_t scalars = static_cast<int64_t>(std::min<uint64_t>(tw[TR_SCALARS], room + 1));
  t.words = TR_WORDS + scalars;
  const int64_t method = method_scalars(t.adaptive, relaxed);
  const int64_t own = method;
  if (t.adaptive) {
    if (scalars < method || room < method)
      raise_error(name + ": the trailer lacks the adaptive method's scalars");
    const std::vector<uint64_t> v = read_words(in, d, TR_WORDS, method);
    t.eta = word_double(v[0]);
    t.omega = word_double(v[1]);
    if (relaxed) t.relax = word_double(v[2]);
    if (relaxed && !(t.relax > 1.0 && t.relax < 2.0))
      raise_error(name + ": the trailer's relaxation is " + std::to_string(t.relax) +
                  ", not a number above 1 and below 2");
  }
  if (t.state && scalars > own && scalars <= room)
    t.cost = read_cost_record(in, d, TR_WORDS + own, scalars - own);
  return t;
}

int64_t trailer_offsets(const Grid& gd, int64_t from, int64_t at[REC_COUNT]) {
  int64_t per[REC_COUNT];
  per_pixel(gd, per);
  int64_t next = from;
  for (int k = 0; k < REC_S; ++k) {
    at[k] = next;
    next += 8 * per[k] * gd.pixels;
  }
  return next;
}

void write_state(const Run& r, const std::string& name, int64_t remaining, bool trailer,
                 int64_t done) {
  const ProblemHeader h = state_header(r, trailer);
  const int32_t maxiter = static_cast<int32_t>(std::min<int64_t>(remaining, INT32_MAX));
  const ProblemLayout& lay = r.d.layout;
  const std::vector<uint64_t> words =
      trailer ? trailer_words(trailer_of(r, done)) : std::vector<uint64_t>();
  // Where the arrays go: the records, or after the trailer's words.
  const int64_t words_at = lay.end + 8;
  int64_t at[REC_COUNT];
  std::copy(lay.offset, lay.offset + REC_COUNT, at);
  int64_t payload_words = static_cast<int64_t>(words.size());
  if (r.npy)
    payload_words = (trailer_offsets(r.gd, words_at + 8 * payload_words, at) - words_at) / 8;
  // The method's vbar after them.
  const int64_t vbar_at = words_at + 8 * payload_words;
  if (trailer && !r.loc.vbar.empty()) payload_words += r.gd.Nu * r.gd.pixels;
  uint64_t hash = 0;
  auto head = [&](FileTarget& out) {
    write_problem_head(out, h, r.d.manifold(), r.d.lambda, maxiter, r.sigma, r.tau, r.d.theta,
                       r.points());
  };
  auto parts = [&](FileTarget& out) {
    hash += write_share(r, out, at, words_at, r.npy);
    if (trailer) hash += write_vbar(r, out, vbar_at, words_at);
    if (!words.empty() && r.comm.rank == 0) hash += write_trailer(out, lay.end, words, payload_words);
  };
  auto last = [&](FileTarget& out) {
    hash = comm_sum(r.comm, hash);  // every rank's words added
    if (!words.empty() && r.comm.rank == 0)
      write_trailer_checksum(out, words_at + 8 * payload_words, hash);
  };
  write_together(r, name, head, parts, last);
}

void write_u_npy(const Run& r, const std::string& name) {
  const Grid& gd = r.gd;
  const std::string head = npy_header(r.cost_header.shape);
  const int64_t n = gd.last - gd.first;
  write_together(
      r, name,
      [&](FileTarget& out) { write_bytes(out, 0, head.data(), static_cast<int64_t>(head.size())); },
      [&](FileTarget& out) {
        write_stored(out, static_cast<int64_t>(head.size()) + 8 * gd.Nu * gd.first, r.loc.u, 0,
                     gd.Nu * n, -1);
      },
      [](FileTarget&) {});
}

void write_output(Run& r, const Finish& f) {
  const Options& opt = r.opt;
  const int64_t remaining = r.total - f.done, done = r.trailer.done + f.done;
  if (f.interrupted && !opt.checkpoint.empty())
    write_state(r, opt.checkpoint, remaining, true, done);
  else if (r.npy)
    write_u_npy(r, opt.output);
  else
    write_state(r, opt.output, f.converged ? 0 : remaining, false, done);
}

void check_cost(const Run& r) {
  const CostRecord &was = r.trailer.cost, &now = r.cost_read;
  if (!r.npy || !r.trailer.state || !was.present) return;
  if (was.bytes == now.bytes && was.checksum == now.checksum) return;
  char sums[2][24];
  std::snprintf(sums[0], sizeof sums[0], "%016" PRIx64, was.checksum);
  std::snprintf(sums[1], sizeof sums[1], "%016" PRIx64, now.checksum);
  raise_error(r.opt.input + " is a checkpoint of a run on " + was.name + "'s cost (" +
              std::to_string(was.bytes) + " bytes, checksum " + sums[0] + "); " + r.opt.cost +
              " differs (" + std::to_string(now.bytes) + " bytes, checksum " + sums[1] + ")");
}
