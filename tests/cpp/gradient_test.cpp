// SPDX-License-Identifier: GPL-3.0-or-later
// The two discretisations of the image gradient of the solver program
// against a dense matrix built column by column: the transpose is the
// adjoint, and the forward differences see every pattern but the constants.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "solver/measure.h"
#include "solver/pixel_kernels.h"

namespace {

// A fixed manifold of two simplices with three corners each in dimension 2, over an image of
// chosen extents. data() returns raw pointers into the vectors, so a Small must outlive that view
// and its vectors must not be resized meanwhile.
struct Small {
  ImageDims dims;
  std::vector<double> A, B, b;
  std::vector<int64_t> P;
  ManifoldData data() const {
    ManifoldData m;
    // The literal 2, 2, 3 must agree with the sizes set in small_problem: A holds 2 * 2 * 2 = 8
    // values, B 3 * 2 * 2 = 12 and P 3 * 2 = 6.
    m.mdims = ManifoldDims{static_cast<int32_t>(b.size()), 2, 2, 3};
    m.A = A.data();
    m.B = B.data();
    m.P = P.data();
    m.b = b.data();
    return m;
  }
};

Small small_problem(std::vector<int32_t> extents) {
  // The fixed seed gives the same A and B on each call, so the tests are repeatable.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  Small s;
  s.dims.mimage = static_cast<int32_t>(extents.size());
  s.dims.extents = extents;
  s.dims.pixels = 1;
  for (int32_t e : extents) s.dims.pixels *= e;
  s.A.resize(8);
  s.B.resize(12);
  for (double& v : s.A) v = d(rng);
  for (double& v : s.B) v = d(rng);
  s.b = {0.7, 1.1, 0.9, 1.3};
  // Corner labels, three per simplex, each below the four entries of b; the simplices share labels
  // 1 and 2.
  s.P = {0, 1, 2, 1, 2, 3};
  return s;
}

// Rank of a dense matrix (rows x cols, column-major) by Gaussian
// elimination with partial pivoting.
int rank_of(std::vector<double> a, int rows, int cols) {
  int r = 0;
  for (int c = 0; c < cols && r < rows; ++c) {
    int piv = r;
    for (int i = r; i < rows; ++i)
      if (std::fabs(a[i + rows * c]) > std::fabs(a[piv + rows * c])) piv = i;
    // A column without a usable pivot is skipped and r stays, so the same row is tried against the
    // next column.
    if (std::fabs(a[piv + rows * c]) < 1e-12) continue;
    for (int k = 0; k < cols; ++k) std::swap(a[r + rows * k], a[piv + rows * k]);
    for (int i = r + 1; i < rows; ++i) {
      // The factor is taken before the loop, whose first step (k = c) overwrites a[i + rows * c].
      const double f = a[i + rows * c] / a[r + rows * c];
      for (int k = c; k < cols; ++k) a[i + rows * k] -= f * a[r + rows * k];
    }
    ++r;
  }
  return r;
}

// Rows run p, then g, then q; columns run u, then w. Both tests index K by this layout.
struct Operator {
  int nu, nw, np, ng, nq;
  std::vector<double> K;  // (np + ng + nq) x (nu + nw), column-major
  int rows() const { return np + ng + nq; }
};

// Feeds each unit vector through apply_linear, whose output is that column of K. For extents 5 x 4
// this gives 160 + 160 + 20 = 340 rows and 80 + 160 = 240 columns.
Operator matrix_of(const solver_detail::PixelTables& t, const Small& s) {
  Operator op;
  const int V = static_cast<int>(s.b.size()), m = s.dims.mimage, N = s.dims.pixels;
  op.nu = V * N;
  op.nw = 2 * 2 * m * N;
  op.np = V * m * N;
  op.ng = op.nw;
  op.nq = N;
  const int cols = op.nu + op.nw;
  op.K.assign(static_cast<std::size_t>(op.rows()) * cols, 0.0);
  std::vector<double> u(op.nu), w(op.nw), p(op.np), g(op.ng), q(op.nq);
  for (int c = 0; c < cols; ++c) {
    // Clears the 1 left by the previous column, which may lie in either u or w.
    std::fill(u.begin(), u.end(), 0.0);
    std::fill(w.begin(), w.end(), 0.0);
    (c < op.nu ? u[c] : w[c - op.nu]) = 1.0;
    apply_linear(t, u.data(), w.data(), p.data(), g.data(), q.data());
    double* col = op.K.data() + static_cast<std::size_t>(op.rows()) * c;
    std::copy(p.begin(), p.end(), col);
    std::copy(g.begin(), g.end(), col + op.np);
    std::copy(q.begin(), q.end(), col + op.np + op.ng);
  }
  return op;
}

solver_detail::PixelTables tables(const Small& s, bool forward) {
  const SolverParams unit{1.0, 0, 1.0, 1.0, 1.0};
  return solver_detail::make_pixel_tables(
      s.dims, s.data(), unit, false,
      forward ? solver_detail::forward_stencil(s.dims.mimage)
              : solver_detail::cell_stencil(s.dims.mimage));
}

}  // namespace

