// SPDX-License-Identifier: GPL-3.0-or-later
// Turns fuzz input bytes into argument lists for the module entries, built
// with our own host's arrays.
//
// Input layout, front to back (every read past the end gives 0, so a short
// input is a valid default problem):
//   byte 0      seed of the data filler
//   byte 1      how often the filler draws a special value (NaN, huge, ...)
//   bytes 2..   the problem shape (counts and extents), read by the target
//   then        the output count, then mutation records until the input ends
// The first bytes thus pick a well-formed problem, so most inputs reach the
// kernels; each mutation record then breaks one thing: an argument or a
// struct field replaced by an arbitrary array, its class, flags or extents
// changed, one element set to a special value, a field removed, a struct
// given 0 or several elements, arguments dropped or added (up to 20).
//
// No generated array holds more than max_elements elements: our host
// allocates the data for the extents, so huge extents only ever appear
// beside a zero extent.  Values inside arrays (dims.image, counts, P) may
// be huge, negative or not a number.
#ifndef FUZZ_DECODER_H
#define FUZZ_DECODER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "testhost.h"

namespace fuzz {

using testhost::Array;
using testhost::Dims;

constexpr std::size_t max_elements = 4096;
constexpr int max_arguments = 20;

class Bytes {
 public:
  Bytes(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{byte()} << (8 * i);
    return v;
  }
  bool empty() const { return pos_ >= size_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Deterministic data for array elements, so the input bytes go to shapes
// and mutations rather than to values.
class Filler {
 public:
  Filler(uint8_t seed, uint8_t special) : state_(0x9e3779b97f4a7c15ull ^ seed), special_(special / 4) {}
  uint64_t next();
  double real();                 // mostly in [-2, 2], sometimes a special value
  int64_t index(int64_t count);  // in 0 .. count-1 (0 when count <= 0)

 private:
  uint64_t state_;
  int special_;
};

// Tables of values that matter: zeros of both signs, NaN, infinities,
// values at the edges of the 32-bit range, whole and not whole counts.
double special_double(uint8_t k);
int64_t special_int64(uint8_t k, int64_t vecs);

// Small counts mostly, sometimes huge ones.
int64_t decode_count(uint8_t b, std::initializer_list<int64_t> small);

// The shape of a lifted problem.
struct Shape {
  int64_t vecs = 3, dmanifold = 1, gradients = 2, points = 2;
  std::vector<int64_t> extents{4};
  int64_t mimage() const { return static_cast<int64_t>(extents.size()); }
  __int128 pixels() const;
};

enum class ShapeUse { lifted, triplets, gradients };

// Reads a shape: vecs, dmanifold, gradients, points, mimage (from the given
// table), then one byte per extent.
Shape decode_shape(Bytes& in, std::initializer_list<int64_t> mimages);
// Shrinks huge counts until every array the module takes holds at most
// max_elements elements (for triplets: until the triplet count is small).
void fit_shape(Shape& s, ShapeUse use);

// The filler from the next two bytes: its seed, then its special rate.
Filler decode_filler(Bytes& in);

// How every target of a lifted module begins: the filler, then the shape
// (mimage from the given table), fitted for its use; the bytes that follow
// are the target's own.
struct Start {
  Bytes in;
  Filler fill;
  Shape s;
};
Start decode_start(const uint8_t* data, std::size_t size, std::initializer_list<int64_t> mimages,
                   ShapeUse use);

Array dense(const Dims& dims, Filler& fill);
// The lifted arrays of a shape, filled in the order they are made (layouts
// in operator/apply.h).
Array u_like(const Shape& s, Filler& fill);  // vecs x pixels: u, ubar, s
Array w_like(const Shape& s, Filler& fill);  // dmanifold x gradients x mimage x pixels: w, wbar, g
// Appends mordrel's arguments p, g, q, dims, manifold, s (trovask takes
// them after u, w, ubar, wbar).
void add_adjoint_arguments(std::vector<Array>& args, const Shape& s, Filler& fill);
Array dims_struct(const Shape& s);
Array mdims_struct(const Shape& s);
Array manifold_struct(const Shape& s, Filler& fill);
Dims mwdims(std::initializer_list<__int128> extents);

// Any array: every class our host knows, complex and sparse flags, 0 to 5
// dimensions, extents 0, 1, 2, small and huge (huge only with a zero
// elsewhere), structs with several elements and nested fields.
Array any_array(Bytes& in, Filler& fill, int depth = 0);

// The folder this process writes files into, made on first use and removed
// at exit.
const std::string& scratch_folder();
// A file name under scratch_folder(): short, in a missing folder, the
// folder itself, an existing file, long (up to and beyond 1023 characters,
// with its folders made), odd characters.  Returns the char array.
Array any_filename(Bytes& in);
// The text the module reads from a char array (8 bits, column-major, up to
// the first NUL, at most 1023 characters), and whether it stays inside the
// scratch folder.
std::string string_of(const mxArray* a);
bool safe_filename(const mxArray* a);

// The requested output count: mostly the module's own, sometimes 0 to 20.
int decode_nlhs(uint8_t b, int natural);

// Applies the mutation records left in the input.
void mutate(Bytes& in, Filler& fill, std::vector<Array>& args);

// Data access for the harness (writing is allowed: these are our arrays).
double first_value(const mxArray* a);  // NaN when not a non-empty double
void set_first_value(mxArray* a, double v);

}  // namespace fuzz

#endif
