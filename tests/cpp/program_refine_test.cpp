// SPDX-License-Identifier: GPL-3.0-or-later
// mtv-solve's refinement on the true energy (--refine) and its image
// (--result), started as a separate process: the same bytes for every
// split into threads and ranks, the lifted mean of --result as the means'
// kernels give it, a run killed during the refinement and continued from
// its checkpoint to the bytes of one that was not, and the refusals.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/npy.h"
#include "files/problem_file.h"
#include "files/trailer.h"
#include "fixtures.h"
#include "means/means.h"
#include "program_fixtures.h"
#include "support/errors.h"

namespace {

using namespace program_fixtures;

// A lifted problem whose values live on a manifold of kind `kind`: a
// random lifted operator over V vertices at random places of the
// manifold, a positive random state (so that the lifted mean has weights),
// and observed values near a smooth field, a few pixels unobserved.
struct Refinable {
  ImageDims dims;
  fixtures::Manifold man;
  ObservedPart obs;
  std::vector<double> arrays[REC_COUNT];
  std::vector<double> f;
};

// A point of the manifold near the smooth field's value at (a, b).
std::vector<double> field_value(int32_t kind, double a, double b, std::mt19937& rng) {
  std::normal_distribution<double> noise(0.0, 0.15);
  if (kind == kind_strip) return {std::fmod(3.0 + 2.0 * a + noise(rng) + 6.283185307179586, 6.283185307179586),
                                  0.5 * b + noise(rng)};
  std::vector<double> v = {std::cos(a) + noise(rng), std::sin(a) + noise(rng), 1.0 + b + noise(rng)};
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (double& x : v) x /= n;
  return v;
}

Refinable make_refinable(int32_t kind, const std::vector<int>& extents, unsigned seed) {
  std::mt19937 rng(seed);
  Refinable pr;
  pr.dims.mimage = static_cast<int32_t>(extents.size());
  pr.dims.pixels = static_cast<int32_t>(fixtures::product(extents));
  pr.dims.extents.assign(extents.begin(), extents.end());
  const int V = 9, dm = 2, gr = 8, pts = 3;
  pr.man = fixtures::random_manifold(V, dm, gr, pts, rng);
  pr.obs.kind = kind;
  pr.obs.d = kind == kind_strip ? 2 : 3;
  for (int l = 0; l < V; ++l) {
    const std::vector<double> v = field_value(kind, 0.7 * l, 0.1 * (l % 3), rng);
    pr.obs.vertices.insert(pr.obs.vertices.end(), v.begin(), v.end());
  }
  const std::size_t N = static_cast<std::size_t>(pr.dims.pixels), m = extents.size();
  const std::size_t nw = std::size_t{dm} * gr * m * N;
  const std::size_t counts[REC_COUNT] = {V * N, nw, V * N, nw, V * m * N, nw, N, V * N};
  for (int r = 0; r < REC_COUNT; ++r) pr.arrays[r] = fixtures::random_values(counts[r], rng, 0.0, 0.1);
  for (double& u : pr.arrays[REC_U]) u = 0.01 + u;
  const int N0 = extents[0];
  for (std::size_t p = 0; p < N; ++p) {
    const double a = 2.0 * static_cast<double>(p % N0) / N0, b = static_cast<double>(p / N0) / N0;
    std::vector<double> v = field_value(kind, a, b, rng);
    if (p % 11 == 5) v.assign(v.size(), std::nan(""));  // unobserved
    pr.f.insert(pr.f.end(), v.begin(), v.end());
  }
  return pr;
}

void write_refinable(const std::string& name, const Refinable& pr, int32_t maxiter) {
  const int32_t n1 = pr.dims.mimage == 2 ? pr.dims.extents[1] : 1;
  const ProblemHeader h{pr.dims.pixels, pr.dims.mimage, 1, true, {pr.dims.extents[0], n1},
                        flag_observed};
  const ManifoldData md = fixtures::manifold_data(pr.man);
  FileTarget out;
  open_target(out, name);
  write_problem_head(out, h, md, 0.4, maxiter, 0.15, 0.15, 1.0, nullptr, &pr.obs);
  const ProblemLayout lay = problem_layout(md.mdims, h.pixels, h.mimage, 0, &pr.obs);
  for (int r = 0; r < REC_COUNT; ++r)
    write_elements(out, lay, static_cast<Record>(r), 0, lay.count[r], pr.arrays[r].data());
  write_observed(out, lay, 0, lay.observed_count, pr.f.data());
  commit(out);
}

Outcome run(const Scratch& dir, const std::vector<std::string>& args, int ranks = 0) {
  const std::string err = dir / "stderr.txt";
  const int status = finish_program(start_program(program, args, ranks, err, -1, {}), 0);
  return {status, file_text(err)};
}

// The data of a .npy file written by the program.
std::vector<double> npy_data(const std::string& name) {
  FileReader in;
  open_reader(in, name);
  const NpyHeader h = read_npy_header(in);
  int64_t n = 1;
  for (int64_t e : h.shape) n *= e;
  std::vector<double> v(static_cast<std::size_t>(n));
  read_bytes(in, h.data_offset, 8 * n, v.data());
  return v;
}

// The log's refinement rows without their seconds.
std::string refine_rows(const std::string& log) {
  std::string text = file_text(log), out;
  std::size_t at = 0;
  while ((at = text.find("# refine,", at)) != std::string::npos) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    out += line.substr(0, line.rfind(',')) + "\n";
    at = end;
  }
  return out;
}

