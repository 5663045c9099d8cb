// SPDX-License-Identifier: GPL-3.0-or-later
// The problem file's format: its layout, the reader of its description and
// the writers of its fields (the file itself is opened, read and put in
// place by files/file_io).
#include "problem_file.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "file_io.h"
#include "../support/errors.h"

// Indexed by Record, and in the order of the arrays in the file. The counts in problem_layout and
// the pointers in write_problem_file are listed in the same order, so a change to one must be made
// in all three.
const char* const record_names[REC_COUNT] = {"u", "w", "ubar", "wbar", "p", "g", "q", "s"};

namespace {

// Bytes are read and written in blocks of this size (the arrays of a
// little-endian host go straight between the file and their memory).
constexpr std::size_t block_size = std::size_t{1} << 20;
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && \
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool little_endian_host = false;
#else
// A compiler that defines no byte order macros is taken to build for a little-endian host.
constexpr bool little_endian_host = true;
#endif

std::string text(int64_t v) { return std::to_string(v); }
// 17 significant digits tell any two doubles apart, so a sum that misses 1 by a little is not
// shown as 1 in a message.
std::string real_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}
std::string bytes_text(int64_t n) { return text(n) + (n == 1 ? " byte" : " bytes"); }

// Little-endian integers and reals from bytes, on any host.
uint64_t le_bytes(const unsigned char* p, int n) {
  uint64_t v = 0;
  // Each byte is widened to 64 bits before the shift; a plain int could not be shifted by 32 or
  // more.
  for (int k = 0; k < n; ++k) v |= uint64_t{p[k]} << (8 * k);
  return v;
}
// Goes through uint32_t so that the sign comes from bit 31: the bytes ff ff ff ff give -1, not
// 4294967295.
int32_t le_int32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(le_bytes(p, 4)));
}
int64_t le_int64(const unsigned char* p) { return static_cast<int64_t>(le_bytes(p, 8)); }
double le_double(const unsigned char* p) {
  const uint64_t bits = le_bytes(p, 8);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The 8-byte words of a block between file order and a big-endian host's.
void swap_words(void* data, int64_t words) {
  // Reversal is its own inverse and does not depend on the type, so it serves integers and doubles
  // alike. It works in place on what was just read.
  unsigned char* p = static_cast<unsigned char*>(data);
  for (int64_t i = 0; i < words; ++i, p += 8) std::reverse(p, p + 8);
}

// ---------------------------------------------------------------------------
// Element counts of the arrays of a file.

// A product of non-negative counts, exact up to max_file_elements; any
// value above it stands for "too many".
int64_t elements(std::initializer_list<int32_t> factors) {
  // Zeros are looked for first so that they win over a large product: 2^30 x 2^30 x 0 is an empty
  // array, not one with too many elements.
  for (int32_t f : factors)
    if (f == 0) return 0;
  int64_t n = 1;
  for (int32_t f : factors) {
    n *= f;  // n <= 2^28 - 1 and f < 2^31 before: no overflow
    // Leaving at once keeps n within the bound on which the next multiplication relies.
    if (n > max_file_elements) return max_file_elements + 1;
  }
  return n;
}

// The arrays of a file whose size depends on more than one count, in file
// order (ubar, wbar, g and s repeat u and w), with the counts they multiply.
struct ArraySize {
  const char* name;
  // The factors in words, for messages; values holds their numbers in the same order, of which the
  // first n are set.
  const char* factors;
  // From elements(), so it may be the value that stands for "too many". It must be compared with
  // max_file_elements before it is used as a size.
  int64_t count;
  int32_t values[4];
  int n;
};

// Without npoints this lists the arrays that depend on the manifold and the image; with npoints
// above 0 it lists only those that depend on the data points. read_problem_description takes
// entries 0, 1 and 2 as A, B and P, so these must stay first.
std::vector<ArraySize> array_sizes(const ManifoldDims& md, int32_t pixels, int32_t mimage,
                                   int32_t npoints = 0) {
  const int32_t V = md.vecs, dm = md.dmanifold, gr = md.gradients, pt = md.points;
  if (npoints > 0)
    return {{"alpha", "points x data points", elements({pt, npoints}), {pt, npoints}, 2},
            {"u", "data points x pixels", elements({npoints, pixels}), {npoints, pixels}, 2},
            {"s", "data points x pixels", elements({npoints, pixels}), {npoints, pixels}, 2}};
  return {{"A", "dmanifold x dmanifold x gradients", elements({dm, dm, gr}), {dm, dm, gr}, 3},
          {"B", "points x dmanifold x gradients", elements({pt, dm, gr}), {pt, dm, gr}, 3},
          {"P", "points x gradients", elements({pt, gr}), {pt, gr}, 2},
          {"b", "vecs", elements({V}), {V}, 1},
          {"u", "vecs x pixels", elements({V, pixels}), {V, pixels}, 2},
          {"w", "dmanifold x gradients x mimage x pixels", elements({dm, gr, mimage, pixels}),
           {dm, gr, mimage, pixels}, 4},
          {"p", "vecs x mimage x pixels", elements({V, mimage, pixels}), {V, mimage, pixels}, 3},
          {"q", "pixels", elements({pixels}), {pixels}, 1}};
}

// elements() tests for zero and for too large a product only, so a negative count would pass
// through it as a small or negative size. Hence this test comes before any product is formed.
bool negative_counts(const ManifoldDims& md, int32_t pixels, int32_t mimage) {
  return md.vecs < 0 || md.dmanifold < 0 || md.gradients < 0 || md.points < 0 || pixels < 0 ||
         mimage < 0;
}

// Every array must fit the format before anything is written.
void check_file_sizes(const ManifoldDims& md, int32_t pixels, int32_t mimage, int32_t npoints) {
  if (negative_counts(md, pixels, mimage) || npoints < 0)
    raise_error("counts of the problem file must be 0 or more\n");
  std::vector<ArraySize> sizes = array_sizes(md, pixels, mimage);
  const std::vector<ArraySize> more = array_sizes(md, pixels, mimage, npoints);
  // Both lists apply when there are data points: u and s are then counted over the points, while
  // ubar still has vecs x pixels elements and needs the first list's entry for u.
  if (npoints > 0) sizes.insert(sizes.end(), more.begin(), more.end());
  for (const ArraySize& a : sizes)
    if (a.count > max_file_elements)
      raise_error(std::string(a.name) +
                  " must have at most 268435455 elements for the problem file\n");
}

// The bytes of a points part of n points of `corners` corners.
int64_t points_part_bytes(int32_t n, int32_t corners) {
  // The 16 bytes are four int32 values: the count, the corners and the element counts before
  // simplex and alpha. Two points of 3 corners take 16 + 16 + 48 = 80 bytes. The sum must agree
  // with what put_points writes.
  return n > 0 ? 16 + 8 * int64_t{n} + 8 * elements({corners, n}) : 0;
}

// The bytes of an observed part (none for kind 0).
int64_t observed_part_bytes(const ObservedPart* o, int32_t vecs, int32_t npoints) {
  if (o == nullptr || o->kind == 0) return 0;
  // 8 bytes for kind and d, two counted arrays, then 12 for the data term and the scale. With d =
  // 3, 4 vertices and 2 points this is 8 + 100 + 52 + 12 = 172 bytes.
  return 8 + (4 + 8 * elements({o->d, vecs})) + (4 + 8 * elements({o->d, npoints})) + 12;
}

// The module's words, which name the argument first.
[[noreturn]] void module_failure(const char* phrase, const std::string& path, int error) {
  // The phrase brings its own spaces and colon, so the text reads "filename cannot be created:
  // PATH (reason)".
  raise_error(std::string("filename") + phrase + path + failure_reason(error) + "\n");
}

// Appends the low n bytes of v, lowest first, on any host. The buffer is flushed once it reaches a
// block, so it can pass block_size by at most 7 bytes; the callers reserve 16 more to avoid a
// reallocation.
void put_bytes(FileWriter& out, uint64_t v, int n) {
  for (int k = 0; k < n; ++k) out.buffer.push_back(static_cast<unsigned char>(v >> (8 * k)));
  if (out.buffer.size() >= block_size) flush_writer(out);
}

// n 8-byte values as they lie in memory: straight from it on a
// little-endian host, else word by word.
void put_words(FileWriter& out, const void* v, int64_t n) {
  // An empty array returns before its pointer is used and leaves the position as it was.
  if (n <= 0) return;
  if (little_endian_host) {
    // What is buffered comes before this array in the file. The flush writes it and moves the
    // position to where the array starts; without it the array would land on the place of the
    // buffered bytes.
    flush_writer(out);
    if (out.error == 0) {
      const int e = write_at(*out.out, out.position, v, 8 * n);
      if (e != 0) out.error = e;
    }
    // Moves on after an error too, as flush_writer does, so a caller can write all its fields and
    // look at error once at the end.
    out.position += 8 * n;
    return;
  }
  const unsigned char* p = static_cast<const unsigned char*>(v);
  for (int64_t i = 0; i < n; ++i, p += 8) {
    uint64_t bits;
    std::memcpy(&bits, p, 8);
    put_bytes(out, bits, 8);
  }
}

// A record or an array of the manifold block: the int32 element count,
// then the elements.
void put_record(FileWriter& out, const void* v, int64_t n) {
  // An array of no elements is just its count of 0. The count fits an int32 for arrays that
  // problem_layout has passed, which the writers of whole files and heads call first.
  put_int32(out, static_cast<int32_t>(n));
  put_words(out, v, n);
}

// The points part: the count and the corners, the simplices, alpha.
void put_points(FileWriter& out, const DataPoints& points, int32_t corners) {
  // The fields follow the order in which read_points takes them. The corners must be the
  // manifold's points count, which the reader insists on.
  put_int32(out, points.count);
  put_int32(out, corners);
  put_record(out, points.simplex.data(), points.count);
  put_record(out, points.alpha.data(), elements({corners, points.count}));
}

// The observed part.
void put_observed(FileWriter& out, const ObservedPart& o) {
  put_int32(out, o.kind);
  put_int32(out, o.d);
  // The stored counts come from the vectors' sizes, but the layout computes them from d, vecs and
  // the number of points. The vectors must therefore hold exactly d x vecs and d x points values,
  // or what follows is not where the layout has it.
  put_record(out, o.vertices.data(), static_cast<int64_t>(o.vertices.size()));
  put_record(out, o.points.data(), static_cast<int64_t>(o.points.size()));
  put_int32(out, o.term);
  put_double(out, o.scale);
}

// The header, the manifold block, the points part, the observed part and
// the parameters, from offset 0.
void put_front(FileWriter& out, const ProblemHeader& header, const ManifoldData& manifold,
               double lambda, int32_t maxiter, double sigma, double tau, double theta,
               const DataPoints* points = nullptr, const ObservedPart* observed = nullptr) {
  put_int32(out, header.pixels);
  put_int32(out, header.mimage);
  put_int32(out, header.components);
  // Both branches write 12 bytes, so the manifold block starts at byte 24 with or without extents.
  if (header.has_extents) {
    put_int32(out, header.extents[0]);
    put_int32(out, header.extents[1]);
    // The marker takes bytes 20 to 22 and the flags byte 23. read_header uses the extents and the
    // flags only when it finds the marker.
    for (unsigned char c : header_marker) put_bytes(out, c, 1);
    put_bytes(out, header.flags, 1);
  } else {
    for (int k = 0; k < 12; ++k) put_bytes(out, 0, 1);  // no information
  }
  write_manifold_block(out, manifold);
  // Nothing in these two parts announces them; a reader learns of them from the header's flags
  // alone. A caller must pass them exactly when the matching flag is written.
  if (points != nullptr && points->count > 0) put_points(out, *points, manifold.mdims.points);
  if (observed != nullptr && observed->kind > 0) put_observed(out, *observed);
  // The parameters take 36 bytes, four doubles and one int32, the step by which problem_layout
  // gets from params to the count before u.
  put_double(out, lambda);
  put_int32(out, maxiter);
  put_double(out, sigma);
  put_double(out, tau);
  put_double(out, theta);
}

// The header of a file written from the module's records: the extents of
// an image of at most two dimensions.
ProblemHeader header_of(const ImageDims& dims) {
  ProblemHeader h;
  h.pixels = dims.pixels;
  h.mimage = dims.mimage;
  h.components = dims.components;
  // Extents that do not match mimage in number leave has_extents unset by this function, so none
  // of them reaches the file.
  if (dims.mimage >= 0 && dims.mimage <= 2 &&
      dims.extents.size() == static_cast<std::size_t>(dims.mimage)) {
    h.has_extents = true;
    if (dims.mimage >= 1) h.extents[0] = dims.extents[0];
    // read_header demands 1 as the second extent of a one-dimensional image and checks that the
    // product of both equals pixels.
    if (dims.mimage == 1) h.extents[1] = 1;
    if (dims.mimage == 2) h.extents[1] = dims.extents[1];
  }
  return h;
}

// ---------------------------------------------------------------------------
// Reading.

[[noreturn]] void bad(const FileReader& in, const std::string& what) {
  raise_error(in.name + ": " + what + "\n");
}

// Walks the fields of a file in order.
struct Scan {
  // A reference, so the reader must outlive the scan.
  const FileReader& in;
  // Taken once at the start; need() measures each field against it.
  int64_t size;
  int64_t at = 0;  // offset of the next field
};

std::string at_byte(const std::string& field, int64_t at) { return field + " at byte " + text(at); }

// The field of `bytes` bytes at `at` must lie inside the file.
void need(const Scan& s, int64_t at, int64_t bytes, const std::string& what) {
  // Compares with what is left instead of forming at + bytes, which could overflow. In a file of
  // 100 bytes, 8 bytes at 96 fail because 8 > 4, and the message names bytes 96 to 103. A field of
  // no bytes fits anywhere, even at the end.
  if (bytes > 0 && (at > s.size || bytes > s.size - at))
    bad(s.in, "the file ends at byte " + text(s.size) + ", inside " + what + " (bytes " + text(at) +
                  " to " + text(at + bytes - 1) + ")");
}

// Checks the room, reads and moves on by 4. Because s.at has moved when this returns, callers that
// name the offset in a message save it beforehand.
int32_t int32_field(Scan& s, const std::string& what) {
  need(s, s.at, 4, what);
  unsigned char b[4];
  read_bytes(s.in, s.at, 4, b);
  s.at += 4;
  return le_int32(b);
}

// Accepts any bit pattern, NaN and infinity included; a caller that needs a finite value tests it
// afterwards.
double double_field(Scan& s, const char* what) {
  need(s, s.at, 8, what);
  unsigned char b[8];
  read_bytes(s.in, s.at, 8, b);
  s.at += 8;
  return le_double(b);
}

// n 8-byte values into v, as the host holds them.
template <typename T>
void words_field(Scan& s, int64_t n, const char* what, std::vector<T>& v) {
  need(s, s.at, 8 * n, what);  // before the memory: a short file asks for none
  // T must be a type of 8 bytes, since the bytes read and the words swapped are both counted in
  // eights.
  v.resize(static_cast<std::size_t>(n));
  read_bytes(s.in, s.at, 8 * n, v.data());
  if (!little_endian_host) swap_words(v.data(), n);
  s.at += 8 * n;
}

// A count of the file that must be 0 or more.
int32_t count_field(Scan& s, const char* field) {
  const int64_t at = s.at;
  const int32_t v = int32_field(s, field);
  if (v < 0) bad(s.in, at_byte(field, at) + " is " + text(v) + ", must be 0 or more");
  return v;
}

// A code of the file from low to high; must names the codes.
int32_t code_field(Scan& s, const char* field, int32_t low, int32_t high, const char* must) {
  const int64_t at = s.at;
  const int32_t v = int32_field(s, field);
  if (v < low || v > high) bad(s.in, at_byte(field, at) + " is " + text(v) + ", must be " + must);
  return v;
}

// The element count before an array, against the one its counts give.
void element_count(Scan& s, const char* array, int64_t expected, const char* source) {
  // The stored count repeats what the earlier counts already fix. Comparing the two finds a
  // damaged or misplaced field before the array is read as something it is not.
  const int64_t at = s.at;
  const std::string field = std::string("count of ") + array;
  const int32_t n = int32_field(s, "the " + field);
  if (n != expected)
    bad(s.in, at_byte(field, at) + " is " + text(n) + ", " + source + " " + text(expected));
}

// Reads the fixed 24 bytes at the start: three int32 values, two extents, a marker of 3 bytes and
// the flags. The offsets in its messages are literal numbers, so it must be called with the scan
// at byte 0.
void read_header(Scan& s, ProblemHeader& h) {
  h.pixels = count_field(s, "pixels");
  const int32_t mimage = int32_field(s, "mimage");
  if (mimage < 0) bad(s.in, "mimage at byte 4 is " + text(mimage) + ", must be 0 or more");
  if (mimage > 2)
    bad(s.in, "mimage at byte 4 is " + text(mimage) +
                  ": only one- or two-dimensional images supported at this moment");
  h.mimage = mimage;
  h.components = int32_field(s, "components");
  need(s, 12, 12, "the header's extents and flags");
  unsigned char b[12];
  read_bytes(s.in, 12, 12, b);
  s.at = 24;
  h.has_extents = std::memcmp(b + 8, header_marker, 3) == 0;
  if (!h.has_extents) return;  // no information, whatever the bytes hold
  h.flags = b[11];
  // The flags announce further parts of the file. A bit with no known meaning could stand for
  // fields that would be misread as the next known ones, so the file is refused.
  if ((h.flags & ~known_flags) != 0)
    bad(s.in, "flags at byte 23 are " + text(h.flags) + ", unknown bits " +
                  text(h.flags & ~known_flags));
  for (int k = 0; k < 2; ++k) {
    h.extents[k] = le_int32(b + 4 * k);
    const std::string field = at_byte(k == 0 ? "N0" : "N1", 12 + 4 * k);
    if (h.extents[k] < 0) bad(s.in, field + " is " + text(h.extents[k]) + ", must be 0 or more");
    if (h.mimage == 0 && h.extents[k] != 0)
      bad(s.in, field + " is " + text(h.extents[k]) + ", must be 0 for mimage 0");
  }
  if (h.mimage == 1 && h.extents[1] != 1)
    bad(s.in, "N1 at byte 16 is " + text(h.extents[1]) + ", must be 1 for a one-dimensional image");
  // Mimage 0 is a single pixel though both extents are 0, so its product is set to 1. The others
  // multiply in 64 bits, where two int32 extents cannot overflow.
  const int64_t product = h.mimage == 0 ? 1 : int64_t{h.extents[0]} * h.extents[1];
  if (product != h.pixels)
    bad(s.in, "the extents " + text(h.extents[0]) + " x " + text(h.extents[1]) +
                  " at byte 12 give " + text(product) + " pixels, pixels at byte 0 is " +
                  text(h.pixels));
}

// The trailer's frame and checksum.
void read_trailer_frame(Scan& s, ProblemDescription& d) {
  const int64_t at = s.at;
  need(s, at, 8, "the trailer's length");
  unsigned char b[8];
  read_bytes(s.in, at, 8, b);
  const int64_t L = le_int64(b);
  if (L < 0 || L % 8 != 0)
    bad(s.in, at_byte("trailer length", at) + " is " + text(L) +
                  ", must be a multiple of 8 and 0 or more");
  // The payload and the checksum must fit what is left (L may be huge).
  if (L > s.size - at - 16)
    bad(s.in, "the file ends at byte " + text(s.size) + ", inside the trailer of " + text(L) +
                  " bytes and its checksum from byte " + text(at + 8));
  // The frame is a length of 8 bytes, the payload and a checksum of 8 bytes. From byte 900 with L
  // = 80 the payload is bytes 908 to 987, the checksum starts at 988 and the file must end at byte
  // 996.
  const int64_t checksum_at = at + 8 + L;
  if (checksum_at + 8 < s.size)
    bad(s.in, bytes_text(s.size - checksum_at - 8) + " after the trailer's checksum at byte " +
                  text(checksum_at));
  // At most one block of payload is in memory at a time. L and block_size are both multiples of 8,
  // so no word is split between blocks and done / 8 is the exact index of a block's first word. An
  // empty payload runs no turn and has the sum 0.
  std::vector<unsigned char> block(static_cast<std::size_t>(std::min<int64_t>(L, block_size)));
  uint64_t sum = 0;
  for (int64_t done = 0; done < L;) {
    const int64_t n = std::min<int64_t>(L - done, static_cast<int64_t>(block.size()));
    read_bytes(s.in, at + 8 + done, n, block.data());
    sum += trailer_checksum(block.data(), n, done / 8);
    done += n;
  }
  read_bytes(s.in, checksum_at, 8, b);
  const uint64_t stored = le_bytes(b, 8);
  if (stored != sum)
    bad(s.in, at_byte("trailer checksum", checksum_at) + " is " + std::to_string(stored) +
                  ", the payload gives " + std::to_string(sum));
  // Only the place of the payload is kept; its bytes were read for the checksum and are dropped.
  d.trailer_offset = at + 8;
  d.trailer_bytes = L;
}

// The points part: its counts, every simplex a simplex of the manifold,
// every alpha column finite, at least 0 and summing to 1 (within rounding),
// and no weight on a vertex of weight b <= 0 (L would divide by it).
void read_points(Scan& s, ProblemDescription& d) {
  // Must run after the manifold block is read and its P entries checked, because the alpha test
  // below goes through P into b.
  const ManifoldDims& md = d.mdims;
  const int64_t n_at = s.at;
  const int32_t n = count_field(s, "the count of data points");
  if (n < 1) bad(s.in, at_byte("the count of data points", n_at) + " is 0, must be 1 or more");
  const int64_t c_at = s.at;
  const int32_t corners = int32_field(s, "corners");
  if (corners != md.points)
    bad(s.in, at_byte("corners", c_at) + " is " + text(corners) + ", must equal points (" +
                  text(md.points) + ")");
  // With n at least 1 this gives alpha, u and s, two factors each, as the message expects. It runs
  // before the vectors are sized, so too large a product asks for no memory.
  for (const ArraySize& a : array_sizes(md, d.header.pixels, d.header.mimage, n))
    if (a.count > max_file_elements)
      bad(s.in, std::string(a.name) + " would have " + text(a.values[0]) + " x " + text(a.values[1]) +
                    " elements (" + a.factors + "), more than the 268435455 the file can hold");
  const char* counts = "the points part gives";
  element_count(s, "simplex", n, counts);
  const int64_t simplex_at = s.at;
  words_field(s, n, "simplex", d.points.simplex);
  // The alpha loop uses these values as columns of P, so an entry out of range must be refused
  // here first.
  for (int32_t t = 0; t < n; ++t)
    if (d.points.simplex[t] < 0 || d.points.simplex[t] >= md.gradients)
      bad(s.in, "simplex of data point " + text(t) + " at byte " + text(simplex_at + 8 * int64_t{t}) +
                    " is " + text(d.points.simplex[t]) + ", must be from 0 to " +
                    text(int64_t{md.gradients} - 1));
  element_count(s, "alpha", elements({corners, n}), counts);
  const int64_t alpha_at = s.at;
  words_field(s, elements({corners, n}), "alpha", d.points.alpha);
  for (int32_t t = 0; t < n; ++t) {
    const std::string column =
        "alpha column " + text(t) + " at byte " + text(alpha_at + 8 * int64_t{corners} * t);
    double sum = 0.0;
    for (int32_t c = 0; c < corners; ++c) {
      const double a = d.points.alpha[static_cast<std::size_t>(c + int64_t{corners} * t)];
      // Written as a negated comparison so that NaN fails too; the second test adds infinity.
      if (!(a >= 0.0) || !std::isfinite(a))
        bad(s.in, column + " holds " + real_text(a) + ", must be finite and 0 or more");
      // The vertex at corner c of this point's simplex. The index into P holds because corners
      // equals points and the simplex was checked above, and l can index b because the caller has
      // checked P against vecs.
      const int64_t l = d.P[static_cast<std::size_t>(c + int64_t{corners} * d.points.simplex[t])];
      if (a > 0.0 && !(d.b[static_cast<std::size_t>(l)] > 0.0))
        bad(s.in, column + " weighs vertex " + text(l) + ", whose b is " +
                      real_text(d.b[static_cast<std::size_t>(l)]) + ": it must be above 0");
      sum += a;
    }
    // The tolerance grows with the number of terms: 3 corners allow 3e-12. A sum that overflowed
    // to infinity fails as well.
    if (!(std::fabs(sum - 1.0) <= 1e-12 * corners))
      bad(s.in, column + " sums to " + real_text(sum) + ", must sum to 1");
  }
  // Set after all checks have passed. problem_layout and read_observed_part take the number of
  // points from here.
  d.points.count = n;
}

// The observed part: a kind with maps, coordinates that fit it (finite,
// and no zero vector where values are directions), the counts of the
// manifold and the points, a known data term.
void read_observed_part(Scan& s, ProblemDescription& d) {
  ObservedPart& o = d.observed;
  o.kind = code_field(s, "kind", kind_sphere, kind_euclidean,
                      "1 (sphere), 2 (lines), 3 (Moebius strip) or 4 (Euclidean)");
  const int64_t d_at = s.at;
  o.d = int32_field(s, "d");
  // A Euclidean value may have a single coordinate, the other kinds need two or more, and the
  // strip exactly two.
  const int32_t least = o.kind == kind_euclidean ? 1 : 2;
  if (o.d < least || (o.kind == kind_strip && o.d != 2) || o.d > 4096)
    bad(s.in, at_byte("d", d_at) + " is " + text(o.d) + ", must be " +
                  (o.kind == kind_strip ? std::string("2 for the Moebius strip")
                                        : "from " + text(least) + " to 4096"));
  const char* counts = "the observed part gives";
  element_count(s, "vertices", elements({o.d, d.mdims.vecs}), counts);
  const int64_t v_at = s.at;
  words_field(s, elements({o.d, d.mdims.vecs}), "vertices", o.vertices);
  element_count(s, "point coordinates", elements({o.d, d.points.count}), counts);
  const int64_t p_at = s.at;
  words_field(s, elements({o.d, d.points.count}), "point coordinates", o.points);
  // Only for these kinds does a vector stand for its direction, so only they must refuse zero; a
  // Euclidean point may lie at the origin.
  const bool directions = o.kind == kind_sphere || o.kind == kind_lines;
  auto check_columns = [&](const std::vector<double>& a, int64_t at, const char* what) {
    // Goes column by column, d values each, and adds up the squared length. For directions (0, -2)
    // gives 4 and passes, (0, 0) gives 0 and is refused. An array without columns passes.
    for (std::size_t c = 0; c < a.size() / static_cast<std::size_t>(o.d); ++c) {
      double norm = 0.0;
      for (int32_t k = 0; k < o.d; ++k) {
        const double v = a[c * static_cast<std::size_t>(o.d) + static_cast<std::size_t>(k)];
        if (!std::isfinite(v))
          bad(s.in, std::string(what) + " column " + text(static_cast<int64_t>(c)) + " at byte " +
                        text(at + 8 * o.d * static_cast<int64_t>(c)) + " is not finite");
        norm += v * v;
      }
      if (directions && !(norm > 0.0))
        bad(s.in, std::string(what) + " column " + text(static_cast<int64_t>(c)) + " at byte " +
                      text(at + 8 * o.d * static_cast<int64_t>(c)) + " is zero, not a direction");
    }
  };
  check_columns(o.vertices, v_at, "vertices");
  check_columns(o.points, p_at, "point coordinates");
  o.term = code_field(s, "data term", term_squared, term_truncated,
                      "1 (squared distance), 2 (distance), 3 (Huber) or 4 (truncated)");
  const int64_t scale_at = s.at;
  o.scale = double_field(s, "scale");
  // 0 is let through here because the squared and the plain distance can do without a scale; the
  // terms that need one are tested below.
  if (!(o.scale >= 0.0) || !std::isfinite(o.scale))
    bad(s.in, at_byte("scale", scale_at) + " is " + real_text(o.scale) + ", must be finite and 0 or more");
  // The Huber and the truncated term need their delta: at 0 both vanish
  // everywhere.
  if ((o.term == term_huber || o.term == term_truncated) && !(o.scale > 0.0))
    bad(s.in, at_byte("scale", scale_at) + " is 0, must be above 0 for data term " + text(o.term) +
                  (o.term == term_huber ? " (Huber)" : " (truncated)"));
}

}  // namespace

