// SPDX-License-Identifier: GPL-3.0-or-later
#include "builders.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <set>
#include <utility>

#include "../support/errors.h"
#include "text.h"

namespace {

using std::size_t;

constexpr double two_pi = 2.0 * 3.141592653589793;

// x is a whole number (NaN is not).
bool whole(double x) { return x == std::round(x); }

// A count given as a double: whole and at least minimum, else message; it
// must also fit a signed 32-bit count.
int32_t whole_count(double x, double minimum, const char* message, const char* name) {
  if (!whole(x) || x < minimum) raise_error(message);
  if (x > 2147483647.0) raise_error(std::string(name) + " must be at most 2147483647\n");
  return static_cast<int32_t>(x);
}

// The largest of the values, NaNs left out (NaN when all are NaN): the
// host's max.
double max_of(const double* x, int32_t count) {
  double m = std::nan("");
  for (int32_t i = 0; i < count; ++i)
    if (std::isnan(m) || x[i] > m) m = x[i];
  return m;
}

// The length of a vector by a scaled accumulation: the sum of the squares
// of the entries over the largest one so far (rescaled whenever a larger
// one comes), times that largest one.  The base icosahedron is normalised
// with it: the vertices the toolbox has always had, to the last bit.
double scaled_norm(const double* x, int32_t count) {
  double scale = 0.0, sum = 1.0;
  for (int32_t i = 0; i < count; ++i) {
    const double t = std::fabs(x[i]);
    if (scale == t) {
      sum = sum + 1.0;
    } else if (scale < t) {
      sum = sum * ((scale / t) * (scale / t));
      sum = sum + 1.0;
      scale = t;
    } else if (t != 0.0) {
      sum = sum + (t / scale) * (t / scale);
    }
  }
  return scale * std::sqrt(sum);
}

// The vertex weights: the volume shares (1/points of every simplex's
// volume, summed over the simplices in order, corner by corner) or ones.
std::vector<double> vertex_weights(const std::string& weights, const std::vector<int64_t>& P,
                                   int32_t vecs, int32_t points, int32_t gradients,
                                   const std::vector<double>& volume) {
  std::vector<double> b(static_cast<size_t>(vecs), 0.0);
  if (weights == "area") {
    for (int32_t s = 0; s < gradients; ++s) {
      const double share = volume[static_cast<size_t>(s)] / points;
      for (int32_t t = 0; t < points; ++t) {
        double& to = b[static_cast<size_t>(P[static_cast<size_t>(s) * points + t])];
        to = to + share;
      }
    }
  } else if (weights == "ones") {
    std::fill(b.begin(), b.end(), 1.0);
  } else {
    raise_error("weights must be 'area' or 'ones'\n");
  }
  return b;
}

// The manifold from its vertices, simplices and the corners X as the
// simplices see them (n x points x gradients; they differ from the vertices
// where the manifold identifies points, as on the Moebius strip).
BuiltManifold assemble(Kind kind, int32_t n, std::vector<double> vertices, std::vector<int64_t> P,
                       int32_t points, const std::vector<double>& X, const std::string& weights) {
  BuiltManifold m;
  m.kind = kind;
  m.n = n;
  m.mdims.vecs = static_cast<int32_t>(vertices.size() / static_cast<size_t>(n));
  m.mdims.points = points;
  m.mdims.dmanifold = points - 1;
  m.mdims.gradients = static_cast<int32_t>(P.size() / static_cast<size_t>(points));
  std::vector<double> volume;
  simplex_geometry(X.data(), n, points, m.mdims.gradients, &m.A, &m.B, &volume);
  m.b = vertex_weights(weights, P, m.mdims.vecs, points, m.mdims.gradients, volume);
  m.vertices = std::move(vertices);
  m.P = std::move(P);
  return m;
}

// The corners of every simplex from the vertices: X(:, t, s) = V(:, P(t, s)).
std::vector<double> corners_of(const std::vector<double>& V, int32_t n,
                               const std::vector<int64_t>& P) {
  std::vector<double> X(P.size() * static_cast<size_t>(n));
  for (size_t c = 0; c < P.size(); ++c)
    for (int32_t r = 0; r < n; ++r) X[c * n + r] = V[static_cast<size_t>(P[c]) * n + r];
  return X;
}

int32_t check_level(double level) {
  if (!(level == 0 || level == 1 || level == 2 || level == 3 || level == 4))
    raise_error("level must be one of 0, 1, 2, 3, 4\n");
  return static_cast<int32_t>(level);
}

}  // namespace

