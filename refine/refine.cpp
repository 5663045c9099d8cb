// SPDX-License-Identifier: GPL-3.0-or-later
// The phases of the refinement over a range of pixels, compiled once per
// manifold (refine/geometry.h) and image gradient; see refine.h for the
// energy, the iteration and the layouts.
#include "refine.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <type_traits>

#include "../manifolds/terms.h"
#include "../spectral/gradients.h"
#include "../support/errors.h"
#include "geometry.h"

namespace {

using refine_detail::EuclideanGeometry;
using refine_detail::max_dim;
using refine_detail::SphereGeometry;
using refine_detail::StripGeometry;

// The image gradient as compiled: one dimension (J = l_e0), the forward
// differences in two, the cell in two.
enum Shape { OneDim = 0, Forward2 = 1, Cell2 = 2 };

// The data terms rho(x, f) = phi(dist(x, f)) and their proximal steps are
// those of manifolds/terms.h: from z at distance D of f, the minimiser of
// tau rho(., f) + dist(., z)^2 / 2 lies on the geodesic from z to f, at the
// part Data::fraction(step, D) of the way, step = data.step(tau) made once
// per range.

// Where a pixel sits: which neighbours exist.  c0: p0 <= N0-2, c0m: p0 >= 1,
// c1: p1 <= N1-2, c1m: p1 >= 1.
struct Place {
  bool c0, c0m, c1, c1m;
};

// Calls body(at, p) for the pixels begin .. end-1 in increasing order.
template <class Body>
void for_pixels(const RefineTables& t, int64_t begin, int64_t end, Body&& body) {
  if (begin >= end) return;
  const int32_t N0 = t.p.N0, N1 = t.p.N1;
  int32_t p0 = static_cast<int32_t>(begin % N0), p1 = static_cast<int32_t>(begin / N0);
  for (int64_t p = begin; p < end; ++p) {
    Place at;
    at.c0 = p0 <= N0 - 2;
    at.c0m = p0 >= 1;
    at.c1 = p1 <= N1 - 2;
    at.c1m = p1 >= 1;
    body(at, p);
    if (++p0 == N0) {
      p0 = 0;
      ++p1;
    }
  }
}

// Pixels are stepped in blocks of up to block_pixels, stage by stage, so
// that the independent work of a block's pixels lies together and
// overlaps in the processor; every pixel's arithmetic is that of a pixel
// stepped alone, so the blocks change no bit.
constexpr int block_pixels = 4;

// Calls body(at, p, k) for the blocks of k <= block_pixels pixels p .. p+k-1
// covering begin .. end-1 in increasing order; at[i] is the place of p+i.
template <class Body>
void for_blocks(const RefineTables& t, int64_t begin, int64_t end, Body&& body) {
  const int32_t N0 = t.p.N0, N1 = t.p.N1;
  int32_t p0 = static_cast<int32_t>(begin % N0), p1 = static_cast<int32_t>(begin / N0);
  for (int64_t p = begin; p < end; p += block_pixels) {
    const int k = end - p < block_pixels ? static_cast<int>(end - p) : block_pixels;
    Place at[block_pixels];
    for (int i = 0; i < k; ++i) {
      at[i].c0 = p0 <= N0 - 2;
      at[i].c0m = p0 >= 1;
      at[i].c1 = p1 <= N1 - 2;
      at[i].c1m = p1 >= 1;
      if (++p0 == N0) {
        p0 = 0;
        ++p1;
      }
    }
    body(at, p, k);
  }
}

// Whether the term of a pixel has columns at all (its dual is not empty).
template <int S>
inline bool has_term(const Place& at) {
  if (S == OneDim) return at.c0;
  if (S == Forward2) return at.c0 || at.c1;
  return at.c0 && at.c1;
}

// The nuclear norm of a d x m matrix with m = 1 or 2 (second column unless
// one): sigma1 + sigma2 = sqrt(a + b + 2 sqrt(det)) with a = |c0|^2,
// b = |c1|^2 and det = ab - (c0.c1)^2, formed as the sum of the squared 2 x 2
// minors (c0_i c1_k - c0_k c1_i)^2, i < k (Lagrange's identity), so that
// nearly parallel columns do not lose it to cancellation.
inline double nuclear_norm(const double* J, int32_t d, int32_t columns) {
  const double a = vector_inner(J, J, d);
  if (columns == 1) return std::sqrt(a);
  const double* c1 = J + d;
  const double b = vector_inner(c1, c1, d);
  double det = 0.0;
  for (int32_t i = 0; i < d; ++i)
    for (int32_t k = i + 1; k < d; ++k) {
      const double minor = J[i] * c1[k] - J[k] * c1[i];
      det = det + minor * minor;
    }
  return std::sqrt((a + b) + 2.0 * std::sqrt(det));
}

// J_p and the logarithms it is made of, at the point a = x(p) of an image
// held with d doubles per pixel, whose entries a points at (the neighbours
// d and row = d N0 doubles on).  Absent columns are zero.
template <class G, int S>
struct TermJ {
  typename G::Log L[3];  // S == Cell2: l_e0, l_e1, l_e0e1; otherwise l_e0, l_e1
  bool col[2] = {false, false};
  double J[2 * G::cap];

