// SPDX-License-Identifier: GPL-3.0-or-later
#include "checks.h"

#include <cstdint>
#include <vector>

#include "convert.h"
#include "errors.h"

namespace {

// Validates host arrays and turns the problem-description structs into C++ values. A failed check
// raises an error at once, so the code after it can rely on the class, storage and extents already
// tested. The struct readers fetch the counts first, because those counts are the extents the
// arrays are then held to. Products of counts are formed in 64 bits and compared with this limit
// before they are used as 32-bit counts.
const int64_t count_limit = INT32_MAX;

[[noreturn]] void fail(const std::string& name, const char* phrase) {
  raise_error(name + phrase + "\n");
}

[[noreturn]] void fail_sizes(const std::string& name, const char* phrase,
                             std::initializer_list<int64_t> sizes) {
  // With sizes {3, 4} the text ends in "3 x 4"; the separator goes before every size but the
  // first.
  std::string text = name + phrase;
  bool first = true;
  for (int64_t s : sizes) {
    if (!first) text += " x ";
    text += int_to_text(s);
    first = false;
  }
  raise_error(text + "\n");
}

// The dimension count and extents of an array that must have
// expected.size() dimensions, with trailing extents of 1 allowed to be
// missing from what the host reports.
void check_extents(const mxArray* a, const std::vector<int32_t>& expected,
                   const std::string& name) {
  const int n = static_cast<int>(expected.size());
  const int64_t reported = static_cast<int64_t>(mxGetNumberOfDimensions(a));
  bool count_ok = reported == n;
  // With expected {5, 3, 1}, an array reported as 5 x 3 passes; with {5, 3, 2} it fails here,
  // since the missing extent is not 1. More dimensions than expected fail too.
  if (reported < n) {
    count_ok = true;
    for (int64_t k = reported; k < n; ++k)
      if (expected[static_cast<std::size_t>(k)] != 1) count_ok = false;
  }
  if (!count_ok) fail(name + " must have dimension ", int_to_text(n).c_str());
  const mwSize* extents = mxGetDimensions(a);
  bool same = true;
  for (int k = 0; k < n; ++k) {
    // The host's extents array holds just the reported entries, so a missing one is taken as 1 and
    // not read past the end.
    int64_t actual = k < reported ? static_cast<int64_t>(extents[k]) : 1;
    if (actual != expected[static_cast<std::size_t>(k)]) same = false;
  }
  if (!same) {
    std::string text = name + " must have dimensions ";
    for (int k = 0; k < n; ++k) {
      if (k > 0) text += " x ";
      text += int_to_text(expected[static_cast<std::size_t>(k)]);
    }
    raise_error(text + "\n");
  }
}

// A count read from a struct field: truncated toward zero, and refused when
// negative, not a number or beyond the 32-bit range.
int32_t count_field(const mxArray* st, const char* field, const char* struct_name) {
  int32_t v = to_int32(get_scalar_field(st, field, struct_name));
  // Only the sign is tested, so refusing NaN or an oversized value depends on to_int32 turning it
  // into a negative number.
  if (v < 0) fail(std::string(struct_name) + "." + field, " must be a count from 0 to 2147483647");
  return v;
}

}  // namespace

std::string int_to_text(int64_t v) { return std::to_string(static_cast<long long>(v)); }

void check_real(const mxArray* a, const std::string& name) {
  if (mxIsComplex(a)) fail(name, " must be real-valued");
}

void check_double(const mxArray* a, const std::string& name) {
  if (mxGetClassID(a) != mxDOUBLE_CLASS) fail(name, " must be double-valued");
}

void check_dense(const mxArray* a, const std::string& name) {
  if (mxIsSparse(a)) fail(name, " must be dense");
}

void check_int64(const mxArray* a, const std::string& name) {
  if (mxGetClassID(a) != mxINT64_CLASS) fail(name, " must be int64-valued");
}

// Stricter than check_extents: a dropped trailing extent is not made up for here.
void check_ndims(const mxArray* a, int n, const std::string& name) {
  check_dense(a, name);
  if (static_cast<int64_t>(mxGetNumberOfDimensions(a)) != n)
    fail(name + " must have dimension ", int_to_text(n).c_str());
}

