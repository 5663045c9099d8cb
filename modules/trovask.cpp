// SPDX-License-Identifier: GPL-3.0-or-later
// [u,w,ubar,wbar,p,g,q] = trovask(u, w, ubar, wbar, p, g, q, dims, manifold, s,
//                                 lambda, maxiter, sigma, tau, theta [, filename]):
// maxiter primal-dual iterations, or, given a file name, the problem file.
#include <cstring>
#include <string>

#include "../solver/primal_dual.h"
#include "../files/problem_file.h"
#include "../support/checks.h"
#include "../support/convert.h"
#include "../support/entry.h"
#include "../support/errors.h"
#include "../support/host.h"

namespace {

enum {
  IN_U, IN_W, IN_UBAR, IN_WBAR, IN_P, IN_G, IN_Q, IN_DIMS, IN_MANIFOLD, IN_S,
  IN_LAMBDA, IN_MAXITER, IN_SIGMA, IN_TAU, IN_THETA, IN_FILENAME, IN_COUNT
};
enum { OUT_U, OUT_W, OUT_UBAR, OUT_WBAR, OUT_P, OUT_G, OUT_Q, OUT_COUNT };

const char* const usage =
    "Syntax: [u,w,ubark,wbar,p,g,q] = trovask(u, w, ubar, wbar, p, g, q, dims, manifold, s, "
    "lambda, maxiter, sigma, tau, theta [, filename])\n"
    "  Performs maxiter primal-dual iterations.\n";

// The longest file name taken; a longer one is refused, never cut.
constexpr mwSize max_name = 1023;

double read_scalar(const mxArray* a, const char* name) {
  check_scalar(a, name);
  return mxGetScalar(a);
}

std::string read_filename(const mxArray* a) {
  check_string(a, "filename");
  // The element count first: a longer name would not fit and be cut.
  if (mxGetNumberOfElements(a) > max_name)
    raise_error("filename must have at most 1023 characters\n");
  char text[max_name + 1];
  if (mxGetString(a, text, sizeof text) != 0)
    raise_error("filename must have at most 1023 characters\n");
  // A NUL inside the name would end it there and name another file.
  if (std::strlen(text) < mxGetNumberOfElements(a))
    raise_error("filename must not contain a NUL character\n");
  return text;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if ((nrhs != IN_COUNT - 1 && nrhs != IN_COUNT) || nlhs > OUT_COUNT) return print_usage(usage);
  run_entry([&] {
    // check the arguments
    const ImageDims dims = read_dims(prhs[IN_DIMS]);
    const ManifoldData manifold = read_manifold(prhs[IN_MANIFOLD]);
    if (dims.mimage > 2)
      raise_error("only one- or two-dimensional images supported at this moment\n");
    const ManifoldDims& md = manifold.mdims;
    check_lifted_sizes(dims, md);
    const int32_t V = md.vecs, dm = md.dmanifold, gr = md.gradients, m = dims.mimage,
                  N = dims.pixels;
    const double* u = check_matrix(prhs[IN_U], V, N, "u");
    const double* w = check_array4(prhs[IN_W], dm, gr, m, N, "w");
    const double* ubar = check_matrix(prhs[IN_UBAR], V, N, "ubar");
    const double* wbar = check_array4(prhs[IN_WBAR], dm, gr, m, N, "wbar");
    const double* p = check_array3(prhs[IN_P], V, m, N, "p");
    const double* g = check_array4(prhs[IN_G], dm, gr, m, N, "g");
    const double* q = check_matrix(prhs[IN_Q], N, 1, "q");
    const double* s = check_matrix(prhs[IN_S], V, N, "s");
    const double lambda = read_scalar(prhs[IN_LAMBDA], "lambda");
    const int32_t maxiter = to_int32(read_scalar(prhs[IN_MAXITER], "maxiter"));
    const double sigma = read_scalar(prhs[IN_SIGMA], "sigma");
    const double tau = read_scalar(prhs[IN_TAU], "tau");
    const double theta = read_scalar(prhs[IN_THETA], "theta");

    // process: the file, whatever the number of outputs requested
    if (nrhs == IN_COUNT) {
      const std::string filename = read_filename(prhs[IN_FILENAME]);
      write_problem_file(filename, dims, manifold, lambda, maxiter, sigma, tau, theta, u, w,
                         ubar, wbar, p, g, q, s);
      return;
    }

    // process: the iterations, also when no output is requested
    mxArray* outputs[OUT_COUNT] = {
        create_array({V, N}),         create_array({dm, gr, m, N}), create_array({V, N}),
        create_array({dm, gr, m, N}), create_array({V, m, N}),      create_array({dm, gr, m, N}),
        create_array({N, 1})};
    run_primal_dual(u, w, ubar, wbar, p, g, q, dims, manifold, s, lambda, maxiter, sigma, tau,
                    theta, data_of(outputs[OUT_U]), data_of(outputs[OUT_W]),
                    data_of(outputs[OUT_UBAR]), data_of(outputs[OUT_WBAR]),
                    data_of(outputs[OUT_P]), data_of(outputs[OUT_G]), data_of(outputs[OUT_Q]));
    for (int k = 0; k < nlhs; ++k) plhs[k] = outputs[k];
  });
}
