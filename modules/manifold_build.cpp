// SPDX-License-Identifier: GPL-3.0-or-later
// manifold_build(operation, ...): the manifold builders, data points, data
// costs and lifted means of the toolbox, one operation per call.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../manifolds/builders.h"
#include "../manifolds/cost.h"
#include "../manifolds/points.h"
#include "../support/checks.h"
#include "../support/convert.h"
#include "../support/entry.h"
#include "../support/errors.h"
#include "../support/host.h"

namespace {

const char* const usage =
    "Syntax: [V, T, A, B, b] = manifold_build('sphere' or 'lines', level, weights)\n"
    "        [V, T, A, B, b] = manifold_build('circle', n, weights)\n"
    "        [V, T, A, B, b] = manifold_build('moebius', na, nb, halfwidth, weights)\n"
    "        [V, T, A, B, b] = manifold_build('simplex', V, T, kind, weights)\n"
    "        [X, simplex, alpha] = manifold_build('points', kind, V, P, level)\n"
    "        s = manifold_build('cost', kind, V, f, power)\n"
    "        s = manifold_build('cost', kind, V, f, term, scale)\n"
    "        result = manifold_build('mean', kind, V, b, u, max_iter)\n"
    "        [rows, cols, values] = manifold_build('lift', P, b, simplex, alpha)\n";

enum { IN_OPERATION };

// Extents are held as signed 32-bit counts; larger ones are refused.
int32_t count_of(std::size_t extent, const std::string& name, const char* what) {
  if (extent > static_cast<std::size_t>(INT32_MAX))
    raise_error(name + " must have at most 2147483647 " + what + "\n");
  return static_cast<int32_t>(extent);
}

// The text of a row of characters.  Anything else reads as no text, which
// every option refuses with its own message.
std::string option_text(const mxArray* a) {
  if (!mxIsChar(a) || mxGetNumberOfDimensions(a) != 2 || mxGetM(a) > 1) return "";
  const std::size_t length = mxGetNumberOfElements(a);
  std::vector<char> text(length + 1);
  if (mxGetString(a, text.data(), static_cast<mwSize>(text.size())) != 0) return "";
  // A NUL inside would end the text early and name another option.
  if (std::strlen(text.data()) != length) return "";
  return text.data();
}

double read_number(const mxArray* a, const char* name) {
  check_scalar(a, name);
  return mxGetScalar(a);
}

// One real double, dense; anything else reads as NaN, which every count,
// level and width refuses with its own message.
double number_or_nan(const mxArray* a) {
  if (mxGetClassID(a) != mxDOUBLE_CLASS || mxIsComplex(a) || mxIsSparse(a) ||
      mxGetNumberOfDimensions(a) != 2 || mxGetNumberOfElements(a) != 1)
    return std::nan("");
  return mxGetScalar(a);
}

// A real dense double matrix of two dimensions.
struct Matrix {
  const double* data = nullptr;
  int32_t rows = 0;
  int32_t cols = 0;
};

bool is_matrix(const mxArray* a) {
  return mxGetClassID(a) == mxDOUBLE_CLASS && !mxIsComplex(a) && !mxIsSparse(a) &&
         mxGetNumberOfDimensions(a) == 2;
}

Matrix matrix_of(const mxArray* a, const std::string& name) {
  Matrix m;
  m.rows = count_of(mxGetM(a), name, "rows");
  m.cols = count_of(mxGetN(a), name, "columns");
  m.data = mxGetPr(a);
  return m;
}

Matrix read_matrix(const mxArray* a, const char* name) {
  check_double(a, name);
  check_real(a, name);
  check_ndims(a, 2, name);
  return matrix_of(a, name);
}

// Anything but a matrix reads as an empty one, which the builder refuses
// with its own message.
Matrix matrix_or_empty(const mxArray* a, const char* name) {
  return is_matrix(a) ? matrix_of(a, name) : Matrix{};
}

// P holds vertex numbers from 0 as doubles: whole numbers below vecs
// become int64, anything else -1, a number the kernels refuse.
std::vector<int64_t> vertex_numbers(const Matrix& Pd, int32_t vecs) {
  std::vector<int64_t> P(static_cast<std::size_t>(Pd.rows) * static_cast<std::size_t>(Pd.cols));
  for (std::size_t i = 0; i < P.size(); ++i) {
    const double x = Pd.data[i];
    P[i] = x >= 0 && x < vecs && x == static_cast<double>(static_cast<int64_t>(x))
               ? static_cast<int64_t>(x)
               : -1;
  }
  return P;
}

mxArray* double_array(std::initializer_list<int32_t> extents, const std::vector<double>& values) {
  mxArray* a = create_array(extents);
  if (!values.empty()) std::memcpy(data_of(a), values.data(), values.size() * sizeof(double));
  return a;
}

// V, T (vertex numbers from 1), A, B, b: as many as asked for.
void store_manifold(const BuiltManifold& m, int nlhs, mxArray* plhs[]) {
  const ManifoldDims& md = m.mdims;
  const int count = nlhs < 1 ? 1 : nlhs;
  if (count > 0) plhs[0] = double_array({m.n, md.vecs}, m.vertices);
  if (count > 1) {
    std::vector<double> T(m.P.size());
    for (std::size_t i = 0; i < T.size(); ++i) T[i] = static_cast<double>(m.P[i] + 1);
    plhs[1] = double_array({md.points, md.gradients}, T);
  }
  if (count > 2) plhs[2] = double_array({md.dmanifold, md.dmanifold, md.gradients}, m.A);
  if (count > 3) plhs[3] = double_array({md.points, md.dmanifold, md.gradients}, m.B);
  if (count > 4) plhs[4] = double_array({md.vecs, 1}, m.b);
}

struct Operation {
  const char* name;
  int inputs;    // after the operation's name
  int optional;  // of them, at the end, that may be left out (then null)
  int outputs;   // at most
  void (*run)(int nlhs, mxArray* plhs[], const mxArray* const in[]);
};

void sphere(int nlhs, mxArray* plhs[], const mxArray* const in[]) {
  const double level = number_or_nan(in[0]);
  store_manifold(sphere_manifold(level, option_text(in[1])), nlhs, plhs);
}

void lines(int nlhs, mxArray* plhs[], const mxArray* const in[]) {
  const double level = number_or_nan(in[0]);
  store_manifold(lines_manifold(level, option_text(in[1])), nlhs, plhs);
}

void circle(int nlhs, mxArray* plhs[], const mxArray* const in[]) {
  const double n = number_or_nan(in[0]);
  store_manifold(circle_manifold(n, option_text(in[1])), nlhs, plhs);
}

void moebius(int nlhs, mxArray* plhs[], const mxArray* const in[]) {
  const double na = number_or_nan(in[0]);
  const double nb = number_or_nan(in[1]);
  const double halfwidth = number_or_nan(in[2]);
  store_manifold(moebius_manifold(na, nb, halfwidth, option_text(in[3])), nlhs, plhs);
}

void simplex(int nlhs, mxArray* plhs[], const mxArray* const in[]) {
  const Matrix V = matrix_or_empty(in[0], "V");
  const Matrix T = matrix_or_empty(in[1], "T");
  store_manifold(simplex_manifold(V.data, V.rows, V.cols, T.data, T.rows, T.cols,
                                  option_text(in[2]), option_text(in[3])),
                 nlhs, plhs);
}

// The data points: their coordinates, simplices (int64, from 0) and alpha.
void points(int nlhs, mxArray* plhs[], const mxArray* const in[]) {
  enum { IN_KIND, IN_V, IN_P, IN_LEVEL };
  const Matrix V = read_matrix(in[IN_V], "V");
  const Matrix Pd = read_matrix(in[IN_P], "P");
  const int32_t level = points_level(number_or_nan(in[IN_LEVEL]));
  const Geometry& geometry = geometry_of(parse_kind(option_text(in[IN_KIND])));
  const std::vector<int64_t> P = vertex_numbers(Pd, V.cols);
  const PointSet set =
      data_points(geometry, V.data, V.rows, V.cols, P.data(), Pd.rows, Pd.cols, level);
  const int32_t count = count_of(static_cast<std::size_t>(set.count), "the data points", "points");
  plhs[0] = double_array({V.rows, count}, set.coordinates);
  if (nlhs > 1) {
    const mwSize dims[2] = {1, static_cast<mwSize>(count)};
    plhs[1] = mxCreateNumericArray(2, dims, mxINT64_CLASS, mxREAL);
    if (count > 0)
      std::memcpy(mxGetData(plhs[1]), set.simplex.data(), set.simplex.size() * sizeof(int64_t));
  }
  if (nlhs > 2) plhs[2] = double_array({Pd.rows, count}, set.alpha);
}

// The data cost: vecs x pixels; with a scale any data term, without one
// a power of the distance.
void cost(int /*nlhs*/, mxArray* plhs[], const mxArray* const in[]) {
  enum { IN_KIND, IN_V, IN_F, IN_POWER, IN_SCALE };
  CostTerm term;
  if (in[IN_SCALE] != nullptr) {
    const double scale = read_number(in[IN_SCALE], "scale");
    term = parse_term(option_text(in[IN_POWER]), scale);
  } else {
    term.term =
        parse_power(option_text(in[IN_POWER])) == Power::squared ? Term::squared : Term::distance;
  }
  const Geometry& geometry = geometry_of(parse_kind(option_text(in[IN_KIND])));
  const Matrix V = read_matrix(in[IN_V], "V");
  const mxArray* f = in[IN_F];
  if (mxGetClassID(f) != mxDOUBLE_CLASS || mxIsComplex(f) || mxIsSparse(f))
    raise_error("f must be a real array\n");
  const int64_t rows = static_cast<int64_t>(mxGetM(f));
  const int64_t cols = static_cast<int64_t>(mxGetN(f));
  const CostValues values = cost_values(geometry, V.rows, mxGetPr(f), rows, cols);
  const int32_t pixels = count_of(static_cast<std::size_t>(values.count), "f", "pixels");
  mxArray* s = create_array({V.cols, pixels});
  data_cost(geometry, term, V.data, V.rows, V.cols, values, data_of(s));
  plhs[0] = s;
}

// The lifted mean: n x pixels.  b empty: u are weights over data points.
void mean(int /*nlhs*/, mxArray* plhs[], const mxArray* const in[]) {
  enum { IN_KIND, IN_V, IN_B, IN_U, IN_MAX_ITER };
  const Geometry& geometry = geometry_of(parse_kind(option_text(in[IN_KIND])));
  const Matrix V = read_matrix(in[IN_V], "V");
  const mxArray* u = in[IN_U];
  const std::size_t elements = mxGetNumberOfElements(u);
  if (mxGetClassID(u) != mxDOUBLE_CLASS || mxIsComplex(u) || mxIsSparse(u) || V.cols == 0 ||
      elements % static_cast<std::size_t>(V.cols) != 0)
    raise_error("u must be a real array with " + int_to_text(V.cols) +
                " rows (one per vertex or point)\n");
  const int32_t pixels = count_of(elements / static_cast<std::size_t>(V.cols), "u", "pixels");
  const double* b = nullptr;
  if (mxGetNumberOfElements(in[IN_B]) != 0) b = check_matrix(in[IN_B], V.cols, 1, "b");
  const int32_t iterations = to_int32(read_number(in[IN_MAX_ITER], "max_iter"));
  mxArray* result = create_array({V.rows, pixels});
  lifted_mean(geometry, V.data, V.rows, V.cols, b, mxGetPr(u), pixels, iterations, data_of(result));
  plhs[0] = result;
}

// The lifted vectors of data points as triplets, rows and cols from 1.
void lift(int nlhs, mxArray* plhs[], const mxArray* const in[]) {
  enum { IN_P, IN_B, IN_SIMPLEX, IN_ALPHA };
  const Matrix Pd = read_matrix(in[IN_P], "P");
  const Matrix b = read_matrix(in[IN_B], "b");
  const mxArray* simplex = in[IN_SIMPLEX];
  check_double(simplex, "simplex");
  check_real(simplex, "simplex");
  check_dense(simplex, "simplex");
  const mxArray* alpha = in[IN_ALPHA];
  check_double(alpha, "alpha");
  check_real(alpha, "alpha");
  check_dense(alpha, "alpha");
  const int32_t vecs = count_of(mxGetNumberOfElements(in[IN_B]), "b", "elements");
  const std::vector<int64_t> P = vertex_numbers(Pd, vecs);
  const Triplets L =
      lift_points(P.data(), Pd.rows, Pd.cols, b.data, vecs, mxGetPr(simplex),
                  static_cast<int64_t>(mxGetNumberOfElements(simplex)), mxGetPr(alpha),
                  static_cast<int64_t>(mxGetM(alpha)), static_cast<int64_t>(mxGetN(alpha)));
  const int32_t entries = count_of(L.values.size(), "the lifted vectors", "entries");
  std::vector<double> rows(L.rows.size()), cols(L.cols.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    rows[k] = static_cast<double>(L.rows[k] + 1);
    cols[k] = static_cast<double>(L.cols[k] + 1);
  }
  plhs[0] = double_array({entries, 1}, rows);
  if (nlhs > 1) plhs[1] = double_array({entries, 1}, cols);
  if (nlhs > 2) plhs[2] = double_array({entries, 1}, L.values);
}

constexpr Operation operations[] = {
    {"sphere", 2, 0, 5, sphere},   {"lines", 2, 0, 5, lines},     {"circle", 2, 0, 5, circle},
    {"moebius", 4, 0, 5, moebius}, {"simplex", 4, 0, 5, simplex}, {"points", 4, 0, 3, points},
    {"cost", 5, 1, 1, cost},       {"mean", 5, 0, 1, mean},       {"lift", 4, 0, 3, lift},
};
constexpr int most_inputs = 5;

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs == 0) return print_usage(usage);
  const std::string name = option_text(prhs[IN_OPERATION]);
  const Operation* op = nullptr;
  for (const Operation& o : operations)
    if (name == o.name) op = &o;
  // An unknown operation or a count that does not fit: the usage text.
  if (op == nullptr || nrhs > op->inputs + 1 || nrhs < op->inputs - op->optional + 1 ||
      nlhs > op->outputs)
    return print_usage(usage);
  // The inputs after the name, those left out null.
  const mxArray* in[most_inputs] = {};
  for (int k = 1; k < nrhs; ++k) in[k - 1] = prhs[k];
  run_entry([&] { op->run(nlhs, plhs, in); });
}
