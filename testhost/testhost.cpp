// SPDX-License-Identifier: GPL-3.0-or-later
// Our own host: arrays, struct fields, printing, errors and the ownership
// rules of a MEX call.  Arrays and blocks made during a call are tracked;
// when the call ends, those not stored in an output slot (or attached to an
// array) are released, as the real host does.
#include "testhost.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>

// One struct serves each class. Numeric, char and logical arrays keep their elements in data,
// while structs leave data null and use the two field vectors. An array owns its blocks and its
// field values, so releasing the outermost array releases the whole tree.
struct mxArray {
  mxClassID id = mxDOUBLE_CLASS;
  bool complex = false;
  bool sparse = false;
  std::vector<mwSize> dims{0, 0};
  void* data = nullptr;  // real part or the elements of other classes
  void* imag = nullptr;  // imaginary part of a complex numeric array
  std::vector<std::string> field_names;
  std::vector<mxArray*> fields;  // element-major: element e, field f at e*F+f
};

namespace testhost {
namespace {

// The call in progress.  Tests run one call at a time on one thread.
struct CallState {
  // Holds top-level arrays only; a value stored in a struct field belongs to that struct and must
  // not be listed here, or it would be freed twice.
  std::set<mxArray*> arrays;
  std::set<void*> blocks;
  std::string printed;
  std::string misuse;
  long allocations = 0;
  // 1-based number of the host allocation that fails; 0 lets all of them through.
  long fail_at = 0;
};
// Null outside a call. The tracking helpers test for this, so the same functions also serve tests
// that build or destroy arrays between calls.
CallState* current = nullptr;

// Only the first misuse is kept, since later ones may just follow from it.
void note_misuse(const std::string& what) {
  if (current != nullptr && current->misuse.empty()) current->misuse = what;
}

// Bytes per element. Classes without flat storage, such as structs, give 0, which tells new_array
// to allocate no data and makes the byte counts for copying and comparing 0.
std::size_t element_size(mxClassID id) {
  switch (id) {
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
      return 8;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
      return 4;
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
    case mxCHAR_CLASS:
      return 2;
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
    case mxLOGICAL_CLASS:
      return 1;
    default:
      return 0;
  }
}

// Brings extents to the form the rest of the host relies on: at least two entries and no trailing
// 1 after the second. {5} becomes {5, 1}, {3, 4, 1, 1} becomes {3, 4}, and an empty list becomes
// {0, 1}, which has no elements.
std::vector<mwSize> normalised(const mwSize* dims, mwSize ndims) {
  std::vector<mwSize> d(dims, dims + ndims);
  while (d.size() < 2) d.push_back(d.empty() ? 0 : 1);
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  return d;
}

std::size_t count_of(const std::vector<mwSize>& dims) {
  std::size_t n = 1;
  for (mwSize d : dims) n *= d;
  return n;
}

// Counts a host allocation of the call and fails the chosen one.
void host_allocation() {
  // Arrays built by a test outside a call are not counted, so they do not shift the number of the
  // allocation chosen to fail.
  if (current == nullptr) return;
  ++current->allocations;
  // The error is raised before the caller has obtained any memory, so nothing of this allocation
  // needs undoing. The test is for equality: with fail_at 3, allocations 1 and 2 succeed and the
  // third throws.
  if (current->fail_at > 0 && current->allocations == current->fail_at)
    mexErrMsgTxt("Out of memory.");
}

// A block from mxMalloc or mxCalloc joins the call's blocks (and is freed
// again when recording it runs out of memory).
void* track_block(void* b) {
  if (current != nullptr) {
    try {
      current->blocks.insert(b);
    } catch (...) {
      std::free(b);
      throw;
    }
  }
  return b;
}

// Takes a block that the module hands back out of the call's blocks; false,
// with the misuse noted, when it is not one of them.
bool release_block(void* b, const char* misuse) {
  // Outside a call there is no record to check against, so the block is accepted as it is.
  if (current == nullptr || current->blocks.erase(b) != 0) return true;
  note_misuse(misuse);
  return false;
}

void free_array(mxArray* a);

// Releases an array under construction when memory runs out on the way.
struct Held {
  mxArray* a;
  ~Held() { free_array(a); }
  // Hands the array to the caller and clears the pointer; the destructor then passes null to
  // free_array, which does nothing.
  mxArray* release() {
    mxArray* r = a;
    a = nullptr;
    return r;
  }
};

// Creates a zero-filled array and records it in the call in progress, if there is one. The extents
// must already be normalised.
mxArray* new_array(mxClassID id, const std::vector<mwSize>& dims, bool complex) {
  host_allocation();
  Held held{new mxArray};
  mxArray* a = held.a;
  a->id = id;
  a->dims = dims;
  a->complex = complex;
  std::size_t n = count_of(dims);
  std::size_t size = element_size(id);
  if (size > 0) {
    // An empty array still gets room for one element, so its data pointer does not depend on what
    // calloc does with a count of zero.
    a->data = std::calloc(n == 0 ? 1 : n, size);
    if (complex) a->imag = std::calloc(n == 0 ? 1 : n, size);
  }
  // Inserting into the set can itself throw; the array is still in held at that point and is
  // released by it.
  if (current != nullptr) current->arrays.insert(a);
  return held.release();
}

// Frees the array with its field values, recursively. It does not touch the call's set, so a
// tracked array must be taken out of the set first unless the call has already ended.
void free_array(mxArray* a) {
  if (a == nullptr) return;
  std::free(a->data);
  std::free(a->imag);
  for (mxArray* f : a->fields) free_array(f);
  delete a;
}

// Moves ownership from the call to the returned Array. Without the erase, the end of the call
// would free an array that the Array still points to.
Array adopt(mxArray* a) {
  if (current != nullptr) current->arrays.erase(a);
  return Array(a);
}

// Makes a deep copy that is neither counted nor tracked; mxDuplicateArray adds both for the
// outermost array, while call uses the bare copy for its snapshots.
mxArray* copy_array(const mxArray* a) {
  Held held{new mxArray};
  mxArray* c = held.a;
  c->id = a->id;
  c->complex = a->complex;
  c->sparse = a->sparse;
  c->dims = a->dims;
  c->field_names = a->field_names;
  // The slots start as null so that, if copying a later field throws, held can free the partly
  // filled copy.
  c->fields.assign(a->fields.size(), nullptr);
  std::size_t bytes = count_of(a->dims) * element_size(a->id);
  if (a->data != nullptr) {
    c->data = std::malloc(bytes == 0 ? 1 : bytes);
    std::memcpy(c->data, a->data, bytes);
  }
  if (a->imag != nullptr) {
    c->imag = std::malloc(bytes == 0 ? 1 : bytes);
    std::memcpy(c->imag, a->imag, bytes);
  }
  for (std::size_t i = 0; i < a->fields.size(); ++i)
    if (a->fields[i] != nullptr) c->fields[i] = copy_array(a->fields[i]);
  return held.release();
}

int field_number(const mxArray* st, const std::string& name) {
  for (std::size_t f = 0; f < st->field_names.size(); ++f)
    if (st->field_names[f] == name) return static_cast<int>(f);
  return -1;
}

// A real array of class id holding values (none: zeros); what names the
// maker in the message when the count does not fit the extents.
template <class T>
Array make_real(mxClassID id, const Dims& dims, const std::vector<T>& values, const char* what) {
  // Adopting the array before the values are checked lets the Array release it when the count does
  // not match.
  Array a = adopt(new_array(id, normalised(dims.data(), dims.size()), false));
  std::size_t n = count_of(a->dims);
  if (!values.empty()) {
    if (values.size() != n) throw std::invalid_argument(std::string(what) + ": value count");
    std::memcpy(a->data, values.data(), n * sizeof(T));
  }
  return a;
}

}  // namespace

Array make_double(const Dims& dims, const std::vector<double>& values) {
  return make_real(mxDOUBLE_CLASS, dims, values, "make_double");
}

Array make_complex(const Dims& dims, const std::vector<double>& re,
                   const std::vector<double>& im) {
  mxArray* a = new_array(mxDOUBLE_CLASS, normalised(dims.data(), dims.size()), true);
  std::size_t n = count_of(a->dims);
  if (re.size() != n || im.size() != n)
    throw std::invalid_argument("make_complex: value count");
  if (n > 0) {
    std::memcpy(a->data, re.data(), n * sizeof(double));
    std::memcpy(a->imag, im.data(), n * sizeof(double));
  }
  return adopt(a);
}

Array make_numeric(mxClassID id, const Dims& dims) {
  return adopt(new_array(id, normalised(dims.data(), dims.size()), false));
}

Array make_int64(const Dims& dims, const std::vector<int64_t>& values) {
  return make_real(mxINT64_CLASS, dims, values, "make_int64");
}

Array make_scalar(double value) { return make_double({1, 1}, {value}); }

Array make_string(const std::string& text) {
  mxArray* a = new_array(mxCHAR_CLASS, {1, text.size()}, false);
  auto* c = static_cast<uint16_t*>(a->data);
  // Each byte becomes one 16-bit character. Going through unsigned char keeps byte 0xE9 at 233
  // instead of sign-extending it to 0xFFE9.
  for (std::size_t i = 0; i < text.size(); ++i) c[i] = static_cast<unsigned char>(text[i]);
  return adopt(a);
}

Array make_char(const Dims& dims) {
  return adopt(new_array(mxCHAR_CLASS, normalised(dims.data(), dims.size()), false));
}

Array make_struct(const Dims& dims, const std::vector<std::string>& fields) {
  mxArray* a = new_array(mxSTRUCT_CLASS, normalised(dims.data(), dims.size()), false);
  a->field_names = fields;
  a->fields.assign(count_of(a->dims) * fields.size(), nullptr);
  return adopt(a);
}

// Takes ownership of value. A missing field is first added to each element of the struct array,
// with null in the elements that are not being set.
void set_field(mxArray* st, mwIndex index, const std::string& name, Array value) {
  int f = field_number(st, name);
  std::size_t count = count_of(st->dims);
  if (f < 0) {
    std::size_t old = st->field_names.size();
    // The stride grows by one, so the entries must be moved. With two elements and two fields,
    // element 1 field 0 goes from position 2 to position 3, and positions 2 and 5 stay null for
    // the new field.
    std::vector<mxArray*> grown(count * (old + 1), nullptr);
    for (std::size_t e = 0; e < count; ++e)
      for (std::size_t k = 0; k < old; ++k) grown[e * (old + 1) + k] = st->fields[e * old + k];
    st->fields.swap(grown);
    st->field_names.push_back(name);
    f = static_cast<int>(old);
  }
  if (index >= count) throw std::invalid_argument("set_field: element index");
  mxArray*& slot = st->fields[index * st->field_names.size() + static_cast<std::size_t>(f)];
  // The previous value belongs to the struct and is freed before its slot is overwritten; a null
  // slot is fine.
  free_array(slot);
  slot = value.release();
}

// Walks the entries in element-major order, freeing the named field and keeping the others, so the
// shorter list has the right layout for one field less. An absent name changes nothing.
void remove_field(mxArray* st, const std::string& name) {
  int f = field_number(st, name);
  if (f < 0) return;
  std::size_t old = st->field_names.size();
  std::size_t count = count_of(st->dims);
  std::vector<mxArray*> kept;
  for (std::size_t e = 0; e < count; ++e)
    for (std::size_t k = 0; k < old; ++k) {
      mxArray* v = st->fields[e * old + k];
      if (static_cast<int>(k) == f)
        free_array(v);
      else
        kept.push_back(v);
    }
  st->fields.swap(kept);
  st->field_names.erase(st->field_names.begin() + f);
}

// Sets the flag only; the elements remain in full storage.
void set_sparse(mxArray* a, bool sparse) { a->sparse = sparse; }

void set_complex(mxArray* a, bool complex) {
  std::size_t size = element_size(a->id);
  if (size == 0) throw std::invalid_argument("set_complex: not numeric");
  // The old imaginary part is dropped in either case, so setting an already complex array to
  // complex resets that part to zeros.
  std::free(a->imag);
  a->imag = nullptr;
  if (complex) {
    std::size_t n = count_of(a->dims);
    a->imag = std::calloc(n == 0 ? 1 : n, size);
  }
  a->complex = complex;
}

void reshape(mxArray* a, const Dims& dims) {
  std::vector<mwSize> d = normalised(dims.data(), dims.size());
  if (count_of(d) != count_of(a->dims)) throw std::invalid_argument("reshape: count");
  a->dims = d;
}

bool same_array(const mxArray* a, const mxArray* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->id != b->id || a->complex != b->complex || a->sparse != b->sparse ||
      a->dims != b->dims || a->field_names != b->field_names)
    return false;
  std::size_t bytes = count_of(a->dims) * element_size(a->id);
  if (bytes > 0 && std::memcmp(a->data, b->data, bytes) != 0) return false;
  if (a->complex && bytes > 0 && std::memcmp(a->imag, b->imag, bytes) != 0) return false;
  for (std::size_t i = 0; i < a->fields.size(); ++i)
    if (!same_array(a->fields[i], b->fields[i])) return false;
  return true;
}

