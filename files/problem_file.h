// SPDX-License-Identifier: GPL-3.0-or-later
// The problem file: the whole lifted problem, the method's parameters and
// the primal-dual state in one little-endian binary file for another
// program.  No padding, no alignment, no magic number:
//
//   header (24 bytes)   int32 pixels, int32 mimage, int32 components,
//                       int32 N0, int32 N1, the marker "MTV", one byte of flags
//   manifold block      int32 vecs, dmanifold, gradients, points;
//                       int32 nA, nA doubles A;  int32 nB, nB doubles B;
//                       int32 nP, nP int64 P (vertex numbers from 0);
//                       int32 vecs, vecs doubles b
//   points part         only when the flags announce it (flag_points):
//                       int32 n, int32 corners (= points);
//                       int32 n, n int64 simplices (from 0);
//                       int32 corners*n, corners*n doubles alpha
//   observed part       only when the flags announce it (flag_observed): the
//                       manifold's geometry and data term for the true
//                       energy (ObservedPart below):
//                       int32 kind, int32 d; int32 n, n doubles vertices
//                       (d x vecs); int32 n, n doubles of the data points'
//                       coordinates (d x data points, none without);
//                       int32 term, double scale
//   parameters          double lambda, int32 maxiter, double sigma, tau, theta
//   eight records       int32 count, count doubles: u, w, ubar, wbar, p, g, q, s
//                       (with data points u holds the weights v and s the
//                       cost at the points, n x pixels; ubar stays vecs x
//                       pixels: it holds L vbar)
//   observed values     with the observed part: int32 count, count doubles f,
//                       d x pixels (a column holding a NaN: a pixel without
//                       a data term); none on a description of no pixels
//
// Integers are two's complement, reals IEEE binary64, least significant
// byte first, so the file is the same on any host (the arrays go to and
// from the file as they lie in memory on a little-endian host, and byte by
// byte otherwise).  The length is 124 bytes plus 8 per element of A, B, P,
// b and the eight arrays (and the trailer, when the flags announce one).
//
// Every array written must have fewer than 2^28 elements (a reader forms
// its byte count in 32-bit arithmetic).  The file goes to its target as
// files/file_io.h puts every target in place: complete or not at all, and
// no temporary left behind.  Failures throw ArgError (support/errors.h)
// with a message that names the file: write_problem_file in the module's
// words ("filename cannot be written: NAME (reason)"), the positioned
// writer below in the program's ("NAME cannot be written (reason)").
#ifndef SOLVER_PROBLEM_FILE_H
#define SOLVER_PROBLEM_FILE_H

#include <cstdint>
#include <string>
#include <vector>

#include "file_io.h"
#include "../support/problem.h"

// Largest element count of an array in the file: 8 times it fits int32.
constexpr int64_t max_file_elements = (int64_t{1} << 28) - 1;