// ---------------------------------------------------------------------------

void put_int32(FileWriter& out, int32_t v) { put_bytes(out, static_cast<uint32_t>(v), 4); }

// The cast to unsigned keeps the bit pattern of a negative value, which le_int64 turns back.
void put_int64(FileWriter& out, int64_t v) { put_bytes(out, static_cast<uint64_t>(v), 8); }

// Copies the bits, so NaN, infinities and the sign of zero reach the file unchanged.
void put_double(FileWriter& out, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  put_bytes(out, bits, 8);
}

// Writes the buffer at the current position. After the first error nothing more is written, yet
// the position still moves on and the buffer is emptied, so error keeps the first reason and a
// caller may test it once at the end.
void flush_writer(FileWriter& out) {
  if (!out.buffer.empty() && out.error == 0) {
    const int e = write_at(*out.out, out.position, out.buffer.data(),
                           static_cast<int64_t>(out.buffer.size()));
    if (e != 0) out.error = e;
  }
  out.position += static_cast<int64_t>(out.buffer.size());
  out.buffer.clear();
}

// Writes four counts, then A, B, P and b, each after its own element count. The pointers must
// cover the sizes that the counts give. problem_layout adds up the same fields, so both change
// together.
void write_manifold_block(FileWriter& out, const ManifoldData& manifold) {
  const ManifoldDims& md = manifold.mdims;
  put_int32(out, md.vecs);
  put_int32(out, md.dmanifold);
  put_int32(out, md.gradients);
  put_int32(out, md.points);
  put_record(out, manifold.A, elements({md.dmanifold, md.dmanifold, md.gradients}));
  put_record(out, manifold.B, elements({md.points, md.dmanifold, md.gradients}));
  put_record(out, manifold.P, elements({md.points, md.gradients}));  // int64, 8 bytes each
  put_record(out, manifold.b, md.vecs);
}