TEST(Gradient, TransposeIsTheAdjoint) {
  for (bool forward : {false, true})
    for (const std::vector<int32_t>& ext : {std::vector<int32_t>{5, 4}, {6}, {1, 3}, {4, 1}}) {
      const Small s = small_problem(ext);
      const solver_detail::PixelTables t = tables(s, forward);
      const Operator op = matrix_of(t, s);
      std::vector<double> y(static_cast<std::size_t>(op.rows())), u(op.nu), w(op.nw);
      // The adjoint of the unit vector e_r must equal row r of K. y is one buffer holding p, g and
      // q back to back, hence the pointer offsets.
      for (int r = 0; r < op.rows(); ++r) {
        std::fill(y.begin(), y.end(), 0.0);
        y[r] = 1.0;
        apply_linear_adjoint(t, y.data(), y.data() + op.np, y.data() + op.np + op.ng, u.data(),
                             w.data());
        for (int c = 0; c < op.nu + op.nw; ++c)
          ASSERT_NEAR(c < op.nu ? u[c] : w[c - op.nu], op.K[r + op.rows() * c], 1e-14)
              << (forward ? "forward " : "cell ") << ext.size() << "d row " << r << " col " << c;
      }
    }
}

TEST(Gradient, ForwardDifferencesSeeEverythingButConstants) {
  // D alone (w = 0), one label: its null space is the constant images for
  // the forward differences; the cell differences also miss the
  // checkerboard (-1)^(x0 + x1).
  const Small s = small_problem({5, 4});
  const int V = 4, N = 20;
  for (bool forward : {false, true}) {
    const solver_detail::PixelTables t = tables(s, forward);
    const Operator op = matrix_of(t, s);
    // Keeps the p rows of the columns for label 1, which sit at V * x + 1: pixel 3 is column 13.
    std::vector<double> D(static_cast<std::size_t>(op.np) * N);
    for (int x = 0; x < N; ++x)
      for (int r = 0; r < op.np; ++r) D[r + op.np * x] = op.K[r + op.rows() * (V * x + 1)];
    // Rank is N minus the null space dimension: 20 - 1 = 19 for forward, 20 - 2 = 18 for cell.
    EXPECT_EQ(rank_of(D, op.np, N), forward ? N - 1 : N - 2) << (forward ? "forward" : "cell");
    std::vector<double> board(static_cast<std::size_t>(N));
    // x % 5 and x / 5 are the pixel's coordinates: x = 7 is (2, 1), an odd sum, so -1.
    for (int x = 0; x < N; ++x) board[x] = ((x % 5 + x / 5) % 2) ? -1.0 : 1.0;
    double norm = 0.0;
    for (int r = 0; r < op.np; ++r) {
      double v = 0.0;
      for (int x = 0; x < N; ++x) v += D[r + op.np * x] * board[x];
      norm += v * v;
    }
    // Zero is compared exactly for the cell differences: opposite edges of a cell see jumps of -2
    // and +2 with equal weights, which cancel without rounding.
    if (forward)
      EXPECT_GT(norm, 1.0);
    else
      EXPECT_EQ(norm, 0.0);
  }
}
