// SPDX-License-Identifier: GPL-3.0-or-later
// The solver program mtv-solve, run as a separate process on problem files
// written by write_problem_file: its final state against run_primal_dual
// bit for bit on any number of threads and ranks, its log, its conventions
// for OUTPUT, stopping and continuing (SIGKILL, SIGINT), failed checkpoints
// and bad invocations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/adaptive.h"
#include "fixtures.h"
#include "solver/pixel_kernels.h"
#include "solver/primal_dual.h"
#include "files/problem_file.h"
#include "support/errors.h"
#include "program_fixtures.h"

using namespace fixtures;

namespace {

using namespace program_fixtures;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Problems and states.

using State = StateVectors;

struct Params {
  double lambda;
  int32_t iterations;
  double sigma, tau, theta;
};

// A seeded problem: the grid, the manifold, the state and the data cost;
// with data points, u and s over them.
struct Seeded {
  ImageDims dims;
  Manifold man;
  DataPoints points;
  State st;
  std::vector<double> s;

  ManifoldData data() const { return manifold_data(man); }
};

// `per_simplex` random points inside every simplex after the vertices.
DataPoints seeded_points(const Manifold& man, int per_simplex, std::mt19937& rng) {
  DataPoints d;
  for (int l = 0; l < man.vecs; ++l)
    for (int s = 0; s < man.gradients; ++s) {
      int at = -1;
      for (int c = 0; c < man.points; ++c)
        if (man.P[c + man.points * s] == l && at < 0) at = c;
      if (at < 0) continue;
      d.simplex.push_back(s);
      for (int c = 0; c < man.points; ++c) d.alpha.push_back(c == at ? 1.0 : 0.0);
      break;
    }
  std::uniform_real_distribution<double> u(0.05, 1.0);
  for (int s = 0; s < man.gradients; ++s)
    for (int k = 0; k < per_simplex; ++k) {
      std::vector<double> a(static_cast<std::size_t>(man.points));
      double sum = 0.0;
      for (double& v : a) sum += (v = u(rng));
      d.simplex.push_back(s);
      for (double v : a) d.alpha.push_back(v / sum);
    }
  d.count = static_cast<int32_t>(d.simplex.size());
  return d;
}

Seeded make_seeded(const std::vector<int>& extents, int vecs, int dm, int gr, int pts,
                   unsigned seed, int points_per_simplex = -1) {
  std::mt19937 rng(seed);
  Seeded pr;
  pr.dims.mimage = static_cast<int32_t>(extents.size());
  pr.dims.pixels = static_cast<int32_t>(product(extents));
  pr.dims.extents.assign(extents.begin(), extents.end());
  pr.man = random_manifold(vecs, dm, gr, pts, rng);
  if (points_per_simplex >= 0) {
    // b > 0 wherever a point weighs a vertex.
    for (double& b : pr.man.b) b = std::fabs(b) + 0.5;
    pr.points = seeded_points(pr.man, points_per_simplex, rng);
  }
  const std::size_t N = product(extents), m = extents.size();
  const std::size_t nu = vecs * N, nw = std::size_t(dm) * gr * m * N;
  const std::size_t nv = pr.points.count > 0 ? pr.points.count * N : nu;
  pr.st.u = random_values(nv, rng, pr.points.count > 0 ? 0.0 : -1.0, 1.0);
  pr.st.w = random_values(nw, rng);
  pr.st.ubar = random_values(nu, rng);
  pr.st.wbar = random_values(nw, rng);
  pr.st.p = random_values(vecs * m * N, rng);
  pr.st.g = random_values(nw, rng);
  pr.st.q = random_values(N, rng);
  pr.s = random_values(nv, rng, -2.0, 2.0);
  return pr;
}

// The problem from the standard start: u = ubar = 1/sum(b) (added in label
// order), with data points v = 1/n and ubar = L v; everything else 0.
Seeded standard_start(const Seeded& pr) {
  Seeded out = pr;
  const std::size_t N = static_cast<std::size_t>(pr.dims.pixels), V = static_cast<std::size_t>(pr.man.vecs);
  std::vector<double> u(V), ubar(V, 0.0);
  double sum = 0.0;
  for (double b : pr.man.b) sum += b;
  for (std::size_t l = 0; l < V; ++l) u[l] = ubar[l] = 1.0 / sum;
  if (pr.points.count > 0) {
    u.assign(static_cast<std::size_t>(pr.points.count), 1.0 / pr.points.count);
    std::fill(ubar.begin(), ubar.end(), 0.0);
    for (int e = 0; e < pr.points.count; ++e)
      for (int c = 0; c < pr.man.points; ++c) {
        const double a = pr.points.alpha[static_cast<std::size_t>(c + pr.man.points * e)];
        const int64_t l = pr.man.P[static_cast<std::size_t>(c + pr.man.points * pr.points.simplex[static_cast<std::size_t>(e)])];
        if (a != 0.0) ubar[static_cast<std::size_t>(l)] += (a / pr.man.b[static_cast<std::size_t>(l)]) * u[0];
      }
  }
  for (std::size_t i = 0; i < out.st.u.size(); ++i) out.st.u[i] = u[i % u.size()];
  for (std::size_t i = 0; i < out.st.ubar.size(); ++i) out.st.ubar[i] = ubar[i % V];
  for (auto* a : {&out.st.w, &out.st.wbar, &out.st.p, &out.st.g, &out.st.q})
    std::fill(a->begin(), a->end(), 0.0);
  (void)N;
  return out;
}

// A problem with data points, as the toolbox writes it: the header with
// the extents and the points flag, the points part, the records.
void write_points_file(const std::string& name, const Seeded& pr, const Params& prm,
                       int32_t maxiter) {
  ProblemHeader h;
  h.pixels = pr.dims.pixels;
  h.mimage = pr.dims.mimage;
  h.components = 1;
  h.has_extents = true;
  h.extents[0] = pr.dims.extents[0];
  h.extents[1] = pr.dims.mimage == 2 ? pr.dims.extents[1] : 1;
  h.flags = flag_points;
  FileTarget out;
  open_target(out, name);
  write_problem_head(out, h, pr.data(), prm.lambda, maxiter, prm.sigma, prm.tau, prm.theta,
                     &pr.points);
  const ProblemLayout lay =
      problem_layout(pr.data().mdims, pr.dims.pixels, pr.dims.mimage, pr.points.count);
  const State& st = pr.st;
  const std::vector<double>* arrays[REC_COUNT] = {&st.u, &st.w, &st.ubar, &st.wbar,
                                                  &st.p, &st.g, &st.q,    &pr.s};
  for (int r = 0; r < REC_COUNT; ++r)
    write_elements(out, lay, static_cast<Record>(r), 0, lay.count[r], arrays[r]->data());
  commit(out);
}

void write_file(const std::string& name, const Seeded& pr, const Params& prm, int32_t maxiter) {
  if (pr.points.count > 0) return write_points_file(name, pr, prm, maxiter);
  const State& st = pr.st;
  write_problem_file(name, pr.dims, pr.data(), prm.lambda, maxiter, prm.sigma, prm.tau,
                     prm.theta, st.u.data(), st.w.data(), st.ubar.data(), st.wbar.data(),
                     st.p.data(), st.g.data(), st.q.data(), pr.s.data());
}

// With data points: the sweep on the whole grid in this process.
State sweep_points(const Seeded& pr, const Params& prm) {
  State out = pr.st;
  const solver_detail::PixelTables t = solver_detail::make_pixel_tables(
      pr.dims, pr.data(), SolverParams{prm.lambda, 0, prm.sigma, prm.tau, prm.theta}, true,
      solver_detail::cell_stencil(pr.dims.mimage), nullptr, &pr.points);
  solver_detail::SweepScratch sc = solver_detail::make_sweep_scratch(t);
  const SolverState st{out.u.data(), out.w.data(), out.ubar.data(), out.wbar.data(),
                       out.p.data(), out.g.data(), out.q.data()};
  for (int32_t k = 0; k < prm.iterations; ++k) solver_detail::sweep(t, sc, pr.s.data(), st);
  return out;
}

// The modules' iteration on the whole grid in this process (the sweep over
// the data points when the problem has them).
State iterate(const Seeded& pr, const Params& prm) {
  if (pr.points.count > 0) return sweep_points(pr, prm);
  const State& a = pr.st;
  State out = a;
  run_primal_dual(a.u.data(), a.w.data(), a.ubar.data(), a.wbar.data(), a.p.data(), a.g.data(),
                  a.q.data(), pr.dims, pr.data(), pr.s.data(), prm.lambda, prm.iterations,
                  prm.sigma, prm.tau, prm.theta, out.u.data(), out.w.data(), out.ubar.data(),
                  out.wbar.data(), out.p.data(), out.g.data(), out.q.data());
  return out;
}

// The sweep on the whole grid in this process with the state and the cost
// held as floats, as --precision single holds them, widened back.
State iterate_single(const Seeded& pr, const Params& prm) {
  const solver_detail::PixelTables t = solver_detail::make_pixel_tables(
      pr.dims, pr.data(), SolverParams{prm.lambda, 0, prm.sigma, prm.tau, prm.theta}, true,
      solver_detail::cell_stencil(pr.dims.mimage), nullptr,
      pr.points.count > 0 ? &pr.points : nullptr);
  solver_detail::SweepScratch sc = solver_detail::make_sweep_scratch(t);
  auto floats = [](const std::vector<double>& a) { return std::vector<float>(a.begin(), a.end()); };
  std::vector<float> f[7] = {floats(pr.st.u), floats(pr.st.w), floats(pr.st.ubar),
                             floats(pr.st.wbar), floats(pr.st.p), floats(pr.st.g),
                             floats(pr.st.q)};
  const std::vector<float> s = floats(pr.s);
  const SingleState st{f[0].data(), f[1].data(), f[2].data(), f[3].data(),
                       f[4].data(), f[5].data(), f[6].data()};
  for (int32_t k = 0; k < prm.iterations; ++k) solver_detail::sweep(t, sc, s.data(), st);
  State out;
  std::vector<double>* to[7] = {&out.u, &out.w, &out.ubar, &out.wbar, &out.p, &out.g, &out.q};
  for (int k = 0; k < 7; ++k) to[k]->assign(f[k].begin(), f[k].end());
  return out;
}

// A problem file read back with the reader.
struct FileState {
  ProblemDescription d;
  State st;
  std::vector<double> s;
};

FileState read_state(const std::string& name) {
  FileReader in;
  open_reader(in, name);
  FileState f;
  f.d = read_problem_description(in);
  std::vector<double>* arrays[REC_COUNT] = {&f.st.u, &f.st.w, &f.st.ubar, &f.st.wbar,
                                            &f.st.p, &f.st.g, &f.st.q, &f.s};
  for (int r = 0; r < REC_COUNT; ++r) {
    const int64_t n = f.d.layout.count[r];
    arrays[r]->resize(static_cast<std::size_t>(n));
    if (n > 0) read_elements(in, f.d, static_cast<Record>(r), 0, n, arrays[r]->data());
  }
  return f;
}

void expect_same_state(const State& got, const State& want, const std::string& what) {
  expect_arrays_match(got, want, what, same_bits);
}

// ---------------------------------------------------------------------------
// Files and folders.

// The log without its last column (the seconds), line by line.
std::string log_figures(const std::string& name) {
  std::istringstream in(file_text(name));
  std::string line, out;
  while (std::getline(in, line)) out += line.substr(0, line.rfind(',')) + "\n";
  return out;
}

int count_lines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// ---------------------------------------------------------------------------
// Running the program.

struct Launch {
  std::vector<std::string> args;  // the program's arguments
  int ranks = 0;                  // > 0: started by mpirun with this many ranks
  std::string err;                // file that receives stdout and stderr
  long file_size_limit = -1;      // >= 0: RLIMIT_FSIZE of the process, SIGXFSZ ignored
};

pid_t start(const Launch& l) {
  return program_fixtures::start_program(program, l.args, l.ranks, l.err, l.file_size_limit, {});
}

// The exit status, or 128 + the signal that ended the process.
int finish(pid_t pid) { return program_fixtures::finish_program(pid, 0); }


Outcome run(const Scratch& dir, const std::vector<std::string>& args, int ranks = 0,
            long file_size_limit = -1) {
  const std::string err = dir / "stderr.txt";
  const int status = finish(start({args, ranks, err, file_size_limit}));
  return {status, file_text(err)};
}

// Threads and ranks of one run: ranks 0 is one process without mpirun.
struct Split {
  int ranks, threads;
};

std::string split_name(const Split& s) {
  return std::to_string(s.ranks) + " rank(s) x " + std::to_string(s.threads) + " thread(s)";
}

// ---------------------------------------------------------------------------
// The bitwise table.  Each row is one problem, run on one process with each
// thread count, then under mpirun with each split; every run's OUTPUT must
// be run_primal_dual's state and its log the one-thread run's; with
// --precision single the sweep's over floats in this process.

struct Row {
  const char* name;
  std::vector<int> extents;
  int vecs, dm, gr, pts;
  Params prm;
  std::vector<int> threads;
  std::vector<Split> ranks;
  int points_per_simplex = -1;  // >= 0: data points, the vertices and these many in every simplex
};

// Together: threads 1, 2, 3, 7, 15, more threads than units (rows in two
// dimensions, pixels in one); ranks 2 to 5 with 1 to 3 threads each, more
// ranks than units; dmanifold 1, 2 and 3; the wide sweep (dmanifold 2,
// two dimensions, at least 4 simplices); extents that the parts do not
// divide evenly (odd ones too), N0 = 1 and N1 = 1.
const Row rows[] = {
    {"line_dm1", {11}, 4, 1, 3, 2, {0.3, 5, 0.4, 0.3, 1.0}, {1, 2, 3, 7, 15},
     {{2, 1}, {3, 2}, {5, 3}}},
    {"short_line_dm2", {3}, 5, 2, 4, 3, {0.5, 4, 0.5, 0.4, 0.7}, {1, 2, 7},
     {{4, 1}, {5, 2}}},
    {"grid_dm3", {7, 5}, 5, 3, 4, 3, {0.4, 5, 0.6, 0.3, 1.0}, {1, 2, 3, 7},
     {{2, 3}, {4, 1}}},
    {"grid_wide", {9, 10}, 9, 2, 8, 3, {0.2, 5, 0.5, 0.4, 1.0}, {1, 3, 7, 15},
     {{3, 3}, {5, 2}}},
    {"grid_odd", {17, 19}, 5, 2, 4, 3, {0.2, 4, 0.5, 0.4, 1.0}, {1, 3, 7},
     {{2, 2}, {3, 1}, {5, 2}}},
    {"grid_wide_two_rows", {6, 2}, 6, 2, 5, 3, {0.2, 4, 0.5, 0.4, 1.0}, {1, 15},
     {{2, 2}, {5, 3}}},
    {"grid_n0_is_1", {1, 9}, 4, 2, 3, 3, {0.3, 5, 0.5, 0.5, 1.0}, {1, 2, 7},
     {{2, 2}, {5, 1}}},
    {"grid_n1_is_1", {8, 1}, 4, 1, 3, 2, {0.3, 5, 0.5, 0.5, 1.0}, {1, 3},
     {{3, 1}}},
    // Data points: weights over them per pixel, the regulariser on L v.
    {"points_line_dm1", {11}, 4, 1, 3, 2, {0.3, 5, 0.3, 0.2, 1.0}, {1, 3, 15},
     {{2, 1}, {5, 3}}, 2},
    {"points_grid_wide", {9, 10}, 9, 2, 8, 3, {0.2, 5, 0.3, 0.2, 1.0}, {1, 3, 7, 15},
     {{3, 3}, {5, 2}}, 3},
    {"points_grid_dm3", {7, 5}, 5, 3, 4, 3, {0.4, 5, 0.3, 0.2, 1.0}, {1, 2, 7},
     {{2, 3}}, 1},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class Table : public ::testing::TestWithParam<Row> {
 protected:
  // Writes the row's problem and runs it on one thread; the log of that
  // run is the one every other run must repeat.
  void SetUp() override {
    const Row& c = GetParam();
    ASSERT_FALSE(dir.dir.empty());
    pr = make_seeded(c.extents, c.vecs, c.dm, c.gr, c.pts, 101 + static_cast<unsigned>(c.extents[0]),
                     c.points_per_simplex);
    input = dir / "in.mtv";
    write_file(input, pr, c.prm, 1000);
    want = iterate(pr, c.prm);
    const Outcome o = run(dir, args(dir / "one.mtv", dir / "one.csv", 1));
    ASSERT_EQ(o.status, 0) << o.err;
    figures = log_figures(dir / "one.csv");
    // Checks at 0, 2, 4 and the last iteration.
    ASSERT_EQ(count_lines(figures), 1 + 1 + c.prm.iterations / 2 + c.prm.iterations % 2);
    // The adaptive method with the forward gradient on one thread: its
    // state and figures are the ones every other split must repeat.
    std::vector<std::string> a = args(dir / "one_adaptive.mtv", dir / "one_adaptive.csv", 1);
    a.insert(a.end(), {"--method", "adaptive", "--gradient", "forward"});
    const Outcome oa = run(dir, a);
    ASSERT_EQ(oa.status, 0) << oa.err;
    want_adaptive = read_state(dir / "one_adaptive.mtv").st;
    figures_adaptive = log_figures(dir / "one_adaptive.csv");
    // Single precision on one thread: its log is the one to repeat.
    want_single = iterate_single(pr, c.prm);
    std::vector<std::string> s = args(dir / "one_single.mtv", dir / "one_single.csv", 1);
    s.insert(s.end(), {"--precision", "single"});
    const Outcome os = run(dir, s);
    ASSERT_EQ(os.status, 0) << os.err;
    expect_same_state(read_state(dir / "one_single.mtv").st, want_single, "single, one thread");
    figures_single = log_figures(dir / "one_single.csv");
    expect_single_checkpoint_goes_on();
  }

  // The adaptive method in single precision: its checkpoint after 3
  // iterations goes on (in single precision, as its trailer says, here on
  // two threads) to the state of the whole run.
  void expect_single_checkpoint_goes_on() {
    const std::string ck = dir / "single_ck.mtv";
    std::vector<std::string> a = args(dir / "single_whole.mtv", dir / "single_whole.csv", 1);
    a.insert(a.end(), {"--method", "adaptive", "--precision", "single", "--checkpoint", ck,
                       "--checkpoint-every", "3"});
    const Outcome o = run(dir, a);
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(read_state(ck).d.maxiter, GetParam().prm.iterations - 3);
    const Outcome c = run(dir, {ck, dir / "single_continued.mtv", "--quiet", "--threads", "2"});
    ASSERT_EQ(c.status, 0) << c.err;
    expect_same_state(read_state(dir / "single_continued.mtv").st,
                      read_state(dir / "single_whole.mtv").st, "single, continued");
  }

  std::vector<std::string> args(const std::string& out, const std::string& log, int threads) {
    return {input, out, "--quiet", "--threads", std::to_string(threads), "--iterations",
            std::to_string(GetParam().prm.iterations), "--check-every", "2", "--log", log};
  }

  void expect_run(const Split& s) {
    const std::string out = dir / "out.mtv", log = dir / "out.csv";
    fs::remove(out);
    const Outcome o = run(dir, args(out, log, s.threads), s.ranks);
    ASSERT_EQ(o.status, 0) << split_name(s) << ": " << o.err;
    const FileState f = read_state(out);
    expect_same_state(f.st, want, split_name(s));
    EXPECT_EQ(f.d.maxiter, 0) << split_name(s);
    EXPECT_EQ(log_figures(log), figures) << split_name(s);
    std::vector<std::string> a = args(out, log, s.threads);
    a.insert(a.end(), {"--method", "adaptive", "--gradient", "forward"});
    fs::remove(out);
    const Outcome oa = run(dir, a, s.ranks);
    ASSERT_EQ(oa.status, 0) << split_name(s) << ", adaptive: " << oa.err;
    expect_same_state(read_state(out).st, want_adaptive, split_name(s) + ", adaptive");
    EXPECT_EQ(log_figures(log), figures_adaptive) << split_name(s) << ", adaptive";
    std::vector<std::string> sp = args(out, log, s.threads);
    sp.insert(sp.end(), {"--precision", "single"});
    fs::remove(out);
    const Outcome os = run(dir, sp, s.ranks);
    ASSERT_EQ(os.status, 0) << split_name(s) << ", single: " << os.err;
    expect_same_state(read_state(out).st, want_single, split_name(s) + ", single");
    EXPECT_EQ(log_figures(log), figures_single) << split_name(s) << ", single";
  }

  Scratch dir;
  Seeded pr;
  std::string input, figures, figures_adaptive, figures_single;
  State want, want_adaptive, want_single;
};

TEST_P(Table, ThreadsGiveTheModulesState) {
  for (int t : GetParam().threads) expect_run({0, t});
}

TEST_P(Table, RanksGiveTheModulesState) {
  const std::string reason = no_ranks_reason();
  if (!reason.empty()) GTEST_SKIP() << "runs under mpirun skipped: " << reason;
  for (const Split& s : GetParam().ranks) expect_run(s);
}

INSTANTIATE_TEST_SUITE_P(Rows, Table, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& i) { return i.param.name; });

// ---------------------------------------------------------------------------
// OUTPUT.

TEST(Output, MaxiterIsWhatIsLeftAndTheFileHoldsNoTrailer) {
  Scratch dir;
  const Params prm{0.3, 4, 0.5, 0.4, 1.0};
  const Seeded pr = make_seeded({5, 4}, 4, 2, 3, 3, 7);
  write_file(dir / "in.mtv", pr, prm, prm.iterations);
  // Without --iterations: the input's maxiter, and nothing is left.
  const Outcome o = run(dir, {dir / "in.mtv", dir / "out.mtv", "--quiet", "--threads", "2"});
  ASSERT_EQ(o.status, 0) << o.err;
  const FileState f = read_state(dir / "out.mtv");
  expect_same_state(f.st, iterate(pr, prm), "the input's maxiter");
  EXPECT_EQ(f.d.maxiter, 0);
  EXPECT_TRUE(f.d.header.has_extents);
  EXPECT_EQ(f.d.header.extents[0], 5);
  EXPECT_EQ(f.d.header.extents[1], 4);
  EXPECT_NE(f.d.header.flags & flag_program, 0);
  EXPECT_EQ(f.d.header.flags & (flag_trailer | flag_forward_gradient), 0);
  EXPECT_EQ(f.d.trailer_bytes, 0);
  EXPECT_TRUE(same_bits(f.s, pr.s));
  EXPECT_EQ(f.d.lambda, prm.lambda);
  EXPECT_EQ(f.d.sigma, prm.sigma);
  EXPECT_EQ(f.d.tau, prm.tau);
  EXPECT_EQ(f.d.theta, prm.theta);
}

TEST(Output, NoIterationGivesTheInputBack) {
  Scratch dir;
  const Params prm{0.3, 0, 0.5, 0.4, 1.0};
  const Seeded pr = make_seeded({7}, 4, 1, 3, 2, 8);
  write_file(dir / "in.mtv", pr, prm, 9);
  const Outcome o = run(dir, {dir / "in.mtv", dir / "out.mtv", "--quiet", "--iterations", "0"});
  ASSERT_EQ(o.status, 0) << o.err;
  const FileState f = read_state(dir / "out.mtv");
  expect_same_state(f.st, pr.st, "--iterations 0");
  EXPECT_TRUE(same_bits(f.s, pr.s));
  EXPECT_EQ(f.d.maxiter, 0);
}

TEST(Output, OutputMayBeInput) {
  const Params prm{0.2, 5, 0.5, 0.4, 1.0};
  const Seeded pr = make_seeded({6, 5}, 6, 2, 5, 3, 9);
  std::vector<Split> splits = {{0, 3}};
  if (no_ranks_reason().empty()) splits.push_back({3, 2});
  for (const Split& how : splits) {
    Scratch dir;
    const std::string name = dir / "state.mtv";
    write_file(name, pr, prm, prm.iterations);
    const Outcome o =
        run(dir, {name, name, "--quiet", "--threads", std::to_string(how.threads)}, how.ranks);
    ASSERT_EQ(o.status, 0) << split_name(how) << ": " << o.err;
    const FileState f = read_state(name);
    expect_same_state(f.st, iterate(pr, prm), "OUTPUT = INPUT, " + split_name(how));
    EXPECT_EQ(f.d.maxiter, 0);
    // Nothing is left beside it.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.dir))
      files += e.path().filename() != "stderr.txt";
    EXPECT_EQ(files, 1) << split_name(how);
  }
}

// ---------------------------------------------------------------------------
// Stopping and continuing.  A problem that takes about a second on two
// threads; interrupted runs go on with another thread count.

struct Long {
  Scratch dir;
  Seeded pr;
  Params prm{0.2, 0, 0.15, 0.15, 1.0};  // small enough steps to stay finite
  int32_t iterations = 0;
  std::string input, want_name;

