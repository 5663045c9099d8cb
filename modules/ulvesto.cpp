// SPDX-License-Identifier: GPL-3.0-or-later
// result = ulvesto(g, dims, mdims, lambda): every gradient matrix of g
// projected onto the spectral-norm ball of radius lambda.
#include "../spectral/gradients.h"
#include "../support/checks.h"
#include "../support/entry.h"
#include "../support/errors.h"

namespace {

enum { IN_G, IN_DIMS, IN_MDIMS, IN_LAMBDA, IN_COUNT };
enum { OUT_RESULT, OUT_COUNT };

const char* const usage =
    "Syntax: result = ulvesto(g, dims, mdims, lambda)\n"
    "  Projects the gradients in g to the unit ball with respect to the spectral norm.\n";

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != IN_COUNT || nlhs > OUT_COUNT) return print_usage(usage);
  run_entry([&] {
    // check the arguments
    const ImageDims dims = read_dims(prhs[IN_DIMS]);
    const ManifoldDims md = read_mdims(prhs[IN_MDIMS]);  // mdims comes directly
    check_count_product({md.dmanifold, md.gradients, dims.mimage, dims.pixels}, "g");
    check_array4(prhs[IN_G], md.dmanifold, md.gradients, dims.mimage, dims.pixels, "g");
    check_scalar(prhs[IN_LAMBDA], "lambda");
    const double lambda = mxGetScalar(prhs[IN_LAMBDA]);
    const GradientShape shape{md.dmanifold, md.gradients, dims.mimage};
    if (smaller_side(shape) > 2)
      raise_error("ulvesto can only handle matrices where the smaller dimension is <= 2\n");
    if (nlhs < 1) return;  // no output requested: the arguments are only checked

    // process: a copy of g, projected in place
    mxArray* result = mxDuplicateArray(prhs[IN_G]);
    project_gradients(mxGetPr(result), shape, dims.pixels, lambda, EigenNorm::Hypot);
    plhs[OUT_RESULT] = result;
  });
}