std::vector<double> values(const mxArray* a) {
  if (a->id != mxDOUBLE_CLASS) throw std::invalid_argument("values: not double");
  const auto* d = static_cast<const double*>(a->data);
  return std::vector<double>(d, d + count_of(a->dims));
}

Dims dims_of(const mxArray* a) { return a->dims; }

// Snapshots the inputs, runs the entry with its own CallState, then sorts what it left behind into
// outputs and leftovers. Only HostError counts as a failed call.
CallResult call(Entry entry, int nlhs, const std::vector<const mxArray*>& inputs,
                const CallOptions& options) {
  CallState state;
  state.fail_at = options.fail_allocation;
  std::vector<Array> before;
  // The copies are made before current is switched, so they stay out of this call's arrays and its
  // allocation count.
  for (const mxArray* in : inputs) before.emplace_back(in == nullptr ? nullptr : copy_array(in));

  // There is at least one slot even for nlhs = 0, because a module may store a first output that
  // was not requested.
  std::vector<mxArray*> slots(static_cast<std::size_t>(std::max(nlhs, 1)), nullptr);
  CallResult result;
  CallState* outer = current;
  current = &state;
  try {
    entry(nlhs, slots.data(), static_cast<int>(inputs.size()),
          const_cast<const mxArray**>(inputs.data()));
  } catch (const HostError& e) {
    result.failed = true;
    result.error = e.text;
  }
  current = outer;

  for (std::size_t k = 0; k < slots.size(); ++k) {
    mxArray* out = slots[k];
    // The array stays in state.arrays, so the loop over the leftovers frees it.
    if (result.failed) out = nullptr;  // nothing is returned from a failed call
    // An array placed in two slots is caught here as well: the first slot removes it from the set,
    // so the second finds it absent and becomes null, which prevents two owners.
    if (out != nullptr && state.arrays.count(out) == 0) {
      if (state.misuse.empty()) state.misuse = "output slot holds an array the call did not create";
      out = nullptr;
    }
    if (out != nullptr) state.arrays.erase(out);
    result.outputs.emplace_back(out);
  }
  if (!result.failed && nlhs == 0 && slots[0] != nullptr) {
    // MATLAB accepts a first output when none was requested (ans).
  }
  // Runs after current has been restored and after the outputs have left the set, so just the
  // arrays nobody took are freed.
  for (mxArray* a : state.arrays) free_array(a);
  for (void* b : state.blocks) std::free(b);

  for (std::size_t i = 0; i < inputs.size(); ++i)
    if (!same_array(before[i].get(), inputs[i])) result.inputs_changed = true;
  result.printed = state.printed;
  result.misuse = state.misuse;
  result.allocations = state.allocations;
  return result;
}

}  // namespace testhost

