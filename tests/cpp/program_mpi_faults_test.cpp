// SPDX-License-Identifier: GPL-3.0-or-later
// mtv-solve under mpirun on its .npy form (a description of no pixels and a
// data cost in .npy format) when things go wrong: a malformed input stops
// every rank with one message (a checkpoint continued with another cost
// too); a rank killed by SIGKILL leaves OUTPUT as it was, the last
// checkpoint whole and no temporary, and the checkpoint goes on; a
// checkpoint from before the cost was recorded goes on; and the output's
// bytes do not depend on the number of ranks.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/npy.h"
#include "fixtures.h"
#include "solver/pixel_kernels.h"
#include "files/problem_file.h"
#include "support/errors.h"
#include "program_fixtures.h"

namespace {

using namespace program_fixtures;
namespace fs = std::filesystem;

void write_text(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

int occurrences(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// ---------------------------------------------------------------------------
// Starting the program under mpirun.

// Starts the program with ARGS (under mpirun with RANKS ranks when RANKS >
// 0), its standard output and error to ERR.
pid_t start(const std::vector<std::string>& args, int ranks, const std::string& err) {
  return program_fixtures::start_program(program, args, ranks, err, -1, {"--bind-to", "none"});
}

// The exit status, or 128 + the signal that ended the process; -1 when it
// has not ended within a minute (it is then killed).
int finish(pid_t pid) { return program_fixtures::finish_program(pid, 60); }


Outcome run(const Scratch& dir, const std::vector<std::string>& args, int ranks) {
  const std::string err = dir / "stderr.txt";
  const int status = finish(start(args, ranks, err));
  return {status, file_text(err)};
}

// The process of rank RANK among the children of mpirun's process PARENT
// (Open MPI gives each its rank in OMPI_COMM_WORLD_RANK), or -1.
pid_t rank_process(pid_t parent, int rank) {
  const std::string want = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (const dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid <= 0) continue;
    const std::string stat = file_text("/proc/" + std::string(e->d_name) + "/stat");
    // pid (comm) state ppid ...: the command may hold blanks, the last ')' ends it
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    const std::string env = file_text("/proc/" + std::string(e->d_name) + "/environ");
    std::size_t at = 0;
    while (at < env.size()) {
      const std::size_t end = env.find('\0', at);
      if (env.compare(at, (end == std::string::npos ? env.size() : end) - at, want) == 0) found = pid;
      if (end == std::string::npos) break;
      at = end + 1;
    }
    if (found > 0) break;
  }
  ::closedir(proc);
  return found;
}

// ---------------------------------------------------------------------------
// A problem in the .npy form: the description (a problem file on an image
// of no pixels) and the data cost.

struct NpyProblem {
  std::string description, cost;
  int vecs = 9;
  std::vector<int64_t> shape;
  fixtures::Manifold man;
  DataPoints points;
  std::vector<double> s;
};

// Data points: the vertices, then two inside every simplex.
DataPoints npy_points(const fixtures::Manifold& man) {
  DataPoints d;
  for (int l = 0; l < man.vecs; ++l)
    for (int s = 0; s < man.gradients && static_cast<int>(d.simplex.size()) == l; ++s)
      for (int c = 0; c < man.points; ++c)
        if (man.P[c + man.points * s] == l) {
          d.simplex.push_back(s);
          for (int k = 0; k < man.points; ++k) d.alpha.push_back(k == c ? 1.0 : 0.0);
          break;
        }
  for (int s = 0; s < man.gradients; ++s)
    for (const double a0 : {0.2, 0.5}) {
      d.simplex.push_back(s);
      d.alpha.insert(d.alpha.end(), {a0, 0.7 - a0, 0.3});
    }
  d.count = static_cast<int32_t>(d.simplex.size());
  return d;
}

// The description with the data points' part.
void write_points_description(const std::string& name, const NpyProblem& pr, int32_t maxiter) {
  ProblemHeader h;
  h.mimage = 2;
  h.components = 1;
  h.has_extents = true;
  h.flags = flag_points;
  FileTarget out;
  open_target(out, name);
  write_problem_head(out, h, fixtures::manifold_data(pr.man), 0.2, maxiter, 0.15, 0.15, 1.0,
                     &pr.points);
  commit(out);
}

NpyProblem write_npy_problem(const Scratch& dir, int n0, int n1, int32_t maxiter, unsigned seed,
                             bool with_points = false) {
  std::mt19937 rng(seed);
  const fixtures::Manifold man = fixtures::random_manifold(9, 2, 8, 3, rng);
  const ManifoldData md = fixtures::manifold_data(man);
  ImageDims none;
  none.pixels = 0;
  none.mimage = 2;
  none.extents = {0, 0};
  NpyProblem pr;
  pr.description = dir / "description.mtv";
  pr.cost = dir / "cost.npy";
  pr.man = man;
  if (with_points) {
    for (double& b : pr.man.b) b = std::fabs(b) + 0.5;
    pr.points = npy_points(pr.man);
  }
  const int first = with_points ? pr.points.count : man.vecs;
  pr.shape = {first, n0, n1};
  const std::vector<double> empty;
  // Steps small enough for the state to stay finite on a random manifold.
  if (with_points)
    write_points_description(pr.description, pr, maxiter);
  else
    write_problem_file(pr.description, none, md, 0.2, maxiter, 0.15, 0.15, 1.0, empty.data(),
                       empty.data(), empty.data(), empty.data(), empty.data(), empty.data(),
                       empty.data(), empty.data());
  const std::vector<double> s =
      fixtures::random_values(static_cast<std::size_t>(first) * n0 * n1, rng, -2.0, 2.0);
  pr.s = s;
  std::string bytes = npy_header(pr.shape);
  bytes.append(reinterpret_cast<const char*>(s.data()), 8 * s.size());
  write_text(pr.cost, bytes);
  return pr;
}

// ---------------------------------------------------------------------------

// A malformed input stops every rank: a non-zero status, one message that
// names the file and the fault (however many ranks found it), no OUTPUT.
// A checkpoint continued with a cost other than its own is one.
TEST(MpiFaults, MalformedInputStopsEveryRankWithOneMessage) {
  const std::string reason = no_ranks_reason();
  if (!reason.empty()) GTEST_SKIP() << "runs under mpirun skipped: " << reason;
  Scratch dir;
  const NpyProblem pr = write_npy_problem(dir, 10, 9, 20, 3);
  const std::string cost = file_text(pr.cost), description = file_text(pr.description);
  const std::string out = dir / "u.npy";
  // The faulty files.
  write_text(dir / "cut.npy", cost.substr(0, cost.size() - 8));
  std::string c_order = cost;
  c_order.replace(c_order.find("True, "), 6, "False,");
  write_text(dir / "c_order.npy", c_order);
  std::string single = cost;
  single.replace(single.find("'<f8'"), 5, "'<f4'");
  write_text(dir / "single.npy", single);
  write_text(dir / "cut.mtv", description.substr(0, 200));
  // A checkpoint of a run on the cost, and a cost of its shape that differs
  // in one value.
  const std::string ck = dir / "ck.mtv";
  const Outcome first = run(dir, {"--quiet", "--iterations", "4", "--cost", pr.cost, "--checkpoint",
                                  ck, "--checkpoint-every", "2", pr.description, dir / "first.npy"},
                            0);
  ASSERT_EQ(first.status, 0) << first.err;
  std::string other = cost;
  other[other.size() - 2] ^= 1;
  write_text(dir / "other.npy", other);
  const std::size_t data_at = npy_header(pr.shape).size();
  auto checksum = [&](const std::string& bytes) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(trailer_checksum(
                      bytes.data() + data_at, static_cast<int64_t>(bytes.size() - data_at), 0)));
    return std::string(hex);
  };
  struct Case {
    std::string cost, description, fragment;
  };
  const Case cases[] = {
      {dir / "cut.npy", pr.description, dir / "cut.npy: is cut short: its shape needs 6480 bytes"},
      {dir / "c_order.npy", pr.description, dir / "c_order.npy: is in C order"},
      {dir / "single.npy", pr.description, dir / "single.npy: holds '<f4' values"},
      {dir / "missing.npy", pr.description, dir / "missing.npy cannot be opened"},
      {pr.cost, dir / "cut.mtv", dir / "cut.mtv: the file ends at byte 200"},
      {dir / "other.npy", ck,
       ck + " is a checkpoint of a run on " + pr.cost + "'s cost (6480 bytes, checksum " +
           checksum(cost) + "); " + dir / "other.npy" + " differs (6480 bytes, checksum " +
           checksum(other) + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fragment);
    const Outcome o = run(dir, {"--quiet", "--cost", c.cost, c.description, out}, 3);
    EXPECT_NE(o.status, 0) << o.err;
    EXPECT_EQ(occurrences(o.err, "mtv-solve: "), 1) << o.err;
    EXPECT_NE(o.err.find("mtv-solve: " + c.fragment), std::string::npos) << o.err;
    EXPECT_FALSE(exists(out));
  }
}