// Gram-Schmidt with a second orthogonalisation pass, simplex by simplex.
// Why A = R: the linear interpolant of vertex values p0..pd has the
// gradient G = E*inv(E'*E)*dp in R^n, dp = [p1 - p0; ...; pd - p0] = B'*p.
// In the orthonormal basis Q of the simplex's plane its coordinates are
// g = Q'*G = R*inv(R'*R)*dp = inv(R')*dp, so A'*g = B'*p says exactly that
// g is that gradient.  A column whose remainder after the projections is at
// most 1e-10 times the simplex's longest edge is (nearly) dependent on the
// earlier ones.  The simplex reported is the first one that fails at the
// earliest column, as a column-by-column sweep over all simplices finds it.
void simplex_geometry(const double* X, int32_t n, int32_t points, int32_t gradients,
                      std::vector<double>* A, std::vector<double>* B, std::vector<double>* volume) {
  const int32_t d = points - 1;
  if (d < 1) raise_error("every simplex needs at least 2 vertices\n");
  if (d > n)
    raise_error("simplices of dimension " + int_text(d) + " cannot be embedded in R^" +
                int_text(n) + "\n");
  const size_t sn = static_cast<size_t>(n), sd = static_cast<size_t>(d);
  const size_t G = static_cast<size_t>(gradients);
  A->assign(sd * sd * G, 0.0);
  B->assign(static_cast<size_t>(points) * sd * G, 0.0);
  volume->assign(G, 0.0);
  double factorial = std::round(std::tgamma(d + 1.0));

  std::vector<double> E(sn * sd), Q(sn * sd), v(sn), length(sd);
  int32_t failed_column = d;
  int64_t failed_simplex = -1;
  for (size_t s = 0; s < G; ++s) {
    const double* x0 = X + s * sn * points;
    double* As = A->data() + s * sd * sd;
    for (size_t k = 0; k < sd; ++k) {
      double sum = 0.0;
      for (size_t r = 0; r < sn; ++r) {
        E[k * sn + r] = x0[(k + 1) * sn + r] - x0[r];
        sum = sum + E[k * sn + r] * E[k * sn + r];
      }
      length[k] = std::sqrt(sum);
    }
    const double floor = 1e-10 * max_of(length.data(), d);
    for (size_t k = 0; k < sd; ++k) {
      for (size_t r = 0; r < sn; ++r) v[r] = E[k * sn + r];
      for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < k; ++i) {
          double proj = 0.0;
          for (size_t r = 0; r < sn; ++r) proj = proj + Q[i * sn + r] * v[r];
          As[k * sd + i] = As[k * sd + i] + proj;
          for (size_t r = 0; r < sn; ++r) v[r] = v[r] - Q[i * sn + r] * proj;
        }
      }
      double sum = 0.0;
      for (size_t r = 0; r < sn; ++r) sum = sum + v[r] * v[r];
      const double nrm = std::sqrt(sum);
      // NaN fails the comparison too.
      if (!(nrm > floor)) {
        if (static_cast<int32_t>(k) < failed_column) {
          failed_column = static_cast<int32_t>(k);
          failed_simplex = static_cast<int64_t>(s);
        }
        break;
      }
      As[k * sd + k] = nrm;
      for (size_t r = 0; r < sn; ++r) Q[k * sn + r] = v[r] / nrm;
    }
    double vol = 1.0;
    for (size_t k = 0; k < sd; ++k) vol = vol * As[k * sd + k];
    (*volume)[s] = vol / factorial;
    double* Bs = B->data() + s * static_cast<size_t>(points) * sd;
    for (size_t k = 0; k < sd; ++k) {
      Bs[k * points] = -1.0;
      Bs[k * points + k + 1] = 1.0;
    }
  }
  if (failed_simplex >= 0)
    raise_error("simplex " + int_text(failed_simplex + 1) +
                " is degenerate (its vertices are affinely dependent)\n");
}