ProblemLayout problem_layout(const ManifoldDims& md, int32_t pixels, int32_t mimage,
                             int32_t npoints, const ObservedPart* observed) {
  // Comes before any sum, so that none of the products below is the value standing for "too many".
  check_file_sizes(md, pixels, mimage, npoints);
  const bool with_observed = observed != nullptr && observed->kind > 0;
  // These arrays are not in array_sizes and are tested here: the vertices, the point coordinates
  // and f, in that order.
  if (with_observed && (elements({observed->d, md.vecs}) > max_file_elements ||
                        elements({observed->d, npoints}) > max_file_elements ||
                        elements({observed->d, pixels}) > max_file_elements))
    raise_error("f must have at most 268435455 elements for the problem file\n");
  const int64_t nA = elements({md.dmanifold, md.dmanifold, md.gradients}),
                nB = elements({md.points, md.dmanifold, md.gradients}),
                nP = elements({md.points, md.gradients});
  const int64_t nu = elements({md.vecs, pixels}),
                nw = elements({md.dmanifold, md.gradients, mimage, pixels}),
                np = elements({md.vecs, mimage, pixels});
  ProblemLayout L;
  // 24 bytes of header, 16 of manifold counts, then each array with its count of 4 bytes. With
  // vecs 3, dmanifold 2, gradients 1, points 3 and no further parts: 24 + 16 + 36 + 52 + 28 + 28 =
  // 184.
  L.params = 24 + 16 + (4 + 8 * nA) + (4 + 8 * nB) + (4 + 8 * nP) + (4 + 8 * int64_t{md.vecs}) +
             points_part_bytes(npoints, md.points) +
             observed_part_bytes(observed, md.vecs, npoints);
  // With data points u and s are over them; ubar keeps the vertices.
  const int64_t nv = npoints > 0 ? elements({npoints, pixels}) : nu;
  const int64_t counts[REC_COUNT] = {nv, nw, nu, nw, np, nw, pixels, nv};
  // Here at is the place of the count before an array, and the elements begin 4 bytes later. With
  // params at 184 the count of u is at 220 and its first element at 224.
  int64_t at = L.params + 36;
  for (int r = 0; r < REC_COUNT; ++r) {
    L.count[r] = counts[r];
    L.offset[r] = at + 4;
    at = L.offset[r] + 8 * counts[r];
  }
  // f follows s, the last of the records, and has its own fields because it has no Record number.
  if (with_observed) {
    L.observed_count = elements({observed->d, pixels});
    L.observed = at + 4;
    at = L.observed + 8 * L.observed_count;
  }
  // The first byte after the last array; a trailer is not included.
  L.end = at;
  return L;
}