  // Writes the problem with as many iterations as take about a second and
  // a half on two threads (at most `most`, at least 60: a sanitizer build
  // is slow), and runs it without interruption.
  explicit Long(int32_t most, int points_per_simplex = -1) {
    pr = make_seeded({96, 96}, 9, 2, 8, 3, 21, points_per_simplex);
    input = dir / "in.mtv";
    want_name = dir / "want.mtv";
    // The time of an iteration: runs of 10 and 50 iterations, less the start.
    auto timed = [&](int32_t its) {
      write_file(input, pr, prm, its);
      const auto t0 = std::chrono::steady_clock::now();
      const Outcome o = run(dir, {input, want_name, "--quiet", "--threads", "2"});
      EXPECT_EQ(o.status, 0) << o.err;
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    };
    const double t10 = timed(10);
    const double per = std::max(timed(50) - t10, 1e-6) / 40;
    iterations = static_cast<int32_t>(std::max(60.0, std::min<double>(most, 1.5 / per)));
    write_file(input, pr, prm, iterations);
    const Outcome o = run(dir, {input, want_name, "--quiet", "--threads", "2"});
    EXPECT_EQ(o.status, 0) << o.err;
  }

  // Continues NAME on three threads (or as `how` says); OUTPUT must be the
  // uninterrupted state.
  void expect_continues(const std::string& name, const std::string& what,
                        Split how = {0, 3}) {
    const std::string out = dir / "continued.mtv";
    const Outcome o =
        run(dir, {name, out, "--quiet", "--threads", std::to_string(how.threads)}, how.ranks);
    ASSERT_EQ(o.status, 0) << what << ", " << split_name(how) << ": " << o.err;
    const FileState got = read_state(out), want = read_state(want_name);
    expect_same_state(got.st, want.st, what);
    EXPECT_EQ(got.d.maxiter, 0) << what;
  }