// A rank killed by SIGKILL in the middle of a run with checkpoints ends the
// job; OUTPUT keeps what it held; the latest checkpoint is whole, and going
// on from it gives the bytes of a run without the kill.
TEST(MpiFaults, KilledRankLeavesOutputAndAWholeCheckpoint) {
  const std::string reason = no_ranks_reason();
  if (!reason.empty()) GTEST_SKIP() << "runs under mpirun skipped: " << reason;
  Scratch dir;
  const int64_t total = 1000000;  // far more than run before the kill
  const NpyProblem pr = write_npy_problem(dir, 48, 40, static_cast<int32_t>(total), 5);
  const std::string out = dir / "u.npy", ck = dir / "ck.mtv", err = dir / "stderr.txt";
  write_text(out, "what OUTPUT held before");
  const pid_t mpirun = start({"--quiet", "--threads", "1", "--cost", pr.cost, "--checkpoint", ck,
                              "--checkpoint-every", "3", pr.description, out},
                             3, err);
  ASSERT_GT(mpirun, 0);
  // Two checkpoints written, then rank 1 goes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done_in_checkpoint(ck, total) < 6 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const pid_t victim = rank_process(mpirun, 1);
  ASSERT_GT(victim, 0) << "rank 1 not found among mpirun's children: " << file_text(err);
  ::kill(victim, SIGKILL);
  const int status = finish(mpirun);
  EXPECT_NE(status, 0) << file_text(err);
  EXPECT_NE(status, -1) << "mpirun did not end after a rank was killed";
  EXPECT_EQ(file_text(out), "what OUTPUT held before");
  EXPECT_EQ(temporaries(dir.dir), std::vector<std::string>()) << "left by the killed job";

  // The reader takes the checkpoint; it goes on for 4 iterations (here on
  // two ranks) as a run of as many iterations in all.
  FileReader in;
  ASSERT_NO_THROW({
    open_reader(in, ck);
    read_problem_description(in);
  });
  const int64_t done = done_in_checkpoint(ck, total);
  ASSERT_GE(done, 6);
  EXPECT_EQ(done % 3, 0);
  const Outcome a = run(dir, {"--quiet", "--iterations", "4", "--cost", pr.cost, ck,
                              dir / "continued.npy"}, 2);
  ASSERT_EQ(a.status, 0) << a.err;
  const Outcome b = run(dir, {"--quiet", "--iterations", std::to_string(done + 4), "--cost",
                              pr.cost, pr.description, dir / "whole.npy"}, 0);
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(file_text(dir / "continued.npy"), file_text(dir / "whole.npy"));
}