// A bijective mix of 64 bits (the finaliser of the splitmix generator):
// every changed word changes its term, and the position enters so that
// words in another order give another sum.
uint64_t trailer_word_hash(uint64_t word, int64_t k) {
  // A value combined by xor with its own right shift can be recovered, and so can a product with
  // an odd number modulo 2^64. That makes the whole mix one to one.
  auto mix = [](uint64_t z) {
    z ^= z >> 30;
    z *= 0xbf58476d1ce4e5b9u;
    z ^= z >> 27;
    z *= 0x94d049bb133111ebu;
    return z ^ (z >> 31);
  };
  // mix(0) is 0, so without the added constant position 0 would leave its word unchanged and a
  // zero word there would add nothing to the sum.
  return mix(word ^ mix(static_cast<uint64_t>(k) + 0x9e3779b97f4a7c15u));
}

// A sum modulo 2^64 of one hash per word, so blocks can be summed apart and added. Of 24 bytes
// split into 16 and 8, the second block passes first_word 2. Bytes beyond the last whole word are
// not counted, so a length must be a multiple of 8.
uint64_t trailer_checksum(const void* data, int64_t bytes, int64_t first_word) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint64_t sum = 0;
  for (int64_t k = 0; k < bytes / 8; ++k) sum += trailer_word_hash(le_bytes(p + 8 * k, 8), first_word + k);
  return sum;
}

