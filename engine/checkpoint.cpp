// SPDX-License-Identifier: GPL-3.0-or-later
// The state files of a run: OUTPUT and the checkpoints, every rank its
// rows.
#include "checkpoint.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "../files/file_io.h"
#include "../support/errors.h"
#include "refinement.h"
#include "result.h"
#include "together.h"

namespace {

// The header of a state file: the image's extents (none on the .npy path,
// whose file describes an image of no pixels) and the program's flags.
ProblemHeader state_header(const Setup& r, bool trailer) {
  const Grid& gd = r.sh.gd;
  ProblemHeader h = r.pb.d.header;
  h.has_extents = true;
  if (!r.pb.npy) {
    h.extents[0] = gd.m >= 1 ? gd.N0 : 0;
    h.extents[1] = gd.m >= 2 ? gd.N1 : (gd.m == 1 ? 1 : 0);
  }
  h.flags = static_cast<uint8_t>(flag_program | (r.me.forward ? flag_forward_gradient : 0) |
                                 (trailer ? flag_trailer : 0) |
                                 (r.pb.points() != nullptr ? flag_points : 0) |
                                 (r.pb.has_observed() ? flag_observed : 0));
  return h;
}

// The trailer of a checkpoint after `done` iterations in all.
Trailer trailer_of(const Setup& r, int64_t done, bool vbar, bool refining, int64_t refined) {
  Trailer t;
  t.present = true;
  t.done = done;
  method_trailer(r.me, t);
  t.single = r.me.single;
  t.arrays = (vbar ? 1 : 0) + (refining ? 3 : 0);
  t.refining = refining;
  t.refined = refined;
  t.state = r.pb.npy;
  t.extents[0] = r.sh.gd.N0;
  t.extents[1] = r.sh.gd.N1;
  t.cost = r.cost;
  return t;
}

// Writes this rank's pixels of every array to their offsets `at`; returns
// the checksum of the words that ride in the trailer (in_trailer: the
// state of the .npy path, without the cost), numbered from the trailer's
// first word at words_at.
template <class T>
uint64_t write_share(const Setup& r, const Local<T>& L, FileTarget& out,
                     const int64_t at[REC_COUNT], int64_t words_at, bool in_trailer) {
  const Grid& gd = r.sh.gd;
  int64_t per[REC_COUNT];
  per_pixel(gd, per);
  const int64_t n = gd.last - gd.first;
  const Array<T>* arrays[REC_COUNT] = {&L.u, &L.w, &L.ubar, &L.wbar, &L.p, &L.g, &L.q, &L.s};
  const int64_t skip[REC_COUNT] = {0, 0, 0, 0, L.before, 0, 0, 0};
  uint64_t hash = 0;
  for (int k = 0; k < REC_COUNT; ++k) {
    if (in_trailer && k == REC_S) continue;  // the data cost stays in its .npy file
    const int64_t offset = at[k] + 8 * per[k] * gd.first;
    hash += write_stored(out, offset, *arrays[k], per[k] * skip[k], per[k] * n,
                         in_trailer ? (offset - words_at) / 8 : -1);
  }
  // The observed values go with the state on a problem file; on the .npy
  // path they stay in their own file, as the cost does.
  if (!in_trailer && r.pb.has_observed()) {
    const int64_t d = r.pb.d.observed.d;
    write_observed(out, r.pb.d.layout, d * gd.first, d * n, L.f.data());
  }
  return hash;
}

// This rank's part of vbar at vbar_at (none without it); returns its
// checksum, as write_share does.
template <class T>
uint64_t write_vbar(const Setup& r, const Local<T>& L, FileTarget& out, int64_t vbar_at,
                    int64_t words_at) {
  const Array<T>& v = L.vbar;
  if (v.empty()) return 0;
  const int64_t offset = vbar_at + 8 * r.sh.gd.Nu * r.sh.gd.first;
  return write_stored(out, offset, v, 0, static_cast<int64_t>(v.size()), (offset - words_at) / 8);
}

// Writes u to a .npy file of the data cost's shape.  Collective.
template <class T>
void write_u_npy(const Setup& r, const Local<T>& L, const std::string& name) {
  const Grid& gd = r.sh.gd;
  const std::string head = npy_header(r.pb.cost_header.shape);
  const int64_t n = gd.last - gd.first;
  write_together(
      r.comm, name,
      [&](FileTarget& out) { write_bytes(out, 0, head.data(), static_cast<int64_t>(head.size())); },
      [&](FileTarget& out) {
        write_stored(out, static_cast<int64_t>(head.size()) + 8 * gd.Nu * gd.first, L.u, 0,
                     gd.Nu * n, -1);
      },
      [](FileTarget&) {});
}

// This rank's part of the refinement's x, xbar and xi from byte at;
// returns its checksum, as write_share does.
uint64_t write_refinement(const Setup& r, const RefineHeld& h, FileTarget& out, int64_t at,
                          int64_t words_at) {
  const Grid& gd = r.sh.gd;
  const int64_t n = gd.last - gd.first, d = r.pb.d.observed.d, m = std::max<int32_t>(gd.m, 1);
  const Doubles* arrays[3] = {&h.x, &h.xbar, &h.xi};
  const int64_t per[3] = {d, d, d * m};
  uint64_t hash = 0;
  for (int k = 0; k < 3; ++k) {
    const int64_t offset = at + 8 * per[k] * gd.first;
    hash += write_stored(out, offset, *arrays[k], 0, per[k] * n, (offset - words_at) / 8);
    at += 8 * per[k] * gd.pixels;
  }
  return hash;
}

// The bytes of the refinement's arrays in a trailer.
int64_t refinement_bytes(const Setup& r) {
  const int64_t d = r.pb.d.observed.d, m = std::max<int32_t>(r.sh.gd.m, 1);
  return 8 * d * (2 + m) * r.sh.gd.pixels;
}


}  // namespace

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

