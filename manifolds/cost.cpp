// SPDX-License-Identifier: GPL-3.0-or-later
#include "cost.h"

#include <cmath>
#include <cstddef>

#include "../support/errors.h"
#include "terms.h"
#include "text.h"

// Turns option texts and pixel values into the cost of giving each pixel each vertex of a
// manifold, and turns lifted coefficients back into manifold values. The parse functions reject
// bad options by raising an error. cost_values must run before data_cost, which takes its checked
// result, lets the geometry fill in the distances and then applies the chosen term to them in
// place. lifted_mean works apart from these and hands the geometry weights per vertex and pixel.
Power parse_power(const std::string& text) {
  if (text == "squared") return Power::squared;
  if (text == "distance") return Power::distance;
  raise_error("power must be 'squared' or 'distance'\n");
}

// The name is checked before the scale, so an unknown term is reported even when the scale is bad
// too. Squared and distance accept a scale of 0, since data_cost never reads it for them.
CostTerm parse_term(const std::string& name, double scale) {
  CostTerm t;
  if (name == "squared")
    t.term = Term::squared;
  else if (name == "distance")
    t.term = Term::distance;
  else if (name == "huber")
    t.term = Term::huber;
  else if (name == "truncated")
    t.term = Term::truncated;
  else
    raise_error("term must be 'squared', 'distance', 'huber' or 'truncated'\n");
  if (t.term == Term::huber || t.term == Term::truncated) {
    // Written as a negated comparison so that NaN, which fails every comparison, is rejected too.
    if (!(scale > 0.0) || !std::isfinite(scale))
      raise_error("the " + name + " term's scale must be finite and above 0\n");
  } else if (!(scale >= 0.0) || !std::isfinite(scale)) {
    raise_error("scale must be finite and 0 or more\n");
  }
  t.scale = scale;
  return t;
}

// v needs room for 2 * count doubles and must not overlap a: the first sine would overwrite the
// second angle.
void angle_vectors(const double* a, int64_t count, double* v) {
  for (int64_t k = 0; k < count; ++k) {
    v[2 * k] = std::cos(a[k]);
    v[2 * k + 1] = std::sin(a[k]);
  }
}

CostValues cost_values(const Geometry& geometry, int32_t n, const double* f, int64_t rows,
                       int64_t cols) {
  using std::size_t;
  const size_t elements = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  for (size_t k = 0; k < elements; ++k)
    if (!std::isfinite(f[k]))
      raise_error("f must be finite (NaN or Inf at element " +
                  int_text(static_cast<int64_t>(k) + 1) + ")\n");
  CostValues out;
  // Without a conversion the result only points at f, so f must outlive it.
  out.values = f;
  out.count = cols;
  // For example, a 1 x 5 row becomes 2 x 5 with count 5; setting rows to 2 lets it pass the row
  // check below when n is 2.
  if (geometry.angles && rows == 1) {
    // One row of angles: the unit vectors at those angles.
    out.converted.resize(2 * elements);
    angle_vectors(f, static_cast<int64_t>(elements), out.converted.data());
    out.values = out.converted.data();
    out.count = static_cast<int64_t>(elements);
    rows = 2;
  }
  if (rows != n)
    raise_error("f must have " + int_text(n) + " rows (one value of the manifold per pixel)\n");
  if (geometry.directions) {
    // A direction is needed: a zero vector has none (its angle is not defined).
    for (int64_t j = 0; j < out.count; ++j) {
      bool zero = true;
      // Only an exact zero counts (-0 included); a tiny vector still has a direction.
      for (int32_t r = 0; r < n && zero; ++r)
        zero = out.values[static_cast<size_t>(j) * static_cast<size_t>(n) + r] == 0;
      if (zero)
        raise_error(std::string("f must have no zero vectors on the ") + kind_name(geometry.kind) +
                    " (pixel " + int_text(j + 1) + " is zero)\n");
    }
  }
  return out;
}

namespace {

// phi in place over the distances.
template <class Phi>
void apply_term(const Phi& phi, double* s, std::size_t size) {
  for (std::size_t k = 0; k < size; ++k) s[k] = phi.value(s[k]);
}

}  // namespace

// s must hold vecs * values.count doubles.
void data_cost(const Geometry& geometry, const CostTerm& term, const double* V, int32_t n,
               int32_t vecs, const CostValues& values, double* s) {
  geometry.distance(V, n, vecs, values.values, values.count, s);
  const std::size_t size = static_cast<std::size_t>(vecs) * static_cast<std::size_t>(values.count);
  switch (term.term) {
    case Term::squared:
      apply_term(terms::Squared{}, s, size);
      break;
    case Term::distance:
      break;  // phi(a) = a: the distances themselves
    case Term::huber:
      apply_term(terms::Huber{term.scale}, s, size);
      break;
    case Term::truncated:
      apply_term(terms::Truncated{term.scale}, s, size);
      break;
  }
}

void data_cost(const Geometry& geometry, Power power, const double* V, int32_t n, int32_t vecs,
               const CostValues& values, double* s) {
  CostTerm term;
  // The scale can stay at its default because neither term uses it.
  term.term = power == Power::squared ? Term::squared : Term::distance;
  data_cost(geometry, term, V, n, vecs, values, s);
}

void lifted_mean(const Geometry& geometry, const double* V, int32_t n, int32_t vecs,
                 const double* b, const double* u, int32_t pixels, int32_t iterations,
                 double* result) {
  using std::size_t;
  // Declared outside the branch because W may point into it until the mean is taken.
  std::vector<double> weighted;
  const double* W = u;
  if (b != nullptr) {
    // The masses the lifted coefficients put on the vertices.
    weighted.resize(static_cast<size_t>(vecs) * static_cast<size_t>(pixels));
    // With b = (2, 4), a pixel's u = (0.5, 0.25) becomes the masses (1, 1); a null b passes u on
    // unchanged.
    for (size_t j = 0; j < static_cast<size_t>(pixels); ++j)
      for (size_t i = 0; i < static_cast<size_t>(vecs); ++i)
        weighted[j * vecs + i] = u[j * vecs + i] * b[i];
    W = weighted.data();
  }
  geometry.mean(V, n, vecs, W, pixels, iterations, result);
}