// A view without copies: the pointers lead into this description's vectors and hold only while it
// lives and they are not resized.
ManifoldData ProblemDescription::manifold() const {
  ManifoldData m;
  m.mdims = mdims;
  m.A = A.data();
  m.B = B.data();
  m.P = P.data();
  m.b = b.data();
  return m;
}

// Walks the file once from byte 0, with each part checked against the counts read before it. The
// manifold, the points and the observed part are loaded; of the records and f only the counts and
// the room are checked, and their elements are fetched later by read_elements and read_observed
// from the layout's offsets.
ProblemDescription read_problem_description(const FileReader& in) {
  ProblemDescription d;
  Scan s{in, file_length(in)};
  d.file_bytes = s.size;
  read_header(s, d.header);
  const int32_t pixels = d.header.pixels, mimage = d.header.mimage;

  ManifoldDims& md = d.mdims;
  md.vecs = count_field(s, "vecs");
  md.dmanifold = count_field(s, "dmanifold");
  md.gradients = count_field(s, "gradients");
  md.points = count_field(s, "points");
  // All products are tested before the first array is read, so no vector is sized from counts that
  // are too large.
  const std::vector<ArraySize> sizes = array_sizes(md, pixels, mimage);
  for (const ArraySize& a : sizes)
    if (a.count > max_file_elements) {
      std::string values;
      for (int k = 0; k < a.n; ++k) values += (k ? " x " : "") + text(a.values[k]);
      bad(in, std::string(a.name) + " would have " + values + " elements (" + a.factors +
                  "), more than the 268435455 the file can hold");
    }

  const char* manifold_counts = "the manifold counts give";
  element_count(s, "A", sizes[0].count, manifold_counts);
  words_field(s, sizes[0].count, "A", d.A);
  element_count(s, "B", sizes[1].count, manifold_counts);
  words_field(s, sizes[1].count, "B", d.B);
  element_count(s, "P", sizes[2].count, manifold_counts);
  const int64_t P_at = s.at;
  words_field(s, sizes[2].count, "P", d.P);
  // The entries of P are vertex numbers from 0. They must be checked before read_points, which
  // uses them as indices into b.
  for (std::size_t i = 0; i < d.P.size(); ++i)
    if (d.P[i] < 0 || d.P[i] >= md.vecs)
      bad(in, "P entry " + text(static_cast<int64_t>(i)) + " at byte " +
                  text(P_at + 8 * static_cast<int64_t>(i)) + " is " + text(d.P[i]) +
                  ", must be from 0 to " + text(int64_t{md.vecs} - 1));
  element_count(s, "b", md.vecs, "vecs gives");
  words_field(s, md.vecs, "b", d.b);

  // The order is that of the file, and the checks depend on it too: the observed part needs the
  // number of points that read_points sets.
  if (d.header.flags & flag_points) read_points(s, d);
  if (d.header.flags & flag_observed) read_observed_part(s, d);

  // The parameters are taken as they stand; only their presence in the file is checked.
  d.lambda = double_field(s, "lambda");
  d.maxiter = int32_field(s, "maxiter");
  d.sigma = double_field(s, "sigma");
  d.tau = double_field(s, "tau");
  d.theta = double_field(s, "theta");

  // Computed from the counts just read. The scan now stands at layout.params + 36, so the arrays
  // passed over below lie at the layout's offsets.
  d.layout = problem_layout(md, pixels, mimage, d.points.count, &d.observed);
  for (int r = 0; r < REC_COUNT; ++r) {
    const bool over_points = d.points.count > 0 && (r == REC_U || r == REC_S);
    element_count(s, record_names[r], d.layout.count[r],
                  over_points ? "the points part gives" : "the header gives");
    // The elements are skipped, not read: a large file costs only one small read per array here,
    // and a file cut short is still found.
    need(s, s.at, 8 * d.layout.count[r], record_names[r]);
    s.at += 8 * d.layout.count[r];
  }
  if (d.observed.kind > 0) {
    element_count(s, "f", d.layout.observed_count, "the observed part gives");
    need(s, s.at, 8 * d.layout.observed_count, "f");
    s.at += 8 * d.layout.observed_count;
  }

  if (d.header.flags & flag_trailer)
    read_trailer_frame(s, d);
  else if (s.size > s.at)
    bad(in, bytes_text(s.size - s.at) + " after " + (d.observed.kind > 0 ? "f" : "s") +
                " at byte " + text(s.at) + ", and no flag announces them");
  return d;
}

