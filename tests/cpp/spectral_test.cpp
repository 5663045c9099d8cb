// SPDX-License-Identifier: GPL-3.0-or-later
// The gradient-matrix kernels against a plain reference written entry by
// entry from the definition, bit for bit, and the modules ulvesto and prennic
// through our own host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "spectral/gradients.h"

using namespace fixtures;

namespace {

const double not_a_number = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

struct Shape {
  int dm, gr, mi, px;
  std::size_t size() const { return static_cast<std::size_t>(dm) * gr * mi * px; }
};

std::size_t at(const Shape& sh, int k, int s, int j, int x) {
  return static_cast<std::size_t>(k + sh.dm * (s + sh.gr * (j + sh.mi * x)));
}

// The two vectors of G(s, x) along its long side, as flat indices.
struct Vectors {
  std::vector<std::size_t> a, c;
};

Vectors vectors_of(const Shape& sh, int s, int x) {
  Vectors v;
  if (sh.dm >= sh.mi) {
    for (int i = 0; i < sh.dm; ++i) {
      v.a.push_back(at(sh, i, s, 0, x));
      v.c.push_back(at(sh, i, s, 1, x));
    }
  } else {
    for (int i = 0; i < sh.mi; ++i) {
      v.a.push_back(at(sh, 0, s, i, x));
      v.c.push_back(at(sh, 1, s, i, x));
    }
  }
  return v;
}

struct RefSpectrum {
  double a, b, c, e1, e2, s1, s2;
};

RefSpectrum ref_spectrum(const std::vector<double>& g, const Vectors& v) {
  double a = 0.0, c = 0.0, b = 0.0;
  for (std::size_t i = 0; i < v.a.size(); ++i) a += g[v.a[i]] * g[v.a[i]];
  for (std::size_t i = 0; i < v.a.size(); ++i) c += g[v.c[i]] * g[v.c[i]];
  for (std::size_t i = 0; i < v.a.size(); ++i) b += g[v.a[i]] * g[v.c[i]];
  double T = a + c;
  double det = c * a - b * b;
  double disc = T * 0.25 * T - det;
  if (!(disc > 0)) disc = 0;
  double r = std::sqrt(disc), h = 0.5 * T;
  double e1 = (h + r > 0) ? h + r : 0;
  double e2 = (h - r > 0) ? h - r : 0;
  return {a, b, c, e1, e2, std::sqrt(e1), std::sqrt(e2)};
}

double ref_squares(const std::vector<double>& g, const Shape& sh, int s, int x) {
  double q = 0.0;
  for (int j = 0; j < sh.mi; ++j)
    for (int k = 0; k < sh.dm; ++k) q += g[at(sh, k, s, j, x)] * g[at(sh, k, s, j, x)];
  return q;
}

void ref_project(std::vector<double>& g, const Shape& sh, double lambda, bool plain_root) {
  const int d = std::min(sh.dm, sh.mi);
  for (int x = 0; x < sh.px; ++x)
    for (int s = 0; s < sh.gr; ++s) {
      if (d == 1) {
        double q = ref_squares(g, sh, s, x);
        if (q > lambda * lambda)
          for (int j = 0; j < sh.mi; ++j)
            for (int k = 0; k < sh.dm; ++k)
              g[at(sh, k, s, j, x)] *= lambda / std::sqrt(q);
      } else if (d == 2) {
        Vectors v = vectors_of(sh, s, x);
        RefSpectrum sp = ref_spectrum(g, v);
        if (!(sp.s1 > lambda)) continue;
        double z1x, z1y, z2x, z2y;
        if (sp.b != 0) {
          double n1 = plain_root ? std::sqrt((sp.e1 - sp.c) * (sp.e1 - sp.c) + sp.b * sp.b)
                                 : std::hypot(sp.e1 - sp.c, sp.b);
          double n2 = plain_root ? std::sqrt((sp.e2 - sp.c) * (sp.e2 - sp.c) + sp.b * sp.b)
                                 : std::hypot(sp.e2 - sp.c, sp.b);
          z1x = (sp.e1 - sp.c) / n1, z1y = sp.b / n1;
          z2x = (sp.e2 - sp.c) / n2, z2y = sp.b / n2;
        } else if (sp.a >= sp.c) {
          z1x = 1, z1y = 0, z2x = 0, z2y = 1;
        } else {
          z1x = 0, z1y = 1, z2x = 1, z2y = 0;
        }
        double f1 = lambda / sp.s1;
        double f2 = sp.s2 > 0 ? std::min(sp.s2, lambda) / sp.s2 : 0;
        // A pair far from orthogonal (cancellation): eigenvalues and
        // eigenvectors from the accurate forms instead.
        if (std::fabs(z1x * z2x + z1y * z2y) > 1e-8) {
          double d = 0.5 * (sp.a - sp.c), r = std::hypot(d, sp.b), h = 0.5 * (sp.a + sp.c);
          double s1 = std::sqrt(h + r > 0 ? h + r : 0), s2 = std::sqrt(h - r > 0 ? h - r : 0);
          f1 = s1 > 0 ? std::min(s1, lambda) / s1 : 0;
          f2 = s2 > 0 ? std::min(s2, lambda) / s2 : 0;
          double vx = d >= 0 ? d + r : sp.b, vy = d >= 0 ? sp.b : r - d;
          double n = std::hypot(vx, vy);
          z1x = vx / n, z1y = vy / n, z2x = -z1y, z2y = z1x;
        }
        double M11 = f2 * z2x * z2x + f1 * z1x * z1x;
        double M12 = f2 * z2y * z2x + f1 * z1y * z1x;
        double M21 = f2 * z2x * z2y + f1 * z1x * z1y;
        double M22 = f2 * z2y * z2y + f1 * z1y * z1y;
        for (std::size_t i = 0; i < v.a.size(); ++i) {
          double ai = g[v.a[i]], ci = g[v.c[i]];
          g[v.a[i]] = M11 * ai + M12 * ci;
          g[v.c[i]] = M21 * ai + M22 * ci;
        }
      }
    }
}

std::vector<double> ref_sums(const std::vector<double>& g, const Shape& sh) {
  std::vector<double> r(static_cast<std::size_t>(sh.gr) * sh.px, 0.0);
  const int d = std::min(sh.dm, sh.mi);
  for (int x = 0; x < sh.px; ++x)
    for (int s = 0; s < sh.gr; ++s) {
      double& out = r[static_cast<std::size_t>(s + sh.gr * x)];
      if (d == 1) out = std::sqrt(ref_squares(g, sh, s, x));
      if (d == 2) {
        RefSpectrum sp = ref_spectrum(g, vectors_of(sh, s, x));
        out = sp.s2 + sp.s1;
      }
    }
  return r;
}

GradientShape shape_of(const Shape& sh) { return {sh.dm, sh.gr, sh.mi}; }

std::vector<double> projected(std::vector<double> g, const Shape& sh, double lambda,
                              EigenNorm norm = EigenNorm::Hypot) {
  project_gradients(g.data(), shape_of(sh), sh.px, lambda, norm);
  return g;
}

std::vector<double> sums(const std::vector<double>& g, const Shape& sh) {
  std::vector<double> r(static_cast<std::size_t>(sh.gr) * sh.px, -7.0);
  singular_value_sums(g.data(), shape_of(sh), sh.px, r.data());
  return r;
}

// Equal bits, signed zeros included.  Values that are not numbers only need
// to be such on both sides: which operand's payload an operation passes on
// when both are non-numbers is the compiler's choice (it may commute them).
bool same_bits_or_nan(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::isnan(x[i]) && std::isnan(y[i])) continue;
    if (std::memcmp(&x[i], &y[i], sizeof(double)) != 0) {
      std::printf("entry %zu differs: %.17g, expected %.17g\n", i, x[i], y[i]);
      return false;
    }
  }
  return true;
}

