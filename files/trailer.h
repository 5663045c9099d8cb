// SPDX-License-Identifier: GPL-3.0-or-later
// The trailer of a checkpoint: what a run holds beyond the state, after the
// problem file's records (the frame, its length and checksum, is checked
// with the rest of the file by read_problem_description).  Its payload, in
// eight-byte little-endian words:
//   TR_TAG      "MTVCHK01"
//   TR_DONE     iterations run before the checkpoint (the schedule of checks
//               continues from there)
//   TR_METHOD   the method (TrailerMethod); plus 256 when the run held its
//               state as floats (--precision single), which then goes on
//               bit for bit from the file's doubles; plus 512 when the
//               lifted phase was over and the refinement on the true
//               energy ran (the state is the lifted phase's last)
//   TR_N0, TR_N1  the image's extents, when the state rides in the trailer
//   TR_SCALARS  number of the scalar words that follow these eight
//   TR_ARRAYS   number of the method's arrays after the state (the relaxed
//               diagonal method over data points: vbar; the refinement: x,
//               xbar and xi)
//   TR_STATE    1: the seven state arrays u, w, ubar, wbar, p, g, q follow
//               (a checkpoint of a run on a data cost in .npy format, whose
//               arrays may exceed the records' counts), 0: they are the
//               file's records (2 was a coarser level of a coarse-to-fine
//               run, which this version no longer runs: refused)
// then the scalar words: the method's (the diagonal method: the doubles eta
// and omega, relaxed also the relaxation), the refinement's (its iterations
// so far), then, when the state rides in the trailer, the record of the
// cost (its data's bytes, their checksum, the length of the file's name in
// bytes and the name, eight bytes a word, padded with zeros; older
// checkpoints have none); then the arrays, each whole, in the records'
// order and layouts, vbar, and the refinement's x, xbar (d x pixels each)
// and xi (d x mimage x pixels).
#ifndef FILES_TRAILER_H
#define FILES_TRAILER_H

#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"
#include "problem_file.h"

// The cost a run on a .npy file ran on: the bytes of its data and their
// checksum (trailer_checksum of the data as words numbered from 0), and
// the file's name as it was given.
struct CostRecord {
  bool present = false;
  int64_t bytes = 0;
  uint64_t checksum = 0;
  std::string name;
};

// The methods a trailer names in TR_METHOD.
enum TrailerMethod : uint64_t {
  trailer_plain = 0,
  trailer_diagonal = 1,          // with eta and omega
  trailer_diagonal_relaxed = 2,  // with eta, omega and the relaxation
};

// The longest file name of the cost a trailer keeps (the first bytes of a
// longer one).
constexpr uint64_t max_cost_name = 4096;

// What a checkpoint's trailer tells.
struct Trailer {
  bool present = false;          // the input is a checkpoint
  int64_t done = 0;              // iterations run before it
  uint64_t method = trailer_plain;
  std::vector<double> scalars;   // the method's scalar words
  bool single = false;           // the run held its state as floats
  bool state = false;            // the state rides in the trailer (the .npy path)
  int32_t extents[2] = {0, 0};   // the image's, when state
  int64_t arrays = 0;            // the method's arrays after the state (vbar, the refinement's)
  bool refining = false;         // the refinement ran: its state follows
  int64_t refined = 0;           // its iterations so far
  CostRecord cost;               // when state: the cost (absent in older checkpoints)
  int64_t words = 0;             // payload words before the arrays
};

// The trailer of the checkpoint IN (described by d), read and checked, or
// one with present false when the flags announce none.  Throws "IN: the
// trailer is not a checkpoint's" and the like.
Trailer read_trailer(const FileReader& in, const ProblemDescription& d);

// The payload's words before the arrays: the eight, the method's scalars
// and, with the state, the record of the cost.
std::vector<uint64_t> trailer_words(const Trailer& t);

// Writes the trailer's length (payload_words words) and its words at byte
// `at`; returns their checksum, to which the arrays' words are added.
uint64_t write_trailer_words(FileTarget& out, int64_t at, const std::vector<uint64_t>& words,
                             int64_t payload_words);
// The checksum after the payload, at byte `at`.
void write_trailer_checksum(FileTarget& out, int64_t at, uint64_t checksum);

#endif