struct Split {
  int ranks, threads;
};

}  // namespace

// Every split gives the refined image's bytes and the log's refinement
// rows of one thread, on the sphere, on the strip and in one dimension,
// with every data term (the scale of the last two about the data's noise,
// so that some pixels lie beyond it).
TEST(Refine, TheSameBytesForEverySplit) {
  const struct {
    const char* name;
    int32_t kind;
    std::vector<int> extents;
    int32_t term = term_squared;
    double scale = 0.0;
  } rows[] = {{"sphere", kind_sphere, {13, 11}},
              {"strip", kind_strip, {9, 10}},
              {"lines, one dimension", kind_lines, {40}},
              {"sphere, distance", kind_sphere, {13, 11}, term_distance},
              {"strip, Huber", kind_strip, {9, 10}, term_huber, 0.1},
              {"sphere, truncated", kind_sphere, {13, 11}, term_truncated, 0.2},
              {"lines, one dimension, truncated", kind_lines, {40}, term_truncated, 0.15}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scratch dir;
    Refinable pr = make_refinable(row.kind, row.extents, 7);
    pr.obs.term = row.term;
    pr.obs.scale = row.scale;
    write_refinable(dir / "in.mtv", pr, 5);
    auto args = [&](int threads) {
      return std::vector<std::string>{dir / "in.mtv", dir / "out.mtv", "--quiet", "--threads",
                                      std::to_string(threads), "--refine", "--result",
                                      dir / "x.npy", "--refine-iterations", "60",
                                      "--refine-tol", "0", "--refine-check-every", "7", "--log",
                                      dir / "log.csv"};
    };
    const Outcome one = run(dir, args(1));
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string want = file_text(dir / "x.npy"), want_log = refine_rows(dir / "log.csv");
    ASSERT_NE(want_log.find("# refine,60,"), std::string::npos) << want_log;
    for (const double v : npy_data(dir / "x.npy")) ASSERT_TRUE(std::isfinite(v));
    std::vector<Split> splits = {{0, 2}, {0, 3}, {0, 7}};
    if (no_ranks_reason().empty()) splits.insert(splits.end(), {{2, 1}, {3, 2}, {5, 1}});
    for (const Split& s : splits) {
      SCOPED_TRACE(std::to_string(s.ranks) + " ranks x " + std::to_string(s.threads));
      const Outcome o = run(dir, args(s.threads), s.ranks);
      ASSERT_EQ(o.status, 0) << o.err;
      EXPECT_TRUE(file_text(dir / "x.npy") == want) << "the refined image differs";
      EXPECT_EQ(refine_rows(dir / "log.csv"), want_log);
    }
  }
}

// --result alone is the lifted mean of OUTPUT's u: at every pixel the
// sphere's mean of the vertices with the weights b.*u, 30 iterations.
TEST(Refine, TheResultIsTheLiftedMean) {
  Scratch dir;
  const Refinable pr = make_refinable(kind_sphere, {6, 5}, 3);
  write_refinable(dir / "in.mtv", pr, 4);
  const Outcome o = run(dir, {dir / "in.mtv", dir / "out.mtv", "--quiet", "--threads", "2",
                              "--result", dir / "x.npy"});
  ASSERT_EQ(o.status, 0) << o.err;
  FileReader in;
  open_reader(in, dir / "out.mtv");
  const ProblemDescription d = read_problem_description(in);
  EXPECT_EQ(d.observed.kind, kind_sphere);
  std::vector<double> u(static_cast<std::size_t>(d.layout.count[REC_U])), f(pr.f.size());
  read_elements(in, d, REC_U, 0, d.layout.count[REC_U], u.data());
  read_observed(in, d, 0, d.layout.observed_count, f.data());
  EXPECT_TRUE(std::memcmp(f.data(), pr.f.data(), 8 * f.size()) == 0) << "OUTPUT keeps f";
  const int V = pr.man.vecs;
  for (std::size_t i = 0; i < u.size(); ++i) u[i] *= pr.man.b[i % V];
  std::vector<double> want(3 * static_cast<std::size_t>(pr.dims.pixels));
  sphere_means(pr.obs.vertices.data(), 3, V, u.data(), pr.dims.pixels, 30, want.data());
  EXPECT_TRUE(fixtures::same_bits(npy_data(dir / "x.npy"), want));
}