  void make(const Place& at, const double* a, int32_t d, std::ptrdiff_t row) {
    const int32_t n = G::dim(d);
    if (S == Cell2) {
      G::log(a, a + d, d, L[0]);
      G::log(a, a + row, d, L[1]);
      G::log(a, a + row + d, d, L[2]);
      for (int32_t r = 0; r < n; ++r) {
        J[r] = 0.5 * ((L[0].t[r] + L[2].t[r]) - L[1].t[r]);
        J[n + r] = 0.5 * ((L[1].t[r] + L[2].t[r]) - L[0].t[r]);
      }
      col[0] = col[1] = true;
      return;
    }
    col[0] = at.c0;
    col[1] = S == Forward2 && at.c1;
    if (col[0]) {
      G::log(a, a + d, d, L[0]);
      for (int32_t r = 0; r < n; ++r) J[r] = L[0].t[r];
    } else {
      for (int32_t r = 0; r < n; ++r) J[r] = 0.0;
    }
    if (S == Forward2) {
      if (col[1]) {
        G::log(a, a + row, d, L[1]);
        for (int32_t r = 0; r < n; ++r) J[n + r] = L[1].t[r];
      } else {
        for (int32_t r = 0; r < n; ++r) J[n + r] = 0.0;
      }
    }
  }
};

// The dual phase of a block of k terms p .. p+k-1 (o: p - origin): first
// J(xbar) of every term of the block, then each term's steps.
//
// xi <- Proj_lambda(xi + sigma J(xbar)) over the present columns (absent
// ones stay zero), projected as a d x m matrix onto the spectral-norm ball.
// The contributions are the gradients of <xi, J(x)> in the order of the
// pairing <xi, J> = sum over the logarithms l_k of <c_k, l_k>:
//   one dimension and forward: c_k = xi(., k) with l_k = l_ek;
//   cell: <xi, J> = <(xi0 - xi1)/2, l_e0> + <(xi1 - xi0)/2, l_e1>
//                   + <(xi0 + xi1)/2, l_e0e1>.
// The term's own corner receives the a-parts added in k order from 0
// (zero without a term); the corner of l_k receives its y-part.  With acc
// (a check): the gap lambda ||J||_* - <xi, J> and lambda ||J||_* added to
// acc[0] and acc[1], term after term, and each unit's sums stored in sums
// when its last term is done.
template <class G, int S>
inline void dual_block(const RefineTables& t, double sigma, const Place* at, int k, int64_t p,
                       int64_t begin, std::ptrdiff_t o, RefineState st, double* acc,
                       double* sums) {
  const int32_t d = t.p.d, n = G::dim(d), m = t.columns;
  const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(d) * t.p.N0;
  const std::ptrdiff_t per_xi = static_cast<std::ptrdiff_t>(n) * m;
  const std::ptrdiff_t per_gr = static_cast<std::ptrdiff_t>(n) * t.corners;
  TermJ<G, S> tj[block_pixels];
  bool term[block_pixels];
  for (int i = 0; i < k; ++i) {
    term[i] = has_term<S>(at[i]);
    if (term[i]) tj[i].make(at[i], st.xbar + d * (o + i), d, row);
  }
  for (int i = 0; i < k; ++i) {
    if (!term[i]) continue;
    const TermJ<G, S>& J = tj[i];
    double* xi = st.xi + per_xi * (o + i);
    for (int32_t j = 0; j < m; ++j) {
      double* c = xi + n * j;
      const double* Jj = J.J + n * j;
      if (J.col[j]) {
        for (int32_t r = 0; r < n; ++r) c[r] = c[r] + sigma * Jj[r];
      } else {
        for (int32_t r = 0; r < n; ++r) c[r] = 0.0;
      }
    }
    project_pixel(xi, GradientShape{n, 1, m}, t.p.lambda, EigenNorm::PlainRoot);
  }
  for (int i = 0; i < k; ++i) {
    const double* a = st.xbar + d * (o + i);
    const double* xi = st.xi + per_xi * (o + i);
    double* gr = st.grad + per_gr * (o + i);
    double* own = gr;
    for (int32_t r = 0; r < n; ++r) own[r] = 0.0;
    if (term[i]) {
      const TermJ<G, S>& J = tj[i];
      if (acc != nullptr) {
        const double reg = t.p.lambda * nuclear_norm(J.J, n, m);
        acc[0] = acc[0] + (reg - vector_inner(xi, J.J, n * m));
        acc[1] = acc[1] + reg;
      }
      if (S == Cell2) {
        double c[3][G::cap];
        for (int32_t r = 0; r < n; ++r) {
          c[0][r] = 0.5 * (xi[r] - xi[n + r]);
          c[1][r] = 0.5 * (xi[n + r] - xi[r]);
          c[2][r] = 0.5 * (xi[r] + xi[n + r]);
        }
        G::adjoint(a, a + d, d, J.L[0], c[0], own, gr + n);
        G::adjoint(a, a + row, d, J.L[1], c[1], own, gr + 2 * n);
        G::adjoint(a, a + row + d, d, J.L[2], c[2], own, gr + 3 * n);
      } else {
        if (J.col[0]) G::adjoint(a, a + d, d, J.L[0], xi, own, gr + n);
        if (S == Forward2 && J.col[1]) G::adjoint(a, a + row, d, J.L[1], xi + n, own, gr + 2 * n);
      }
    }
    if (acc != nullptr && (p + i + 1 - begin) % t.unit == 0) {
      double* u = sums + R_COUNT * ((p + i - begin) / t.unit);
      u[R_GAP] = acc[0];
      u[R_TV] = acc[1];
      acc[0] = 0.0;
      acc[1] = 0.0;
    }
  }
}

template <class G, int S>
void dual_range(const RefineTables& t, const RefineScalars& s, RefineState st, int64_t origin,
                int64_t begin, int64_t end, double* sums) {
  double acc[2] = {0.0, 0.0};
  for_blocks(t, begin, end, [&](const Place* at, int64_t p, int k) {
    dual_block<G, S>(t, s.sigma, at, k, p, begin, p - origin, st, sums != nullptr ? acc : nullptr,
                     sums);
  });
}

// The primal phase of a block of k pixels q = p .. p+k-1 (o: p - origin).
//
// g = +0 + the contributions in the order: q's own term (corner 0), the
// term of q-e0 (its corner 1), of q-e1 (corner 2), of q-e0-e1 (corner 3),
// each where that term touches q; then carried from xbar_q to x_q.
// z = exp_x(-tau g); observed: x' = exp_z(frac log_z f), frac the data
// term's fraction at dist(z, f) (2 tau / (1 + 2 tau) for the squared
// distance), the minimiser of tau rho(., f) + dist(., z)^2 / 2 on the
// geodesic from z to f; unobserved: x' = z.  Then xbar' = the extrapolation
// from x to x' (G::extrapolate: the sphere's along the chord), and xi_q
// carried from xbar_q to xbar'.  With acc (a check): the step's length
// squared and the data term at x' added to acc[0] and acc[1], pixel after
// pixel, and each unit's sums stored in sums when its last pixel is done.
template <class G, int S, class Data>
inline void primal_block(const RefineTables& t, const RefineScalars& s, const Data& term,
                         const typename Data::Step& ds, const Place* at, int k, int64_t p,
                         int64_t begin, std::ptrdiff_t o, const double* f, RefineState st,
                         double* acc, double* sums) {
  const int32_t d = t.p.d, n = G::dim(d);
  // The tables hold 1 <= d <= max_dim (the compiler cannot know).
  if (n < 1 || n > max_dim) __builtin_unreachable();
  const std::ptrdiff_t per = static_cast<std::ptrdiff_t>(n) * t.corners;
  const std::ptrdiff_t back_row = per * t.p.N0;
  const std::ptrdiff_t per_xi = static_cast<std::ptrdiff_t>(n) * t.columns;
  double v[block_pixels][G::cap], z[block_pixels][G::cap], xn[block_pixels][G::cap];
  for (int i = 0; i < k; ++i) {
    const double* gr = st.grad + per * (o + i);
    double* g = v[i];
    for (int32_t r = 0; r < n; ++r) g[r] = 0.0 + gr[r];
    if (S == OneDim || S == Forward2) {
      if (at[i].c0m) {
        const double* c = gr - per + n;
        for (int32_t r = 0; r < n; ++r) g[r] = g[r] + c[r];
      }
      if (S == Forward2 && at[i].c1m) {
        const double* c = gr - back_row + 2 * n;
        for (int32_t r = 0; r < n; ++r) g[r] = g[r] + c[r];
      }
    } else {
      if (at[i].c0m && at[i].c1) {
        const double* c = gr - per + n;
        for (int32_t r = 0; r < n; ++r) g[r] = g[r] + c[r];
      }
      if (at[i].c1m && at[i].c0) {
        const double* c = gr - back_row + 2 * n;
        for (int32_t r = 0; r < n; ++r) g[r] = g[r] + c[r];
      }
      if (at[i].c0m && at[i].c1m) {
        const double* c = gr - back_row - per + 3 * n;
        for (int32_t r = 0; r < n; ++r) g[r] = g[r] + c[r];
      }
    }
    G::carry(st.xbar + d * (o + i), st.x + d * (o + i), d, g);
    const double mtau = -s.tau;
    for (int32_t r = 0; r < n; ++r) g[r] = mtau * g[r];
  }
  for (int i = 0; i < k; ++i) G::exp(st.x + d * (o + i), v[i], d, z[i]);
  bool observed[block_pixels];
  double dist[block_pixels], data[block_pixels];
  typename G::Geodesic geo[block_pixels];
  for (int i = 0; i < k; ++i) {
    const double* fq = f + d * (o + i);
    observed[i] = true;
    for (int32_t r = 0; r < n; ++r)
      if (std::isnan(fq[r])) observed[i] = false;
    if (observed[i]) dist[i] = G::toward_start(z[i], fq, d, geo[i]);
  }
  for (int i = 0; i < k; ++i) {
    data[i] = 0.0;
    if (observed[i]) {
      const double frac = Data::fraction(ds, dist[i]);
      data[i] = term.value(G::toward(z[i], geo[i], dist[i], frac, d, xn[i]));
    } else {
      for (int32_t r = 0; r < n; ++r) xn[i][r] = z[i][r];
    }
  }
  for (int i = 0; i < k; ++i) {
    double* x = st.x + d * (o + i);
    double* xbar = st.xbar + d * (o + i);
    double* xi = st.xi + per_xi * (o + i);
    G::extrapolate(xn[i], x, d, s.theta, z[i]);
    if (acc != nullptr) {
      const double step = G::step_length(xn[i], x, d);
      acc[0] = acc[0] + step * step;
      acc[1] = acc[1] + data[i];
      if ((p + i + 1 - begin) % t.unit == 0) {
        double* u = sums + R_COUNT * ((p + i - begin) / t.unit);
        u[R_STEP2] = acc[0] / (s.tau * s.tau);
        u[R_DATA] = acc[1];
        acc[0] = 0.0;
        acc[1] = 0.0;
      }
    }
    G::carry_columns(xbar, z[i], d, t.columns, xi);
    for (int32_t r = 0; r < n; ++r) {
      x[r] = xn[i][r];
      xbar[r] = z[i][r];
    }
  }
}

template <class G, int S, class Data>
void primal_range(const RefineTables& t, const RefineScalars& s, const Data& term, const double* f,
                  RefineState st, int64_t origin, int64_t begin, int64_t end, double* sums) {
  const typename Data::Step ds = term.step(s.tau);
  double acc[2] = {0.0, 0.0};
  for_blocks(t, begin, end, [&](const Place* at, int64_t p, int k) {
    primal_block<G, S, Data>(t, s, term, ds, at, k, p, begin, p - origin, f, st,
                             sums != nullptr ? acc : nullptr, sums);
  });
}

template <class G, int S, class Data>
void energy_range(const RefineTables& t, const Data& term, const double* f, const double* x,
                  int64_t origin, int64_t begin, int64_t end, double* data, double* tv) {
  const int32_t d = t.p.d, n = G::dim(d);
  const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(d) * t.p.N0;
  double ds = 0.0, ts = 0.0;
  for_pixels(t, begin, end, [&](const Place& at, int64_t p) {
    const std::ptrdiff_t o = p - origin;
    const double* xp = x + d * o;
    const double* fp = f + d * o;
    bool observed = true;
    for (int32_t r = 0; r < n; ++r)
      if (std::isnan(fp[r])) observed = false;
    if (observed) {
      double l[G::cap];
      ds = ds + term.value(G::log_dist(xp, fp, d, l));
    }
    if (has_term<S>(at)) {
      TermJ<G, S> tj;
      tj.make(at, xp, d, row);
      ts = ts + nuclear_norm(tj.J, n, t.columns);
    }
    if ((p + 1 - begin) % t.unit == 0) {
      const int64_t u = (p - begin) / t.unit;
      data[u] = ds;
      tv[u] = ts;
      ds = 0.0;
      ts = 0.0;
    }
  });
}

// The one place that turns the kind, the gradient, d and the data term
// into compiled code.
template <class Op>
void dispatch(const RefineTables& t, Op&& op) {
  const int S = t.p.m == 1 ? OneDim : (t.p.gradient == RefineGradient::Cell ? Cell2 : Forward2);
  auto by_data = [&](auto geometry, auto shape) {
    using G = decltype(geometry);
    constexpr int Sh = decltype(shape)::value;
    switch (t.p.data) {
      case RefineData::SquaredDistance:
        op.template run<G, Sh>(terms::Squared{});
        break;
      case RefineData::Distance:
        op.template run<G, Sh>(terms::Distance{});
        break;
      case RefineData::Huber:
        op.template run<G, Sh>(terms::Huber{t.p.scale});
        break;
      case RefineData::Truncated:
        op.template run<G, Sh>(terms::Truncated{t.p.scale});
        break;
    }
  };
  auto by_shape = [&](auto geometry) {
    if (S == OneDim)
      by_data(geometry, std::integral_constant<int, OneDim>{});
    else if (S == Forward2)
      by_data(geometry, std::integral_constant<int, Forward2>{});
    else
      by_data(geometry, std::integral_constant<int, Cell2>{});
  };
  switch (t.p.kind) {
    case RefineKind::Sphere:
      if (t.p.d == 3)
        by_shape(SphereGeometry<false, 3>{});
      else if (t.p.d == 2)
        by_shape(SphereGeometry<false, 2>{});
      else
        by_shape(SphereGeometry<false, 0>{});
      break;
    case RefineKind::Lines:
      if (t.p.d == 3)
        by_shape(SphereGeometry<true, 3>{});
      else
        by_shape(SphereGeometry<true, 0>{});
      break;
    case RefineKind::Strip:
      by_shape(StripGeometry{});
      break;
    case RefineKind::Euclidean:
      if (t.p.d == 3)
        by_shape(EuclideanGeometry<3>{});
      else
        by_shape(EuclideanGeometry<0>{});
      break;
  }
}

struct DualOp {
  const RefineTables& t;
  const RefineScalars& s;
  RefineState st;
  int64_t origin, begin, end;
  double* sums;
  // The dual phase has no data term: one instance per manifold and shape.
  template <class G, int S, class Data>
  void run(const Data&) {
    dual_range<G, S>(t, s, st, origin, begin, end, sums);
  }
};

struct PrimalOp {
  const RefineTables& t;
  const RefineScalars& s;
  const double* f;
  RefineState st;
  int64_t origin, begin, end;
  double* sums;
  template <class G, int S, class Data>
  void run(const Data& term) {
    primal_range<G, S, Data>(t, s, term, f, st, origin, begin, end, sums);
  }
};

struct EnergyOp {
  const RefineTables& t;
  const double* f;
  const double* x;
  int64_t origin, begin, end;
  double *data, *tv;
  template <class G, int S, class Data>
  void run(const Data& term) {
    energy_range<G, S, Data>(t, term, f, x, origin, begin, end, data, tv);
  }
};

// The default steps (measured, see bench/README.md): tau0 lambda, and the
// acceleration.  Small primal steps against large dual ones converge
// fastest; tau0 lambda = 0.05 with gamma = 0.5 reached the tolerance in the
// fewest iterations of the schedules tried; primal steps of 1 and more (at
// lambda 0.8) did not converge on the sphere.
constexpr double default_tau_lambda = 0.05;
constexpr double default_gamma = 0.5;
// The other terms are not strongly convex, and each has a kink where the
// direction of its pull jumps: the truncated term at its threshold, the
// distance and the Huber term at f's antipode (cut locus), where outliers
// of directions send their pixels.  With constant steps pixels there swing
// by about tau for good (the stationarity stalled between 1e-2 and 1 in 5
// of 6, 15 of 18 and 16 of 18 runs of the three terms on the bench's
// images with 30 % outliers, 8000 iterations); a slight acceleration,
// tau_k ~ 1 / (gamma k), damps the swing: 0.05 reached the tolerance in 4,
// 12 and 9 of them, and at the best weights within 350 to 2100
// iterations, with energies at or below those of the constant steps
// (larger gamma converged less often).
constexpr double default_gamma_kinked = 0.05;

}  // namespace