// Entries spread over several orders of magnitude, with a share of exact
// zeros and of matrices that lie inside the ball.
std::vector<double> random_g(const Shape& sh, std::mt19937& rng) {
  std::vector<double> g = random_values(sh.size(), rng, -2.0, 2.0);
  std::uniform_int_distribution<int> pick(0, 9);
  for (double& v : g) {
    int p = pick(rng);
    if (p == 0) v = 0.0;
    if (p == 1) v *= 1e-3;
    if (p == 2) v *= 1e3;
  }
  return g;
}

const Shape random_shapes[] = {
    {1, 3, 1, 4},  // 1 x 1
    {5, 2, 1, 3},  // single columns
    {1, 3, 5, 3},  // single rows
    {2, 3, 2, 5},  // 2 x 2: the columns
    {4, 2, 2, 3},  // L x 2
    {2, 3, 5, 2},  // 2 x L: the rows
    {3, 1, 2, 2},
    {2, 4, 3, 2},
};

}  // namespace

// Every kernel result equals the plain reference bit for bit, for both
// normalisations of the eigenvectors and for radii that shrink all, some or
// none of the matrices.
TEST(SpectralKernels, MatchReferenceBitwise) {
  std::mt19937 rng(11);
  for (const Shape& sh : random_shapes) {
    for (double lambda : {0.0, 0.3, 1.0, 2.5, 1e4}) {
      std::vector<double> g = random_g(sh, rng);
      for (EigenNorm norm : {EigenNorm::Hypot, EigenNorm::PlainRoot}) {
        std::vector<double> want = g;
        ref_project(want, sh, lambda, norm == EigenNorm::PlainRoot);
        EXPECT_TRUE(same_bits_or_nan(projected(g, sh, lambda, norm), want))
            << sh.dm << "x" << sh.mi << " gradients " << sh.gr << " lambda " << lambda;
      }
      EXPECT_TRUE(same_bits_or_nan(sums(g, sh), ref_sums(g, sh))) << sh.dm << "x" << sh.mi;
    }
  }
}