// Killed during the refinement once a checkpoint of it is whole, the run
// goes on from the checkpoint (on other threads and ranks) to the bytes of
// the run that was not interrupted.
TEST(Refine, KilledAndContinuedFromItsCheckpoint) {
  Scratch dir;
  const Refinable pr = make_refinable(kind_sphere, {96, 96}, 5);
  write_refinable(dir / "in.mtv", pr, 3);
  const std::vector<std::string> refine = {"--quiet", "--refine", "--refine-tol", "0",
                                           "--refine-iterations", "4000", "--threads", "2"};
  std::vector<std::string> whole = {dir / "in.mtv", dir / "whole.mtv", "--result", dir / "whole.npy"};
  whole.insert(whole.end(), refine.begin(), refine.end());
  const Outcome o = run(dir, whole);
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string ck = dir / "ck.mtv";
  std::vector<std::string> part = {dir / "in.mtv", dir / "part.mtv", "--result", dir / "part.npy",
                                   "--checkpoint", ck, "--checkpoint-every", "40"};
  part.insert(part.end(), refine.begin(), refine.end());
  const pid_t pid = start_program(program, part, 0, dir / "stderr.txt", -1, {});
  ASSERT_GT(pid, 0);
  auto refining = [&] {
    try {
      FileReader in;
      open_reader(in, ck);
      const ProblemDescription d = read_problem_description(in);
      const Trailer t = read_trailer(in, d);
      return t.refining && t.refined >= 80;
    } catch (const ArgError&) {
      return false;
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!refining() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(pid, SIGKILL);
  ASSERT_EQ(finish_program(pid, 0), 128 + SIGKILL) << "the run ended before the kill";
  ASSERT_TRUE(refining());
  EXPECT_EQ(temporaries(dir.dir), std::vector<std::string>());
  const bool ranks = no_ranks_reason().empty();
  const Outcome c = run(dir, {ck, dir / "continued.mtv", "--quiet", "--threads", ranks ? "1" : "3",
                              "--result", dir / "continued.npy", "--refine-tol", "0",
                              "--refine-iterations", "4000"},
                        ranks ? 3 : 0);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_TRUE(file_text(dir / "continued.npy") == file_text(dir / "whole.npy"))
      << "the continued refinement's image differs";
}

// Stopped by a signal during the refinement after the lifted phase has
// converged short of its limit, the run's checkpoint leaves no lifted
// iterations, as the refinement's own checkpoints and a host's state do.
TEST(Refine, SignalledCheckpointLeavesNoLiftedIterations) {
  Scratch dir;
  const Refinable pr = make_refinable(kind_sphere, {96, 96}, 5);
  write_refinable(dir / "in.mtv", pr, 50);
  const std::string ck = dir / "ck.mtv";
  const std::vector<std::string> args = {
      dir / "in.mtv", dir / "out.mtv", "--result", dir / "x.npy", "--quiet", "--tol", "1000",
      "--refine", "--refine-tol", "0", "--refine-iterations", "100000000", "--threads", "2",
      "--checkpoint", ck, "--checkpoint-every", "40"};
  const pid_t pid = start_program(program, args, 0, dir / "stderr.txt", -1, {});
  ASSERT_GT(pid, 0);
  auto refined = [&](int64_t& maxiter) {
    try {
      FileReader in;
      open_reader(in, ck);
      const ProblemDescription d = read_problem_description(in);
      maxiter = d.maxiter;
      return read_trailer(in, d).refining;
    } catch (const ArgError&) {
      return false;
    }
  };
  int64_t maxiter = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!refined(maxiter) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(pid, SIGINT);
  ASSERT_EQ(finish_program(pid, 0), 2) << file_text(dir / "stderr.txt");
  ASSERT_TRUE(refined(maxiter));
  EXPECT_EQ(maxiter, 0);
}

// What the refinement needs, asked for where it is missing.
TEST(Refine, Refusals) {
  Scratch dir;
  const Refinable pr = make_refinable(kind_sphere, {4, 3}, 9);
  write_refinable(dir / "in.mtv", pr, 2);
  fixtures::Manifold man = pr.man;
  // The same lifted problem without an observed part.
  const ManifoldData md = fixtures::manifold_data(man);
  ImageDims dims = pr.dims;
  write_problem_file(dir / "plain.mtv", dims, md, 0.4, 2, 0.15, 0.15, 1.0,
                     pr.arrays[REC_U].data(), pr.arrays[REC_W].data(), pr.arrays[REC_UBAR].data(),
                     pr.arrays[REC_WBAR].data(), pr.arrays[REC_P].data(), pr.arrays[REC_G].data(),
                     pr.arrays[REC_Q].data(), pr.arrays[REC_S].data());
  const struct {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{dir / "plain.mtv", dir / "o.mtv", "--refine", "--result", dir / "x.npy"},
       "--refine needs the manifold's geometry and the observed values, which"},
      {{dir / "plain.mtv", dir / "o.mtv", "--result", dir / "x.npy"},
       "--result needs the manifold's geometry"},
      {{dir / "in.mtv", dir / "o.mtv", "--refine"}, "--refine needs --result FILE.npy"},
      {{dir / "in.mtv", dir / "o.mtv", "--observed", dir / "f.npy"},
       "--observed goes with --cost"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    const Outcome o = run(dir, row.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err;
    EXPECT_FALSE(exists(dir / "o.mtv"));
    EXPECT_FALSE(exists(dir / "x.npy"));
  }
}
