// SPDX-License-Identifier: GPL-3.0-or-later
// manifold_tv._core: the C++ of the toolbox for Python.  The builders, data
// points, data costs and lifted means of manifolds/ (the code the module
// manifold_build calls), and the solver program's stages run in this
// process (engine/host.h) with the GIL released while they iterate.
// Arrays cross as NumPy arrays in Fortran order, the layout of the
// kernels (first index fastest); errors of the kernels arrive as
// ValueError with their message.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/host.h"
#include "engine/report.h"
#include "manifolds/builders.h"
#include "manifolds/cost.h"
#include "manifolds/points.h"
#include "support/errors.h"

namespace py = pybind11;

namespace {

using Doubles = py::array_t<double, py::array::f_style | py::array::forcecast>;
using Int64s = py::array_t<int64_t, py::array::f_style | py::array::forcecast>;

// A new Fortran-ordered array of these extents holding values (as many).
template <class T>
py::array_t<T, py::array::f_style> fortran(std::vector<py::ssize_t> extents, const T* values) {
  py::array_t<T, py::array::f_style> a(extents);
  if (a.size() > 0)
    std::memcpy(a.mutable_data(), values, sizeof(T) * static_cast<std::size_t>(a.size()));
  return a;
}

int32_t extent(py::ssize_t n, const char* name) {
  if (n > 2147483647) raise_error(std::string(name) + " must have at most 2147483647 columns\n");
  return static_cast<int32_t>(n);
}

// A matrix of doubles: rows x cols (a vector is one column).
struct Matrix {
  Doubles a;
  int32_t rows = 0, cols = 0;
};

Matrix matrix(py::handle h, const char* name) {
  Matrix m;
  m.a = Doubles::ensure(h);
  if (!m.a || m.a.ndim() > 2)
    raise_error(std::string(name) + " must be a real matrix of doubles\n");
  m.rows = m.a.ndim() >= 1 ? extent(m.a.shape(0), name) : 1;
  m.cols = m.a.ndim() == 2 ? extent(m.a.shape(1), name) : 1;
  return m;
}

// ---------------------------------------------------------------------------
// The builders and the geometry.

py::dict manifold_dict(const BuiltManifold& m) {
  const ManifoldDims& md = m.mdims;
  py::dict d;
  d["kind"] = kind_name(m.kind);
  d["vertices"] = fortran<double>({m.n, md.vecs}, m.vertices.data());
  d["P"] = fortran<int64_t>({md.points, md.gradients}, m.P.data());
  d["A"] = fortran<double>({md.dmanifold, md.dmanifold, md.gradients}, m.A.data());
  d["B"] = fortran<double>({md.points, md.dmanifold, md.gradients}, m.B.data());
  d["b"] = fortran<double>({md.vecs}, m.b.data());
  return d;
}

py::dict build(const std::string& what, py::tuple args) {
  auto number = [&](int k) { return args[k].cast<double>(); };
  auto text = [&](int k) { return args[k].cast<std::string>(); };
  if (what == "sphere") return manifold_dict(sphere_manifold(number(0), text(1)));
  if (what == "lines") return manifold_dict(lines_manifold(number(0), text(1)));
  if (what == "circle") return manifold_dict(circle_manifold(number(0), text(1)));
  if (what == "moebius")
    return manifold_dict(moebius_manifold(number(0), number(1), number(2), text(3)));
  if (what == "simplex") {
    const Matrix V = matrix(args[0], "V");
    const Matrix T = matrix(args[1], "T");
    return manifold_dict(
        simplex_manifold(V.a.data(), V.rows, V.cols, T.a.data(), T.rows, T.cols, text(2), text(3)));
  }
  raise_error("unknown builder '" + what + "'\n");
}

py::tuple points(const std::string& kind, py::handle V_in, const Int64s& P, double level) {
  const Matrix V = matrix(V_in, "V");
  const int32_t lv = points_level(level);
  const Geometry& geometry = geometry_of(parse_kind(kind));
  if (P.ndim() != 2) raise_error("P must be a corners x gradients matrix\n");
  const PointSet set = data_points(geometry, V.a.data(), V.rows, V.cols, P.data(),
                                   extent(P.shape(0), "P"), extent(P.shape(1), "P"), lv);
  const py::ssize_t count = static_cast<py::ssize_t>(set.count);
  return py::make_tuple(fortran<double>({V.rows, count}, set.coordinates.data()),
                        fortran<int64_t>({count}, set.simplex.data()),
                        fortran<double>({P.shape(0), count}, set.alpha.data()));
}

Doubles cost(const std::string& kind, py::handle V_in, py::handle f_in, const std::string& term,
             double scale) {
  const CostTerm t = parse_term(term, scale);
  const Geometry& geometry = geometry_of(parse_kind(kind));
  const Matrix V = matrix(V_in, "V");
  const Matrix f = matrix(f_in, "f");
  CostValues values;
  {
    py::gil_scoped_release free;
    values = cost_values(geometry, V.rows, f.a.data(), f.rows, f.cols);
  }
  Doubles s({static_cast<py::ssize_t>(V.cols), static_cast<py::ssize_t>(values.count)});
  {
    py::gil_scoped_release free;
    data_cost(geometry, t, V.a.data(), V.rows, V.cols, values, s.mutable_data());
  }
  return s;
}

Doubles mean(const std::string& kind, py::handle V_in, py::object b_in, py::handle u_in,
             int32_t iterations) {
  const Geometry& geometry = geometry_of(parse_kind(kind));
  const Matrix V = matrix(V_in, "V");
  const Matrix u = matrix(u_in, "u");
  if (u.rows != V.cols)
    raise_error("u must have " + std::to_string(V.cols) + " rows (one per vertex or point)\n");
  // No b: u are the weights over data points.
  Doubles b;
  const bool weighted = !b_in.is_none();
  if (weighted) {
    b = Doubles::ensure(b_in);
    if (!b || b.size() != V.cols) raise_error("b must have one weight per vertex\n");
  }
  Doubles result({static_cast<py::ssize_t>(V.rows), static_cast<py::ssize_t>(u.cols)});
  {
    py::gil_scoped_release free;
    lifted_mean(geometry, V.a.data(), V.rows, V.cols, weighted ? b.data() : nullptr, u.a.data(),
                u.cols, iterations, result.mutable_data());
  }
  return result;
}

// Values in the coordinates of the vertices: a row of angles on the circle
// becomes unit vectors (angle_vectors: std::cos and std::sin, as the data
// cost and the host of the toolbox convert them), anything else is copied.
// NaN passes (an unobserved pixel).
Doubles to_coordinates(const std::string& kind, py::handle f_in) {
  const Geometry& geometry = geometry_of(parse_kind(kind));
  const Matrix f = matrix(f_in, "f");
  if (!(geometry.angles && f.rows == 1)) return Doubles::ensure(f.a.attr("copy")("F"));
  Doubles out({py::ssize_t{2}, static_cast<py::ssize_t>(f.cols)});
  angle_vectors(f.a.data(), f.cols, out.mutable_data());
  return out;
}

// Points of the circle (2 x count) as angles in (-pi, pi].
Doubles to_angles(py::handle x_in) {
  const Matrix x = matrix(x_in, "x");
  if (x.rows != 2) raise_error("x must have 2 rows\n");
  Doubles out({py::ssize_t{1}, static_cast<py::ssize_t>(x.cols)});
  const double* v = x.a.data();
  for (int32_t k = 0; k < x.cols; ++k) out.mutable_data()[k] = std::atan2(v[2 * k + 1], v[2 * k]);
  return out;
}

// ---------------------------------------------------------------------------
// The description and the run.

int32_t map_code(const std::string& kind) {
  switch (parse_kind(kind)) {
    case Kind::sphere:
    case Kind::circle:
      return kind_sphere;
    case Kind::lines:
      return kind_lines;
    case Kind::moebius:
      return kind_strip;
    case Kind::euclidean:
      return kind_euclidean;
  }
  return kind_euclidean;
}

// manifold: the builder's dict; points: None or (simplex, alpha);
// geometry: whether the observed part (the kind's maps, the vertices' and
// the points' coordinates, the data term of that name and scale) goes in.
py::bytes describe(py::dict manifold, int32_t mimage, double lambda, int32_t maxiter, double sigma,
                   double tau, double theta, py::object points, py::object point_coordinates,
                   bool geometry, const std::string& term, double scale) {
  const CostTerm t = parse_term(term, scale);
  const Doubles V = Doubles::ensure(manifold["vertices"]);
  const Int64s P = Int64s::ensure(manifold["P"]);
  const Doubles A = Doubles::ensure(manifold["A"]);
  const Doubles B = Doubles::ensure(manifold["B"]);
  const Doubles b = Doubles::ensure(manifold["b"]);
  ManifoldData md;
  md.mdims.vecs = extent(V.shape(1), "vertices");
  md.mdims.points = extent(P.shape(0), "P");
  md.mdims.gradients = extent(P.shape(1), "P");
  md.mdims.dmanifold = md.mdims.points - 1;
  md.A = A.data();
  md.B = B.data();
  md.P = P.data();
  md.b = b.data();
  DataPoints dp;
  if (!points.is_none()) {
    const py::tuple t = points.cast<py::tuple>();
    const Int64s simplex = Int64s::ensure(t[0]);
    const Doubles alpha = Doubles::ensure(t[1]);
    dp.count = extent(simplex.size(), "the data points");
    dp.simplex.assign(simplex.data(), simplex.data() + simplex.size());
    dp.alpha.assign(alpha.data(), alpha.data() + alpha.size());
  }
  ObservedPart o;
  if (geometry) {
    o.kind = map_code(manifold["kind"].cast<std::string>());
    o.d = extent(V.shape(0), "vertices");
    o.vertices.assign(V.data(), V.data() + V.size());
    if (!point_coordinates.is_none()) {
      const Doubles X = Doubles::ensure(point_coordinates);
      o.points.assign(X.data(), X.data() + X.size());
    }
    // The file's codes follow the terms' order from 1.
    static_assert(static_cast<int32_t>(Term::truncated) + term_squared == term_truncated);
    o.term = static_cast<int32_t>(t.term) + term_squared;
    o.scale = t.scale;
  }
  std::string bytes;
  {
    py::gil_scoped_release free;
    bytes = describe_problem(md, mimage, lambda, maxiter, sigma, tau, theta,
                             dp.count > 0 ? &dp : nullptr, geometry ? &o : nullptr);
  }
  return py::bytes(bytes);
}

// The one piece of process state of the interrupt: a SIGINT during a run,
// which a signal handler can tell nothing else.
volatile std::sig_atomic_t sigint_seen = 0;
extern "C" void on_sigint(int) { sigint_seen = 1; }

// SIGINT caught for the length of a run, on the interpreter's main thread
// and while the interpreter's own handler is in place (a SIGINT ignored or
// left to its default action stays so), the interpreter's handler put back
// afterwards.  The interrupt then stops the run after the iteration in
// progress; the interpreter is told afterwards (finish), so that its
// handler (KeyboardInterrupt) runs as if the signal came then.
struct SigintCatch {
  bool installed = false;
  struct sigaction previous {};
  explicit SigintCatch(bool main_thread) {
    if (!main_thread || sigaction(SIGINT, nullptr, &previous) != 0) return;
    const bool function = (previous.sa_flags & SA_SIGINFO) != 0 ||
                          (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN);
    // A run inside a callback of another finds this handler: it is kept.
    if (!function || previous.sa_handler == on_sigint) return;
    struct sigaction mine {};
    mine.sa_handler = on_sigint;
    sigemptyset(&mine.sa_mask);
    sigint_seen = 0;
    installed = sigaction(SIGINT, &mine, nullptr) == 0;
  }
  // With the GIL: the interpreter's handler back, and a SIGINT seen
  // handed to it.
  void finish() {
    if (!installed) return;
    sigaction(SIGINT, &previous, nullptr);
    installed = false;
    if (sigint_seen) {
      sigint_seen = 0;
      PyErr_SetInterrupt();
    }
  }
  ~SigintCatch() {
    if (installed) sigaction(SIGINT, &previous, nullptr);
  }
};

// The hooks of a Python run: the checks go to a callable (phase, iteration,
// figures) -> stop, after the interpreter's pending signals; the first
// exception of either stops the run and is kept for the caller.
struct PyHooks {
  py::object observer = py::none();  // None: no callable
  py::object error = py::none();     // the exception that stopped the run, or None
  bool caught = false;               // the SIGINT handler is this run's
};

// The figures of a check by their Python names, in the order of the dicts:
// one table per record serves a check's dict and the history's columns.
template <class F>
using FigureFields = std::pair<const char*, double F::*>;
const FigureFields<Figures> lifted_fields[] = {{"energy", &Figures::energy},
                                               {"bound", &Figures::bound},
                                               {"gap", &Figures::gap},
                                               {"kkt", &Figures::kkt},
                                               {"constraint", &Figures::constraint},
                                               {"normalisation", &Figures::normalisation},
                                               {"primal_residual", &Figures::primal},
                                               {"dual_residual", &Figures::dual}};
const FigureFields<RefineFigures> refine_fields[] = {{"energy", &RefineFigures::energy},
                                                     {"data", &RefineFigures::data},
                                                     {"tv", &RefineFigures::tv},
                                                     {"stationarity", &RefineFigures::stationarity},
                                                     {"seconds", &RefineFigures::seconds}};

template <class F, std::size_t N>
py::dict figures_dict(const F& f, const FigureFields<F> (&fields)[N]) {
  py::dict d;
  for (const auto& [name, member] : fields) d[name] = f.*member;
  return d;
}

py::dict lifted_figures(const Figures& f) { return figures_dict(f, lifted_fields); }
py::dict refine_figures(const RefineFigures& f) { return figures_dict(f, refine_fields); }

bool py_check(void* context, const HostCheck& c) {
  PyHooks& h = *static_cast<PyHooks*>(context);
  py::gil_scoped_acquire held;
  // The first exception stops the run; the checks after it see nothing.
  if (!h.error.is_none()) return true;
  try {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (h.observer.is_none()) return false;
    const py::dict fig = c.refining ? refine_figures(*c.refined) : lifted_figures(*c.lifted);
    const py::object stop =
        h.observer(c.refining ? "refine" : "lift", static_cast<long long>(c.iteration), fig);
    const int truth = PyObject_IsTrue(stop.ptr());
    if (truth < 0) throw py::error_already_set();
    return truth == 1;
  } catch (py::error_already_set& e) {
    h.error = e.value();
  } catch (const std::exception& e) {
    h.error =
        py::reinterpret_steal<py::object>(PyObject_CallFunction(PyExc_RuntimeError, "s", e.what()));
  }
  return true;
}

bool py_interrupted(void* context) {
  return static_cast<PyHooks*>(context)->caught && sigint_seen != 0;
}

// One column of the history: get(row) of every row.
template <class Row, class Get>
void add_column(py::dict& d, const char* name, const std::vector<Row>& rows, Get get) {
  py::array_t<double> a(static_cast<py::ssize_t>(rows.size()));
  for (std::size_t k = 0; k < rows.size(); ++k) a.mutable_data()[k] = get(rows[k]);
  d[name] = a;
}

py::dict lifted_history(const std::vector<HostFigures>& rows) {
  using R = HostFigures;
  py::dict d;
  add_column(d, "iteration", rows, [](const R& r) { return double(r.iteration); });
  for (const auto& [name, member] : lifted_fields)
    add_column(d, name, rows, [m = member](const R& r) { return r.fig.*m; });
  add_column(d, "seconds", rows, [](const R& r) { return r.seconds; });
  return d;
}

py::dict refine_history(const std::vector<RefineFigures>& rows) {
  using R = RefineFigures;
  py::dict d;
  add_column(d, "iteration", rows, [](const R& r) { return double(r.iteration); });
  for (const auto& [name, member] : refine_fields)
    add_column(d, name, rows, [m = member](const R& r) { return r.*m; });
  return d;
}

py::dict result_dict(const HostResult& r, const HostRun& run) {
  py::dict d;
  std::vector<py::ssize_t> shape = {r.d};
  for (int32_t e : r.extents) shape.push_back(e);
  d["image"] =
      r.image.empty() ? py::object(py::none()) : py::object(fortran<double>(shape, r.image.data()));
  d["refined"] = r.refined;
  const Finish& f = r.lifted;
  py::dict lift = lifted_figures(f.fig);
  lift["iterations"] = f.done;
  lift["total_iterations"] = f.checked_at;
  lift["converged"] = f.converged;
  lift["stopped"] = f.interrupted;
  lift["tolerance"] = run.opt.tol;
  lift["history"] = lifted_history(r.history);
  d["lift"] = lift;
  if (r.refine_ran) {
    const RefineFinish& g = r.refine;
    py::dict ref = refine_figures(g.fig);
    ref["iterations"] = g.done;
    ref["total_iterations"] = g.fig.iteration;
    ref["converged"] = g.converged;
    ref["stopped"] = g.interrupted;
    ref["tolerance"] = r.me.refine_tol;
    ref["start_energy"] = g.start.energy;
    ref["history"] = refine_history(g.history);
    d["refine"] = ref;
  } else {
    d["refine"] = py::none();
  }
  // The program's summary's words, through its JSON (which keeps every
  // double's bits).
  d.attr("update")(
      py::module_::import("json").attr("loads")(run_choices(r.me, r.th, r.clock).dump()));
  d["seconds"] = r.seconds;
  d["state"] = r.state.empty() ? py::object(py::none()) : py::object(py::bytes(r.state));
  return d;
}

// The extents of an array, for its .npy bytes.
std::vector<int64_t> shape_of(const Doubles& a) {
  std::vector<int64_t> shape;
  for (py::ssize_t k = 0; k < a.ndim(); ++k) shape.push_back(a.shape(k));
  return shape;
}

// field = v, cast to the field's type, where key is name.
template <class T>
bool set_named(const std::string& key, const char* name, const py::handle v, T& field) {
  if (key != name) return false;
  field = v.cast<T>();
  return true;
}

void set_options(Options& opt, const py::dict& o) {
  for (auto item : o) {
    const std::string key = item.first.cast<std::string>();
    const py::handle v = item.second;
    if (v.is_none()) continue;
    const bool known = set_named(key, "threads", v, opt.threads) ||
                       set_named(key, "iterations", v, opt.iterations) ||
                       set_named(key, "check_every", v, opt.check_every) ||
                       set_named(key, "tol", v, opt.tol) ||
                       set_named(key, "method", v, opt.method) ||
                       set_named(key, "relax", v, opt.relax) ||
                       set_named(key, "precision", v, opt.precision) ||
                       set_named(key, "gradient", v, opt.gradient) ||
                       set_named(key, "refine", v, opt.refine) ||
                       set_named(key, "refine_tol", v, opt.refine_tol) ||
                       set_named(key, "refine_iterations", v, opt.refine_iterations) ||
                       set_named(key, "refine_check_every", v, opt.refine_check_every);
    if (!known) raise_error("unknown option '" + key + "'\n");
  }
}

// input: the problem's bytes; cost, observed: float64 arrays (observed may
// be None); the checks go to observer; state: a file name for the state, or
// empty, written after every run (state_always) or after one that stopped;
// main_thread: the call came from the interpreter's main thread.
py::dict run(py::bytes input, py::handle cost_in, py::object observed_in, py::dict options,
             py::object observer, const std::string& state, bool state_always, bool main_thread) {
  HostRun run;
  set_options(run.opt, options);
  // The problem's bytes are read where they are: a state's checkpoint holds
  // the whole lifted state, and input (immutable) lives through the call.
  char* in = nullptr;
  py::ssize_t in_bytes = 0;
  if (PyBytes_AsStringAndSize(input.ptr(), &in, &in_bytes) != 0) throw py::error_already_set();
  // The arrays (float64, Fortran order) are taken with the GIL, their
  // .npy bytes (the cost: the largest input) made without it.
  const Doubles cost_a = Doubles::ensure(cost_in);
  const std::vector<int64_t> cost_shape = shape_of(cost_a);
  const bool with_observed = !observed_in.is_none();
  Doubles observed_a;
  std::vector<int64_t> observed_shape;
  if (with_observed) {
    observed_a = Doubles::ensure(observed_in);
    observed_shape = shape_of(observed_a);
  }
  run.input = in;
  run.input_bytes = static_cast<int64_t>(in_bytes);
  run.state = state;
  run.state_always = state_always;
  PyHooks hooks;
  hooks.observer = observer;
  run.hooks = HostHooks{&hooks, py_check, py_interrupted};

  SigintCatch sigint(main_thread);
  hooks.caught = sigint.installed;
  HostResult r;
  std::vector<unsigned char> cost, observed;
  {
    py::gil_scoped_release free;
    cost = npy_bytes(cost_shape, cost_a.data());
    if (with_observed) observed = npy_bytes(observed_shape, observed_a.data());
    run.cost = cost.data();
    run.cost_bytes = static_cast<int64_t>(cost.size());
    if (with_observed) {
      run.observed = observed.data();
      run.observed_bytes = static_cast<int64_t>(observed.size());
    }
    r = host_run(run);
  }
  sigint.finish();
  // A SIGINT after the last check, or one the run stopped at.
  if (hooks.error.is_none() && PyErr_CheckSignals() != 0)
    hooks.error = py::error_already_set().value();
  py::dict d = result_dict(r, run);
  d["error"] = hooks.error;
  return d;
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "The C++ of manifold_tv: builders, data costs, lifted means and the solver's run.";
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const ArgError& e) {
      std::string text = e.message;
      while (!text.empty() && text.back() == '\n') text.pop_back();
      PyErr_SetString(PyExc_ValueError, text.c_str());
    }
  });
  m.def("build", &build, py::arg("what"), py::arg("args"));
  m.def("points", &points, py::arg("kind"), py::arg("V"), py::arg("P"), py::arg("level"));
  m.def("cost", &cost, py::arg("kind"), py::arg("V"), py::arg("f"), py::arg("term"),
        py::arg("scale"));
  m.def("mean", &mean, py::arg("kind"), py::arg("V"), py::arg("b"), py::arg("u"),
        py::arg("iterations"));
  m.def("to_coordinates", &to_coordinates, py::arg("kind"), py::arg("f"));
  m.def("to_angles", &to_angles, py::arg("x"));
  m.def("describe", &describe, py::arg("manifold"), py::arg("mimage"), py::arg("lam"),
        py::arg("maxiter"), py::arg("sigma"), py::arg("tau"), py::arg("theta"), py::arg("points"),
        py::arg("point_coordinates"), py::arg("geometry"), py::arg("term"), py::arg("scale"));
  m.def("run", &run, py::arg("input"), py::arg("cost"), py::arg("observed"), py::arg("options"),
        py::arg("observer"), py::arg("state"), py::arg("state_always"), py::arg("main_thread"));
}
