// SPDX-License-Identifier: GPL-3.0-or-later
// [u,w] = mordrel(p, g, q, dims, manifold, s): the adjoint lifted operator
// with the data term.
#include "../operator/apply.h"
#include "../support/checks.h"
#include "../support/entry.h"
#include "../support/host.h"

namespace {

enum { IN_P, IN_G, IN_Q, IN_DIMS, IN_MANIFOLD, IN_S, IN_COUNT };
enum { OUT_U, OUT_W, OUT_COUNT };

const char* const usage =
    "Syntax: [u,w] = mordrel(p, g, q, dims, manifold, s)\n"
    "  Implements <u,s> + <D u, p> + <w, A' g - B' P p> + <q, b' u - 1>\n"
    "  Note P is 0-based!\n";

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != IN_COUNT || nlhs > OUT_COUNT) return print_usage(usage);
  run_entry([&] {
    // check the arguments
    const ImageDims dims = read_dims(prhs[IN_DIMS]);
    const ManifoldData manifold = read_manifold(prhs[IN_MANIFOLD]);
    const ManifoldDims& md = manifold.mdims;
    check_lifted_sizes(dims, md);
    // p, g and q must have the shapes belquin returns, so its outputs fit here for the same dims
    // and manifold.
    const double* p = check_array3(prhs[IN_P], md.vecs, dims.mimage, dims.pixels, "p");
    const double* g = check_array4(prhs[IN_G], md.dmanifold, md.gradients, dims.mimage,
                                   dims.pixels, "g");
    const double* q = check_matrix(prhs[IN_Q], dims.pixels, 1, "q");
    // Unlike in belquin, the values of s are used: b_l * s_l is added to u as the last step, so a
    // zero s leaves the linear adjoint alone.
    const double* s = check_matrix(prhs[IN_S], md.vecs, dims.pixels, "s");

    // process
    mxArray* u = create_array({md.vecs, dims.pixels});
    mxArray* w = create_array({md.dmanifold, md.gradients, dims.mimage, dims.pixels});
    // u gathers the D part from p, the q part and the data term; w gathers the B part from p and
    // the A part from g. With dmanifold 0, w has no entries and only u is filled.
    apply_adjoint(dims, manifold, p, g, q, s, data_of(u), data_of(w));
    mxArray* outputs[OUT_COUNT] = {u, w};
    // nlhs = 1 stores u only, though w was computed too.
    for (int k = 0; k < nlhs; ++k) plhs[k] = outputs[k];
  });
}