using testhost::current;

extern "C" {

int mexPrintf(const char* format, ...) {
  char buffer[8192];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (current != nullptr) current->printed += buffer;
  return n;
}

// HostError copies the text into a string before unwinding starts, so the caller may pass a buffer
// on its own stack, as run_entry does.
void mexErrMsgTxt(const char* text) { throw testhost::HostError{text}; }

mxClassID mxGetClassID(const mxArray* a) { return a->id; }
bool mxIsComplex(const mxArray* a) { return a->complex; }
bool mxIsSparse(const mxArray* a) { return a->sparse; }
bool mxIsStruct(const mxArray* a) { return a->id == mxSTRUCT_CLASS; }
bool mxIsChar(const mxArray* a) { return a->id == mxCHAR_CLASS; }
bool mxIsDouble(const mxArray* a) { return a->id == mxDOUBLE_CLASS; }
mwSize mxGetNumberOfDimensions(const mxArray* a) { return a->dims.size(); }
std::size_t mxGetM(const mxArray* a) { return a->dims[0]; }
// Product of all extents after the first: a 2 x 3 x 4 array gives 12.
std::size_t mxGetN(const mxArray* a) {
  std::size_t n = 1;
  for (std::size_t k = 1; k < a->dims.size(); ++k) n *= a->dims[k];
  return n;
}
std::size_t mxGetNumberOfElements(const mxArray* a) { return testhost::count_of(a->dims); }
const mwSize* mxGetDimensions(const mxArray* a) { return a->dims.data(); }

// The pointer is cast without regard to the class, so callers must check for double before reading
// through it.
double* mxGetPr(const mxArray* a) {
  if (a->id == mxSTRUCT_CLASS || a->id == mxCELL_CLASS) return nullptr;
  return static_cast<double*>(a->data);
}
double* mxGetPi(const mxArray* a) { return static_cast<double*>(a->imag); }
void* mxGetData(const mxArray* a) { return a->data; }

// Converts the first element to double. Empty arrays and classes without elements give 0.0, and
// 64-bit integers beyond 2^53 may be rounded.
double mxGetScalar(const mxArray* a) {
  if (testhost::count_of(a->dims) == 0 || a->data == nullptr) return 0.0;
  switch (a->id) {
    case mxDOUBLE_CLASS: return *static_cast<const double*>(a->data);
    case mxSINGLE_CLASS: return *static_cast<const float*>(a->data);
    case mxINT64_CLASS: return static_cast<double>(*static_cast<const int64_t*>(a->data));
    case mxUINT64_CLASS: return static_cast<double>(*static_cast<const uint64_t*>(a->data));
    case mxINT32_CLASS: return *static_cast<const int32_t*>(a->data);
    case mxUINT32_CLASS: return *static_cast<const uint32_t*>(a->data);
    case mxINT16_CLASS: return *static_cast<const int16_t*>(a->data);
    case mxUINT16_CLASS: return *static_cast<const uint16_t*>(a->data);
    case mxCHAR_CLASS: return *static_cast<const uint16_t*>(a->data);
    case mxINT8_CLASS: return *static_cast<const int8_t*>(a->data);
    case mxUINT8_CLASS: return *static_cast<const uint8_t*>(a->data);
    case mxLOGICAL_CLASS: return *static_cast<const uint8_t*>(a->data);
    default: return 0.0;
  }
}

mxArray* mxGetField(const mxArray* a, mwIndex index, const char* name) {
  if (a->id != mxSTRUCT_CLASS) return nullptr;
  if (index >= testhost::count_of(a->dims)) {
    // Octave crashes here instead of returning null: modules must not ask.
    testhost::note_misuse("mxGetField beyond the struct's element count");
    return nullptr;
  }
  int f = testhost::field_number(a, name);
  if (f < 0) return nullptr;
  // The struct keeps ownership of the returned array. The result is null when the field exists but
  // was never set.
  return a->fields[index * a->field_names.size() + static_cast<std::size_t>(f)];
}

int mxGetString(const mxArray* a, char* buffer, mwSize length) {
  if (a->id != mxCHAR_CLASS || length == 0) return 1;
  std::size_t n = testhost::count_of(a->dims);
  const auto* c = static_cast<const uint16_t*>(a->data);
  // One place is reserved for the terminator. With length 4, "abc" fits and returns 0, while
  // "abcdef" is cut to "abc" and returns 1.
  std::size_t copied = std::min<std::size_t>(n, length - 1);
  for (std::size_t i = 0; i < copied; ++i) buffer[i] = static_cast<char>(c[i] & 0xff);
  buffer[copied] = '\0';
  return copied < n ? 1 : 0;
}

mxArray* mxCreateNumericArray(mwSize ndims, const mwSize* dims, mxClassID id,
                              mxComplexity complexity) {
  return testhost::new_array(id, testhost::normalised(dims, ndims), complexity == mxCOMPLEX);
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity) {
  mwSize dims[2] = {m, n};
  return testhost::new_array(mxDOUBLE_CLASS, testhost::normalised(dims, 2),
                             complexity == mxCOMPLEX);
}

// The allocation is counted before malloc runs, so a chosen failure leaves no block behind. A
// request for zero bytes still gets a block of its own that can be tracked.
void* mxMalloc(std::size_t bytes) {
  testhost::host_allocation();
  return testhost::track_block(std::malloc(bytes == 0 ? 1 : bytes));
}

void* mxCalloc(std::size_t count, std::size_t size) {
  testhost::host_allocation();
  return testhost::track_block(std::calloc(count == 0 ? 1 : count, size == 0 ? 1 : size));
}

void mxFree(void* block) {
  if (block == nullptr) return;
  // A block that is not on record, for example one already freed, is noted as misuse and never
  // reaches std::free.
  if (testhost::release_block(block, "mxFree of a block not from mxMalloc")) std::free(block);
}

void mxSetPr(mxArray* a, double* data) {
  // On success the block leaves the call's set and belongs to the array, which frees it later. A
  // refused block leaves the array as it was.
  if (!testhost::release_block(data, "mxSetPr with a block not from mxMalloc")) return;
  std::free(a->data);
  a->data = data;
}

// Changes the extents only. The data block is not resized, so the caller must make sure it holds
// enough elements for the new extents.
int mxSetDimensions(mxArray* a, const mwSize* dims, mwSize ndims) {
  a->dims = testhost::normalised(dims, ndims);
  return 0;
}

// Counts as one host allocation however many nested fields are copied, and only the outermost copy
// is tracked because it owns the rest.
mxArray* mxDuplicateArray(const mxArray* a) {
  testhost::host_allocation();
  mxArray* c = testhost::copy_array(a);
  if (current != nullptr) current->arrays.insert(c);
  return c;
}

void mxDestroyArray(mxArray* a) {
  if (a == nullptr) return;
  // Forgetting the array first keeps the end of the call from freeing it again. ArrayDeleter also
  // comes through here, often with no call in progress.
  if (current != nullptr) current->arrays.erase(a);
  testhost::free_array(a);
}

}  // extern "C"
