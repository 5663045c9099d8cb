// SPDX-License-Identifier: GPL-3.0-or-later
// The methods of the lifted problem, one entry each in one table
// (method.cpp): the option value that names it, the steps it takes from the
// problem, the words its checkpoints carry.  choose_method makes every
// choice of a run once (the gradient, the method, its steps, the
// precision, the iterations); nothing later asks again.
#ifndef ENGINE_METHOD_H
#define ENGINE_METHOD_H

#include <cstdint>
#include <string>

#include "../solver/pixel_kernels.h"
#include "options.h"
#include "problem.h"
#include "share.h"

enum class MethodId {
  Plain,     // the modules' iteration with the file's steps
  Diagonal,  // diagonal steps of Pock and Chambolle's kind, over-relaxed
};

struct MethodEntry {
  MethodId id;
  const char* name;   // the value of --method and of the summary's "method"
  const char* alias;  // an older value of --method that scripts use, or null
  const char* help;   // its line in --help
};

// The entry of a method; the entry --method names (by its name or its
// alias), or null.
const MethodEntry& method_entry(MethodId id);
const MethodEntry* find_method(const std::string& option);
// "plain: ...; diagonal (or adaptive): ..." for --help, and the option's
// accepted values.
std::string methods_help();
std::vector<std::string> method_values();

// Everything a run decided before it iterates.
struct Method {
  MethodId id = MethodId::Plain;
  bool forward = false;  // the per-pixel forward gradient, else the modules' cell one
  solver_detail::Stencil stencil;
  bool single = false;          // the state held as floats
  double sigma = 0, tau = 0;    // the plain steps (the file's, or the forward gradient's)
  double norm_estimate = 0.0;   // behind the forward gradient's plain steps, 0: none
  // The diagonal method's step scale and primal weight (tau / omega, sigma
  // omega), its over-relaxation (0: none), and whether it goes on from a
  // checkpoint of its own.
  double eta = 1.0, omega = 1.0, relax = 0.0;
  bool resumed = false;
  int64_t total = 0;  // iterations this run may perform
  // The refinement on the true energy after the lifted phase: its
  // tolerance of the stationarity measure, its iterations at most (in all,
  // a checkpoint's included) and how often it checks.
  bool refine = false;
  double refine_tol = 0.0;
  int64_t refine_total = 0, refine_check_every = 1;
};

// The sweep's tables: of the method's steps, and of unit steps for the
// checks' measures.
struct Steps {
  solver_detail::PixelTables sweep, measure;
};

// method.cpp: the choices of the options, the file and a checkpoint's
// trailer, with the steps they need (the norm estimates run here, on the
// run's threads).
Method choose_method(const Options& opt, const Problem& pb, const Grid& gd, int threads);
// method.cpp: the sweep's tables of the method's steps.
Steps make_steps(const Problem& pb, const Method& me);
// method.cpp: the method's part of a checkpoint's trailer (TR_METHOD and
// the scalars).
void method_trailer(const Method& me, Trailer& t);
// "plain", "diagonal", "diagonal (relaxed 1.7)": the header's words.
std::string method_text(const Method& me);

#endif