  // The iterations a running process has done, as its latest checkpoint
  // tells (-1 before the first).
  int64_t done_in_checkpoint(const std::string& ck) const {
    return program_fixtures::done_in_checkpoint(ck, iterations);
  }
};

// The iteration of the latest progress line in ERR (-1 before the first).
int64_t done_in_progress(const std::string& err) {
  const std::string t = file_text(err);
  const std::size_t at = t.rfind(" it  ");
  if (at == std::string::npos) return -1;
  const std::size_t nl = t.find_last_of("\r\n", at);
  const std::size_t from = nl == std::string::npos ? 0 : nl + 1;
  return std::atoll(t.substr(from, at - from).c_str());
}

// Waits until ready() or the process ends (the caller then sees its status).
void wait_for(const std::function<bool()>& ready, pid_t pid) {
  while (!ready()) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST(Faults, KilledAndContinuedFromTheCheckpoint) {
  Long lg(600);
  ASSERT_FALSE(HasFailure());
  // The second checkpoint goes on under mpirun when it can.
  const Split later = no_ranks_reason().empty() ? Split{3, 1} : Split{0, 3};
  for (int64_t at : {lg.iterations / 4, lg.iterations * 3 / 5}) {
    SCOPED_TRACE("killed after iteration " + std::to_string(at));
    const std::string ck = lg.dir / "ck.mtv";
    fs::remove(ck);
    const pid_t pid = start({{lg.input, lg.dir / "out.mtv", "--quiet", "--threads", "2",
                              "--checkpoint", ck, "--checkpoint-every", "7"},
                             0, lg.dir / "stderr.txt", -1});
    ASSERT_GT(pid, 0);
    wait_for([&] { return lg.done_in_checkpoint(ck) >= at; }, pid);
    ::kill(pid, SIGKILL);
    ASSERT_EQ(finish(pid), 128 + SIGKILL) << "the run ended before the kill: "
                                          << file_text(lg.dir / "stderr.txt");
    EXPECT_FALSE(exists(lg.dir / "out.mtv"));
    EXPECT_EQ(temporaries(lg.dir.dir), std::vector<std::string>()) << "left by the killed run";
    const FileState c = read_state(ck);
    EXPECT_NE(c.d.header.flags & flag_trailer, 0);
    EXPECT_GE(lg.iterations - c.d.maxiter, at);
    EXPECT_GT(c.d.maxiter, 0);
    EXPECT_EQ((lg.iterations - c.d.maxiter) % 7, 0);
    lg.expect_continues(ck, "continued checkpoint", at == lg.iterations / 4 ? Split{0, 3} : later);
  }
}

TEST(Faults, AdaptiveKilledAndContinuedFromTheCheckpoint) {
  // The adaptive method's checkpoint carries its steps: a run killed at any
  // moment and continued ends where an uninterrupted run ends; also over
  // data points.
  for (const int points : {-1, 2}) {
  SCOPED_TRACE(points < 0 ? "vertices" : "data points");
  Long lg(600, points);
  ASSERT_FALSE(HasFailure());
  const std::vector<std::string> method = {"--method", "adaptive", "--gradient", "forward"};
  std::vector<std::string> whole = {lg.input, lg.dir / "whole.mtv", "--quiet", "--threads", "2"};
  whole.insert(whole.end(), method.begin(), method.end());
  const Outcome o = run(lg.dir, whole);
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string ck = lg.dir / "ck.mtv";
  std::vector<std::string> part = {lg.input, lg.dir / "out.mtv", "--quiet", "--threads", "2",
                                   "--checkpoint", ck, "--checkpoint-every", "7"};
  part.insert(part.end(), method.begin(), method.end());
  const pid_t pid = start({part, 0, lg.dir / "stderr.txt", -1});
  ASSERT_GT(pid, 0);
  wait_for([&] { return lg.done_in_checkpoint(ck) >= 200; }, pid);
  ::kill(pid, SIGKILL);
  // On a busy machine the poll may see the checkpoint only after the run
  // ended; its last checkpoint then still has iterations to go.
  const int status = finish(pid);
  ASSERT_TRUE(status == 128 + SIGKILL || status == 0) << status << ": "
                                                      << file_text(lg.dir / "stderr.txt");
  EXPECT_EQ(temporaries(lg.dir.dir), std::vector<std::string>()) << "left by the killed run";
  ASSERT_GT(read_state(ck).d.maxiter, 0);
  // Continued with no method flag: the checkpoint says which.
  const Outcome c = run(lg.dir, {ck, lg.dir / "continued.mtv", "--quiet", "--threads", "3"});
  ASSERT_EQ(c.status, 0) << c.err;
  expect_same_state(read_state(lg.dir / "continued.mtv").st, read_state(lg.dir / "whole.mtv").st,
                    "adaptive, continued");
  // A plain method on the adaptive checkpoint is refused.
  const Outcome r = run(lg.dir, {ck, lg.dir / "x.mtv", "--quiet", "--method", "plain"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot go on with --method plain"), std::string::npos) << r.err;
  }
}

TEST(Faults, InterruptedOnceWritesTheStateAfterAWholeIteration) {
  Long lg(400);
  ASSERT_FALSE(HasFailure());
  struct Case {
    const char* name;
    bool checkpoint;
    int signal;
  };
  for (const Case& c : {Case{"SIGINT with a checkpoint", true, SIGINT},
                        Case{"SIGINT without a checkpoint", false, SIGINT},
                        Case{"SIGTERM with a checkpoint", true, SIGTERM}}) {
    SCOPED_TRACE(c.name);
    const std::string ck = lg.dir / "ck.mtv", out = lg.dir / "out.mtv",
                      err = lg.dir / "stderr.txt";
    fs::remove(ck);
    fs::remove(out);
    std::vector<std::string> args = {lg.input, out, "--threads", "2"};
    if (c.checkpoint) {
      args.insert(args.end(), {"--quiet", "--checkpoint", ck, "--checkpoint-every", "10"});
    } else {
      args.insert(args.end(), {"--progress", "0.001"});
    }
    const pid_t pid = start({args, 0, err, -1});
    ASSERT_GT(pid, 0);
    // Well inside the run (and so past the handler's installation).
    wait_for([&] {
      return (c.checkpoint ? lg.done_in_checkpoint(ck) : done_in_progress(err)) >=
             lg.iterations / 3;
    }, pid);
    ::kill(pid, c.signal);
    ASSERT_EQ(finish(pid), 2) << file_text(err);
    const std::string written = c.checkpoint ? ck : out;
    if (c.checkpoint) {
      EXPECT_FALSE(exists(out));
    }
    const FileState f = read_state(written);
    EXPECT_GT(f.d.maxiter, 0);
    EXPECT_LT(f.d.maxiter, lg.iterations);
    EXPECT_EQ((f.d.header.flags & flag_trailer) != 0, c.checkpoint);
    if (!c.checkpoint) {
      EXPECT_NE(file_text(err).find("interrupted after"), std::string::npos) << file_text(err);
    }
    lg.expect_continues(written, c.name);
  }
}

TEST(Faults, FailedCheckpointLeavesThePreviousOne) {
  Scratch dir;
  const Params prm{0.2, 6, 0.5, 0.4, 1.0};
  const Seeded pr = make_seeded({6, 5}, 6, 2, 5, 3, 31);
  const std::string input = dir / "in.mtv", out = dir / "out.mtv", ck = dir / "ck.mtv";
  write_file(input, pr, prm, prm.iterations);
  // The previous checkpoint: a run stopped by the size limit right after it
  // would be the same file; here a whole run leaves its last one.
  {
    const Outcome o = run(dir, {input, dir / "first.mtv", "--quiet", "--checkpoint", ck,
                                "--checkpoint-every", "4"});
    ASSERT_EQ(o.status, 0) << o.err;
  }
  const std::string previous = file_text(ck);
  ASSERT_FALSE(previous.empty());
  struct Case {
    std::string target;
    long size_limit;
    const char* fragment;
  };
  const Case cases[] = {
      {"/dev/full", -1, "mtv-solve: /dev/full cannot be written ("},
      {dir / "missing/ck.mtv", -1, "/missing/ck.mtv cannot be created (No such file or directory)"},
      {ck, static_cast<long>(previous.size() / 2), "ck.mtv cannot be written (File too large)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const Outcome o = run(dir, {input, out, "--quiet", "--threads", "2", "--checkpoint", c.target,
                                "--checkpoint-every", "2"},
                          0, c.size_limit);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find(c.fragment), std::string::npos) << o.err;
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(file_text(ck), previous);
  }
  // No temporary is left behind.
  for (const auto& e : fs::directory_iterator(dir.dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// ---------------------------------------------------------------------------
// The adaptive method.

// The adaptive method is the sweep with its diagonal steps from the
// standard start, bit for bit: the steps of adaptive.h scaled by 0.99 over
// the norm estimate, a primal weight of 1, over-relaxed by 1.7.
TEST(Adaptive, IsTheSweepWithItsDiagonalSteps) {
  Scratch dir;
  const Params prm{0.2, 30, 0.5, 0.4, 1.0};
  const Seeded pr = standard_start(make_seeded({9, 10}, 9, 2, 8, 3, 51));
  write_file(dir / "in.mtv", pr, prm, prm.iterations);
  const Outcome o = run(dir, {dir / "in.mtv", dir / "out.mtv", "--quiet", "--threads", "3",
                              "--method", "adaptive"});
  ASSERT_EQ(o.status, 0) << o.err;
  const ManifoldData md = pr.data();
  const solver_detail::Stencil stencil = solver_detail::cell_stencil(2);
  const solver_detail::DiagonalSteps pc = pc_steps(pr.dims, md, stencil);
  const solver_detail::DiagonalSteps d =
      scaled_steps(pc, 0.99 / estimate_norm(pr.dims, md, stencil, &pc), 1.0);
  solver_detail::PixelTables t = solver_detail::make_pixel_tables(
      pr.dims, md, SolverParams{prm.lambda, 0, prm.sigma, prm.tau, prm.theta}, true, stencil, &d);
  t.relax = 1.7;
  solver_detail::SweepScratch sc = solver_detail::make_sweep_scratch(t);
  State want = pr.st;
  const SolverState st{want.u.data(), want.w.data(), want.ubar.data(), want.wbar.data(),
                       want.p.data(), want.g.data(), want.q.data()};
  for (int k = 0; k < prm.iterations; ++k) solver_detail::sweep(t, sc, pr.s.data(), st);
  expect_same_state(read_state(dir / "out.mtv").st, want, "adaptive");
}

// A checkpoint of a coarser level of a coarse-to-fine run (the trailer's
// state word 2), which this version no longer runs, is refused with a
// message that says so.
TEST(Adaptive, RefusesACoarserLevelsCheckpoint) {
  Scratch dir;
  const Params prm{0.2, 6, 0.5, 0.4, 1.0};
  const Seeded pr = make_seeded({5, 4}, 4, 2, 3, 3, 61);
  write_file(dir / "in.mtv", pr, prm, prm.iterations);
  const std::string ck = dir / "ck.mtv";
  const Outcome o = run(dir, {dir / "in.mtv", dir / "out.mtv", "--quiet", "--method", "adaptive",
                              "--checkpoint", ck, "--checkpoint-every", "2"});
  ASSERT_EQ(o.status, 0) << o.err;
  // The state word (the eighth) becomes 2, the checksum follows it.
  std::string bytes = file_text(ck);
  FileReader in;
  open_reader(in, ck);
  const ProblemDescription d = read_problem_description(in);
  const std::size_t at = static_cast<std::size_t>(d.trailer_offset + 8 * 7);
  const std::size_t sum_at = static_cast<std::size_t>(d.trailer_offset + d.trailer_bytes);
  uint64_t word, sum;
  std::memcpy(&word, bytes.data() + at, 8);
  std::memcpy(&sum, bytes.data() + sum_at, 8);
  ASSERT_EQ(word, 0u);
  sum = sum - trailer_word_hash(word, 7) + trailer_word_hash(2, 7);
  word = 2;
  std::memcpy(&bytes[at], &word, 8);
  std::memcpy(&bytes[sum_at], &sum, 8);
  const std::string old = dir / "old.mtv";
  {
    std::ofstream f(old, std::ios::binary);
    f << bytes;
  }
  const Outcome r = run(dir, {old, dir / "x.mtv", "--quiet"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is a checkpoint of a coarser level of a coarse-to-fine run, which this "
                       "version no longer runs"), std::string::npos) << r.err;
  EXPECT_FALSE(exists(dir / "x.mtv"));
}

// ---------------------------------------------------------------------------
// Bad invocations: the exit status and a fragment of the message; nothing
// is written.

TEST(Faults, BadInvocations) {
  Scratch dir;
  const Params prm{0.3, 3, 0.5, 0.4, 1.0};
  Seeded pr = make_seeded({4, 3}, 4, 2, 3, 3, 41);
  const std::string good = dir / "good.mtv", out = dir / "out.mtv";
  write_file(good, pr, prm, prm.iterations);
  const std::string bytes = file_text(good);
  auto write_bytes_to = [&](const std::string& name, const std::string& b) {
    std::ofstream(name, std::ios::binary) << b;
  };
  // Cut short.
  const std::string cut = dir / "cut.mtv";
  write_bytes_to(cut, bytes.substr(0, 100));
  // A file from before the extents were recorded: no marker.
  const std::string old = dir / "old.mtv";
  std::string no_marker = bytes;
  no_marker[20] = no_marker[21] = no_marker[22] = '\0';
  write_bytes_to(old, no_marker);
  // A state of the forward gradient.
  const std::string forward = dir / "forward.mtv";
  {
    const Outcome o =
        run(dir, {good, forward, "--quiet", "--gradient", "forward", "--iterations", "1"});
    ASSERT_EQ(o.status, 0) << o.err;
  }
  // Not-a-number in the data cost.
  const std::string nan = dir / "nan.mtv";
  pr.s[5] = std::numeric_limits<double>::quiet_NaN();
  write_file(nan, pr, prm, prm.iterations);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string fragment;  // empty: the run succeeds and writes OUTPUT
  };
  const std::string missing = dir / "missing.mtv";
  const Case cases[] = {
      {{missing, out}, 1, "mtv-solve: " + missing + " cannot be opened (No such file or directory)"},
      {{dir.dir, out}, 1, "mtv-solve: " + dir.dir + " is a folder"},
      {{cut, out}, 1, "mtv-solve: " + cut + ": the file ends at byte 100, inside "},
      {{old, out}, 1, old + " does not record the image's extents"},
      {{old, out, "--extents", "4x3"}, 0, ""},
      {{old, out, "--extents", "3x3"}, 1, "the extents 3x3 do not give the 12 pixels of " + old},
      {{good, out, "--extents", "6x2"}, 1, "--extents 6x2 disagrees with " + good + "'s 4x3"},
      {{good, out, "--extents", "4by3"}, 1, "--extents must be N0xN1"},
      {{forward, out, "--gradient", "cell"}, 1,
       forward + " holds the state of a run with the forward gradient; it cannot go on with "
                 "--gradient cell"},
      {{good, out, "--threads", "0"}, 1, "--threads"},
      {{good}, 1, "OUTPUT"},
      {{nan, out}, 3, "mtv-solve: the state turned non-finite by iteration 0; nothing written"},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const auto& a : c.args) what += " " + a;
    SCOPED_TRACE("mtv-solve" + what);
    fs::remove(out);
    std::vector<std::string> args = c.args;
    args.push_back("--quiet");
    const Outcome o = run(dir, args);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.fragment.empty()) {
      EXPECT_TRUE(exists(out));
      fs::rename(out, dir / "ran.mtv");
    } else {
      EXPECT_NE(o.err.find(c.fragment), std::string::npos) << o.err;
      EXPECT_FALSE(exists(out));
    }
  }
  // The file without extents runs as the one with them.
  const FileState a = read_state(dir / "ran.mtv");
  {
    const Outcome o = run(dir, {good, out, "--quiet"});
    ASSERT_EQ(o.status, 0) << o.err;
  }
  expect_same_state(a.st, read_state(out).st, "--extents on a file without them");
}

}  // namespace