// Reads a slice of one record at its offset in the layout, independent of any other read. d must
// describe this same file, and out must have room for count doubles.
void read_elements(const FileReader& in, const ProblemDescription& d, Record r, int64_t first,
                   int64_t count, double* out) {
  if (r < 0 || r >= REC_COUNT) bad(in, "no record " + text(r));
  const int64_t n = d.layout.count[r];
  // first is compared with n before n - first is formed, so the difference is never negative. Of
  // 10 elements, 3 from element 8 fail because 3 > 2; first = 10 with count 0 is allowed.
  if (first < 0 || count < 0 || first > n || count > n - first)
    bad(in, "elements " + text(first) + " to " + text(first + count - 1) + " of " +
                record_names[r] + " are outside its " + text(n) + " elements");
  read_bytes(in, d.layout.offset[r] + 8 * first, 8 * count, out);
  if (!little_endian_host) swap_words(out, count);
}

// The counterpart of read_elements for f, whose offset and count are kept apart from those of the
// records.
void read_observed(const FileReader& in, const ProblemDescription& d, int64_t first, int64_t count,
                   double* out) {
  const int64_t n = d.layout.observed_count;
  if (first < 0 || count < 0 || first > n || count > n - first)
    bad(in, "elements " + text(first) + " to " + text(first + count - 1) +
                " of f are outside its " + text(n) + " elements");
  read_bytes(in, d.layout.observed + 8 * first, 8 * count, out);
  if (!little_endian_host) swap_words(out, count);
}

