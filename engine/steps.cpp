// SPDX-License-Identifier: GPL-3.0-or-later
// The method of a run and its steps: the gradient and the method that the
// options, the file and a checkpoint's trailer choose; the steps of the
// file, new ones for the forward gradient, the adaptive method's diagonal
// steps; and the sweep's tables.
#include <cmath>
#include <cstdio>
#include <string>

#include "../support/errors.h"
#include "adaptive.h"
#include "stages.h"
#include "state.h"

namespace {

// The adaptive method's settings (see the README for how they were chosen):
// eta = safety / |S^1/2 K T^1/2|, the primal weight omega (tau / omega,
// sigma omega).
constexpr double adaptive_safety = 0.99;
constexpr double adaptive_omega = 1.0;
// Its over-relaxation on a fresh start (see the README for how it was
// chosen).
constexpr double adaptive_relax = 1.7;

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// The gradient: the option's, else what the file records.  A state of the
// program goes on with its own.
void choose_gradient(Run& r) {
  const Options& opt = r.opt;
  const ProblemHeader& hd = r.d.header;
  const bool program_file = hd.has_extents && (hd.flags & flag_program) != 0;
  const bool file_forward = hd.has_extents && (hd.flags & flag_forward_gradient) != 0;
  r.forward = opt.gradient.empty() ? file_forward : opt.gradient == "forward";
  if (program_file && !opt.gradient.empty() && r.forward != file_forward)
    raise_error(opt.input + " holds the state of a run with the " +
                (file_forward ? "forward" : "cell") + " gradient; it cannot go on with --gradient " +
                opt.gradient);
}

// The over-relaxation of the adaptive method: the option's, else the
// default; a checkpoint goes on with its own.  1 is none (the steps of
// the method without it, bit for bit).
void choose_relaxation(Run& r) {
  const Options& opt = r.opt;
  if (!r.adaptive) {
    if (opt.relax > 0.0) raise_error("--relax applies to the adaptive method (--method adaptive)");
    return;
  }
  if (r.trailer.present && r.trailer.adaptive) {
    const double own = r.trailer.relax > 0.0 ? r.trailer.relax : 1.0;
    if (opt.relax > 0.0 && opt.relax != own)
      raise_error(opt.input + " is a checkpoint of the adaptive method with --relax " +
                  fmt("%g", own) + "; it cannot go on with --relax " + fmt("%g", opt.relax));
    r.relax = r.trailer.relax;
    return;
  }
  const double rho = opt.relax > 0.0 ? opt.relax : adaptive_relax;
  r.relax = rho == 1.0 ? 0.0 : rho;
}

// The method: the option's, else the checkpoint's.  A checkpoint goes on
// with its own.
void choose_adaptive(Run& r) {
  const Options& opt = r.opt;
  const Trailer& t = r.trailer;
  const bool trailer_adaptive = t.present && t.adaptive;
  if (t.present && !opt.method.empty() && (opt.method == "adaptive") != trailer_adaptive)
    raise_error(opt.input + " is a checkpoint of the " + (trailer_adaptive ? "adaptive" : "plain") +
                " method; it cannot go on with --method " + opt.method);
  r.adaptive = opt.method.empty() ? trailer_adaptive : opt.method == "adaptive";
  r.resumed = r.adaptive && trailer_adaptive;
  if (trailer_adaptive) {
    r.eta = t.eta;
    r.omega = t.omega;
  }
  choose_relaxation(r);
}

// The file's steps belong to the modules' operator: the forward gradient
// on a file that the program did not write takes new ones, with the file's
// ratio of tau to sigma.
void forward_steps(Run& r) {
  const double n = estimate_norm(r.dims, r.d.manifold(), r.stencil, nullptr, r.points(), r.threads);
  const double ratio = r.d.tau / r.d.sigma;
  if (!(n > 0.0) || !(ratio > 0.0) || !std::isfinite(ratio))
    raise_error("the steps for the forward gradient cannot be chosen (norm estimate " +
                fmt("%g", n) + ", tau/sigma " + fmt("%g", ratio) + ")");
  r.norm_estimate = n;
  r.sigma = std::sqrt(0.99 / ratio) / n;
  r.tau = ratio * r.sigma;
}

// The state's precision: the option's, else a checkpoint's, else double.
// A checkpoint may go on in the other precision: its arrays are doubles.
void choose_precision(Run& r) {
  const std::string& p = r.opt.precision;
  r.single = p.empty() ? r.trailer.present && r.trailer.single : p == "single";
}

}  // namespace

void choose_method(Run& r) {
  choose_gradient(r);
  choose_adaptive(r);
  choose_precision(r);
  r.sigma = r.d.sigma;
  r.tau = r.d.tau;
  r.stencil = r.forward ? solver_detail::forward_stencil(r.gd.m) : solver_detail::cell_stencil(r.gd.m);
  const ProblemHeader& hd = r.d.header;
  const bool program_file = hd.has_extents && (hd.flags & flag_program) != 0;
  if (r.forward && !program_file) forward_steps(r);
  r.total = r.opt.iterations >= 0 ? r.opt.iterations : std::max<int32_t>(r.d.maxiter, 0);
}

Steps make_steps(Run& r) {
  const ManifoldData manifold = r.d.manifold();
  const SolverParams prm{r.d.lambda, 0, r.sigma, r.tau, r.d.theta};
  const SolverParams unit{r.d.lambda, 0, 1.0, 1.0, 1.0};
  Steps s;
  if (r.adaptive) {
    const solver_detail::DiagonalSteps pc = pc_steps(r.dims, manifold, r.stencil, r.points());
    if (!r.resumed) {
      // A fresh start of the method: the steps scaled to the estimated
      // norm of the preconditioned operator.
      const double n = estimate_norm(r.dims, manifold, r.stencil, &pc, r.points(), r.threads);
      r.eta = n > 0.0 ? adaptive_safety / n : 1.0;
      r.omega = adaptive_omega;
    }
    const solver_detail::DiagonalSteps d = scaled_steps(pc, r.eta, r.omega);
    s.sweep = solver_detail::make_pixel_tables(r.dims, manifold, prm, true, r.stencil, &d, r.points());
    s.sweep.relax = r.relax;
  } else {
    s.sweep = solver_detail::make_pixel_tables(r.dims, manifold, prm, true, r.stencil, nullptr, r.points());
  }
  s.measure = solver_detail::make_pixel_tables(r.dims, manifold, unit, false, r.stencil, nullptr, r.points());
  return s;
}
