// SPDX-License-Identifier: GPL-3.0-or-later
// Arrays of doubles in NumPy's .npy format (its format description,
// versions 1.0 to 3.0): a magic string, a version, the length of a header
// that is a Python dict literal {'descr': ..., 'fortran_order': ...,
// 'shape': (...), } padded with spaces to a multiple of 64 bytes and ended
// by a newline, then the data.  The toolbox's arrays are Fortran ordered,
// first index fastest.
#ifndef ENGINE_NPY_H
#define ENGINE_NPY_H

#include <cstdint>
#include <string>
#include <vector>

struct FileReader;

struct NpyHeader {
  std::vector<int64_t> shape;
  int64_t data_offset = 0;  // first byte of the data
};

// Reads and checks the header of the open file: little-endian doubles,
// Fortran order (or C order where it is the same layout: at most one
// extent above 1), and a file long enough for the data.  Throws with a
// message naming the file.
NpyHeader read_npy_header(const FileReader& in);

// The header numpy.save writes for a float64 array of this shape in
// Fortran order.
std::string npy_header(const std::vector<int64_t>& shape);

#endif
