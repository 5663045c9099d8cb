// SPDX-License-Identifier: GPL-3.0-or-later
// Small problems for the C++ tests: the dims and manifold structs as the
// host would pass them, filled with seeded values.
#ifndef TESTS_FIXTURES_H
#define TESTS_FIXTURES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "modules.h"
#include "support/problem.h"
#include "testhost.h"


namespace fixtures {

using testhost::Array;

inline std::vector<double> random_values(std::size_t n, std::mt19937& rng, double lo = -1.0,
                                         double hi = 1.0) {
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// dims struct: components, mimage, image (1 x mimage).
inline Array make_dims(const std::vector<int>& extents, double components = 1.0) {
  Array st = testhost::make_struct({1, 1}, {});
  testhost::set_field(st.get(), 0, "components", testhost::make_scalar(components));
  testhost::set_field(st.get(), 0, "mimage", testhost::make_scalar(static_cast<double>(extents.size())));
  std::vector<double> e(extents.begin(), extents.end());
  testhost::set_field(st.get(), 0, "image", testhost::make_double({1, e.size()}, e));
  return st;
}

inline Array make_mdims(int vecs, int dmanifold, int gradients, int points) {
  Array st = testhost::make_struct({1, 1}, {});
  testhost::set_field(st.get(), 0, "vecs", testhost::make_scalar(vecs));
  testhost::set_field(st.get(), 0, "dmanifold", testhost::make_scalar(dmanifold));
  testhost::set_field(st.get(), 0, "gradients", testhost::make_scalar(gradients));
  testhost::set_field(st.get(), 0, "points", testhost::make_scalar(points));
  return st;
}

// The manifold's arrays as plain vectors, so tests can compute references.
struct Manifold {
  int vecs, dmanifold, gradients, points;
  std::vector<double> A, B, b;
  std::vector<int64_t> P;
};

// The kernels' view of m.
inline ManifoldData manifold_data(const Manifold& m) {
  return ManifoldData{{m.vecs, m.dmanifold, m.gradients, m.points},
                      m.A.data(), m.B.data(), m.P.data(), m.b.data()};
}

// Random A, B and b; P cycles through the labels so every label is named.
inline Manifold random_manifold(int vecs, int dmanifold, int gradients, int points,
                                std::mt19937& rng) {
  Manifold m{vecs, dmanifold, gradients, points, {}, {}, {}, {}};
  m.A = random_values(static_cast<std::size_t>(dmanifold) * dmanifold * gradients, rng);
  m.B = random_values(static_cast<std::size_t>(points) * dmanifold * gradients, rng);
  m.b = random_values(static_cast<std::size_t>(vecs), rng, 0.5, 1.5);
  for (int s = 0; s < gradients; ++s)
    for (int t = 0; t < points; ++t) m.P.push_back((s + t * 7) % vecs);
  return m;
}

inline Array make_manifold(const Manifold& m) {
  Array st = testhost::make_struct({1, 1}, {});
  const mwSize dm = m.dmanifold, gr = m.gradients, pts = m.points;
  testhost::set_field(st.get(), 0, "mdims", make_mdims(m.vecs, m.dmanifold, m.gradients, m.points));
  testhost::set_field(st.get(), 0, "A", testhost::make_double({dm, dm, gr}, m.A));
  testhost::set_field(st.get(), 0, "B", testhost::make_double({pts, dm, gr}, m.B));
  testhost::set_field(st.get(), 0, "P", testhost::make_int64({pts, gr}, m.P));
  testhost::set_field(st.get(), 0, "b", testhost::make_double({static_cast<mwSize>(m.vecs), 1}, m.b));
  return st;
}

inline std::size_t product(const std::vector<int>& v) {
  std::size_t n = 1;
  for (int e : v) n *= static_cast<std::size_t>(e);
  return n;
}

// A whole lifted problem: the dims and manifold structs and the plain
// arrays behind them, with the extents of every lifted array.
struct Problem {
  std::vector<int> extents;
  int mimage = 0;
  int pixels = 1;
  Manifold m;
  Array dims, manifold;

  testhost::Dims u_dims() const { return {mw(m.vecs), mw(pixels)}; }
  testhost::Dims p_dims() const { return {mw(m.vecs), mw(mimage), mw(pixels)}; }
  testhost::Dims w_dims() const {
    return {mw(m.dmanifold), mw(m.gradients), mw(mimage), mw(pixels)};
  }
  testhost::Dims q_dims() const { return {mw(pixels), 1}; }
  std::size_t u_size() const { return static_cast<std::size_t>(m.vecs) * pixels; }
  std::size_t p_size() const { return u_size() * mimage; }
  std::size_t w_size() const {
    return static_cast<std::size_t>(m.dmanifold) * m.gradients * mimage * pixels;
  }

  static mwSize mw(int v) { return static_cast<mwSize>(v); }
};

inline Problem make_problem(const std::vector<int>& extents, int vecs, int dmanifold,
                            int gradients, int points, std::mt19937& rng) {
  Problem pr;
  pr.extents = extents;
  pr.mimage = static_cast<int>(extents.size());
  pr.pixels = static_cast<int>(product(extents));
  pr.m = random_manifold(vecs, dmanifold, gradients, points, rng);
  pr.dims = make_dims(extents);
  pr.manifold = make_manifold(pr.m);
  return pr;
}

// Bit-for-bit equality of two arrays of doubles (the sign of zero counts).
inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The seven arrays of the solver's state.
struct StateVectors {
  std::vector<double> u, w, ubar, wbar, p, g, q;
};

// Each array of got against the same one of want by match(got, want), a
// failure naming `what` and the array.
template <class Match>
void expect_arrays_match(const StateVectors& got, const StateVectors& want, const std::string& what,
                         Match match) {
  using S = StateVectors;
  const std::pair<const char*, std::vector<double> S::*> arrays[] = {
      {"u", &S::u}, {"w", &S::w}, {"ubar", &S::ubar}, {"wbar", &S::wbar},
      {"p", &S::p}, {"g", &S::g}, {"q", &S::q}};
  for (const auto& [name, a] : arrays) EXPECT_TRUE(match(got.*a, want.*a)) << what << ": " << name;
}

// A call whose argument or output counts do not fit: the usage text and
// nothing else (no error, no output, no host allocation).
inline ::testing::AssertionResult usage_only(const testhost::CallResult& r,
                                             const std::string& usage) {
  if (r.failed) return ::testing::AssertionFailure() << "failed: " << r.error;
  if (r.printed != usage) return ::testing::AssertionFailure() << "printed: " << r.printed;
  for (const Array& out : r.outputs)
    if (out != nullptr) return ::testing::AssertionFailure() << "an output was returned";
  if (r.allocations != 0)
    return ::testing::AssertionFailure() << r.allocations << " host allocations";
  return ::testing::AssertionSuccess();
}

}  // namespace fixtures

#endif