// mxGetN multiplies all extents after the first, so a 2 x 3 x 4 array passes as M = 2, N = 12. The
// returned pointer refers to the array's own data and is valid only as long as the array is.
const double* check_matrix(const mxArray* a, int32_t M, int32_t N, const std::string& name) {
  check_double(a, name);
  check_dense(a, name);
  if (static_cast<int64_t>(mxGetM(a)) != M || static_cast<int64_t>(mxGetN(a)) != N)
    fail_sizes(name, " must have dimensions ", {M, N});
  return mxGetPr(a);
}

const double* check_array3(const mxArray* a, int32_t d0, int32_t d1, int32_t d2,
                           const std::string& name) {
  check_double(a, name);
  check_real(a, name);
  check_dense(a, name);
  check_extents(a, {d0, d1, d2}, name);
  return mxGetPr(a);
}

const double* check_array4(const mxArray* a, int32_t d0, int32_t d1, int32_t d2, int32_t d3,
                           const std::string& name) {
  check_double(a, name);
  check_real(a, name);
  check_dense(a, name);
  check_extents(a, {d0, d1, d2, d3}, name);
  return mxGetPr(a);
}

const int64_t* check_int64_matrix(const mxArray* a, int32_t M, int32_t N,
                                  const std::string& name) {
  check_int64(a, name);
  check_real(a, name);
  // With exactly two dimensions established, mxGetN below is the true column count.
  check_ndims(a, 2, name);
  if (static_cast<int64_t>(mxGetM(a)) != M || static_cast<int64_t>(mxGetN(a)) != N)
    fail_sizes(name, " must have dimensions ", {M, N});
  // mxGetPr serves only to get the data address; the class check above is what justifies reading
  // it as int64.
  return static_cast<const int64_t*>(static_cast<const void*>(mxGetPr(a)));
}

void check_string(const mxArray* a, const std::string& name) {
  if (mxGetClassID(a) != mxCHAR_CLASS) fail(name, " must be a string");
  if (mxGetNumberOfDimensions(a) != 2) fail(name, " must be a string");
}

void check_scalar(const mxArray* a, const std::string& name) {
  check_dense(a, name);
  if (mxGetNumberOfDimensions(a) != 2 || mxGetM(a) != 1 || mxGetN(a) != 1 ||
      mxGetClassID(a) != mxDOUBLE_CLASS || mxIsComplex(a))
    fail(name, " must be a scalar");
}

void check_count_product(std::initializer_list<int32_t> factors, const std::string& name,
                         const char* what) {
  int64_t product = 1;
  for (int32_t f : factors) {
    // Zeros are looked for first, so that {100000, 100000, 0} passes as an empty array instead of
    // failing at its second factor.
    if (f == 0) return;
  }
  for (int32_t f : factors) {
    product *= f;  // every factor is at most 2^31 - 1, so this cannot overflow
    // Testing after each factor keeps the running product within 32 bits before the next
    // multiplication. For example, {46341, 46341} gives 2147488281 and is refused.
    if (product > count_limit || product < -count_limit)
      raise_error(name + " must have at most 2147483647 " + what + "\n");
  }
}

const mxArray* get_field(const mxArray* st, const char* field, const char* struct_name) {
  if (!mxIsStruct(st)) fail(struct_name, " must be struct");
  // An empty struct array has no first element to ask for its fields.
  const mxArray* f = mxGetNumberOfElements(st) == 0 ? nullptr : mxGetField(st, 0, field);
  // An empty struct array and an absent field end in the same message.
  if (f == nullptr)
    raise_error(std::string(struct_name) + " does not contain field '" + field + "'\n");
  return f;
}

double get_scalar_field(const mxArray* st, const char* field, const char* struct_name) {
  const mxArray* f = get_field(st, field, struct_name);
  check_scalar(f, std::string(struct_name) + "." + field);
  return mxGetScalar(f);
}

