// SPDX-License-Identifier: GPL-3.0-or-later
// The test side of our own host: building argument arrays, calling a
// module entry the way MATLAB does, and collecting what the call left
// behind (outputs, printed text, the error text, misuse of the host).
#ifndef TESTHOST_TESTHOST_H
#define TESTHOST_TESTHOST_H

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "mex.h"

namespace testhost {

// What mexErrMsgTxt throws; the call wrapper catches it.
struct HostError {
  std::string text;
};

struct ArrayDeleter {
  void operator()(mxArray* a) const { mxDestroyArray(a); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

using Dims = std::vector<mwSize>;

// Numeric arrays.  An empty value list gives zeros; otherwise the list must
// hold one value per element, column-major.
Array make_double(const Dims& dims, const std::vector<double>& values = {});
Array make_complex(const Dims& dims, const std::vector<double>& re,
                   const std::vector<double>& im);
Array make_numeric(mxClassID id, const Dims& dims);
Array make_int64(const Dims& dims, const std::vector<int64_t>& values);
Array make_scalar(double value);
Array make_string(const std::string& text);
Array make_char(const Dims& dims);
// A struct array of the given extents with the named fields, all empty.
Array make_struct(const Dims& dims, const std::vector<std::string>& fields);
// Stores value in field name of element index, adding the field if absent.
void set_field(mxArray* st, mwIndex index, const std::string& name,
               Array value);
void remove_field(mxArray* st, const std::string& name);
void set_sparse(mxArray* a, bool sparse);
// Gives a numeric array a zero imaginary part (or takes it away).
void set_complex(mxArray* a, bool complex);
// Replaces the extents (trailing 1s beyond the second are dropped); the
// element count must stay the same.
void reshape(mxArray* a, const Dims& dims);

// Deep equality of two arrays: class, flags, extents, data and fields.
bool same_array(const mxArray* a, const mxArray* b);
std::vector<double> values(const mxArray* a);
Dims dims_of(const mxArray* a);

using Entry = void (*)(int, mxArray**, int, const mxArray**);

struct CallResult {
  std::vector<Array> outputs;  // one per requested output (at least one)
  std::string printed;         // everything passed to mexPrintf
  bool failed = false;         // the call ended in mexErrMsgTxt
  std::string error;           // its text
  std::string misuse;          // host contract broken by the module, if any
  bool inputs_changed = false; // an input array differs after the call
  long allocations = 0;        // host allocations the call made
};

struct CallOptions {
  // Fail the k-th host allocation of the call (1-based) as MATLAB does when
  // memory runs out: the allocation raises an error and does not return.
  long fail_allocation = 0;
};

CallResult call(Entry entry, int nlhs, const std::vector<const mxArray*>& inputs,
                const CallOptions& options = {});

}  // namespace testhost

#endif