// The twelve vertices of the icosahedron are the cyclic permutations of
// (0, +-1, +-phi); its faces are the triples of mutually adjacent ones (at
// distance 2), each turned counter-clockwise seen from outside (positive
// determinant of its corners).  Every level splits each triangle into four
// at its edge midpoints, pushed onto the sphere; the midpoints are numbered
// after the old vertices in the order of their edges (lower vertex number,
// then higher).  The vertex set stays symmetric: the base coordinates are
// exact negations, and the midpoint of negated points is the negated
// midpoint.
void icosphere(double level_value, std::vector<double>* vertices, std::vector<int64_t>* triangles) {
  const int32_t level = check_level(level_value);
  const double phi = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<double> V = {0,   1,   phi, 0,   1,    -phi, 0,    -1,  phi, 0,    -1,   -phi,
                           1,   phi, 0,   1,   -phi, 0,    -1,   phi, 0,   -1,   -phi, 0,
                           phi, 0,   1,   phi, 0,    -1,   -phi, 0,   1,   -phi, 0,    -1};
  std::vector<int64_t> T;
  const auto distance = [&](int i, int j) {
    double sum = 0.0;
    for (int r = 0; r < 3; ++r)
      sum = sum + (V[3 * i + r] - V[3 * j + r]) * (V[3 * i + r] - V[3 * j + r]);
    return std::sqrt(sum);
  };
  for (int i = 0; i < 12; ++i)
    for (int j = i + 1; j < 12; ++j)
      for (int k = j + 1; k < 12; ++k)
        if (std::fabs(distance(i, j) - 2) < 1e-9 && std::fabs(distance(j, k) - 2) < 1e-9 &&
            std::fabs(distance(k, i) - 2) < 1e-9)
          T.insert(T.end(), {i, j, k});
  const double length = scaled_norm(V.data(), 3);
  for (double& x : V) x = x / length;
  for (size_t f = 0; f < T.size(); f += 3) {
    const double* a = &V[3 * T[f]];
    const double* b = &V[3 * T[f + 1]];
    const double* c = &V[3 * T[f + 2]];
    // The sign of det [a b c]; the faces are far from degenerate, so any
    // order of evaluation gives it.
    const double det = a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) +
                       c[0] * (a[1] * b[2] - a[2] * b[1]);
    if (det < 0) std::swap(T[f + 1], T[f + 2]);
  }

  for (int32_t l = 0; l < level; ++l) {
    const size_t faces = T.size() / 3;
    const int64_t old = static_cast<int64_t>(V.size() / 3);
    // edge e of face f (0: corners 0-1, 1: 1-2, 2: 2-0) as (lower, higher)
    std::vector<std::pair<int64_t, int64_t>> edges(3 * faces);
    for (size_t f = 0; f < faces; ++f)
      for (size_t e = 0; e < 3; ++e) {
        const int64_t p = T[3 * f + e], q = T[3 * f + (e + 1) % 3];
        edges[3 * f + e] = {std::min(p, q), std::max(p, q)};
      }
    std::vector<std::pair<int64_t, int64_t>> unique_edges = edges;
    std::sort(unique_edges.begin(), unique_edges.end());
    unique_edges.erase(std::unique(unique_edges.begin(), unique_edges.end()), unique_edges.end());
    for (const auto& e : unique_edges) {
      double mid[3];
      double sum = 0.0;
      for (int r = 0; r < 3; ++r) {
        mid[r] = V[3 * e.first + r] + V[3 * e.second + r];
        sum = sum + mid[r] * mid[r];
      }
      const double len = std::sqrt(sum);
      for (int r = 0; r < 3; ++r) V.push_back(mid[r] / len);
    }
    const auto midpoint = [&](size_t f, size_t e) {
      const auto at = std::lower_bound(unique_edges.begin(), unique_edges.end(), edges[3 * f + e]);
      return old + static_cast<int64_t>(at - unique_edges.begin());
    };
    // Corner a, its edge midpoints ab and ca; corner b, ab and bc; corner
    // c, bc and ca; the middle triangle ab, bc, ca: each group over all
    // faces in turn.
    std::vector<int64_t> next(12 * faces);
    for (size_t f = 0; f < faces; ++f) {
      const int64_t a = T[3 * f], b = T[3 * f + 1], c = T[3 * f + 2];
      const int64_t ab = midpoint(f, 0), bc = midpoint(f, 1), ca = midpoint(f, 2);
      const int64_t groups[4][3] = {{a, ab, ca}, {ab, b, bc}, {ca, bc, c}, {ab, bc, ca}};
      for (size_t g = 0; g < 4; ++g)
        for (size_t t = 0; t < 3; ++t) next[3 * (g * faces + f) + t] = groups[g][t];
    }
    T = std::move(next);
  }
  *vertices = std::move(V);
  *triangles = std::move(T);
}

