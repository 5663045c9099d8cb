// SPDX-License-Identifier: GPL-3.0-or-later
// result = prennic(g, dims, mdims): the sum of the singular values of every
// gradient matrix of g, gradients x pixels.
#include "../spectral/gradients.h"
#include "../support/checks.h"
#include "../support/entry.h"
#include "../support/errors.h"
#include "../support/host.h"

namespace {

enum { IN_G, IN_DIMS, IN_MDIMS, IN_COUNT };
enum { OUT_RESULT, OUT_COUNT };

const char* const usage =
    "Syntax: result = prennic(g, dims, mdims)\n"
    "  Computes spectral norms of all gradients.\n";

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != IN_COUNT || nlhs > OUT_COUNT) return print_usage(usage);
  run_entry([&] {
    // check the arguments
    const ImageDims dims = read_dims(prhs[IN_DIMS]);
    const ManifoldDims md = read_mdims(prhs[IN_MDIMS]);  // mdims comes directly
    check_count_product({md.dmanifold, md.gradients, dims.mimage, dims.pixels}, "g");
    check_count_product({md.gradients, dims.pixels}, "result");
    const double* g =
        check_array4(prhs[IN_G], md.dmanifold, md.gradients, dims.mimage, dims.pixels, "g");
    const GradientShape shape{md.dmanifold, md.gradients, dims.mimage};
    if (smaller_side(shape) > 2)
      raise_error("prennic can only handle matrices where the smaller dimension is <= 2\n");
    if (nlhs < 1) return;  // no output requested: the arguments are only checked

    // process
    mxArray* result = create_array({md.gradients, dims.pixels});
    singular_value_sums(g, shape, dims.pixels, mxGetPr(result));
    plhs[OUT_RESULT] = result;
  });
}