namespace {

// Uses a FileWriter of its own that starts at the given offset, so the byte order is handled by
// put_words. The caller has checked the range.
void write_words_at(FileTarget& out, int64_t offset, int64_t count, const double* in) {
  FileWriter w;
  w.out = &out;
  w.position = offset;
  // Only a big-endian host goes through the buffer; elsewhere put_words writes straight from the
  // caller's memory and the buffer stays empty.
  if (!little_endian_host) w.buffer.reserve(block_size + 16);
  put_words(w, in, count);
  flush_writer(w);
  if (w.error != 0) target_failure(out, "written", w.error);
}

}  // namespace

// Writes elements of f only; the count before them comes from write_problem_head. A range outside
// f is reported as a failed write with EINVAL, before any byte is written.
void write_observed(FileTarget& out, const ProblemLayout& layout, int64_t first, int64_t count,
                    const double* in) {
  if (first < 0 || count < 0 || first > layout.observed_count ||
      count > layout.observed_count - first)
    target_failure(out, "written", EINVAL);
  write_words_at(out, layout.observed + 8 * first, count, in);
}

// Writes a slice of one record without its count, which write_problem_head puts in place. Slices
// that do not overlap can therefore be written in any order, provided that the layout comes from
// the same counts as the head.
void write_elements(FileTarget& out, const ProblemLayout& layout, Record r, int64_t first,
                    int64_t count, const double* in) {
  if (r < 0 || r >= REC_COUNT || first < 0 || count < 0 || first > layout.count[r] ||
      count > layout.count[r] - first)
    target_failure(out, "written", EINVAL);
  write_words_at(out, layout.offset[r] + 8 * first, count, in);
}

