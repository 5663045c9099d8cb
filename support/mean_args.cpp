// SPDX-License-Identifier: GPL-3.0-or-later
#include "mean_args.h"

#include <cstddef>

#include "checks.h"
#include "convert.h"
#include "errors.h"

namespace {

// Extents are held as signed 32-bit counts; larger ones are refused in the
// style of the count checks.
int32_t count_of(std::size_t extent, const char* name, const char* what) {
  // The comparison is made on the unsigned extent before the cast, so 2147483647 passes and
  // 2147483648 is refused rather than wrapping to a negative count.
  if (extent > static_cast<std::size_t>(INT32_MAX))
    raise_error(std::string(name) + " must have at most 2147483647 " + what + "\n");
  return static_cast<int32_t>(extent);
}

}  // namespace

// The shape checks on v come before its extents are stored, and args.n must be set before w is
// handled, because both the row check and the default weights depend on it. The returned v and w
// pointers borrow the host's arrays.
MeanArgs read_mean_args(int nrhs, const mxArray* const prhs[], MeanPoints points) {
  enum { IN_V, IN_W, IN_MAX_ITER };
  MeanArgs args;

  const mxArray* v = prhs[IN_V];
  if (mxGetClassID(v) != mxDOUBLE_CLASS) raise_error("v must be double\n");
  check_dense(v, "v");
  check_ndims(v, 2, "v");
  if (points == MeanPoints::strip) {
    if (mxGetM(v) != 2) raise_error("moebius strip must be 2-dimensional\n");
  } else if (mxGetM(v) < 1) {
    raise_error("need at least one dimension\n");
  }
  if (mxGetN(v) < 1) raise_error("need at least one vector\n");
  args.d = count_of(mxGetM(v), "v", "rows");
  args.n = count_of(mxGetN(v), "v", "columns");
  args.v = mxGetPr(v);

  if (nrhs > IN_W) {
    const mxArray* w = prhs[IN_W];
    if (mxGetClassID(w) != mxDOUBLE_CLASS) raise_error("w must be double\n");
    check_dense(w, "w");
    check_ndims(w, 2, "w");
    if (mxGetM(w) != static_cast<std::size_t>(args.n))
      raise_error("v must have same number of columns as w has number of weights\n");
    args.k = count_of(mxGetN(w), "w", "columns");
    args.w = mxGetPr(w);
  } else {
    // args.w stays null here. weights() looks up ones.data() at each call, so no stored pointer
    // goes stale when args is returned.
    args.ones.assign(static_cast<std::size_t>(args.n), 1.0);
  }

  if (nrhs > IN_MAX_ITER) {
    const mxArray* max_iter = prhs[IN_MAX_ITER];
    check_dense(max_iter, "max_iter");
    check_scalar(max_iter, "max_iter");
    // No clamping follows: 2.9 gives 2 and -3.7 gives -3, so a count may be negative.
    args.iterations = to_int32(mxGetScalar(max_iter));
  }
  return args;
}