// project_pixel on each pixel's block, in turn, is project_gradients.
TEST(SpectralKernels, PixelByPixelIsTheWholeArray) {
  std::mt19937 rng(12);
  for (const Shape& sh : random_shapes) {
    std::vector<double> g = random_g(sh, rng);
    std::vector<double> by_pixel = g;
    const std::size_t block = static_cast<std::size_t>(sh.dm) * sh.gr * sh.mi;
    for (int x = 0; x < sh.px; ++x)
      project_pixel(by_pixel.data() + block * x, shape_of(sh), 0.7, EigenNorm::PlainRoot);
    EXPECT_TRUE(same_bits_or_nan(by_pixel, projected(g, sh, 0.7, EigenNorm::PlainRoot)));
  }
}

// 2 x 2 matrices with many simplices per pixel (the count not a multiple of
// four), mixing matrices that shrink with ones that do not, and entries that
// reach every branch: zeros of both signs, b = 0 with a >= c and a < c,
// equal diagonals, non-numbers, infinities, huge and tiny values.
TEST(SpectralKernels, ManyTwoByTwoMatricesBitwise) {
  std::mt19937 rng(15);
  const Shape sh{2, 23, 2, 7};
  const double pool[] = {0.0, -0.0, 1.0, -1.0, 3.0, 0.5, not_a_number, inf, -inf,
                         1e-160, 1e160, 1e77, 2.0, -2.0};
  std::uniform_int_distribution<int> kind(0, 3);
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(pool)) - 1);
  std::uniform_real_distribution<double> uniform(-3.0, 3.0);
  for (int round = 0; round < 20; ++round) {
    std::vector<double> g(sh.size());
    for (int x = 0; x < sh.px; ++x)
      for (int s = 0; s < sh.gr; ++s) {
        double e[4];
        switch (kind(rng)) {
          case 0:  // random, most shrink at lambda 1
            for (double& v : e) v = uniform(rng);
            break;
          case 1:  // small: inside the ball
            for (double& v : e) v = 0.1 * uniform(rng);
            break;
          case 2:  // diagonal: b = 0
            e[0] = uniform(rng), e[1] = 0.0, e[2] = 0.0, e[3] = uniform(rng);
            if (pick(rng) < 3) e[3] = e[0];
            break;
          default:  // special values
            for (double& v : e) v = pool[pick(rng)];
        }
        g[at(sh, 0, s, 0, x)] = e[0];
        g[at(sh, 1, s, 0, x)] = e[1];
        g[at(sh, 0, s, 1, x)] = e[2];
        g[at(sh, 1, s, 1, x)] = e[3];
      }
    for (double lambda : {1.0, 0.0, 0.25, 3.0, -1.0, not_a_number, inf}) {
      for (bool plain : {true, false}) {
        std::vector<double> want = g;
        ref_project(want, sh, lambda, plain);
        EXPECT_TRUE(same_bits_or_nan(projected(g, sh, lambda,
                                        plain ? EigenNorm::PlainRoot : EigenNorm::Hypot),
                              want))
            << "round " << round << " lambda " << lambda << (plain ? " plain root" : " hypot");
      }
    }
  }
}