// Writes all that is not array data of the records or f: the front part and the count before each
// array. The elements are left for write_elements and write_observed to fill in at the layout's
// offsets.
void write_problem_head(FileTarget& out, const ProblemHeader& header, const ManifoldData& manifold,
                        double lambda, int32_t maxiter, double sigma, double tau, double theta,
                        const DataPoints* points, const ObservedPart* observed) {
  // A part is written only when the header will also announce it. Without extents the flags byte
  // is written as 0, so a reader would take the part's bytes for the parameters.
  const bool with_points = points != nullptr && points->count > 0 && header.has_extents &&
                           (header.flags & flag_points) != 0;
  const bool with_observed = observed != nullptr && observed->kind > 0 && header.has_extents &&
                             (header.flags & flag_observed) != 0;
  // Computed first because it also checks the sizes and throws before anything is written.
  const ProblemLayout layout =
      problem_layout(manifold.mdims, header.pixels, header.mimage, with_points ? points->count : 0,
                     with_observed ? observed : nullptr);
  FileWriter w;
  w.out = &out;
  w.buffer.reserve(block_size + 16);
  put_front(w, header, manifold, lambda, maxiter, sigma, tau, theta, with_points ? points : nullptr,
            with_observed ? observed : nullptr);
  flush_writer(w);
  for (int r = 0; r < REC_COUNT && w.error == 0; ++r) {
    // The count lies in the 4 bytes just before the elements, so the writer jumps there.
    w.position = layout.offset[r] - 4;
    put_int32(w, static_cast<int32_t>(layout.count[r]));
    // Needed on each turn: the buffer has no place of its own, so bytes left in it would go to the
    // position set for the next count.
    flush_writer(w);
  }
  if (with_observed && w.error == 0) {
    w.position = layout.observed - 4;
    put_int32(w, static_cast<int32_t>(layout.observed_count));
    flush_writer(w);
  }
  if (w.error != 0) target_failure(out, "written", w.error);
}

// Writes a whole file from memory in one pass from first byte to last. Each array must hold as
// many doubles as the layout counts for it. This form passes no points or observed part to
// put_front, so u and s are over the vertices.
void write_problem_file(const std::string& filename, const ImageDims& dims,
                        const ManifoldData& manifold, double lambda, int32_t maxiter,
                        double sigma, double tau, double theta, const double* u,
                        const double* w, const double* ubar, const double* wbar,
                        const double* p, const double* g, const double* q, const double* s) {
  // Comes before create_target, so counts that do not fit the format are refused with no file
  // touched.
  const ProblemLayout layout = problem_layout(manifold.mdims, dims.pixels, dims.mimage);
  FileTarget out;
  const int e = create_target(out, filename, true);
  if (e != 0) module_failure(" cannot be created: ", filename, e);

  // The bytes in file order (a pipe takes no other), the front as
  // write_problem_head writes it.
  FileWriter writer;
  writer.out = &out;
  writer.buffer.reserve(block_size + 16);
  put_front(writer, header_of(dims), manifold, lambda, maxiter, sigma, tau, theta);
  const double* arrays[REC_COUNT] = {u, w, ubar, wbar, p, g, q, s};
  // Each count goes to the buffer, and on a little-endian host put_words flushes it just before
  // the array, which keeps the offsets rising.
  for (int r = 0; r < REC_COUNT; ++r) put_record(writer, arrays[r], layout.count[r]);
  flush_writer(writer);
  if (writer.error != 0) module_failure(" cannot be written: ", filename, writer.error);
  // The target removes the temporary file as an error leaves.
  const int f = finish_target(out);
  if (f != 0) module_failure(" cannot be written: ", filename, f);
}