// The checkpoint CK as a checkpoint of the plain method written before the
// cost was recorded: the trailer without its scalar words.
std::string without_cost_record(const std::string& ck) {
  FileReader in;
  open_reader(in, ck);
  const ProblemDescription d = read_problem_description(in);
  const std::string bytes = file_text(ck);
  auto word = [&](int64_t k) {
    uint64_t w;
    std::memcpy(&w, bytes.data() + d.trailer_offset + 8 * k, 8);
    return w;
  };
  const int64_t scalars = static_cast<int64_t>(word(5));
  std::string payload = bytes.substr(static_cast<std::size_t>(d.trailer_offset), 64);
  std::memset(&payload[40], 0, 8);
  payload += bytes.substr(static_cast<std::size_t>(d.trailer_offset + 64 + 8 * scalars),
                          static_cast<std::size_t>(d.trailer_bytes - 64 - 8 * scalars));
  auto le = [](uint64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  return bytes.substr(0, static_cast<std::size_t>(d.trailer_offset - 8)) + le(payload.size()) +
         payload +
         le(trailer_checksum(payload.data(), static_cast<int64_t>(payload.size()), 0));
}

// A checkpoint from before the cost was recorded goes on as one with the
// record does (here on two ranks, from iteration 2 of a run of 4).
TEST(MpiFaults, CheckpointWithoutTheCostsRecordGoesOn) {
  const std::string reason = no_ranks_reason();
  if (!reason.empty()) GTEST_SKIP() << "runs under mpirun skipped: " << reason;
  Scratch dir;
  const NpyProblem pr = write_npy_problem(dir, 9, 8, 20, 9);
  const std::string ck = dir / "ck.mtv", old = dir / "old.mtv";
  const Outcome a = run(dir, {"--quiet", "--iterations", "4", "--cost", pr.cost, "--checkpoint", ck,
                              "--checkpoint-every", "2", pr.description, dir / "first.npy"},
                        0);
  ASSERT_EQ(a.status, 0) << a.err;
  write_text(old, without_cost_record(ck));
  ASSERT_LT(file_text(old).size(), file_text(ck).size());
  for (const std::string& from : {ck, old}) {
    const Outcome o = run(dir, {"--quiet", "--threads", "2", "--cost", pr.cost, from,
                                from + ".npy"}, 2);
    ASSERT_EQ(o.status, 0) << from << ": " << o.err;
  }
  // Both go on from iteration 2 to the first run's 4.
  EXPECT_EQ(file_text(ck + ".npy"), file_text(dir / "first.npy"));
  EXPECT_EQ(file_text(old + ".npy"), file_text(dir / "first.npy"));
}

// The .npy path writes the same OUTPUT bytes on one process, one rank and
// four (rows shared unevenly, two threads each), and a numpy.save header.
// With data points the cost is over them, OUTPUT holds their weights v,
// and these are the sweep's from the standard start (v = 1/n, ubar = L v),
// over floats in single precision.  A checkpoint of a run in single precision
// goes on, as its trailer says, to the same bytes, and in double precision
// on the same cost (whose checksum the two take alike).
template <class T>
std::vector<double> points_from_the_start(const NpyProblem& pr, int n0, int n1, int iterations) {
  ImageDims dims;
  dims.mimage = 2;
  dims.pixels = n0 * n1;
  dims.extents = {n0, n1};
  const ManifoldData md = fixtures::manifold_data(pr.man);
  const solver_detail::PixelTables t = solver_detail::make_pixel_tables(
      dims, md, SolverParams{0.2, 0, 0.15, 0.15, 1.0}, true, solver_detail::cell_stencil(2),
      nullptr, &pr.points);
  const std::size_t N = static_cast<std::size_t>(dims.pixels), V = static_cast<std::size_t>(pr.man.vecs);
  const std::size_t nw = std::size_t{2} * pr.man.gradients * 2 * N;
  const double v0 = 1.0 / pr.points.count;
  std::vector<T> v(pr.points.count * N, static_cast<T>(v0)), w(nw, 0), wbar(nw, 0), p(V * 2 * N, 0),
      g(nw, 0), q(N, 0);
  std::vector<double> ubar(V, 0.0);
  for (int e = 0; e < pr.points.count; ++e)
    for (int c = 0; c < pr.man.points; ++c) {
      const double a = pr.points.alpha[c + pr.man.points * e];
      const int64_t l = pr.man.P[c + pr.man.points * pr.points.simplex[e]];
      if (a != 0.0) ubar[l] += (a / pr.man.b[l]) * v0;
    }
  std::vector<T> ub(V * N);
  for (std::size_t i = 0; i < ub.size(); ++i) ub[i] = static_cast<T>(ubar[i % V]);
  const std::vector<T> s(pr.s.begin(), pr.s.end());
  solver_detail::SweepScratch sc = solver_detail::make_sweep_scratch(t);
  const StateArrays<T> st{v.data(), w.data(), ub.data(), wbar.data(), p.data(), g.data(), q.data()};
  for (int k = 0; k < iterations; ++k) solver_detail::sweep(t, sc, s.data(), st);
  return std::vector<double>(v.begin(), v.end());
}

TEST(MpiFaults, OutputBytesDoNotDependOnTheRanks) {
  const std::string reason = no_ranks_reason();
  if (!reason.empty()) GTEST_SKIP() << "runs under mpirun skipped: " << reason;
  for (bool points : {false, true})
  for (bool single : {false, true}) {
  SCOPED_TRACE(std::string(points ? "data points" : "vertices") + (single ? ", single" : ""));
  Scratch dir;
  const NpyProblem pr = write_npy_problem(dir, 11, 7, 9, 7, points);
  const std::vector<std::string> args = {"--quiet", "--threads", "2",
                                         "--precision", single ? "single" : "double",
                                         "--cost", pr.cost, pr.description};
  std::string first;
  for (int ranks : {0, 1, 4}) {
    SCOPED_TRACE(std::to_string(ranks) + " ranks");
    const std::string out = dir / ("u" + std::to_string(ranks) + ".npy");
    std::vector<std::string> a = args;
    a.push_back(out);
    const Outcome o = run(dir, a, ranks);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string bytes = file_text(out);
    if (first.empty()) {
      first = bytes;
      const std::string head = npy_header(pr.shape);
      EXPECT_EQ(bytes.size(), head.size() + 8 * pr.shape[0] * 11 * 7);
      EXPECT_EQ(bytes.compare(0, head.size(), head), 0);
      if (points) {
        const std::vector<double> v = single ? points_from_the_start<float>(pr, 11, 7, 9)
                                             : points_from_the_start<double>(pr, 11, 7, 9);
        EXPECT_EQ(bytes.compare(head.size(), std::string::npos,
                                std::string(reinterpret_cast<const char*>(v.data()), 8 * v.size())),
                  0);
      }
    } else {
      EXPECT_EQ(bytes, first);
    }
  }
  if (!single) continue;
  const std::string ck = dir / "ck.mtv";
  std::vector<std::string> a = args;
  a.insert(a.end(), {dir / "whole.npy", "--checkpoint", ck, "--checkpoint-every", "4"});
  const Outcome o = run(dir, a, 0);
  ASSERT_EQ(o.status, 0) << o.err;
  const Outcome c = run(dir, {"--quiet", "--cost", pr.cost, ck, dir / "continued.npy"}, 4);
  ASSERT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(file_text(dir / "continued.npy"), first);
  const Outcome d = run(dir, {"--quiet", "--precision", "double", "--cost", pr.cost, ck,
                              dir / "in_double.npy"}, 0);
  EXPECT_EQ(d.status, 0) << d.err;
  }
}

}  // namespace