RefineTables make_refine_tables(const RefineParams& params) {
  RefineTables t;
  t.p = params;
  const RefineParams& p = params;
  if (p.m != 1 && p.m != 2)
    raise_error("the image must have 1 or 2 dimensions, not " + std::to_string(p.m) + "\n");
  if (p.N0 < 1 || p.N1 < 1) raise_error("the image extents must be positive\n");
  if (p.m == 1 && p.N1 != 1) raise_error("a one-dimensional image has N1 = 1\n");
  if (p.kind == RefineKind::Strip && p.d != 2)
    raise_error("the Moebius strip has d = 2, not " + std::to_string(p.d) + "\n");
  if ((p.kind == RefineKind::Sphere || p.kind == RefineKind::Lines) && p.d < 2)
    raise_error("the sphere and the lines need d >= 2, not " + std::to_string(p.d) + "\n");
  if (p.d < 1 || p.d > max_dim)
    raise_error("d must lie in 1 .. " + std::to_string(max_dim) + ", not " +
                std::to_string(p.d) + "\n");
  if (!(p.lambda >= 0.0) || !std::isfinite(p.lambda))
    raise_error("lambda must be finite and at least 0\n");
  if (!(p.tau >= 0.0) || !(p.sigma >= 0.0) || !std::isfinite(p.tau) || !std::isfinite(p.sigma))
    raise_error("the steps must be finite and at least 0\n");
  const bool scaled = p.data == RefineData::Huber || p.data == RefineData::Truncated;
  if (scaled && (!(p.scale > 0.0) || !std::isfinite(p.scale)))
    raise_error("the data term's scale must be finite and above 0\n");
  t.pixels = static_cast<int64_t>(p.N0) * p.N1;
  t.columns = p.m;
  t.corners = p.m == 1 ? 2 : (p.gradient == RefineGradient::Cell ? 4 : 3);
  t.unit = p.m == 2 ? p.N0 : 1;
  // |D|^2 of the flat differences: 4 in one dimension, 8 for the forward
  // differences in two (4 sin^2 + 4 sin^2 at the highest frequencies) and
  // 4 for the cell (|(1 + e^{iw1})(e^{iw0} - 1)|^2 / 4 + the same turned).
  // The sphere's differential of log_a(y) in y is longer by theta / sin theta
  // (1.04 at 0.5 rad between neighbours): sigma tau L2 = 1 converged on every
  // image measured, sigma tau L2 = 2 did not.
  t.L2 = p.m == 1 ? 4.0 : (p.gradient == RefineGradient::Cell ? 4.0 : 8.0);
  if (t.p.tau == 0.0) {
    const double balanced = 1.0 / std::sqrt(t.L2);
    t.p.tau = default_tau_lambda < balanced * p.lambda ? default_tau_lambda / p.lambda : balanced;
  }
  if (t.p.sigma == 0.0) t.p.sigma = 1.0 / (t.p.tau * t.L2);
  if (t.p.gamma < 0.0)
    t.p.gamma = p.data == RefineData::SquaredDistance ? default_gamma : default_gamma_kinked;
  return t;
}