BuiltManifold sphere_manifold(double level, const std::string& weights) {
  std::vector<double> V;
  std::vector<int64_t> T;
  icosphere(level, &V, &T);
  const std::vector<double> X = corners_of(V, 3, T);
  return assemble(Kind::sphere, 3, std::move(V), std::move(T), 3, X, weights);
}

// Antipodal vertices of the icosphere are exact negations of each other;
// the one of a pair whose last nonzero coordinate is positive stands for
// the line.  Antipodal triangles carry the same three lines; of every such
// pair the first is kept, with its corners on the sphere as the geometry.
BuiltManifold lines_manifold(double level, const std::string& weights) {
  std::vector<double> S;
  std::vector<int64_t> F;
  icosphere(level, &S, &F);
  const int64_t count = static_cast<int64_t>(S.size() / 3);
  // The vertices in lexicographic order of their coordinates (-0 and 0
  // compare equal), searched for every vertex's negation.
  const auto less = [&S](int64_t i, int64_t j) {
    for (int r = 0; r < 3; ++r)
      if (S[3 * i + r] != S[3 * j + r]) return S[3 * i + r] < S[3 * j + r];
    return false;
  };
  std::vector<int64_t> order(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), less);
  std::vector<int64_t> antipode(static_cast<size_t>(count), -1);
  for (int64_t i = 0; i < count; ++i) {
    const double negated[3] = {-S[3 * i], -S[3 * i + 1], -S[3 * i + 2]};
    const auto below = [&](int64_t j, const double* x) {
      for (int r = 0; r < 3; ++r)
        if (S[3 * j + r] != x[r]) return S[3 * j + r] < x[r];
      return false;
    };
    const auto at = std::lower_bound(order.begin(), order.end(), negated, below);
    if (at != order.end() && S[3 * *at] == negated[0] && S[3 * *at + 1] == negated[1] &&
        S[3 * *at + 2] == negated[2])
      antipode[i] = *at;
  }
  for (int64_t a : antipode)
    if (a < 0) raise_error("the vertex set is not antipodally symmetric\n");
  std::vector<int64_t> label(static_cast<size_t>(count), 0);
  std::vector<double> V;
  int64_t lines = 0;
  for (int64_t i = 0; i < count; ++i) {
    const double* x = &S[3 * i];
    const double sign = x[2] != 0 ? x[2] : x[1] != 0 ? x[1] : x[0];
    if (sign > 0) {
      label[i] = lines;
      label[antipode[i]] = lines;
      V.insert(V.end(), x, x + 3);
      ++lines;
    }
  }
  std::set<std::array<int64_t, 3>> seen;
  std::vector<int64_t> T, kept;
  for (size_t f = 0; f < F.size(); f += 3) {
    std::array<int64_t, 3> key = {label[F[f]], label[F[f + 1]], label[F[f + 2]]};
    std::array<int64_t, 3> sorted = key;
    std::sort(sorted.begin(), sorted.end());
    if (!seen.insert(sorted).second) continue;
    T.insert(T.end(), key.begin(), key.end());
    kept.insert(kept.end(), F.begin() + f, F.begin() + f + 3);
  }
  const std::vector<double> X = corners_of(S, 3, kept);
  return assemble(Kind::lines, 3, std::move(V), std::move(T), 3, X, weights);
}

BuiltManifold circle_manifold(double n_value, const std::string& weights) {
  const int32_t n = whole_count(n_value, 3, "n must be a whole number of at least 3\n", "n");
  std::vector<double> V(2 * static_cast<size_t>(n));
  std::vector<int64_t> P(2 * static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    const double angle = (two_pi * k) / n;
    V[2 * k] = std::cos(angle);
    V[2 * k + 1] = std::sin(angle);
    P[2 * k] = k;
    P[2 * k + 1] = k + 1 < n ? k + 1 : 0;
  }
  const std::vector<double> X = corners_of(V, 2, P);
  return assemble(Kind::circle, 2, std::move(V), std::move(P), 2, X, weights);
}

