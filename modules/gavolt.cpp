// SPDX-License-Identifier: GPL-3.0-or-later
// gavolt(v [, w [, max_iter]]): weighted means on the unit sphere,
// one per weight vector.
#include "../means/means.h"
#include "../support/entry.h"
#include "../support/host.h"
#include "../support/mean_args.h"

namespace {

const char* const usage =
    "Syntax: gavolt(v [, w [, max_iter]]). v vectors (d x n), w weights (n x k), "
    "result is k vectors (d x k).\n";

}  // namespace

void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs == 0) return print_usage(usage);
  run_entry([&] {
    // check the arguments (inputs after the third are ignored)
    const MeanArgs args = read_mean_args(nrhs, prhs, MeanPoints::any_dimension);

    // process: one output, whatever the number requested
    mxArray* result = create_array({args.d, args.k});
    sphere_means(args.v, args.d, args.n, args.weights(), args.k, args.iterations, data_of(result));
    plhs[0] = result;
  });
}
