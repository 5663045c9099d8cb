// SPDX-License-Identifier: GPL-3.0-or-later
// The methods of a run and their steps: the gradient, the method, its steps
// and the precision that the options, the file and a checkpoint's trailer
// choose; the steps of the file, new ones for the forward gradient, the
// diagonal method's; and the sweep's tables.
#include "method.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "../support/errors.h"
#include "../refine/refine.h"
#include "adaptive.h"

namespace {

// The table of the methods.  A new method is an entry here, its steps in
// choose_steps and make_steps, and its trailer words in method_trailer.
const MethodEntry methods[] = {
    {MethodId::Plain, "plain", nullptr,
     "plain: the modules' iteration with the file's steps (the default)"},
    {MethodId::Diagonal, "diagonal", "adaptive",
     "diagonal (or adaptive): diagonal steps of Pock and Chambolle's kind, scaled to the estimated "
     "norm of the preconditioned operator, over-relaxed"},
};

// The diagonal method's settings (see docs/program.md for how they were
// chosen): eta = safety / |S^1/2 K T^1/2|, the primal weight omega
// (tau / omega, sigma omega), and its over-relaxation on a fresh start.
constexpr double diagonal_safety = 0.99;
constexpr double diagonal_omega = 1.0;
constexpr double diagonal_relax = 1.7;
// The refinement's iterations at most unless told.
constexpr int64_t refine_default_iterations = 20000;

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

const char* name_of(MethodId id) { return method_entry(id).name; }

// The gradient: the option's, else what the file records.  A state of the
// program goes on with its own.
bool choose_gradient(const Options& opt, const Problem& pb) {
  const bool file_forward = pb.forward_file();
  const bool forward = opt.gradient.empty() ? file_forward : opt.gradient == "forward";
  if (pb.program_file() && !opt.gradient.empty() && forward != file_forward)
    raise_error(opt.input + " holds the state of a run with the " +
                (file_forward ? "forward" : "cell") + " gradient; it cannot go on with --gradient " +
                opt.gradient);
  return forward;
}

// The method a checkpoint's trailer names.
MethodId trailer_method(const Trailer& t) {
  return t.present && t.method != trailer_plain ? MethodId::Diagonal : MethodId::Plain;
}

// The method: the option's, else the checkpoint's.  A checkpoint goes on
// with its own.
MethodId choose_id(const Options& opt, const Problem& pb) {
  const Trailer& t = pb.trailer;
  const MethodId own = trailer_method(t);
  const MethodEntry* asked = opt.method.empty() ? nullptr : find_method(opt.method);
  if (!opt.method.empty() && asked == nullptr) raise_error("--method " + opt.method + " is not a method");
  if (t.present && asked != nullptr && asked->id != own)
    raise_error(opt.input + " is a checkpoint of the " + name_of(own) +
                " method; it cannot go on with --method " + opt.method);
  return asked != nullptr ? asked->id : own;
}

// The over-relaxation of the diagonal method: the option's, else the
// default; a checkpoint goes on with its own.  1 is none (the steps of the
// method without it, bit for bit).
double choose_relaxation(const Options& opt, const Problem& pb, MethodId id) {
  const Trailer& t = pb.trailer;
  if (id != MethodId::Diagonal) {
    if (opt.relax > 0.0) raise_error("--relax applies to the diagonal method (--method diagonal)");
    return 0.0;
  }
  if (t.present && t.method != trailer_plain) {
    const double held = t.method == trailer_diagonal_relaxed ? t.scalars[2] : 0.0;
    const double own = held > 0.0 ? held : 1.0;
    if (opt.relax > 0.0 && opt.relax != own)
      raise_error(opt.input + " is a checkpoint of the diagonal method with --relax " +
                  fmt("%g", own) + "; it cannot go on with --relax " + fmt("%g", opt.relax));
    return held;
  }
  const double rho = opt.relax > 0.0 ? opt.relax : diagonal_relax;
  return rho == 1.0 ? 0.0 : rho;
}

// The file's steps belong to the modules' operator: the forward gradient
// on a file that the program did not write takes new ones, with the file's
// ratio of tau to sigma, from the norm estimated for them.  The diagonal
// method takes steps of its own; its files record plain steps of a bound
// of the norm instead (safe for a plain run that goes on from them, and
// no second estimate).
void forward_steps(const Problem& pb, int threads, Method& me) {
  const ManifoldData manifold = pb.d.manifold();
  const bool estimate = me.id == MethodId::Plain;
  const double n = estimate ? estimate_norm(pb.dims, manifold, me.stencil, nullptr, pb.points(), threads)
                            : norm_bound(pb.dims, manifold, me.stencil, pb.points());
  const double ratio = pb.d.tau / pb.d.sigma;
  if (!(n > 0.0) || !(ratio > 0.0) || !std::isfinite(ratio))
    raise_error("the steps for the forward gradient cannot be chosen (norm estimate " +
                fmt("%g", n) + ", tau/sigma " + fmt("%g", ratio) + ")");
  if (estimate) me.norm_estimate = n;
  me.sigma = std::sqrt(0.99 / ratio) / n;
  me.tau = ratio * me.sigma;
}

// The diagonal method's scale: a checkpoint's own, else the steps scaled
// to the estimated norm of the preconditioned operator.
void diagonal_scale(const Problem& pb, int threads, Method& me) {
  const Trailer& t = pb.trailer;
  me.resumed = t.present && t.method != trailer_plain;
  if (me.resumed) {
    me.eta = t.scalars[0];
    me.omega = t.scalars[1];
    return;
  }
  const ManifoldData manifold = pb.d.manifold();
  const solver_detail::DiagonalSteps pc = pc_steps(pb.dims, manifold, me.stencil, pb.points());
  const double n = estimate_norm(pb.dims, manifold, me.stencil, &pc, pb.points(), threads);
  me.eta = n > 0.0 ? diagonal_safety / n : 1.0;
  me.omega = diagonal_omega;
}

// The steps of the method.
void choose_steps(const Problem& pb, int threads, Method& me) {
  me.sigma = pb.d.sigma;
  me.tau = pb.d.tau;
  if (me.forward && !pb.program_file()) forward_steps(pb, threads, me);
  if (me.id == MethodId::Diagonal) diagonal_scale(pb, threads, me);
}

// The refinement: asked for, or the checkpoint's; it needs the manifold's
// geometry and the observed values, and its image goes to --result.  A
// checkpoint of the refinement has no lifted iterations left.
void choose_refinement(const Options& opt, const Problem& pb, Method& me) {
  me.refine = opt.refine || pb.trailer.refining;
  if (!me.refine) return;
  if (pb.dims.mimage < 1)
    raise_error("--refine needs an image of one or two dimensions");
  if (opt.result.empty()) raise_error("--refine needs --result FILE.npy for the refined image");
  if (pb.npy && opt.observed.empty())
    raise_error("--refine on the .npy path needs the observed values: give them with --observed F.npy");
  me.refine_tol = opt.refine_tol >= 0.0 ? opt.refine_tol : refine_default_tolerance;
  me.refine_total = opt.refine_iterations >= 0 ? opt.refine_iterations : refine_default_iterations;
  me.refine_check_every = opt.refine_check_every > 0 ? opt.refine_check_every
                                                      : refine_default_check_every;
  if (pb.trailer.refining) me.total = 0;
}

}  // namespace