// Vertex (i, j) is (a_i, b_j) at number j + nb*i.  The square of columns i
// and i + 1 is split along its diagonal from (i, j) to (i + 1, j + 1); for
// the last column, i + 1 is column 0 seen across the seam: its vertex
// (0, nb - 1 - j) at a = 2*pi with b_j (b is symmetric, b_(nb-1-j) = -b_j).
BuiltManifold moebius_manifold(double na_value, double nb_value, double halfwidth,
                               const std::string& weights) {
  const int32_t na = whole_count(na_value, 3, "na must be a whole number of at least 3\n", "na");
  const int32_t nb = whole_count(nb_value, 2, "nb must be a whole number of at least 2\n", "nb");
  if (!(halfwidth > 0) || !std::isfinite(halfwidth))
    raise_error("halfwidth must be a positive number\n");
  if (int64_t{2} * na * (nb - 1) > 2147483647)
    raise_error("na and nb must give at most 2147483647 triangles\n");
  std::vector<double> a(static_cast<size_t>(na)), bcoord(static_cast<size_t>(nb));
  for (int32_t i = 0; i < na; ++i) a[i] = (two_pi * i) / na;
  for (int32_t j = 0; j < nb; ++j) bcoord[j] = (halfwidth * (2.0 * j - (nb - 1.0))) / (nb - 1.0);
  std::vector<double> V;
  V.reserve(2 * static_cast<size_t>(na) * nb);
  for (int32_t i = 0; i < na; ++i)
    for (int32_t j = 0; j < nb; ++j) V.insert(V.end(), {a[i], bcoord[j]});

  struct Corner {
    int64_t id;
    double a, b;
  };
  const auto id = [nb](int64_t i, int64_t j) { return j + int64_t{nb} * i; };
  std::vector<int64_t> T;
  std::vector<double> X;
  const size_t triangles = 2 * static_cast<size_t>(na) * static_cast<size_t>(nb - 1);
  T.reserve(3 * triangles);
  X.reserve(6 * triangles);
  const auto add = [&](const Corner& p, const Corner& q, const Corner& r) {
    for (const Corner* c : {&p, &q, &r}) {
      T.push_back(c->id);
      X.insert(X.end(), {c->a, c->b});
    }
  };
  for (int32_t i = 0; i < na; ++i) {
    for (int32_t j = 0; j + 1 < nb; ++j) {
      const Corner c00 = {id(i, j), a[i], bcoord[j]};
      const Corner c01 = {id(i, j + 1), a[i], bcoord[j + 1]};
      Corner c10, c11;
      if (i + 1 < na) {
        c10 = {id(i + 1, j), a[i + 1], bcoord[j]};
        c11 = {id(i + 1, j + 1), a[i + 1], bcoord[j + 1]};
      } else {
        c10 = {id(0, nb - 1 - j), two_pi, bcoord[j]};
        c11 = {id(0, nb - 2 - j), two_pi, bcoord[j + 1]};
      }
      add(c00, c10, c11);
      add(c00, c11, c01);
    }
  }
  return assemble(Kind::moebius, 2, std::move(V), std::move(T), 3, X, weights);
}

BuiltManifold simplex_manifold(const double* V, int32_t n, int32_t vecs, const double* T,
                               int32_t points, int32_t gradients, const std::string& kind_text,
                               const std::string& weights) {
  const size_t sn = static_cast<size_t>(n), svecs = static_cast<size_t>(vecs);
  const size_t corners = static_cast<size_t>(points) * static_cast<size_t>(gradients);
  bool finite = n > 0 && vecs > 0;
  for (size_t i = 0; finite && i < sn * svecs; ++i) finite = std::isfinite(V[i]);
  if (!finite) raise_error("V must be a real n x vecs matrix of finite coordinates\n");
  if (points == 0 || gradients == 0)
    raise_error("T must be a points x gradients matrix of vertex numbers\n");
  for (size_t i = 0; i < corners; ++i)
    if (!whole(T[i]) || T[i] < 1 || T[i] > vecs)
      raise_error("T must hold vertex numbers from 1 to " + int_text(vecs) + "\n");
  std::vector<int64_t> P(corners);
  for (size_t i = 0; i < corners; ++i) P[i] = static_cast<int64_t>(T[i]) - 1;
  std::vector<int64_t> column(static_cast<size_t>(points));
  for (int32_t s = 0; s < gradients; ++s) {
    std::copy_n(P.begin() + static_cast<std::ptrdiff_t>(s) * points, points, column.begin());
    std::sort(column.begin(), column.end());
    if (std::adjacent_find(column.begin(), column.end()) != column.end())
      raise_error("simplex " + int_text(s + 1) + " repeats a vertex\n");
  }
  Kind kind;
  if (!find_kind(kind_text, &kind))
    raise_error("kind must be 'sphere', 'circle', 'lines', 'moebius' or 'euclidean'\n");
  std::vector<double> vertices(V, V + sn * svecs);
  const std::vector<double> X = corners_of(vertices, n, P);
  return assemble(kind, n, std::move(vertices), std::move(P), points, X, weights);
}
