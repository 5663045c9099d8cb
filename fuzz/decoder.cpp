// SPDX-License-Identifier: GPL-3.0-or-later
#include "decoder.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace fuzz {
namespace {

// 2^62. Shape::pixels caps its product at four times this, 2^64, and fit_shape refuses more than
// 2^62 pixels, so a capped product can't pass for a valid one.
constexpr __int128 nonzero_limit = __int128{1} << 62;

// Field names the structs of the system use, and one they never ask for.
const char* const known_fields[] = {"components", "mimage", "image", "vecs",  "dmanifold",
                                    "gradients",  "points", "mdims", "A",     "B",
                                    "P",          "b",      "extra"};
constexpr int known_count = sizeof known_fields / sizeof known_fields[0];

// Bytes in one element, or 0 for classes without plain data (struct, cell, function, unknown).
// fill_data and set_element take 0 as the sign to leave the array alone.
std::size_t element_size(mxClassID id) {
  switch (id) {
    case mxDOUBLE_CLASS: case mxINT64_CLASS: case mxUINT64_CLASS: return 8;
    case mxSINGLE_CLASS: case mxINT32_CLASS: case mxUINT32_CLASS: return 4;
    case mxINT16_CLASS: case mxUINT16_CLASS: case mxCHAR_CLASS: return 2;
    case mxINT8_CLASS: case mxUINT8_CLASS: case mxLOGICAL_CLASS: return 1;
    default: return 0;
  }
}

// As the host counts: no extents at all is a 0 x 0 array.
std::size_t count_of(const Dims& d) {
  if (d.empty()) return 0;
  // A zero extent makes the count 0 however large the others are. The product is plain unsigned
  // arithmetic and wraps, which is why fit_extents bounds the nonzero extents before it relies on
  // this count.
  std::size_t n = 1;
  for (mwSize e : d) n *= e;
  return n;
}

// One extent of an arbitrary array: mostly small, sometimes huge.
mwSize decode_extent(uint8_t b) {
  static const mwSize small[] = {0, 1, 2, 3, 1, 2, 4, 5, 2, 7, 1, 3, 0, 16, 1, 64};
  static const mwSize huge[] = {2147483647ull, 2147483648ull, 4294967297ull,
                                1ull << 40,    65536,         1000000};
  // Bytes 0 to 231 pick a small extent and the last 24 a huge one, four bytes for each huge value.
  // Byte 16 gives small[0], which is 0; byte 233 gives 233 % 6 = 5, which is 1000000.
  if (b < 232) return small[b % 16];
  return huge[b % 6];
}

// Keeps the product of the nonzero extents representable and the element
// count at most max_elements.
void fit_extents(Dims& d) {
  for (;;) {
    // Zero extents are left out because they would hide the others: {0, 2^40, 2^40} holds no
    // element, yet multiplying its extents in another order overflows. Here the product is 2^80,
    // so one 2^40 becomes 1 and {0, 1, 2^40} passes. An empty list gives 1 and ends the loop at
    // once.
    double nonzero = 1;  // may exceed every integer type
    for (mwSize e : d)
      if (e != 0) nonzero *= static_cast<double>(e);
    if (nonzero <= 0x1p62) break;
    *std::max_element(d.begin(), d.end()) = 1;
  }
  while (count_of(d) > max_elements) {  // the product now fits 64 bits
    // Taking the largest extent leaves the small ones as decoded. An extent above 64 drops
    // straight to 3 and a smaller one is halved, so {1, 2^31, 5} becomes {1, 3, 5}. With a zero
    // extent the count is 0 and this loop does not run, so a huge extent beside it survives.
    mwSize& e = *std::max_element(d.begin(), d.end());
    e = e > 64 ? 3 : e / 2;
  }
}

// Zero to five extents, one byte for each after the byte with their number. No extents at all is a
// valid result and counts as an empty array.
Dims decode_dims(Bytes& in) {
  int n = in.byte() % 6;
  Dims d;
  for (int k = 0; k < n; ++k) d.push_back(decode_extent(in.byte()));
  fit_extents(d);
  return d;
}

// Repeated entries set the odds: double fills four of the twenty places and int64 two, so arrays
// that get past a class check stay common.
mxClassID decode_class(uint8_t b) {
  static const mxClassID classes[] = {
      mxDOUBLE_CLASS, mxDOUBLE_CLASS,  mxINT64_CLASS,   mxINT32_CLASS,  mxLOGICAL_CLASS,
      mxCHAR_CLASS,   mxSINGLE_CLASS,  mxSTRUCT_CLASS,  mxCELL_CLASS,   mxUINT8_CLASS,
      mxINT8_CLASS,   mxUINT64_CLASS,  mxINT16_CLASS,   mxDOUBLE_CLASS, mxINT64_CLASS,
      mxDOUBLE_CLASS, mxUINT16_CLASS,  mxUINT32_CLASS,  mxFUNCTION_CLASS, mxUNKNOWN_CLASS};
  return classes[b % (sizeof classes / sizeof classes[0])];
}

// Fills the data of a numeric or char array.
void fill_data(mxArray* a, Filler& fill, uint8_t special) {
  // An element takes one draw from fill when a special value is picked and two otherwise, whatever
  // the class. The array's class thus doesn't shift the values that later arrays get.
  const mxClassID id = mxGetClassID(a);
  const std::size_t n = mxGetNumberOfElements(a);
  void* data = mxGetData(a);
  if (data == nullptr || element_size(id) == 0) return;
  for (std::size_t i = 0; i < n; ++i) {
    const uint64_t r = fill.next();
    // special is a chance out of 256, tested on the low byte of r; the next byte selects the
    // special value. 64 means a quarter of the elements, 0 none. fill.real() can still give
    // special doubles at the filler's own rate.
    const bool pick = (r & 0xff) < special;
    const double v = pick ? special_double(static_cast<uint8_t>(r >> 8)) : fill.real();
    // Ordinary integers run from -1 to 5. The special ones are built around a count of 3, since
    // the real number of vectors isn't known here.
    const int64_t iv = pick ? special_int64(static_cast<uint8_t>(r >> 8), 3)
                            : static_cast<int64_t>((r >> 16) % 7) - 1;
    switch (id) {
      case mxDOUBLE_CLASS: static_cast<double*>(data)[i] = v; break;
      case mxSINGLE_CLASS: {
        // Out-of-range values become infinities of the same sign.
        float f = std::isnan(v) ? std::numeric_limits<float>::quiet_NaN()
                  : std::fabs(v) > 3.0e38 ? std::copysign(std::numeric_limits<float>::infinity(), v)
                                          : static_cast<float>(v);
        static_cast<float*>(data)[i] = f;
        break;
      }
      // The bits are copied unchanged, so -1 in an unsigned array reads as 2^64 - 1.
      case mxINT64_CLASS: case mxUINT64_CLASS:
        std::memcpy(static_cast<char*>(data) + 8 * i, &iv, 8);
        break;
      case mxINT32_CLASS: case mxUINT32_CLASS: {
        // Keeps the low 32 bits through unsigned conversions: 4294967297 is stored as 1 and the
        // smallest int64 as 0.
        uint32_t x = static_cast<uint32_t>(static_cast<uint64_t>(iv));
        std::memcpy(static_cast<char*>(data) + 4 * i, &x, 4);
        break;
      }
      case mxINT16_CLASS: case mxUINT16_CLASS: case mxCHAR_CLASS: {
        uint16_t x = static_cast<uint16_t>(r >> 24);
        // Three of four characters become a letter from a to z; the rest keep an arbitrary 16-bit
        // unit, which may be 0 or outside ASCII.
        if (id == mxCHAR_CLASS && (r & 0x300) != 0) x = static_cast<uint16_t>('a' + (r >> 24) % 26);
        std::memcpy(static_cast<char*>(data) + 2 * i, &x, 2);
        break;
      }
      default:
        // Logical elements get 0, 1 or 2, so code that takes true to be exactly 1 meets another
        // nonzero byte.
        static_cast<uint8_t*>(data)[i] = static_cast<uint8_t>(id == mxLOGICAL_CLASS ? (r >> 24) % 3 : r >> 24);
        break;
    }
  }
}

// The complex flag counts for doubles alone and is ignored for other classes. On the complex path
// special is unused too, and special values come from the filler's own rate.
Array numeric(mxClassID id, const Dims& d, bool complex, Filler& fill, uint8_t special) {
  if (complex && id == mxDOUBLE_CLASS) {
    std::size_t n = count_of(d);
    std::vector<double> re(n), im(n);
    for (auto& x : re) x = fill.real();
    for (auto& x : im) x = fill.real();
    re.reserve(1);  // the host copies from data() even when there is nothing to copy
    im.reserve(1);
    return testhost::make_complex(d, re, im);
  }
  Array a = testhost::make_numeric(id, d);
  fill_data(a.get(), fill, special);
  return a;
}

Array any_struct(Bytes& in, Filler& fill, const Dims& dims, int depth) {
  // At most four elements, since each may hold several nested arrays. Halving the largest extent
  // turns {3, 3} into {1, 3}.
  Dims d = dims;
  while (count_of(d) > 4) *std::max_element(d.begin(), d.end()) /= 2;
  const int fields = in.byte() % 5;
  std::vector<std::string> names;
  for (int f = 0; f < fields; ++f) {
    // A repeated name is dropped but its byte is still used up, so the struct can have fewer
    // fields than the number decoded.
    std::string name = known_fields[in.byte() % known_count];
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  Array st = testhost::make_struct(d, names);
  // Counted on the array that was made, so the element numbers below fit it even where the host
  // stores the extents differently.
  const std::size_t n = count_of(testhost::dims_of(st.get()));
  for (std::size_t e = 0; e < n; ++e)
    for (const auto& name : names)
      if (in.byte() & 1) testhost::set_field(st.get(), e, name, any_array(in, fill, depth + 1));
  return st;
}

// A deep copy with its own owner, or null for null. Putting one array in two places without it
// would free the array twice.
Array copy_of(const mxArray* a) { return Array(a == nullptr ? nullptr : mxDuplicateArray(a)); }

bool is_struct(const mxArray* a) { return a != nullptr && mxIsStruct(a); }

// A struct with the same fields as st and n elements: element 0 keeps the
// fields of st's element 0, the others get copies or nothing.
Array resized_struct(const mxArray* st, std::size_t n, bool column, Bytes& in) {
  std::vector<std::string> names;
  // An empty struct has no element 0 to ask for fields, so its result has no field names. A field
  // that is present but unset in element 0 is dropped as well.
  const bool has_first = mxGetNumberOfElements(st) > 0;
  for (const char* name : known_fields)
    if (has_first && mxGetField(st, 0, name) != nullptr) names.push_back(name);
  Dims d = column ? Dims{n, 1} : Dims{1, n};
  Array out = testhost::make_struct(d, names);
  for (std::size_t e = 0; e < n; ++e)
    for (const auto& name : names)
      if (e == 0 || (in.byte() & 1))
        testhost::set_field(out.get(), e, name, copy_of(mxGetField(st, 0, name.c_str())));
  return out;
}

// For a list that isn't empty the product of the extents stays the same, as testhost::reshape
// keeps the data. With i = 1, {4, 6} can split into {4, 2, 3}; with i = 0 it can merge into {24}.
// An operation that doesn't apply returns d unchanged.
Dims reshaped(Dims d, Bytes& in) {
  const uint8_t op = in.byte() % 5;
  const std::size_t i = d.empty() ? 0 : in.byte() % d.size();
  switch (op) {
    case 0:  // swap two extents
      if (d.size() >= 2) std::swap(d[i], d[(i + 1) % d.size()]);
      break;
    case 1:  // merge two neighbours
      if (i + 1 < d.size()) {
        d[i] *= d[i + 1];
        d.erase(d.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      }
      break;
    case 2:  // split an even extent
      if (!d.empty() && d[i] % 2 == 0 && d[i] > 0 && d.size() < 5) {
        d[i] /= 2;
        d.insert(d.begin() + static_cast<std::ptrdiff_t>(i), 2);
      }
      break;
    case 3:  // a leading 1
      if (d.size() < 5) d.insert(d.begin(), 1);
      break;
    default:  // trailing 1s (the host drops them)
      d.push_back(1);
      d.push_back(1);
      break;
  }
  return d;
}

// Overwrites one element in place, and does nothing for an empty array or a class without plain
// data. The index comes from two bytes, so elements past 65535 are not reached.
void set_element(mxArray* a, Bytes& in) {
  const std::size_t n = mxGetNumberOfElements(a);
  void* data = mxGetData(a);
  const mxClassID id = mxGetClassID(a);
  if (n == 0 || data == nullptr || element_size(id) == 0) return;
  const std::size_t i = (std::size_t{in.byte()} | std::size_t{in.byte()} << 8) % n;
  const uint8_t k = in.byte();
  switch (id) {
    case mxDOUBLE_CLASS: static_cast<double*>(data)[i] = special_double(k); break;
    case mxINT64_CLASS: case mxUINT64_CLASS: {
      int64_t v = special_int64(k, 3);
      std::memcpy(static_cast<char*>(data) + 8 * i, &v, 8);
      break;
    }
    default: {
      // Any bit pattern is a valid value of the smaller classes.
      uint8_t* bytes = static_cast<uint8_t*>(data) + element_size(id) * i;
      for (std::size_t b = 0; b < element_size(id); ++b) bytes[b] = in.byte();
      break;
    }
  }
}

// One mutation of array a, or of a field inside it.
void mutate_array(Array& a, uint8_t op, Bytes& in, Filler& fill, int depth) {
  // About half the time a struct passes the mutation on to a field of its element 0, down to three
  // levels. If the chosen field is absent, the bytes are spent and the struct itself is mutated
  // below.
  if (is_struct(a.get()) && depth < 3 && mxGetNumberOfElements(a.get()) > 0 && (in.byte() & 1)) {
    const char* name = known_fields[in.byte() % known_count];
    const mxArray* field = mxGetField(a.get(), 0, name);
    if (field != nullptr) {
      // mxGetField gives a const view that the struct owns. The field is therefore copied, mutated
      // as an array of its own, possibly into another class, and set again, which replaces the old
      // value.
      Array copy = copy_of(field);
      mutate_array(copy, op, in, fill, depth + 1);
      testhost::set_field(a.get(), 0, name, std::move(copy));
      return;
    }
  }
  // A null array counts as a double, so the operations that build a new array still work on an
  // empty slot, while those that change an existing one skip it.
  const mxClassID id = a == nullptr ? mxDOUBLE_CLASS : mxGetClassID(a.get());
  switch (op) {
    case 0:
      a = any_array(in, fill);
      break;
    case 1:
      if (a) set_element(a.get(), in);
      break;
    case 2:
      // Flips the sparse mark whatever the class and extents, so combinations a caller may not
      // expect do occur.
      if (a) testhost::set_sparse(a.get(), !mxIsSparse(a.get()));
      break;
    case 3:  // complex <-> real, same extents and real part
      if (a && id == mxDOUBLE_CLASS) {
        Dims d = testhost::dims_of(a.get());
        std::vector<double> re = testhost::values(a.get());
        // Read before a is replaced by the new array, and put back afterwards, so this mutation
        // changes the complexity alone. Going from complex to real drops the imaginary part.
        bool sparse = mxIsSparse(a.get());
        if (mxIsComplex(a.get())) {
          a = testhost::make_double(d, re);
        } else {
          std::vector<double> im(re.size());
          for (auto& x : im) x = fill.real();
          re.reserve(1);  // as in numeric()
          im.reserve(1);
          a = testhost::make_complex(d, re, im);
        }
        testhost::set_sparse(a.get(), sparse);
      }
      break;
    case 4: {  // another class, same extents
      Dims d = a ? testhost::dims_of(a.get()) : Dims{1, 1};
      mxClassID c = decode_class(in.byte());
      if (c == mxSTRUCT_CLASS)
        a = any_struct(in, fill, d, depth);
      else
        a = numeric(c, d, false, fill, 64);
      break;
    }
    case 5:
      if (a) testhost::reshape(a.get(), reshaped(testhost::dims_of(a.get()), in));
      break;
    // A cell array comes back as double. A struct gets new fields as well as new extents, since
    // any_struct decodes them afresh.
    case 6: {  // other extents, same class
      Dims d = decode_dims(in);
      if (id == mxSTRUCT_CLASS)
        a = any_struct(in, fill, d, depth);
      else
        a = numeric(id == mxCELL_CLASS ? mxDOUBLE_CLASS : id, d, a && mxIsComplex(a.get()), fill, 32);
      break;
    }
    case 7:
      if (is_struct(a.get())) {
        const uint8_t sub = in.byte() % 3;
        const char* name = known_fields[in.byte() % known_count];
        if (sub == 0) {
          testhost::remove_field(a.get(), name);
        } else if (sub == 1) {
          const std::size_t n = mxGetNumberOfElements(a.get());
          // The element number needs n > 0, as an empty struct would divide by zero here.
          if (n > 0) testhost::set_field(a.get(), in.byte() % n, name, any_array(in, fill, depth + 1));
        } else {
          // The low two bits give 0 to 3 elements and the next one the direction: b = 6 makes a 2
          // x 1 struct, b = 2 a 1 x 2 one.
          const uint8_t b = in.byte();
          a = resized_struct(a.get(), b % 4, (b & 4) != 0, in);
        }
      } else {
        a = any_struct(in, fill, Dims{1, 1}, depth);
      }
      break;
    case 8:  // every element the same special value
      if (a && id == mxDOUBLE_CLASS) {
        const double v = special_double(in.byte());
        double* d = mxGetPr(a.get());
        for (std::size_t i = 0; i < mxGetNumberOfElements(a.get()); ++i) d[i] = v;
      }
      break;
    // Operation 9, since mutate keeps 10 and 11 to itself. It turns any argument into a scalar.
    default:
      a = testhost::make_scalar(special_double(in.byte()));
      break;
  }
}

// The folder that scratch_folder made, empty until then. It is constructed before the exit handler
// is registered, so remove_scratch runs before it is destroyed.
std::string folder_made;

// Returns 0 even when an entry can't be removed, because another value would stop nftw and leave
// the rest behind.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  std::remove(path);
  return 0;
}

void remove_scratch() {
  // FTW_DEPTH visits a folder's contents before the folder, which must be empty to be removed.
  // FTW_PHYS doesn't follow symbolic links, so nothing outside the folder is reached through one.
  if (!folder_made.empty()) nftw(folder_made.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace

// The shifts update the state and the multiplication scrambles the result alone. The state must
// not be zero: it would stay zero and give 0 for good.
uint64_t Filler::next() {
  // xorshift64*
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return state_ * 0x2545f4914f6cdd1dull;
}

// One draw per call. When its low byte is below special_ the result is a special double; otherwise
// the top 53 bits give an even spread over [-2, 2), so half of their range gives 0.0. The byte
// tested is not among those 53 bits.
double Filler::real() {
  const uint64_t r = next();
  if (static_cast<int>(r & 0xff) < special_) return special_double(static_cast<uint8_t>(r >> 8));
  return static_cast<double>(r >> 11) * 0x1.0p-53 * 4.0 - 2.0;
}

// A number from 0 to count - 1. The test avoids a remainder by zero: for a shape without vectors
// the index array P is filled with 0.
int64_t Filler::index(int64_t count) {
  if (count <= 0) return 0;
  return static_cast<int64_t>(next() % static_cast<uint64_t>(count));
}

// Edge values for code that converts, compares or multiplies doubles: signed zeros, NaN,
// infinities, subnormals, fractions, and both sides of the 32-bit integer limits. A k past the end
// wraps around, so every byte is valid.
double special_double(uint8_t k) {
  static const double table[] = {
      0.0, -0.0, 1.0, -1.0, 2.0, 0.5, 2.9, -2.9, -0.5, 3.0, 4.0, 7.0, 25.0, 26.0,
      std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
      std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
      -std::numeric_limits<double>::denorm_min(), 2147483647.0, 2147483648.0, -2147483648.0,
      -2147483649.0, 4294967296.0, 9.2233720368547758e18, 1e300, 1e-300, 46341.0, 65536.0,
      268435456.0, 2147483647.9, 1e15, 6.283185307179586, 3.141592653589793, -1e308, 1e-8};
  return table[k % (sizeof table / sizeof table[0])];
}

// The table is built per call because three entries surround vecs: the last valid index, the first
// invalid one and the one after. With vecs = 3, k = 19 gives entry 3, which is 2. 4294967297
// becomes 1 when cut to 32 bits, so a lost upper half can pass for a valid index.
int64_t special_int64(uint8_t k, int64_t vecs) {
  const int64_t table[] = {0,
                           1,
                           -1,
                           vecs - 1,
                           vecs,
                           vecs + 1,
                           2,
                           std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max(),
                           2147483647,
                           2147483648ll,
                           -2147483648ll,
                           4294967296ll,
                           4294967297ll,
                           -4294967296ll,
                           25};
  // The 16 is the number of entries above and must change with them.
  return table[k % 16];
}

int64_t decode_count(uint8_t b, std::initializer_list<int64_t> small) {
  static const int64_t huge[] = {2147483647, 2147483646, 1073741824, 65536, 46341, 2147483648ll};
  // The same split as decode_extent, with the caller's list for the common counts; that list must
  // not be empty. From a list of eight, byte 10 takes entry 2; byte 232 gives huge[4], 46341.
  if (b < 232) return small.begin()[b % small.size()];
  return huge[b % 6];
}

// The product of the extents, 1 when there are none. Capping at 2^64 after each factor keeps the
// next product inside 128 bits, as an extent is below 2^63. A later zero extent still brings a
// capped product to 0.
__int128 Shape::pixels() const {
  __int128 p = 1;
  for (int64_t e : extents) {
    p *= e;
    if (p > nonzero_limit * 4) p = nonzero_limit * 4;  // saturates; fit_shape shrinks it
  }
  return p;
}

// Reads one byte for each of the four counts, one for the number of extents and one per extent.
// This order is the input format: changing it gives stored inputs another meaning. The result may
// be far too large to allocate until fit_shape has reduced it.
Shape decode_shape(Bytes& in, std::initializer_list<int64_t> mimages) {
  Shape s;
  s.vecs = decode_count(in.byte(), {3, 2, 1, 4, 5, 0, 7, 1});
  s.dmanifold = decode_count(in.byte(), {1, 2, 0, 3, 1, 2, 5, 4});
  s.gradients = decode_count(in.byte(), {2, 1, 3, 0, 4, 6, 1, 30});
  s.points = decode_count(in.byte(), {2, 3, 1, 0, 2, 3, 4, 1});
  const int64_t m = mimages.begin()[in.byte() % mimages.size()];
  s.extents.clear();
  for (int64_t k = 0; k < m; ++k) s.extents.push_back(decode_count(in.byte(), {4, 3, 2, 1, 0, 5, 2, 3}));
  return s;
}

// Reduces the shape until the arrays of this use can be made and the work is bounded. Each round
// lowers the largest count or extent, and a shape of zeros fits, so the loop ends. The number of
// extents never changes, so an input keeps the image dimension it decoded.
void fit_shape(Shape& s, ShapeUse use) {
  // Sizes in double precision: exact up to 2^53, and a product that
  // overflows only gets larger.
  for (;;) {
    const double pix = static_cast<double>(s.pixels()), m = static_cast<double>(s.mimage());
    const double v = static_cast<double>(s.vecs), dm = static_cast<double>(s.dmanifold),
                 gr = static_cast<double>(s.gradients), pts = static_cast<double>(s.points);
    // The extents of the arrays made for this use. A new array sized by the shape belongs here, or
    // its size goes unchecked.
    std::vector<std::vector<double>> arrays;
    if (use != ShapeUse::gradients) arrays = {{v}, {dm, dm, gr}, {pts, dm, gr}, {pts, gr}};
    if (use == ShapeUse::lifted) {
      arrays.push_back({v, pix});
      arrays.push_back({v, m, pix});
      arrays.push_back({dm, gr, m, pix});
    }
    if (use == ShapeUse::gradients) {
      arrays.push_back({dm, gr, m, pix});
      arrays.push_back({gr, pix});
    }
    bool fits = true;
    for (const auto& f : arrays) {
      double all = 1, nonzero = 1;
      for (double x : f) {
        all *= x;
        if (x != 0) nonzero *= x;
      }
      // The first test bounds the memory, the second any partial product: {0, 2^31, 2^31, 4} has
      // no elements, but its nonzero extents multiply to 2^64.
      if (all > static_cast<double>(max_elements) || nonzero > 0x1p62) fits = false;
    }
    // Keep the work of the kernels small (loop_work in harness.h).
    const double L = m > 0 ? std::ldexp(1.0, static_cast<int>(m) - 1) : 0;
    // An input of zero bytes gives vecs 3, dmanifold 1, gradients 2, points 2 and, with one image
    // dimension, an extent of 4. Then L is 1 and the work is 24 + 32 + 16 = 72.
    const double work = pix * m * gr * dm * (pts + dm) + pix * (1 + m) * (1 + v * L) +
                        gr * pts * (1 + v);
    if (work > 1e6 || pix > 0x1p62) fits = false;
    if (fits) return;
    // Shrink the largest count.
    int64_t* largest = &s.vecs;
    for (int64_t* c : {&s.dmanifold, &s.gradients, &s.points})
      if (*c > *largest) largest = c;
    for (auto& e : s.extents)
      if (e > *largest) largest = &e;
    *largest = *largest > 8 ? *largest % 3 + 1 : *largest - 1;
  }
}

// Two statements, because the order in which function arguments are evaluated isn't fixed, and the
// seed must come from the first byte.
Filler decode_filler(Bytes& in) {
  const uint8_t seed = in.byte();
  const uint8_t special = in.byte();
  return Filler(seed, special);
}

// The common start of an input: two bytes for the filler, then the shape, which is fitted to its
// use. The returned reader stands after these bytes, so what remains can drive mutate.
Start decode_start(const uint8_t* data, std::size_t size, std::initializer_list<int64_t> mimages,
                   ShapeUse use) {
  Bytes in(data, size);
  const Filler fill = decode_filler(in);
  Shape s = decode_shape(in, mimages);
  fit_shape(s, use);
  return {in, fill, s};
}

// The conversion keeps the low 64 bits, so the extents must come from a shape that fit_shape has
// bounded.
Dims mwdims(std::initializer_list<__int128> extents) {
  Dims d;
  for (__int128 e : extents) d.push_back(static_cast<mwSize>(e));
  return d;
}

// Allocates the full count, so dims must be bounded beforehand. The values include special doubles
// at the filler's rate.
Array dense(const Dims& dims, Filler& fill) {
  std::vector<double> v(count_of(dims));
  for (auto& x : v) x = fill.real();
  return testhost::make_double(dims, v);
}

Array u_like(const Shape& s, Filler& fill) { return dense(mwdims({s.vecs, s.pixels()}), fill); }

// fit_shape checks this size for the lifted and gradients uses; a shape fitted for another use may
// be too large here.
Array w_like(const Shape& s, Filler& fill) {
  return dense(mwdims({s.dmanifold, s.gradients, s.mimage(), s.pixels()}), fill);
}

Array dims_struct(const Shape& s) {
  Array st = testhost::make_struct({1, 1}, {});
  testhost::set_field(st.get(), 0, "components", testhost::make_scalar(1.0));
  testhost::set_field(st.get(), 0, "mimage", testhost::make_scalar(static_cast<double>(s.mimage())));
  // With no image dimensions this is empty and the image field becomes a 1 x 0 array.
  std::vector<double> e(s.extents.begin(), s.extents.end());
  testhost::set_field(st.get(), 0, "image", testhost::make_double({1, e.size()}, e));
  return st;
}

Array mdims_struct(const Shape& s) {
  Array st = testhost::make_struct({1, 1}, {});
  testhost::set_field(st.get(), 0, "vecs", testhost::make_scalar(static_cast<double>(s.vecs)));
  testhost::set_field(st.get(), 0, "dmanifold", testhost::make_scalar(static_cast<double>(s.dmanifold)));
  testhost::set_field(st.get(), 0, "gradients", testhost::make_scalar(static_cast<double>(s.gradients)));
  testhost::set_field(st.get(), 0, "points", testhost::make_scalar(static_cast<double>(s.points)));
  return st;
}

Array manifold_struct(const Shape& s, Filler& fill) {
  Array st = testhost::make_struct({1, 1}, {});
  testhost::set_field(st.get(), 0, "mdims", mdims_struct(s));
  testhost::set_field(st.get(), 0, "A", dense(mwdims({s.dmanifold, s.dmanifold, s.gradients}), fill));
  testhost::set_field(st.get(), 0, "B", dense(mwdims({s.points, s.dmanifold, s.gradients}), fill));
  const Dims pd = mwdims({s.points, s.gradients});
  std::vector<int64_t> P(count_of(pd));
  // Indices count from 0 and stay below vecs, so the unmutated struct is valid whenever there is a
  // vector.
  for (auto& x : P) x = fill.index(s.vecs);
  testhost::set_field(st.get(), 0, "P", testhost::make_int64(pd, P));
  std::vector<double> b(static_cast<std::size_t>(s.vecs));
  // Between 0.5 and 2.5 for ordinary draws, so b is positive; a special draw can still make it
  // huge, infinite or NaN.
  for (auto& x : b) x = 0.5 + std::fabs(fill.real());
  testhost::set_field(st.get(), 0, "b", testhost::make_double(mwdims({s.vecs, 1}), b));
  return st;
}

// Appends six arguments in a fixed order. They share one filler, so reordering them also changes
// the values they hold. The shape must have been fitted for the lifted use, which checks the size
// of p.
void add_adjoint_arguments(std::vector<Array>& args, const Shape& s, Filler& fill) {
  args.push_back(dense(mwdims({s.vecs, s.mimage(), s.pixels()}), fill));  // p
  args.push_back(w_like(s, fill));                                        // g
  // No list in fit_shape has the pixels alone, but its work limit bounds them even when vecs is 0.
  args.push_back(dense(mwdims({s.pixels(), 1}), fill));                   // q
  args.push_back(dims_struct(s));
  args.push_back(manifold_struct(s, fill));
  args.push_back(u_like(s, fill));  // s
}

// Reads class, flags and extents, then the fields of a struct. Flag 1 marks the array sparse, 2
// asks for complex and 4 makes nearly all elements special instead of one in sixteen: flags 5 give
// a sparse array of special values.
Array any_array(Bytes& in, Filler& fill, int depth) {
  const mxClassID id = decode_class(in.byte());
  const uint8_t flags = in.byte();
  Dims d = decode_dims(in);
  Array a;
  // From depth 3 on a struct becomes a double array, which ends the mutual recursion with
  // any_struct.
  if (id == mxSTRUCT_CLASS && depth < 3)
    a = any_struct(in, fill, d, depth);
  else
    a = numeric(id == mxSTRUCT_CLASS ? mxDOUBLE_CLASS : id, d, (flags & 2) != 0, fill,
                (flags & 4) ? 255 : 16);
  if (flags & 1) testhost::set_sparse(a.get(), true);
  return a;
}

// Makes the folder on the first call and returns the same one afterwards, so the exit handler is
// registered once. Without a folder no file test can run, so a failure aborts.
const std::string& scratch_folder() {
  if (folder_made.empty()) {
    // An array and not a pointer to the literal, because mkdtemp writes the final name over the
    // X's.
    char name[] = "/tmp/mtv-fuzz-XXXXXX";
    if (mkdtemp(name) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    folder_made = name;
    std::atexit(remove_scratch);
  }
  return folder_made;
}

// Chooses a path under the scratch folder, or the folder itself, by the kind of failure it may
// provoke. Kinds 0 and 7 both give a plain name.
Array any_filename(Bytes& in) {
  const std::string& root = scratch_folder();
  const uint8_t kind = in.byte() % 8;
  std::string name;
  switch (kind) {
    case 1:
      name = root + "/missing/f";
      break;
    case 2:
      name = (in.byte() & 1) ? root : root + "/";
      break;
    case 3: {  // long: folders made so that only the length can fail
      static const std::size_t lengths[] = {1023, 1024, 1022, 1025, 2000, 300, 4200, 1100};
      const std::size_t length = lengths[in.byte() % 8];
      name = root;
      // A round adds 200 characters. The folder name has 20, so for length 1023 five rounds reach
      // 1020, the slash makes 1021 and two f's fill the rest. The last component has at most 200
      // characters, below the usual limit of 255. A mkdir that fails because an earlier input made
      // the folder does no harm.
      while (name.size() + 1 + 200 < length) {
        name += "/" + std::string(199, 'd');
        mkdir(name.c_str(), 0755);
      }
      name += "/";
      name += std::string(length > name.size() ? length - name.size() : 1, 'f');
      break;
    }
    case 4:
      name = root + "/old";
      break;
    case 5: {  // odd characters
      name = root + "/";
      const int n = 1 + in.byte() % 12;
      for (int i = 0; i < n; ++i) {
        static const char odd[] = " \t\n%$*?~#;'\"\\\x7f\x80\xff-_a";
        // The - 1 leaves out the terminating zero. The list has no slash or dot, so the name stays
        // one component inside the folder.
        name += odd[in.byte() % (sizeof odd - 1)];
      }
      break;
    }
    case 6:
      name = root + "/" + std::string(256, 'n');  // one component too long
      break;
    default: {
      name = root + "/f";
      const int n = in.byte() % 9;
      for (int i = 0; i < n; ++i) name += static_cast<char>('a' + in.byte() % 26);
      break;
    }
  }
  return testhost::make_string(name);
}

// Keeps the low byte of each 16-bit unit and stops at the first that is zero, so 0x0161 reads as
// 'a' and 0x0100 ends the text. Anything but a char array gives an empty string.
std::string string_of(const mxArray* a) {
  std::string text;
  if (a == nullptr || mxGetClassID(a) != mxCHAR_CLASS) return text;
  const auto* c = static_cast<const uint16_t*>(mxGetData(a));
  const std::size_t n = mxGetNumberOfElements(a);
  for (std::size_t i = 0; i < n; ++i) {
    const char ch = static_cast<char>(c[i] & 0xff);
    if (ch == '\0') break;
    text += ch;
  }
  return text;
}

bool safe_filename(const mxArray* a) {
  const std::string text = string_of(a);
  const std::string& root = scratch_folder();
  // The slash is part of the comparison, so a sibling folder whose name merely begins with the
  // same text is refused, and so is the folder's own name without a slash.
  if (text.compare(0, root.size() + 1, root + "/") != 0) return false;
  // No component may climb out of the folder.
  std::size_t start = root.size() + 1;
  // The end of the text is included: after a final slash start equals the size, which compare
  // accepts as an empty component. A component must be exactly \"..\" to be refused; a..b passes.
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

// Most calls ask for the natural number of results; the 80 bytes from 176 up ask for 0 to 20, so
// byte 176 gives 8.
int decode_nlhs(uint8_t b, int natural) { return b < 176 ? natural : b % 21; }

// Applies mutations until the input is used up. Each round reads at least one byte, so the length
// of the input bounds their number. Operations 0 to 9 change one argument, 10 changes the list and
// 11 does nothing.
void mutate(Bytes& in, Filler& fill, std::vector<Array>& args) {
  while (!in.empty()) {
    const uint8_t op = in.byte() % 12;
    if (op == 10) {  // the argument list itself
      const uint8_t sub = in.byte() % 4;
      const std::size_t i = args.empty() ? 0 : in.byte() % args.size();
      if (sub == 0 && !args.empty()) {
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (sub == 1 && args.size() < max_arguments) {
        args.insert(args.begin() + static_cast<std::ptrdiff_t>(i), any_array(in, fill));
      } else if (sub == 2) {
        args.resize(std::min<std::size_t>(args.size(), in.byte() % (args.size() + 1)));
      } else {
        // Also reached when there is nothing to erase or no room to insert. The list grows to n by
        // copying its first i + 1 arguments in turn: with three arguments and i = 1 the copies are
        // of 1, 0, 1 and so on. An empty list starts with a scalar, and an n below the current
        // size changes nothing.
        const std::size_t n = in.byte() % (max_arguments + 1);
        while (args.size() < n) args.push_back(args.empty() ? testhost::make_scalar(1.0) : copy_of(args[args.size() % (i + 1)].get()));
      }
      continue;
    }
    if (op == 11 || args.empty()) continue;
    Array& target = args[in.byte() % args.size()];
    mutate_array(target, op, in, fill, 0);
  }
}

// NaN stands for no value, so a caller can't tell a missing element from a stored NaN.
double first_value(const mxArray* a) {
  if (a == nullptr || mxGetClassID(a) != mxDOUBLE_CLASS || mxGetNumberOfElements(a) == 0)
    return std::numeric_limits<double>::quiet_NaN();
  return mxGetPr(a)[0];
}

// Leaves the array alone in the cases where first_value returns NaN for lack of an element.
void set_first_value(mxArray* a, double v) {
  if (a != nullptr && mxGetClassID(a) == mxDOUBLE_CLASS && mxGetNumberOfElements(a) > 0)
    mxGetPr(a)[0] = v;
}

}  // namespace fuzz
