// SPDX-License-Identifier: GPL-3.0-or-later
#include "harness.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

// Calls a module through the test host and aborts the process on the first broken rule. A call
// that passes has ended in one of three ways: failed, usage printed or computed, and only the last
// owes outputs. Targets either let call_expecting_outputs test those or take the result of
// checked_call and judge it themselves. Before the call, lifted_work turns the mutated dims and
// manifold structs into counts, then into a cost that targets compare with max_work.
void breach(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz breach: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

testhost::CallResult checked_call(testhost::Entry entry, int nlhs, const std::vector<Array>& args) {
  std::vector<const mxArray*> inputs;
  for (const auto& a : args) inputs.push_back(a.get());
  testhost::CallResult r = testhost::call(entry, nlhs, inputs);
  // MTV_FUZZ_VERBOSE=1 shows how each input ended (to check seeds).
  static const bool verbose = std::getenv("MTV_FUZZ_VERBOSE") != nullptr;
  if (verbose)
    std::fprintf(stderr, "call: %zu inputs, %d outputs: %s", inputs.size(), nlhs,
                 r.failed ? r.error.c_str() : !r.printed.empty() ? "usage\n" : "computed\n");
  if (!r.misuse.empty()) breach("host contract broken", r.misuse);
  if (r.inputs_changed) breach("an input changed");
  if (r.failed) {
    const std::string& e = r.error;
    // A lone line feed is refused too: "a\n" is the shortest message that passes, with size 2 and
    // its first line feed at index 1.
    if (e.size() < 2 || e.back() != '\n' || e.find('\n') != e.size() - 1)
      breach("message is not one line ended by a line feed", e);
    for (const auto& out : r.outputs)
      if (out != nullptr) breach("a failed call returned an output");
  }
  if (!r.printed.empty()) {
    if (r.failed) breach("usage printed and error raised");
    if (r.printed.compare(0, 8, "Syntax: ") != 0) breach("printed text is not the usage", r.printed);
    for (const auto& out : r.outputs)
      if (out != nullptr) breach("usage printed and an output returned");
  }
  return r;
}

bool computed(const testhost::CallResult& r) { return !r.failed && r.printed.empty(); }

// Slots past the end of r.outputs are not checked, so n may exceed their number.
void expect_outputs(const testhost::CallResult& r, int n) {
  for (int k = 0; k < n && k < static_cast<int>(r.outputs.size()); ++k)
    if (r.outputs[static_cast<std::size_t>(k)] == nullptr) breach("a requested output is missing");
}

void call_expecting_outputs(testhost::Entry entry, int nlhs, const std::vector<Array>& args) {
  const testhost::CallResult r = checked_call(entry, nlhs, args);
  if (computed(r)) expect_outputs(r, nlhs);
}

Counts read_counts(const mxArray* dims, const mxArray* mdims, bool manifold) {
  auto usable = [](const mxArray* st) {
    return st != nullptr && mxIsStruct(st) && mxGetNumberOfElements(st) > 0;
  };
  auto scalar = [&](const mxArray* st, const char* name) {
    if (!usable(st)) return 0.0;
    const double v = first_value(mxGetField(st, 0, name));
    // Fractions are cut, so 2.7 counts as 2; NaN, infinities and values below 1 give 0.
    return std::isfinite(v) && v >= 1 ? std::trunc(v) : 0.0;
  };
  Counts c;
  if (manifold) mdims = usable(mdims) ? mxGetField(mdims, 0, "mdims") : nullptr;
  c.vecs = scalar(mdims, "vecs");
  c.dmanifold = scalar(mdims, "dmanifold");
  c.gradients = scalar(mdims, "gradients");
  c.points = scalar(mdims, "points");
  c.mimage = scalar(dims, "mimage");
  const mxArray* image = usable(dims) ? mxGetField(dims, 0, "image") : nullptr;
  // Extents and pixel counts beyond the 32-bit range are refused by the
  // readers before any loop runs.
  c.pixels = 1;
  if (image != nullptr && mxGetClassID(image) == mxDOUBLE_CLASS)
    for (std::size_t k = 0; k < mxGetNumberOfElements(image) && k < c.mimage; ++k) {
      const double e = mxGetPr(image)[k];
      // Magnitudes count, and a zero or non-finite extent counts as 1 so that it cannot hide the
      // others: with mimage 3, an image of -3, 0, 2.9 gives 3 * 1 * 2 = 6.
      c.pixels *= std::isfinite(e) && std::fabs(e) >= 1 ? std::trunc(std::fabs(e)) : 1;
    }
  if (c.pixels > 2147483647.0) c.pixels = 0;
  return c;
}

double loop_work(const Counts& c) {
  // L is 2^(m-1), so 4 for m = 3; the cap at 60 keeps the cast to int in range for a huge mimage.
  const double m = c.mimage, L = m >= 1 ? std::ldexp(1.0, static_cast<int>(std::fmin(m, 60)) - 1) : 0;
  // The terms that the data bound (they grow with the arrays); loops that
  // would run over counts with nothing to do are not counted: such a spin
  // is a finding.
  // MTV_FUZZ_SKIP_SPINS=1 counts the empty loops too, to fuzz on past a
  // known spin.
  static const bool skip_spins = std::getenv("MTV_FUZZ_SKIP_SPINS") != nullptr;
  const double spin = skip_spins ? c.pixels * m * c.gradients * (1 + c.dmanifold) : 0;
  // For 4 pixels, m = 1, 2 gradients, dmanifold 1, 2 points and 3 vecs, L is 1 and the terms are
  // 24 + 32 + 16 = 72.
  return c.pixels * m * c.gradients * c.dmanifold * (c.points + c.dmanifold) +
         c.pixels * (1 + m) * (1 + c.vecs * L) + c.gradients * c.points * (1 + c.vecs) + spin;
}

// Both indexes are used unchecked, so callers test args.size() first.
double lifted_work(const std::vector<Array>& args, std::size_t dims_at) {
  return loop_work(read_counts(args[dims_at].get(), args[dims_at + 1].get(), true));
}

}  // namespace fuzz
