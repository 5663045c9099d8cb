// SPDX-License-Identifier: GPL-3.0-or-later
// The problem a run of mtv-solve solves, as its input gives it: the file's
// description (on the .npy path a description of no pixels and the cost in
// a file of its own), a checkpoint's trailer and the image they describe.
// Read once by read_problem, read-only afterwards.
#ifndef ENGINE_PROBLEM_H
#define ENGINE_PROBLEM_H

#include "../files/file_io.h"
#include "../files/npy.h"
#include "../files/problem_file.h"
#include "../files/trailer.h"
#include "options.h"

struct Problem {
  ProblemDescription d;
  Trailer trailer;           // present false: the input is no checkpoint
  ImageDims dims;
  bool npy = false;          // the data cost comes from a .npy file, u goes to one
  bool start_fresh = false;  // the standard start: no state to read
  FileReader input;          // INPUT, open for the reads of the state
  FileReader cost;           // the cost's .npy file, on that path
  NpyHeader cost_header;
  FileReader observed;       // the observed values' .npy file, on that path
  NpyHeader observed_header;

  // The data points of the input, or none.
  const DataPoints* points() const { return d.points.count > 0 ? &d.points : nullptr; }
  // Written by the program: its gradient flag records its run.
  bool program_file() const {
    return d.header.has_extents && (d.header.flags & flag_program) != 0;
  }
  bool forward_file() const {
    return d.header.has_extents && (d.header.flags & flag_forward_gradient) != 0;
  }
  // The observed part: the manifold's geometry and the observed values.
  bool has_observed() const { return d.observed.kind > 0; }
};

// Readers that take the place of the files the options name (a host's
// bytes in memory, open_memory): those left closed are opened by name.
struct ProblemSources {
  FileReader input, cost, observed;
};

// input.cpp: the input file, a checkpoint's trailer and the image they
// describe, read and checked (the state's arrays are read later, each rank
// its share).  Readers of sources are moved into the Problem.
Problem read_problem(const Options& opt, ProblemSources* sources = nullptr);

#endif