ImageDims read_dims(const mxArray* a) {
  ImageDims dims;
  dims.components = to_int32(get_scalar_field(a, "components", "dims"));
  dims.mimage = count_field(a, "mimage", "dims");
  const mxArray* image = get_field(a, "image", "dims");
  const double* values = check_matrix(image, 1, dims.mimage, "dims.image");
  // The extents are stored only once image has shown that many values.
  dims.extents.resize(static_cast<std::size_t>(dims.mimage));
  // With mimage 0 the image field must be 1 x 0, the loop does nothing and the pixel count stays
  // 1.
  int64_t pixels = 1;
  for (int32_t k = 0; k < dims.mimage; ++k) {
    int32_t e = to_int32(values[k]);
    if (e < 0) fail("dims.image", " must hold extents from 0 to 2147483647");
    dims.extents[static_cast<std::size_t>(k)] = e;
    // Once past the limit the product is frozen, but the remaining extents are still checked and
    // stored.
    if (pixels <= count_limit) pixels *= e;  // stays below 2^62
  }
  // A zero extent may come after the product was frozen: 65536, 65536, 0 stops at 4294967296, and
  // this pass resets it to 0. It must therefore run before the limit test.
  for (int32_t e : dims.extents)
    if (e == 0) pixels = 0;
  if (pixels > count_limit) fail("dims.image", " must give at most 2147483647 pixels");
  dims.pixels = static_cast<int32_t>(pixels);
  return dims;
}

ManifoldDims read_mdims(const mxArray* a) {
  ManifoldDims m;
  m.vecs = count_field(a, "vecs", "mdims");
  m.dmanifold = count_field(a, "dmanifold", "mdims");
  m.gradients = count_field(a, "gradients", "mdims");
  m.points = count_field(a, "points", "mdims");
  return m;
}

ManifoldData read_manifold(const mxArray* a) {
  ManifoldData data;
  // The counts come first because the shapes of A, B, P and b are checked against them. The data
  // pointers stored below refer to the host's arrays, which must outlive the result.
  data.mdims = read_mdims(get_field(a, "mdims", "manifold"));
  const ManifoldDims& m = data.mdims;
  data.A = check_array3(get_field(a, "A", "manifold"), m.dmanifold, m.dmanifold, m.gradients, "A");
  check_count_product({m.dmanifold, m.dmanifold, m.gradients}, "A");
  data.B = check_array3(get_field(a, "B", "manifold"), m.points, m.dmanifold, m.gradients, "B");
  check_count_product({m.points, m.dmanifold, m.gradients}, "B");
  data.P = check_int64_matrix(get_field(a, "P", "manifold"), m.points, m.gradients, "P");
  check_count_product({m.points, m.gradients}, "P");
  const int64_t n = static_cast<int64_t>(m.points) * m.gradients;
  // Entries of P are zero-based and must be below vecs, so with vecs 0 any entry is refused. If
  // points or gradients is 0, there is nothing to test.
  for (int64_t i = 0; i < n; ++i)
    if (data.P[i] < 0 || data.P[i] >= m.vecs)
      raise_error("P must hold vertex numbers from 0 to " + int_to_text(int64_t{m.vecs} - 1) + "\n");
  data.b = check_matrix(get_field(a, "b", "manifold"), m.vecs, 1, "b");
  return data;
}

void check_cell_dimensions(const ImageDims& dims) {
  // Without a cell no corner table is built, so any mimage will do.
  bool cells = dims.mimage >= 1;
  for (int32_t e : dims.extents)
    if (e < 2) cells = false;
  // 27 * 2^26 = 1811939328 fits a signed 32-bit count, while 28 * 2^27 = 3758096384 does not. A
  // single extent below 2 leaves the image without cells and lifts the bound.
  if (cells && dims.mimage > 27) fail("dims.mimage", " must be at most 27 for an image with cells");
}

void check_lifted_sizes(const ImageDims& dims, const ManifoldDims& mdims) {
  check_cell_dimensions(dims);
  // Checked separately from p, because with mimage 0 the product for p is 0 and says nothing about
  // the size of u.
  check_count_product({mdims.vecs, dims.pixels}, "u");
  check_count_product({mdims.vecs, dims.mimage, dims.pixels}, "p");
  check_count_product({mdims.dmanifold, mdims.gradients, dims.mimage, dims.pixels}, "w");
}
