// SPDX-License-Identifier: GPL-3.0-or-later
// What every fuzzed call must satisfy, whatever its arguments: it returns
// (the host's error routine is the only way out besides a normal return),
// breaks no rule of the host, leaves its inputs as they were, and ends
// either with a one-line message ending in a line feed, with the usage
// text and no output, or with its outputs stored.  A breach stops the
// process (the fuzzer then keeps the input).
#ifndef FUZZ_HARNESS_H
#define FUZZ_HARNESS_H

#include <string>
#include <vector>

#include "decoder.h"
#include "modules.h"
#include "testhost.h"


namespace fuzz {

[[noreturn]] void breach(const char* what, const std::string& detail = {});

// Calls entry and checks the rules above.
testhost::CallResult checked_call(testhost::Entry entry, int nlhs, const std::vector<Array>& args);

// Whether the call ended normally without printing its usage.
bool computed(const testhost::CallResult& r);

// The first n output slots must hold arrays.
void expect_outputs(const testhost::CallResult& r, int n);

// checked_call, then, when the call computed, expect_outputs(r, nlhs).
void call_expecting_outputs(testhost::Entry entry, int nlhs, const std::vector<Array>& args);

// The counts of a problem as a module would read them from dims and mdims
// (0 where a field is unusable: the module then fails before computing).
struct Counts {
  double pixels = 0, mimage = 0, vecs = 0, dmanifold = 0, gradients = 0, points = 0;
};
// mdims is the mdims struct itself, or (manifold = true) a manifold struct
// holding it.
Counts read_counts(const mxArray* dims, const mxArray* mdims, bool manifold);
// How much work the lifted operator has on such a problem: the entries
// it computes, for every term.  Inputs above a bound are legitimate but
// slow requests and are skipped; loops over counts that leave nothing to
// compute (dmanifold 0 beside a huge gradients) are not work, so an input
// that only spins is not skipped: its timeout is a finding.
double loop_work(const Counts& c);
constexpr double max_work = 4e6;
// loop_work of a lifted module's call whose dims and manifold structs stand
// at args[dims_at] and args[dims_at + 1].
double lifted_work(const std::vector<Array>& args, std::size_t dims_at);

}  // namespace fuzz

#endif