// Bytes on their way to a FileTarget (below), least significant byte
// first, collected in a buffer and written at their file offset.  error
// keeps the errno of the first failed write (EIO when the system gave
// none); later writes are skipped.
struct FileWriter {
  FileTarget* out = nullptr;
  int64_t position = 0;  // file offset of buffer[0]
  std::vector<unsigned char> buffer;
  int error = 0;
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

// ---------------------------------------------------------------------------
// Header bytes 12 to 23.  This system writes the two image extents there
// (bytes 12-15 and 16-19, int32; N1 = 1 for a one-dimensional image, both
// 0 for mimage 0), the marker "MTV" (bytes 20-22) and a byte of flags (23).
// Bytes 12-23 without the marker mean "no extents" whatever they hold, and
// their flags count as 0.  write_problem_file writes the marker for images
// of at most two dimensions (trovask takes no others) and zeros otherwise.
constexpr unsigned char header_marker[3] = {'M', 'T', 'V'};
enum : uint8_t {
  flag_forward_gradient = 1,  // the state belongs to the per-pixel forward differences
  flag_trailer = 2,           // a trailer of method state follows s
  flag_program = 4,           // written by the solver program: the gradient flag records its run
  flag_points = 8,            // a points part follows the manifold block (DataPoints)
  flag_observed = 16,         // an observed part follows, and the observed values s
  known_flags = flag_forward_gradient | flag_trailer | flag_program | flag_points | flag_observed
};

// The kinds of manifold an observed part names: the maps of the true
// energy (means/maps.h).  The sphere's d is at least 2 (the circle is 2),
// the lines' too, the strip's 2.
enum ManifoldKind : int32_t {
  kind_sphere = 1,
  kind_lines = 2,
  kind_strip = 3,
  kind_euclidean = 4,
};
// The data terms rho(x, f) of the true energy, of the geodesic distance d
// (manifolds/terms.h), and the scale delta of the last two.
enum DataTerm : int32_t {
  term_squared = 1,    // d^2
  term_distance = 2,   // d
  term_huber = 3,      // d^2 for d <= delta, 2 delta d - delta^2 beyond
  term_truncated = 4,  // min(d^2, delta^2)
};

// What the true energy sum rho(x_p, f_p) + lambda TV(x) needs beyond the
// lifted problem: the manifold's kind, the coordinates of its vertices (and
// of the data points) in which the values are given, and the data term.
// The observed values f themselves are an array of the file (after s).
struct ObservedPart {
  int32_t kind = 0;              // ManifoldKind; 0: the file has no observed part
  int32_t d = 0;                 // coordinates of a value
  std::vector<double> vertices;  // d x vecs
  std::vector<double> points;    // d x data points (empty without)
  int32_t term = term_squared;
  double scale = 0.0;  // delta of the terms that have one (> 0), else unused
};

struct ProblemHeader {
  int32_t pixels = 0, mimage = 0, components = 0;
  bool has_extents = false;     // bytes 20-22 hold the marker
  int32_t extents[2] = {0, 0};  // meaningful when has_extents
  uint8_t flags = 0;            // 0 when !has_extents
};

// The eight array records, in file order.
enum Record { REC_U, REC_W, REC_UBAR, REC_WBAR, REC_P, REC_G, REC_Q, REC_S, REC_COUNT };
extern const char* const record_names[REC_COUNT];  // "u", "w", ..., "s"

// Where the fields of a file with these counts lie.
struct ProblemLayout {
  int64_t params = 0;             // offset of lambda
  int64_t count[REC_COUNT] = {};  // element counts of the records
  int64_t offset[REC_COUNT] = {}; // offset of each record's first element (after its count)
  int64_t observed = 0;           // of f's first element, with an observed part
  int64_t observed_count = 0;     // f's elements (d x pixels)
  int64_t end = 0;                // first byte after s (after f with an observed part)
};
// Throws "NAME must have at most 268435455 elements for the problem file"
// (as write_problem_file) when an array does not fit the format, and
// "counts of the problem file must be 0 or more" for a negative count.
// npoints > 0: the file has a points part of that many data points;
// observed (kind > 0): an observed part.
ProblemLayout problem_layout(const ManifoldDims& md, int32_t pixels, int32_t mimage,
                             int32_t npoints = 0, const ObservedPart* observed = nullptr);

// The trailer, when the header announces it:
//   int64 L (payload bytes, a multiple of 8), L bytes of payload,
//   uint64 checksum of the payload
// The checksum is the sum, modulo 2^64, over the payload's 8-byte words k
// (little-endian, k from 0) of trailer_word_hash(word, k), so that parts of
// the payload can be summed separately and added.
uint64_t trailer_word_hash(uint64_t word, int64_t k);
// The sum of trailer_word_hash over the bytes / 8 words at data (bytes a
// multiple of 8), numbered from first_word.
uint64_t trailer_checksum(const void* data, int64_t bytes, int64_t first_word);

// Everything a file holds before its arrays, read and checked, with owned
// copies of the manifold's arrays.
struct ProblemDescription {
  ProblemHeader header;
  ManifoldDims mdims;
  std::vector<double> A, B, b;
  std::vector<int64_t> P;
  DataPoints points;  // count 0 without a points part
  ObservedPart observed;  // kind 0 without an observed part
  double lambda = 0, sigma = 0, tau = 0, theta = 0;
  int32_t maxiter = 0;
  ProblemLayout layout;
  int64_t file_bytes = 0;      // the file's length
  int64_t trailer_offset = 0;  // first payload byte, when flag_trailer
  int64_t trailer_bytes = 0;   // L, when flag_trailer

  ManifoldData manifold() const;  // views into A, B, P, b
};

// Reads and checks the header, the manifold block, the parameters, every
// record's count and the file's length (and the trailer's frame: its
// length and checksum), reading no element of the eight arrays.  Every
// fault throws ArgError with a message that names the file, the field and
// its byte offset, e.g. "NAME: count of w at byte 812 is 96, the header
// gives 48"; a file cut short gives "NAME: the file ends at byte 100,
// inside A (bytes 44 to 75)".  Messages end in a line feed, as every
// message of the system.
ProblemDescription read_problem_description(const FileReader& in);

// Positioned reads of elements first .. first+count-1 of a record; a short
// read throws as read_bytes does, and elements outside the record throw
// "NAME: elements X to Y of w are outside its N elements".
void read_elements(const FileReader& in, const ProblemDescription& d, Record r, int64_t first,
                   int64_t count, double* out);

// The same for elements first .. first+count-1 of the observed values f
// (d of them a pixel).
void read_observed(const FileReader& in, const ProblemDescription& d, int64_t first, int64_t count,
                   double* out);

// Positioned writes of elements first .. first+count-1 of a record; a
// failure throws as write_bytes does.
void write_elements(FileTarget& out, const ProblemLayout& layout, Record r, int64_t first,
                    int64_t count, const double* in);
void write_observed(FileTarget& out, const ProblemLayout& layout, int64_t first, int64_t count,
                    const double* in);
// The header, the manifold block, the points part (when points has any and
// the header's flags announce it), the observed part (likewise), the
// parameters and the record counts, at their offsets (the elements are
// written with write_elements and write_observed).  The flags are written
// with the marker only (has_extents).
void write_problem_head(FileTarget& out, const ProblemHeader& header, const ManifoldData& manifold,
                        double lambda, int32_t maxiter, double sigma, double tau, double theta,
                        const DataPoints* points = nullptr,
                        const ObservedPart* observed = nullptr);

#endif
