// SPDX-License-Identifier: GPL-3.0-or-later
// M = castyne(dims, manifold): the linear part of the lifted operator as
// 1-based (row, column, value) triplets.
#include <cstdint>

#include "../operator/triplets.h"
#include "../support/checks.h"
#include "../support/entry.h"
#include "../support/errors.h"

namespace {

enum { IN_DIMS, IN_MANIFOLD, IN_COUNT };
enum { OUT_M, OUT_COUNT };

const char* const usage =
    "Syntax: M = castyne(dims, manifold)\n"
    "  Returns the linear part of <u,s> + <D u, p> + <w, A' g - B' P p> + (1/norm(b,2)) "
    "<q, b' u - 1> as a sparse matrix\n"
    "  Note P is 0-based!\n";

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != IN_COUNT || nlhs > OUT_COUNT) return print_usage(usage);
  run_entry([&] {
    // check the arguments
    const ImageDims dims = read_dims(prhs[IN_DIMS]);
    const ManifoldData manifold = read_manifold(prhs[IN_MANIFOLD]);
    check_cell_dimensions(dims);
    // Every row number of K, and the number of triplets, must be a signed
    // 32-bit count.  The column numbers then fit too: with image dimensions
    // K has at least as many rows as columns, without them vecs columns.
    const TripletCounts counts = count_triplets(dims, manifold.mdims);
    if (counts.rows > INT32_MAX) raise_error("M must hold row numbers of at most 2147483647\n");
    if (counts.triplets > INT32_MAX) raise_error("M must have at most 2147483647 rows\n");

    // process: the list is built also when no output is requested; an
    // unstored M is released by the host.
    mxArray* M = mxCreateDoubleMatrix(static_cast<mwSize>(counts.triplets), 3, mxREAL);
    build_triplets(dims, manifold, mxGetPr(M));
    if (nlhs >= 1) plhs[OUT_M] = M;
  });
}
