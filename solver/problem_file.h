// The problem file: the whole lifted problem, the method's parameters and
// the primal-dual state in one little-endian binary file for another
// program.  No padding, no alignment, no magic number:
//
//   header (24 bytes)   int32 pixels, int32 mimage, int32 components, 12 zero bytes
//   manifold block      int32 vecs, dmanifold, gradients, points;
//                       int32 nA, nA doubles A;  int32 nB, nB doubles B;
//                       int32 nP, nP int64 P (vertex numbers from 0);
//                       int32 vecs, vecs doubles b
//   parameters          double lambda, int32 maxiter, double sigma, tau, theta
//   eight records       int32 count, count doubles: u, w, ubar, wbar, p, g, q, s
//
// Integers are two's complement, reals IEEE binary64, both written byte by
// byte least significant first, so the file is the same on any host.  The
// length is 124 bytes plus 8 per element of A, B, P, b and the eight arrays.
//
// Every array written must have fewer than 2^28 elements (a reader forms
// its byte count in 32-bit arithmetic).  The file is written to a temporary
// file in the same folder and renamed over the target only when everything
// was written, so a failure leaves an existing target as it was and no
// partial file behind (a symbolic link is followed to the file it names; a
// device or pipe that exists is written directly).  Failures throw ArgError (support/errors.h) with a
// message that names the file.
#ifndef SOLVER_PROBLEM_FILE_H
#define SOLVER_PROBLEM_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../support/problem.h"

// Largest element count of an array in the file: 8 times it fits int32.
constexpr int64_t max_file_elements = (int64_t{1} << 28) - 1;

// Bytes waiting to be written to an open file, least significant byte
// first.  ok turns false at the first failed write and stays false; error
// keeps the errno of that failure.  The writer owns its open file and the
// temporary file it writes: on every path that leaves it (an error, or
// memory that runs out) the file is closed and the temporary file removed,
// unless the temporary has been renamed (temporary cleared).
struct FileWriter {
  std::FILE* file = nullptr;
  std::string temporary;
  std::vector<unsigned char> buffer;
  bool ok = true;
  int error = 0;

  FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  ~FileWriter() {
    if (file != nullptr) std::fclose(file);
    if (!temporary.empty()) std::remove(temporary.c_str());
  }
};

void put_int32(FileWriter& out, int32_t v);
void put_int64(FileWriter& out, int64_t v);
void put_double(FileWriter& out, double v);
// Hands the buffered bytes to the file (also when the buffer is small).
void flush_writer(FileWriter& out);

// The manifold block: the four counts, then A, B, P and b, each after its
// element count.
void write_manifold_block(FileWriter& out, const ManifoldData& manifold);

// Writes the whole file.  maxiter is the already converted integer.
void write_problem_file(const std::string& filename, const ImageDims& dims,
                        const ManifoldData& manifold, double lambda, int32_t maxiter,
                        double sigma, double tau, double theta, const double* u,
                        const double* w, const double* ubar, const double* wbar,
                        const double* p, const double* g, const double* q, const double* s);

#endif