template <class T>
void write_state(const Setup& r, const Local<T>& L, const std::string& name, int64_t remaining,
                 bool trailer, int64_t done, const RefineHeld* refining, int64_t refined) {
  const bool npy = r.pb.npy;
  const ProblemHeader h = state_header(r, trailer);
  const int32_t maxiter = static_cast<int32_t>(std::min<int64_t>(remaining, INT32_MAX));
  const ProblemLayout& lay = r.pb.d.layout;
  const bool with_refinement = trailer && refining != nullptr;
  const std::vector<uint64_t> words =
      trailer ? trailer_words(trailer_of(r, done, !L.vbar.empty(), with_refinement, refined))
              : std::vector<uint64_t>();
  // Where the arrays go: the records, or after the trailer's words.
  const int64_t words_at = lay.end + 8;
  int64_t at[REC_COUNT];
  std::copy(lay.offset, lay.offset + REC_COUNT, at);
  int64_t payload_words = static_cast<int64_t>(words.size());
  if (npy) payload_words = (trailer_offsets(r.sh.gd, words_at + 8 * payload_words, at) - words_at) / 8;
  // The method's vbar after them, then the refinement's arrays.
  const int64_t vbar_at = words_at + 8 * payload_words;
  if (trailer && !L.vbar.empty()) payload_words += r.sh.gd.Nu * r.sh.gd.pixels;
  const int64_t refine_at = words_at + 8 * payload_words;
  if (with_refinement) payload_words += refinement_bytes(r) / 8;
  uint64_t hash = 0;
  auto head = [&](FileTarget& out) {
    write_problem_head(out, h, r.pb.d.manifold(), r.pb.d.lambda, maxiter, r.me.sigma, r.me.tau,
                       r.pb.d.theta, r.pb.points(), r.pb.has_observed() ? &r.pb.d.observed : nullptr);
  };
  auto parts = [&](FileTarget& out) {
    hash += write_share(r, L, out, at, words_at, npy);
    if (trailer) hash += write_vbar(r, L, out, vbar_at, words_at);
    if (with_refinement) hash += write_refinement(r, *refining, out, refine_at, words_at);
    if (!words.empty() && r.comm.rank == 0)
      hash += write_trailer_words(out, lay.end, words, payload_words);
  };
  auto last = [&](FileTarget& out) {
    hash = comm_sum(r.comm, hash);  // every rank's words added
    if (!words.empty() && r.comm.rank == 0)
      write_trailer_checksum(out, words_at + 8 * payload_words, hash);
  };
  write_together(r.comm, name, head, parts, last);
}

template <class T>
void write_output(const Setup& r, const Local<T>& L, const Finish& f, const RefineHeld* held,
                  const RefineFinish* rf) {
  const Options& opt = r.opt;
  const int64_t remaining = r.me.total - f.done, done = r.pb.trailer.done + f.done;
  const bool interrupted = f.interrupted || (rf != nullptr && rf->interrupted);
  // Once the refinement ran, no lifted iterations are left (a lifted phase
  // that converged short of its limit included), as in its own checkpoints.
  if (interrupted && !opt.checkpoint.empty())
    write_state(r, L, opt.checkpoint, rf != nullptr ? 0 : remaining, true, done,
                rf != nullptr ? held : nullptr, rf != nullptr ? rf->fig.iteration : 0);
  else if (r.pb.npy)
    write_u_npy(r, L, opt.output);
  else
    write_state(r, L, opt.output, f.converged ? 0 : remaining, false, done);
  // The refined image, also when a signal stopped the refinement: the
  // state so far is an image too.
  if (rf != nullptr) write_result(r, held->x, opt.result);
}

void check_cost(const Options& opt, const Problem& pb, const CostRecord& now) {
  const CostRecord& was = pb.trailer.cost;
  if (!pb.npy || !pb.trailer.state || !was.present) return;
  if (was.bytes == now.bytes && was.checksum == now.checksum) return;
  char sums[2][24];
  std::snprintf(sums[0], sizeof sums[0], "%016" PRIx64, was.checksum);
  std::snprintf(sums[1], sizeof sums[1], "%016" PRIx64, now.checksum);
  raise_error(opt.input + " is a checkpoint of a run on " + was.name + "'s cost (" +
              std::to_string(was.bytes) + " bytes, checksum " + sums[0] + "); " + opt.cost +
              " differs (" + std::to_string(now.bytes) + " bytes, checksum " + sums[1] + ")");
}

template void write_state(const Setup&, const Local<double>&, const std::string&, int64_t, bool,
                          int64_t, const RefineHeld*, int64_t);
template void write_state(const Setup&, const Local<float>&, const std::string&, int64_t, bool,
                          int64_t, const RefineHeld*, int64_t);
template void write_output(const Setup&, const Local<double>&, const Finish&, const RefineHeld*,
                           const RefineFinish*);
template void write_output(const Setup&, const Local<float>&, const Finish&, const RefineHeld*,
                           const RefineFinish*);
