// SPDX-License-Identifier: GPL-3.0-or-later
// [p,g,q] = belquin(u, w, dims, manifold, s): the forward lifted operator.
#include "../operator/apply.h"
#include "../support/checks.h"
#include "../support/entry.h"
#include "../support/host.h"

namespace {

// The order is that of the call, and the last entry counts the inputs: 5 here, so any other nrhs
// prints the usage.
enum { IN_U, IN_W, IN_DIMS, IN_MANIFOLD, IN_S, IN_COUNT };
enum { OUT_P, OUT_G, OUT_Q, OUT_COUNT };

const char* const usage =
    "Syntax: [p,g,q] = belquin(u, w, dims, manifold, s)\n"
    "  Implements <u,s> + <D u, p> + <w, A' g - B' P p> + <q, b' u - 1>\n"
    "  Note P is 0-based!\n";

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != IN_COUNT || nlhs > OUT_COUNT) return print_usage(usage);
  run_entry([&] {
    // check the arguments
    const ImageDims dims = read_dims(prhs[IN_DIMS]);
    // dims and manifold are read ahead of u, w and s, whose expected sizes come from them.
    const ManifoldData manifold = read_manifold(prhs[IN_MANIFOLD]);
    const ManifoldDims& md = manifold.mdims;
    check_lifted_sizes(dims, md);
    const double* u = check_matrix(prhs[IN_U], md.vecs, dims.pixels, "u");
    const double* w = check_array4(prhs[IN_W], md.dmanifold, md.gradients, dims.mimage,
                                   dims.pixels, "w");
    check_matrix(prhs[IN_S], md.vecs, dims.pixels, "s");  // s is checked, not read

    // process
    mxArray* p = create_array({md.vecs, dims.mimage, dims.pixels});
    mxArray* g = create_array({md.dmanifold, md.gradients, dims.mimage, dims.pixels});
    mxArray* q = create_array({dims.pixels, 1});
    // apply_forward clears its three outputs before it adds to them, so p, g and q need no filling
    // here. p collects both the D and the B part, g the A part alone.
    apply_forward(dims, manifold, u, w, data_of(p), data_of(g), data_of(q));
    mxArray* outputs[OUT_COUNT] = {p, g, q};
    // The three outputs are computed whatever was asked for; nlhs = 1 hands back p alone, nlhs = 0
    // nothing.
    for (int k = 0; k < nlhs; ++k) plhs[k] = outputs[k];
  });
}