RefineScalars refine_first_scalars(const RefineTables& t) {
  RefineScalars s;
  s.iteration = 0;
  s.tau = t.p.tau;
  s.sigma = t.p.sigma;
  s.theta = t.p.gamma > 0.0 ? 1.0 / std::sqrt(1.0 + 2.0 * t.p.gamma * s.tau) : 1.0;
  return s;
}

RefineScalars refine_next_scalars(const RefineTables& t, const RefineScalars& s) {
  RefineScalars n = s;
  n.iteration = s.iteration + 1;
  if (t.p.gamma > 0.0) {
    n.tau = s.theta * s.tau;
    n.sigma = s.sigma / s.theta;
    n.theta = 1.0 / std::sqrt(1.0 + 2.0 * t.p.gamma * n.tau);
  }
  return n;
}

RefineScalars refine_scalars(const RefineTables& t, int64_t k) {
  RefineScalars s = refine_first_scalars(t);
  while (s.iteration < k) s = refine_next_scalars(t, s);
  return s;
}

void refine_start(const RefineTables& t, const double* start, RefineState st, int64_t origin,
                  int64_t begin, int64_t end) {
  const int32_t d = t.p.d;
  const std::ptrdiff_t per_xi = static_cast<std::ptrdiff_t>(d) * t.columns;
  for (int64_t p = begin; p < end; ++p) {
    const std::ptrdiff_t o = p - origin;
    for (int32_t r = 0; r < d; ++r) {
      st.x[d * o + r] = start[d * o + r];
      st.xbar[d * o + r] = start[d * o + r];
    }
    for (std::ptrdiff_t k = 0; k < per_xi; ++k) st.xi[per_xi * o + k] = 0.0;
  }
}

void refine_dual_range(const RefineTables& t, const RefineScalars& s, RefineState st,
                       int64_t origin, int64_t begin, int64_t end, double* sums) {
  dispatch(t, DualOp{t, s, st, origin, begin, end, sums});
}

void refine_primal_range(const RefineTables& t, const RefineScalars& s, const double* f,
                         RefineState st, int64_t origin, int64_t begin, int64_t end,
                         double* sums) {
  dispatch(t, PrimalOp{t, s, f, st, origin, begin, end, sums});
}

void refine_energy_range(const RefineTables& t, const double* f, const double* x,
                         int64_t origin, int64_t begin, int64_t end, double* data, double* tv) {
  dispatch(t, EnergyOp{t, f, x, origin, begin, end, data, tv});
}
