// SPDX-License-Identifier: GPL-3.0-or-later
// Argument checks and the readers of the problem-description structs.  A
// check that fails throws ArgError with its message: the argument name, a
// fixed phrase beginning with a blank, the expected sizes where the phrase
// takes them (joined by " x "), and a line feed.
#ifndef SUPPORT_CHECKS_H
#define SUPPORT_CHECKS_H

#include <cstdint>
#include <initializer_list>
#include <string>

#include "mex.h"
#include "problem.h"

std::string int_to_text(int64_t v);

void check_real(const mxArray* a, const std::string& name);
void check_double(const mxArray* a, const std::string& name);
void check_dense(const mxArray* a, const std::string& name);
void check_int64(const mxArray* a, const std::string& name);

// Dense, and exactly n dimensions as the host reports them.
void check_ndims(const mxArray* a, int n, const std::string& name);
// Double and dense with mxGetM = M and mxGetN = N; no complex test, no
// dimension-count test.  Returns the double data.
const double* check_matrix(const mxArray* a, int32_t M, int32_t N, const std::string& name);
// Double, real, dense, three (four) dimensions with the given extents.  An
// array that reports fewer dimensions passes when every missing trailing
// extent is expected to be 1 (hosts drop trailing extents of 1).
const double* check_array3(const mxArray* a, int32_t d0, int32_t d1, int32_t d2,
                           const std::string& name);
const double* check_array4(const mxArray* a, int32_t d0, int32_t d1, int32_t d2, int32_t d3,
                           const std::string& name);
const int64_t* check_int64_matrix(const mxArray* a, int32_t M, int32_t N,
                                  const std::string& name);
// A character array with two dimensions.
void check_string(const mxArray* a, const std::string& name);
// Dense, then a real double 1 x 1 matrix with two dimensions.
void check_scalar(const mxArray* a, const std::string& name);

// The product of the factors must fit a signed 32-bit count, else
// name + " must have at most 2147483647 " + what.
void check_count_product(std::initializer_list<int32_t> factors, const std::string& name,
                         const char* what = "elements");

const mxArray* get_field(const mxArray* st, const char* field, const char* struct_name);
double get_scalar_field(const mxArray* st, const char* field, const char* struct_name);

ImageDims read_dims(const mxArray* a);
ManifoldDims read_mdims(const mxArray* a);
ManifoldData read_manifold(const mxArray* a);

// An image with cells needs a corner table of mimage * 2^(mimage-1)
// offsets: such an image may have at most 27 dimensions, else
// "dims.mimage must be at most 27 for an image with cells".
void check_cell_dimensions(const ImageDims& dims);

// check_cell_dimensions, then the element counts of the lifted arrays (u and
// s, p, w and g) must fit signed 32-bit counts; they are named u, p and w in
// the messages.
void check_lifted_sizes(const ImageDims& dims, const ManifoldDims& mdims);

#endif