const MethodEntry& method_entry(MethodId id) {
  for (const MethodEntry& e : methods)
    if (e.id == id) return e;
  return methods[0];
}

const MethodEntry* find_method(const std::string& option) {
  for (const MethodEntry& e : methods)
    if (option == e.name || (e.alias != nullptr && option == e.alias)) return &e;
  return nullptr;
}

std::string methods_help() {
  std::string text;
  for (const MethodEntry& e : methods) text += (text.empty() ? "" : "; ") + std::string(e.help);
  return text + " (a checkpoint goes on with its own)";
}

std::vector<std::string> method_values() {
  std::vector<std::string> v;
  for (const MethodEntry& e : methods) {
    v.push_back(e.name);
    if (e.alias != nullptr) v.push_back(e.alias);
  }
  return v;
}

Method choose_method(const Options& opt, const Problem& pb, const Grid& gd, int threads) {
  Method me;
  me.forward = choose_gradient(opt, pb);
  me.id = choose_id(opt, pb);
  me.relax = choose_relaxation(opt, pb, me.id);
  // The state's precision: the option's, else a checkpoint's, else double.
  // A checkpoint may go on in the other precision: its arrays are doubles.
  me.single = opt.precision.empty() ? pb.trailer.present && pb.trailer.single
                                    : opt.precision == "single";
  me.stencil = me.forward ? solver_detail::forward_stencil(gd.m) : solver_detail::cell_stencil(gd.m);
  me.total = opt.iterations >= 0 ? opt.iterations : std::max<int32_t>(pb.d.maxiter, 0);
  choose_steps(pb, threads, me);
  choose_refinement(opt, pb, me);
  return me;
}

Steps make_steps(const Problem& pb, const Method& me) {
  const ManifoldData manifold = pb.d.manifold();
  const SolverParams prm{pb.d.lambda, 0, me.sigma, me.tau, pb.d.theta};
  const SolverParams unit{pb.d.lambda, 0, 1.0, 1.0, 1.0};
  Steps s;
  if (me.id == MethodId::Diagonal) {
    const solver_detail::DiagonalSteps pc = pc_steps(pb.dims, manifold, me.stencil, pb.points());
    const solver_detail::DiagonalSteps d = scaled_steps(pc, me.eta, me.omega);
    s.sweep = solver_detail::make_pixel_tables(pb.dims, manifold, prm, true, me.stencil, &d, pb.points());
    s.sweep.relax = me.relax;
  } else {
    s.sweep = solver_detail::make_pixel_tables(pb.dims, manifold, prm, true, me.stencil, nullptr, pb.points());
  }
  s.measure = solver_detail::make_pixel_tables(pb.dims, manifold, unit, false, me.stencil, nullptr, pb.points());
  return s;
}

void method_trailer(const Method& me, Trailer& t) {
  t.scalars.clear();
  if (me.id == MethodId::Plain) {
    t.method = trailer_plain;
    return;
  }
  t.method = me.relax > 0.0 ? trailer_diagonal_relaxed : trailer_diagonal;
  t.scalars = {me.eta, me.omega};
  if (me.relax > 0.0) t.scalars.push_back(me.relax);
}

std::string method_text(const Method& me) {
  if (me.id != MethodId::Diagonal || !(me.relax > 0.0)) return name_of(me.id);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s (relaxed %g)", name_of(me.id), me.relax);
  return buf;
}