// The two normalisations differ only by rounding.
TEST(SpectralKernels, PlainRootAgreesWithHypot) {
  std::mt19937 rng(13);
  int differing = 0;
  for (const Shape& sh : random_shapes) {
    std::vector<double> g = random_g(sh, rng);
    std::vector<double> h = projected(g, sh, 0.5, EigenNorm::Hypot);
    std::vector<double> p = projected(g, sh, 0.5, EigenNorm::PlainRoot);
    double scale = 0.0;
    for (double v : g) scale = std::max(scale, std::fabs(v));
    for (std::size_t i = 0; i < g.size(); ++i) {
      EXPECT_NEAR(h[i], p[i], 1e-13 * std::max(scale, 1.0));
      if (h[i] != p[i]) ++differing;
    }
  }
  // They are two computations, not one: some bits differ somewhere.
  EXPECT_GT(differing, 0);
}

// Single matrices whose projection is known in closed form.  Each is also
// checked bit for bit against the reference.
TEST(SpectralKernels, KnownProjections) {
  struct Case {
    const char* what;
    int dm, mi;
    std::vector<double> G;  // column-major dm x mi
    double lambda;
    std::vector<double> want;
  };
  const Case cases[] = {
      {"1 x 1", 1, 1, {-3}, 1, {-1}},
      {"column of norm 2", 5, 1, {1, -1, 1, 1, 0}, 1, {0.5, -0.5, 0.5, 0.5, 0}},
      {"row of norm 2", 1, 5, {1, -1, 1, 1, 0}, 1, {0.5, -0.5, 0.5, 0.5, 0}},
      {"column of norm 1", 5, 1, {0.5, 0.5, -0.5, 0.5, 0}, 1, {0.5, 0.5, -0.5, 0.5, 0}},
      {"row of norm 1", 1, 5, {0.5, 0.5, -0.5, 0.5, 0}, 1, {0.5, 0.5, -0.5, 0.5, 0}},
      {"lambda 0, vector", 3, 1, {1, -2, 3}, 0, {0, 0, 0}},
      {"lambda 0, zero vector", 3, 1, {0, 0, 0}, 0, {0, 0, 0}},
      {"lambda 0, two rows", 2, 3, {1, 2, -3, 4, 5, 6}, 0, {0, 0, 0, 0, 0, 0}},
      {"lambda 0, zero two rows", 2, 3, {0, 0, 0, 0, 0, 0}, 0, {0, 0, 0, 0, 0, 0}},
      {"diag(3, 1), lambda 2", 2, 2, {3, 0, 0, 1}, 2, {2, 0, 0, 1}},
      {"diag(3, 1), lambda 0.5", 2, 2, {3, 0, 0, 1}, 0.5, {0.5, 0, 0, 0.5}},
      {"diag(1, 3): a >= c fails at b = 0", 2, 2, {1, 0, 0, 3}, 2, {1, 0, 0, 2}},
      {"diag(3, 1) as 3 x 2", 3, 2, {3, 0, 0, 0, 1, 0}, 2, {2, 0, 0, 0, 1, 0}},
      {"diag(1, 3) as 2 x 3", 2, 3, {1, 0, 0, 3, 0, 0}, 2, {1, 0, 0, 2, 0, 0}},
      {"rank one", 2, 2, {1, 2, 2, 4}, 1, {0.2, 0.4, 0.4, 0.8}},
      {"sigma1 == lambda", 2, 2, {3, 0, 0, 1}, 3, {3, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    const Shape sh{c.dm, 1, c.mi, 1};
    std::vector<double> got = projected(c.G, sh, c.lambda);
    std::vector<double> ref = c.G;
    ref_project(ref, sh, c.lambda, false);
    EXPECT_TRUE(same_bits_or_nan(got, ref)) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_NEAR(got[i], c.want[i], 1e-15) << c.what << " entry " << i;
  }
}

// Unchanged means unchanged to the bit: matrices inside the ball or on its
// border, matrices holding a value that is not a number, and any matrix when
// lambda is not a number.
TEST(SpectralKernels, LeftUnchanged) {
  struct Case {
    const char* what;
    int dm, mi;
    std::vector<double> G;
    double lambda;
  };
  const Case cases[] = {
      {"sigma1 == lambda exactly", 2, 2, {0, 3, 1, 0}, 3},
      {"inside the ball", 2, 3, {0.1, -0.2, 0.3, 0.1, 0, -0.05}, 1},
      {"vector norm == lambda", 1, 2, {3, 4}, 5},
      {"NaN in a vector", 4, 1, {3, not_a_number, 4, 1}, 1},
      {"NaN in two rows", 2, 2, {3, not_a_number, 0, 1}, 1},
      {"NaN in two rows, L = 4", 4, 2, {1, 2, 3, 4, 5, not_a_number, 7, 8}, 0},
      {"NaN lambda, vector", 3, 1, {10, 20, 30}, not_a_number},
      {"NaN lambda, two rows", 2, 2, {10, 20, 30, 40}, not_a_number},
      {"zero matrix", 2, 2, {0, -0.0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    const Shape sh{c.dm, 1, c.mi, 1};
    EXPECT_TRUE(same_bits_or_nan(projected(c.G, sh, c.lambda), c.G)) << c.what;
    EXPECT_TRUE(same_bits_or_nan(projected(c.G, sh, c.lambda, EigenNorm::PlainRoot), c.G)) << c.what;
  }
}

// Matrices that reach the eigenvector branch with a b that is not a number
// (an infinite entry) follow the reference exactly, and so do huge and tiny
// entries, where hypot and the plain root part ways.
TEST(SpectralKernels, NonFiniteAndExtremeEntries) {
  const std::vector<std::vector<double>> matrices = {
      {inf, 0, 0, 1}, {inf, 1, 2, 3}, {-inf, inf, 1, 1}, {1e200, 3e200, -2e200, 1e199},
      {1e-200, 3e-200, -2e-200, 1e-201}, {1e300, 0, 0, 1e-300},
      {1e77, 0, 0.5e77, 1e77},  // T*T overflows, (T*0.25)*T does not
  };
  const Shape sh{2, 1, 2, 1};
  for (const auto& G : matrices)
    for (double lambda : {1.0, 1e-250, 1e250, -1.0})
      for (bool plain : {false, true}) {
        std::vector<double> ref = G;
        ref_project(ref, sh, lambda, plain);
        EXPECT_TRUE(same_bits_or_nan(projected(G, sh, lambda, plain ? EigenNorm::PlainRoot
                                                             : EigenNorm::Hypot),
                              ref))
            << G[0] << " " << G[1] << " " << G[2] << " " << G[3] << " lambda " << lambda;
      }
}

// With dmanifold = mimage = 2 the vectors are the columns.  Projecting G
// as rows (which is the projection of Gᵀ as columns) gives the same matrix up
// to rounding, but not the same bits.
TEST(SpectralKernels, SquareTwoByTwoUsesColumns) {
  std::mt19937 rng(14);
  const Shape sh{2, 40, 2, 1};
  std::vector<double> g = random_values(sh.size(), rng, -3.0, 3.0);
  std::vector<double> gt = g;  // every matrix transposed
  for (int s = 0; s < sh.gr; ++s) std::swap(gt[at(sh, 1, s, 0, 0)], gt[at(sh, 0, s, 1, 0)]);
  std::vector<double> cols = projected(g, sh, 0.5);
  std::vector<double> rows = projected(gt, sh, 0.5);
  for (int s = 0; s < sh.gr; ++s) std::swap(rows[at(sh, 1, s, 0, 0)], rows[at(sh, 0, s, 1, 0)]);
  std::vector<double> ref = g;
  ref_project(ref, sh, 0.5, false);
  EXPECT_TRUE(same_bits_or_nan(cols, ref));
  bool any_difference = false;
  for (std::size_t i = 0; i < g.size(); ++i) {
    EXPECT_NEAR(cols[i], rows[i], 1e-14);
    if (cols[i] != rows[i]) any_difference = true;
  }
  EXPECT_TRUE(any_difference);
}

TEST(SpectralKernels, KnownSums) {
  struct Case {
    const char* what;
    int dm, mi;
    std::vector<double> G;
    double want;  // not_a_number: the sum is not a number
  };
  const Case cases[] = {
      {"column (3, 4, 0, 0, 0)", 5, 1, {3, 4, 0, 0, 0}, 5},
      {"row (3, 4, 0, 0, 0)", 1, 5, {3, 4, 0, 0, 0}, 5},
      {"1 x 1", 1, 1, {-2}, 2},
      {"diag(3, 1) is 3 + 1", 2, 2, {3, 0, 0, 1}, 4},
      {"diag(1, 3) as 2 x 3", 2, 3, {1, 0, 0, 3, 0, 0}, 4},
      {"rank one", 2, 2, {1, 2, 2, 4}, 5},
      {"zero 2 x 2", 2, 2, {0, 0, 0, 0}, 0},
      {"NaN in a vector", 3, 1, {1, not_a_number, 2}, not_a_number},
      {"NaN in two rows", 2, 3, {1, not_a_number, 2, 3, 4, 5}, 0},
  };
  for (const Case& c : cases) {
    const Shape sh{c.dm, 1, c.mi, 1};
    std::vector<double> got = sums(c.G, sh);
    ASSERT_EQ(got.size(), 1u);
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got[0])) << c.what;
    } else {
      EXPECT_NEAR(got[0], c.want, 1e-14) << c.what;
      EXPECT_FALSE(std::signbit(got[0])) << c.what;
    }
    EXPECT_TRUE(same_bits_or_nan(got, ref_sums(c.G, sh))) << c.what;
  }
}

TEST(SpectralKernels, EmptyShapes) {
  // dmanifold = 0: no entries, every sum is 0.
  EXPECT_EQ(sums({}, {0, 3, 2, 2}), std::vector<double>(6, 0.0));
  EXPECT_TRUE(sums({}, {2, 0, 2, 3}).empty());
  std::vector<double> none;
  project_gradients(none.data(), {0, 3, 2}, 2, 1.0, EigenNorm::Hypot);
  project_gradients(none.data(), {2, 0, 2}, 5, 1.0, EigenNorm::Hypot);
  project_gradients(none.data(), {2, 3, 2}, 0, 1.0, EigenNorm::Hypot);
  EXPECT_EQ(smaller_side({3, 1, 2}), 2);
  EXPECT_EQ(smaller_side({0, 1, 2}), 0);
}

// ---------------------------------------------------------------- modules

namespace {

Array make_g(const Shape& sh, const std::vector<double>& values) {
  return testhost::make_double({static_cast<mwSize>(sh.dm), static_cast<mwSize>(sh.gr),
                                static_cast<mwSize>(sh.mi), static_cast<mwSize>(sh.px)},
                               values);
}

// dims for an image of px pixels in mi dimensions (px, 1, 1, ...).
Array dims_for(const Shape& sh) {
  std::vector<int> extents(static_cast<std::size_t>(sh.mi), 1);
  if (sh.mi > 0) extents[0] = sh.px;
  return make_dims(extents);
}

Array mdims_for(const Shape& sh) { return make_mdims(3, sh.dm, sh.gr, 2); }

const char* const ulvesto_usage =
    "Syntax: result = ulvesto(g, dims, mdims, lambda)\n"
    "  Projects the gradients in g to the unit ball with respect to the spectral norm.\n";
const char* const prennic_usage =
    "Syntax: result = prennic(g, dims, mdims)\n"
    "  Computes spectral norms of all gradients.\n";

}  // namespace

TEST(SpectralModules, ResultsAreTheKernels) {
  std::mt19937 rng(21);
  for (const Shape& sh : {Shape{2, 3, 2, 4}, Shape{5, 2, 1, 3}, Shape{2, 2, 3, 2},
                          Shape{1, 2, 2, 3}, Shape{0, 2, 2, 3}, Shape{2, 0, 2, 3}}) {
    std::vector<double> values = random_g(sh, rng);
    Array g = make_g(sh, values), dims = dims_for(sh), md = mdims_for(sh);
    Array lambda = testhost::make_scalar(0.8);

    auto r = testhost::call(mex_ulvesto, 1, {g.get(), dims.get(), md.get(), lambda.get()});
    ASSERT_FALSE(r.failed) << r.error;
    EXPECT_TRUE(r.misuse.empty()) << r.misuse;
    EXPECT_FALSE(r.inputs_changed);
    ASSERT_NE(r.outputs[0], nullptr);
    EXPECT_EQ(testhost::dims_of(r.outputs[0].get()), testhost::dims_of(g.get()));
    EXPECT_TRUE(same_bits_or_nan(testhost::values(r.outputs[0].get()), projected(values, sh, 0.8)));

    auto n = testhost::call(mex_prennic, 1, {g.get(), dims.get(), md.get()});
    ASSERT_FALSE(n.failed) << n.error;
    EXPECT_TRUE(n.misuse.empty()) << n.misuse;
    EXPECT_FALSE(n.inputs_changed);
    ASSERT_NE(n.outputs[0], nullptr);
    EXPECT_EQ(testhost::dims_of(n.outputs[0].get()),
              (testhost::Dims{static_cast<mwSize>(sh.gr), static_cast<mwSize>(sh.px)}));
    EXPECT_TRUE(same_bits_or_nan(testhost::values(n.outputs[0].get()), ref_sums(values, sh)));
  }
}

TEST(SpectralModules, UsageWhenCountsDoNotFit) {
  Shape sh{2, 1, 2, 1};
  Array g = make_g(sh, {}), dims = dims_for(sh), md = mdims_for(sh);
  Array lambda = testhost::make_scalar(1.0);
  struct Case {
    testhost::Entry entry;
    int nlhs;
    std::vector<const mxArray*> inputs;
    const char* usage;
  };
  const Case cases[] = {
      {mex_ulvesto, 1, {g.get(), dims.get(), md.get()}, ulvesto_usage},
      {mex_ulvesto, 1, {g.get(), dims.get(), md.get(), lambda.get(), lambda.get()}, ulvesto_usage},
      {mex_ulvesto, 2, {g.get(), dims.get(), md.get(), lambda.get()}, ulvesto_usage},
      {mex_ulvesto, 0, {}, ulvesto_usage},
      {mex_prennic, 1, {g.get(), dims.get(), md.get(), lambda.get()}, prennic_usage},
      {mex_prennic, 1, {g.get(), dims.get()}, prennic_usage},
      {mex_prennic, 2, {g.get(), dims.get(), md.get()}, prennic_usage},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(usage_only(testhost::call(c.entry, c.nlhs, c.inputs), c.usage));
  }
}

// With no output requested the arguments are checked and nothing else
// happens: no array is made.
TEST(SpectralModules, NoOutputOnlyValidates) {
  Shape sh{2, 3, 2, 4};
  std::mt19937 rng(22);
  Array g = make_g(sh, random_g(sh, rng)), dims = dims_for(sh), md = mdims_for(sh);
  Array lambda = testhost::make_scalar(0.1);
  auto r = testhost::call(mex_ulvesto, 0, {g.get(), dims.get(), md.get(), lambda.get()});
  EXPECT_FALSE(r.failed) << r.error;
  EXPECT_EQ(r.outputs[0], nullptr);
  EXPECT_EQ(r.allocations, 0);
  EXPECT_TRUE(r.printed.empty());
  auto n = testhost::call(mex_prennic, 0, {g.get(), dims.get(), md.get()});
  EXPECT_FALSE(n.failed) << n.error;
  EXPECT_EQ(n.outputs[0], nullptr);
  EXPECT_EQ(n.allocations, 0);
  // Still validated: a wrong g fails without an output too.
  Array bad = testhost::make_double({2, 3, 2, 5});
  auto e = testhost::call(mex_ulvesto, 0, {bad.get(), dims.get(), md.get(), lambda.get()});
  EXPECT_TRUE(e.failed);
  EXPECT_EQ(e.error, "g must have dimensions 2 x 3 x 2 x 4\n");
}

// The first failing check, in the order dims, mdims, sizes, g, lambda, the
// restriction, decides the message.
TEST(SpectralModules, Messages) {
  const Shape ok{2, 3, 2, 4};
  Array g = make_g(ok, {}), dims = dims_for(ok), md = mdims_for(ok);
  Array lambda = testhost::make_scalar(1.0);
  Array not_struct = testhost::make_scalar(1.0);
  Array wrong_g = testhost::make_double({2, 3, 2, 5});
  Array five_d = testhost::make_double({2, 3, 2, 4, 2});
  Array matrix_g = testhost::make_double({2, 3});
  Array int_g = testhost::make_numeric(mxINT64_CLASS, {2, 3, 2, 4});
  std::vector<double> zeros(ok.size(), 0.0);
  Array complex_g = testhost::make_complex({2, 3, 2, 4}, zeros, zeros);
  Array sparse_g = testhost::make_double({2, 3, 2, 4});
  testhost::set_sparse(sparse_g.get(), true);
  Array sparse_lambda = testhost::make_scalar(1.0);
  testhost::set_sparse(sparse_lambda.get(), true);
  Array pair_lambda = testhost::make_double({1, 2});
  Array complex_lambda = testhost::make_complex({1, 1}, {1.0}, {0.0});
  const Shape big{3, 2, 3, 4};  // smaller side 3
  Array g3 = make_g(big, {}), dims3 = dims_for(big), md3 = mdims_for(big);
  Array no_vecs = testhost::make_struct({1, 1}, {"dmanifold"});
  // 65536 x 65536 x 1 x 1 does not fit a 32-bit count.
  Array huge_md = make_mdims(1, 65536, 65536, 1);
  Array one_pixel = make_dims({1});
  // gradients x pixels = 2^20 x 2^12 does not fit; g has no entries.
  Array wide_md = make_mdims(1, 0, 1 << 20, 1);
  Array wide_dims = make_dims({1 << 12});

  struct Case {
    const char* what;
    std::vector<const mxArray*> args;  // g, dims, mdims, lambda
    const char* message;               // for ulvesto; prennic names itself
  };
  const Case cases[] = {
      {"dims not struct", {g.get(), not_struct.get(), md.get(), lambda.get()},
       "dims must be struct\n"},
      {"mdims not struct", {g.get(), dims.get(), not_struct.get(), lambda.get()},
       "mdims must be struct\n"},
      {"mdims without vecs", {g.get(), dims.get(), no_vecs.get(), lambda.get()},
       "mdims does not contain field 'vecs'\n"},
      {"g too large", {g.get(), one_pixel.get(), huge_md.get(), lambda.get()},
       "g must have at most 2147483647 elements\n"},
      {"g int64", {int_g.get(), dims.get(), md.get(), lambda.get()},
       "g must be double-valued\n"},
      {"g complex", {complex_g.get(), dims.get(), md.get(), lambda.get()},
       "g must be real-valued\n"},
      {"g sparse", {sparse_g.get(), dims.get(), md.get(), lambda.get()}, "g must be dense\n"},
      {"g five-dimensional", {five_d.get(), dims.get(), md.get(), lambda.get()},
       "g must have dimension 4\n"},
      {"g two-dimensional", {matrix_g.get(), dims.get(), md.get(), lambda.get()},
       "g must have dimension 4\n"},
      {"g wrong extents", {wrong_g.get(), dims.get(), md.get(), lambda.get()},
       "g must have dimensions 2 x 3 x 2 x 4\n"},
      {"g before lambda", {wrong_g.get(), dims.get(), md.get(), pair_lambda.get()},
       "g must have dimensions 2 x 3 x 2 x 4\n"},
      {"g before the restriction", {g.get(), dims3.get(), md3.get(), lambda.get()},
       "g must have dimensions 3 x 2 x 3 x 4\n"},
      {"restriction, zero matrices", {g3.get(), dims3.get(), md3.get(), lambda.get()},
       "ulvesto can only handle matrices where the smaller dimension is <= 2\n"},
  };
  for (const Case& c : cases) {
    auto r = testhost::call(mex_ulvesto, 1, c.args);
    EXPECT_TRUE(r.failed) << c.what;
    EXPECT_EQ(r.error, c.message) << c.what;
    EXPECT_EQ(r.outputs[0], nullptr) << c.what;
    EXPECT_FALSE(r.inputs_changed) << c.what;
    EXPECT_TRUE(r.misuse.empty()) << c.what << ": " << r.misuse;
    std::string message = c.message;
    const std::string own = "ulvesto can";
    if (message.compare(0, own.size(), own) == 0) message.replace(0, 7, "prennic");
    auto n = testhost::call(mex_prennic, 1, {c.args[0], c.args[1], c.args[2]});
    EXPECT_TRUE(n.failed) << c.what;
    EXPECT_EQ(n.error, message) << c.what;
    EXPECT_TRUE(n.misuse.empty()) << c.what << ": " << n.misuse;
  }

  // lambda's checks come after g's and before the restriction.
  const Case lambda_cases[] = {
      {"lambda sparse", {g.get(), dims.get(), md.get(), sparse_lambda.get()},
       "lambda must be dense\n"},
      {"lambda 1 x 2", {g.get(), dims.get(), md.get(), pair_lambda.get()},
       "lambda must be a scalar\n"},
      {"lambda complex", {g.get(), dims.get(), md.get(), complex_lambda.get()},
       "lambda must be a scalar\n"},
      {"lambda before the restriction",
       {g3.get(), dims3.get(), md3.get(), pair_lambda.get()}, "lambda must be a scalar\n"},
  };
  for (const Case& c : lambda_cases) {
    auto r = testhost::call(mex_ulvesto, 1, c.args);
    EXPECT_TRUE(r.failed) << c.what;
    EXPECT_EQ(r.error, c.message) << c.what;
  }

  // prennic's result must fit a 32-bit count too, even when g is empty.
  Array empty_g = testhost::make_double({0, 1 << 20, 1, 1 << 12});
  auto n = testhost::call(mex_prennic, 1, {empty_g.get(), wide_dims.get(), wide_md.get()});
  EXPECT_TRUE(n.failed);
  EXPECT_EQ(n.error, "result must have at most 2147483647 elements\n");
}
