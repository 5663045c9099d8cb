// SPDX-License-Identifier: GPL-3.0-or-later
// What the modules do at the edges their descriptions leave open: counts
// that are not whole, outputs that must be cleared, parameters out of
// range, incidence tables beyond 25 pairs, a zero weight vector b, and the
// problem file when it cannot be written.  The edges the argument checks
// refuse with a message are in checks_test.cpp; fuzz/LIMITS.md lists every
// case with the test that backs it.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures.h"
#include "operator/apply.h"
#include "files/problem_file.h"
#include "support/errors.h"

namespace {

using fixtures::Array;
using testhost::make_double;
using testhost::make_scalar;

std::vector<uint64_t> bits(const std::vector<double>& v) {
  std::vector<uint64_t> b(v.size());
  std::memcpy(b.data(), v.data(), v.size() * sizeof(double));
  return b;
}

void set(const Array& st, const char* field, Array value) {
  testhost::set_field(st.get(), 0, field, std::move(value));
}

// Counts and extents given as doubles that are not whole are truncated
// toward zero: 2.9 image dimensions are 2, an extent of 3.99 is 3 and 3.7
// labels are 3.
TEST(Limits, CountsThatAreNotWholeTruncate) {
  std::mt19937 rng(11);
  fixtures::Manifold m = fixtures::random_manifold(3, 1, 2, 2, rng);
  Array u = make_double({3, 9}, fixtures::random_values(27, rng));
  Array w = make_double({1, 2, 2, 9}, fixtures::random_values(36, rng));
  Array s = make_double({3, 9});
  Array dims = fixtures::make_dims({3, 3}), man = fixtures::make_manifold(m);
  auto plain = testhost::call(mex_belquin, 3, {u.get(), w.get(), dims.get(), man.get(), s.get()});
  ASSERT_FALSE(plain.failed) << plain.error;

  Array odd_dims = fixtures::make_dims({3, 3});
  set(odd_dims, "mimage", make_scalar(2.9));
  set(odd_dims, "image", make_double({1, 2}, {3.99, 3.5}));
  set(odd_dims, "components", make_scalar(-7.5));
  Array odd_man = fixtures::make_manifold(m);
  testhost::set_field(const_cast<mxArray*>(mxGetField(odd_man.get(), 0, "mdims")), 0, "vecs",
                      make_scalar(3.7));
  auto odd = testhost::call(mex_belquin, 3, {u.get(), w.get(), odd_dims.get(), odd_man.get(), s.get()});
  ASSERT_FALSE(odd.failed) << odd.error;
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(bits(testhost::values(odd.outputs[k].get())), bits(testhost::values(plain.outputs[k].get())));
}

// Any number of image dimensions is valid when the image has no cell (an
// extent below 2): no corner table is built.
TEST(Limits, ManyImageDimensionsWithoutCells) {
  std::mt19937 rng(3);
  fixtures::Manifold m = fixtures::random_manifold(2, 1, 1, 2, rng);
  std::vector<int> extents(40, 1);
  extents[0] = 3;
  Array dims = fixtures::make_dims(extents), man = fixtures::make_manifold(m);
  Array u = make_double({2, 3}, fixtures::random_values(6, rng));
  Array w = make_double({1, 1, 40, 3}, fixtures::random_values(120, rng));
  Array s = make_double({2, 3});
  auto r = testhost::call(mex_belquin, 3, {u.get(), w.get(), dims.get(), man.get(), s.get()});
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_EQ(testhost::dims_of(r.outputs[0].get()), (testhost::Dims{2, 40, 3}));
}

// The adjoint fills u and w completely: buffers that hold garbage on entry
// give the same bits as zero-filled ones.
TEST(Limits, AdjointOverwritesItsOutputs) {
  std::mt19937 rng(5);
  fixtures::Manifold m = fixtures::random_manifold(3, 2, 2, 3, rng);
  ImageDims dims;
  dims.mimage = 2;
  dims.extents = {3, 4};
  dims.pixels = 12;
  const ManifoldData md = fixtures::manifold_data(m);
  const std::size_t nu = 3 * 12, nw = 2 * 2 * 2 * 12, np = 3 * 2 * 12;
  std::vector<double> p = fixtures::random_values(np, rng), g = fixtures::random_values(nw, rng),
                      q = fixtures::random_values(12, rng), s = fixtures::random_values(nu, rng);
  std::vector<double> u0(nu, 0.0), w0(nw, 0.0), u1(nu, NAN), w1(nw, -1e300);
  apply_adjoint(dims, md, p.data(), g.data(), q.data(), s.data(), u0.data(), w0.data());
  apply_adjoint(dims, md, p.data(), g.data(), q.data(), s.data(), u1.data(), w1.data());
  EXPECT_EQ(bits(u0), bits(u1));
  EXPECT_EQ(bits(w0), bits(w1));
}

// A negative lambda is passed on as given.  A single row or column whose
// norm exceeds |lambda| is then scaled by lambda / norm: it gets norm
// |lambda| and its sign flips; one within |lambda| is left as it is.
TEST(Limits, UlvestoNegativeLambda) {
  Array dims = fixtures::make_dims({2});
  Array mdims = fixtures::make_mdims(1, 2, 1, 1);
  Array g = make_double({2, 1, 1, 2}, {3.0, 4.0, 0.3, 0.4});
  Array lambda = make_scalar(-1.0);
  auto r = testhost::call(mex_ulvesto, 1, {g.get(), dims.get(), mdims.get(), lambda.get()});
  ASSERT_FALSE(r.failed) << r.error;
  const std::vector<double> out = testhost::values(r.outputs[0].get());
  EXPECT_DOUBLE_EQ(out[0], -0.6);
  EXPECT_DOUBLE_EQ(out[1], -0.8);
  EXPECT_EQ(out[2], 0.3);
  EXPECT_EQ(out[3], 0.4);
}

// The strip's wrap ends for any first coordinate: a huge one is reduced
// into one period, an infinite one gives NaN in both coordinates.
TEST(Limits, QuelmorFarAndInfiniteCoordinates) {
  Array one = make_scalar(1.0);
  Array far = make_double({2, 1}, {1e300, 0.5});
  auto r = testhost::call(mex_quelmor, 1, {far.get(), one.get(), one.get()});
  ASSERT_FALSE(r.failed) << r.error;
  std::vector<double> x = testhost::values(r.outputs[0].get());
  EXPECT_TRUE(x[0] >= 0.0 && x[0] <= 6.283185307179586) << x[0];
  EXPECT_EQ(std::fabs(x[1]), 0.5);
  for (double inf : {HUGE_VAL, -HUGE_VAL}) {
    Array v = make_double({2, 1}, {inf, 0.5});
    auto ri = testhost::call(mex_quelmor, 1, {v.get(), one.get(), one.get()});
    ASSERT_FALSE(ri.failed) << ri.error;
    x = testhost::values(ri.outputs[0].get());
    EXPECT_TRUE(std::isnan(x[0]) && std::isnan(x[1])) << x[0] << " " << x[1];
  }
}

// The 15 arguments of trovask for a manifold and an image, with seeded
// state and the five scalars.
struct SolverCall {
  std::vector<Array> keep;
  std::vector<const mxArray*> args;
};

SolverCall solver_call(const fixtures::Manifold& m, const std::vector<int>& extents,
                       std::vector<double> scalars, std::mt19937& rng) {
  SolverCall c;
  const mwSize V = m.vecs, dm = m.dmanifold, gr = m.gradients;
  const mwSize mi = extents.size(), N = fixtures::product(extents);
  auto rnd = [&](testhost::Dims d) {
    std::size_t n = 1;
    for (mwSize e : d) n *= e;
    return make_double(d, fixtures::random_values(n, rng));
  };
  c.keep.push_back(rnd({V, N}));            // u
  c.keep.push_back(rnd({dm, gr, mi, N}));   // w
  c.keep.push_back(rnd({V, N}));            // ubar
  c.keep.push_back(rnd({dm, gr, mi, N}));   // wbar
  c.keep.push_back(rnd({V, mi, N}));        // p
  c.keep.push_back(rnd({dm, gr, mi, N}));   // g
  c.keep.push_back(rnd({N, 1}));            // q
  c.keep.push_back(fixtures::make_dims(extents));
  c.keep.push_back(fixtures::make_manifold(m));
  c.keep.push_back(rnd({V, N}));            // s
  for (double v : scalars) c.keep.push_back(make_scalar(v));
  for (const auto& a : c.keep) c.args.push_back(a.get());
  return c;
}

// Negative or zero steps, radius and over-relaxation are passed on as
// given.  One iteration with sigma = tau = theta = 0 projects g with the
// radius as given, here negative: the same projection ulvesto makes.
TEST(Limits, TrovaskParametersAreNotRangeChecked) {
  std::mt19937 rng(2);
  fixtures::Manifold m = fixtures::random_manifold(3, 1, 2, 2, rng);
  SolverCall c = solver_call(m, {5}, {-0.25, 1, 0.0, 0.0, 0.0}, rng);
  auto r = testhost::call(mex_trovask, 7, c.args);
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_EQ(bits(testhost::values(r.outputs[4].get())), bits(testhost::values(c.args[4])));  // p
  EXPECT_EQ(bits(testhost::values(r.outputs[6].get())), bits(testhost::values(c.args[6])));  // q
  Array mdims = fixtures::make_mdims(3, 1, 2, 2);
  auto proj = testhost::call(mex_ulvesto, 1, {c.args[5], c.args[7], mdims.get(), c.args[10]});
  ASSERT_FALSE(proj.failed) << proj.error;
  EXPECT_EQ(bits(testhost::values(r.outputs[5].get())), bits(testhost::values(proj.outputs[0].get())));
  // Negative steps and over-relaxation run too.
  SolverCall neg = solver_call(m, {5}, {0.5, 3, -0.5, -0.25, -1.0}, rng);
  auto rn = testhost::call(mex_trovask, 7, neg.args);
  EXPECT_FALSE(rn.failed) << rn.error;
}

// A label named by more than 25 (simplex, corner) pairs: every pair counts.
// With tau = theta = 0 one iteration gives p + sigma (D ubar - P'B wbar),
// which is p plus sigma times belquin's p for (ubar, wbar), up to the order
// of the additions.
TEST(Limits, IncidenceBeyond25PairsPerLabel) {
  std::mt19937 rng(9);
  fixtures::Manifold m = fixtures::random_manifold(2, 1, 30, 2, rng);
  for (int s = 0; s < 30; ++s) m.P[2 * s] = 0;  // label 0 at corner 0 of all 30 simplices
  const double sigma = 0.5;
  SolverCall c = solver_call(m, {4}, {10.0, 1, sigma, 0.0, 0.0}, rng);
  auto r = testhost::call(mex_trovask, 7, c.args);
  ASSERT_FALSE(r.failed) << r.error;
  auto f = testhost::call(mex_belquin, 1, {c.args[2], c.args[3], c.args[7], c.args[8], c.args[9]});
  ASSERT_FALSE(f.failed) << f.error;
  const std::vector<double> p0 = testhost::values(c.args[4]), dp = testhost::values(f.outputs[0].get()),
                            p1 = testhost::values(r.outputs[4].get());
  for (std::size_t i = 0; i < p1.size(); ++i) EXPECT_NEAR(p1[i], p0[i] + sigma * dp[i], 1e-12) << i;
}

// b all zero: no message; the normalisation is infinite and q is no
// longer a finite number after an iteration.
TEST(Limits, TrovaskZeroWeightsGiveNonFiniteValues) {
  std::mt19937 rng(4);
  fixtures::Manifold m = fixtures::random_manifold(3, 1, 2, 2, rng);
  m.b.assign(3, 0.0);
  SolverCall c = solver_call(m, {4}, {1.0, 1, 0.5, 0.5, 1.0}, rng);
  auto r = testhost::call(mex_trovask, 7, c.args);
  ASSERT_FALSE(r.failed) << r.error;
  for (double q : testhost::values(r.outputs[6].get())) EXPECT_FALSE(std::isfinite(q));
}

// ---------------------------------------------------------------------------
// The problem file when it cannot be written: an error that names the
// file, no partial file, an existing file left as it was.

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int remove_tree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) {
    chmod(path.c_str(), 0755);
    for (const auto& n : entries(path)) remove_tree(path + "/" + n);
    return rmdir(path.c_str());
  }
  return unlink(path.c_str());
}

class ProblemFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/mtv-limits-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    folder_ = name;
    chmod(folder_.c_str(), 0755);  // reachable by the unprivileged child
    std::mt19937 rng(1);
    // The worked layout: 3 labels, dmanifold 1, 2 simplices of 2 corners, 4 pixels.
    manifold_ = fixtures::random_manifold(3, 1, 2, 2, rng);
    call_ = solver_call(manifold_, {4}, {1.0, 2.9, 0.5, 0.25, 1.0}, rng);
  }
  void TearDown() override { remove_tree(folder_); }

  testhost::CallResult write(const std::string& target) {
    Array name = testhost::make_string(target);
    std::vector<const mxArray*> args = call_.args;
    args.push_back(name.get());
    return testhost::call(mex_trovask, 0, args);
  }

  // Runs body in a child process, unprivileged when asked (as root the
  // permission bits would not stop a write); true when body returned true.
  static bool in_child(bool unprivileged, const std::function<bool()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (unprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
          _exit(2);
      }
      _exit(body() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  static bool names_file(const testhost::CallResult& r, const std::string& target) {
    const bool ok = r.failed && r.error.find(target) != std::string::npos && r.error.back() == '\n' &&
                    r.error.find('\n') == r.error.size() - 1;
    if (!ok) std::fprintf(stderr, "error: '%s'\n", r.error.c_str());
    return ok;
  }

  std::string folder_;
  fixtures::Manifold manifold_;
  SolverCall call_;
};

TEST_F(ProblemFile, WrittenWhole) {
  const std::string target = folder_ + "/problem.bin";
  auto r = write(target);
  ASSERT_FALSE(r.failed) << r.error;
  const std::string file = read_all(target);
  ASSERT_EQ(file.size(), 836u);
  EXPECT_EQ(file.substr(12, 12), std::string("\x04\0\0\0\x01\0\0\0MTV\0", 12));  // extents 4 x 1, the marker, no flags
  int32_t maxiter;
  std::memcpy(&maxiter, file.data() + 168, 4);
  EXPECT_EQ(maxiter, 2);
  EXPECT_EQ(entries(folder_), std::vector<std::string>{"problem.bin"});
}

// components is carried into the file as read: truncated toward zero, and
// the smallest 32-bit integer for a value that is not a number.
TEST_F(ProblemFile, ComponentsAsRead) {
  for (double c : {-7.5, 3.9, std::nan(""), 1e10}) {
    set(call_.keep[7], "components", make_scalar(c));
    const std::string target = folder_ + "/problem.bin";
    auto r = write(target);
    ASSERT_FALSE(r.failed) << r.error;
    int32_t stored;
    std::memcpy(&stored, read_all(target).data() + 8, 4);
    EXPECT_EQ(stored, c == -7.5 ? -7 : c == 3.9 ? 3 : INT32_MIN) << c;
  }
}

TEST_F(ProblemFile, MissingFolder) {
  const std::string target = folder_ + "/missing/problem.bin";
  EXPECT_TRUE(names_file(write(target), target));
  EXPECT_TRUE(entries(folder_).empty());
}

TEST_F(ProblemFile, TargetIsAFolder) {
  mkdir((folder_ + "/sub").c_str(), 0755);
  EXPECT_TRUE(names_file(write(folder_ + "/sub"), folder_ + "/sub"));
  EXPECT_EQ(entries(folder_), std::vector<std::string>{"sub"});
  EXPECT_TRUE(entries(folder_ + "/sub").empty());
}

TEST_F(ProblemFile, ReadOnlyFolderKeepsTheExistingFile) {
  const std::string ro = folder_ + "/ro", target = ro + "/problem.bin";
  ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
  write_all(target, "previous contents\n");
  chmod(target.c_str(), 0644);
  chmod(ro.c_str(), 0555);
  EXPECT_TRUE(in_child(true, [&] { return names_file(write(target), target); }));
  EXPECT_EQ(read_all(target), "previous contents\n");
  EXPECT_EQ(entries(ro), std::vector<std::string>{"problem.bin"});
}

// A write that fails part way (the file size limit stands in for a full
// disk): an error, the existing file intact, no partial file.
TEST_F(ProblemFile, FailedWriteKeepsTheExistingFile) {
  const std::string target = folder_ + "/problem.bin";
  write_all(target, "previous contents\n");
  EXPECT_TRUE(in_child(false, [&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    return names_file(write(target), target);
  }));
  EXPECT_EQ(read_all(target), "previous contents\n");
  EXPECT_EQ(entries(folder_), std::vector<std::string>{"problem.bin"});
}

// The full device itself, written by an unprivileged user (as root a
// writer that renames over its target would replace the device node).
TEST_F(ProblemFile, FullDevice) {
  struct stat st;
  if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full";
  EXPECT_TRUE(in_child(true, [&] { return names_file(write("/dev/full"), "/dev/full"); }));
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/full is no longer a device";
}

// A name that leads to the full device: the write goes through the link
// and fails; the link stays as it was.
TEST_F(ProblemFile, LinkToTheFullDevice) {
  struct stat st;
  if (stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full";
  const std::string link = folder_ + "/full";
  ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
  EXPECT_TRUE(names_file(write(link), link));
  char to[64] = {};
  EXPECT_GT(readlink(link.c_str(), to, sizeof to - 1), 0) << "the link was replaced";
  EXPECT_STREQ(to, "/dev/full");
  EXPECT_EQ(entries(folder_), std::vector<std::string>{"full"});
  ASSERT_EQ(stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Names of up to 1023 characters are written; longer ones are refused
// with a message (a cut name would write elsewhere).
TEST_F(ProblemFile, NameLengths) {
  std::string dir = folder_;
  while (dir.size() + 1 + 200 < 1023) {
    dir += "/" + std::string(199, 'd');
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  }
  const std::string longest = dir + "/" + std::string(1023 - dir.size() - 1, 'f');
  ASSERT_EQ(longest.size(), 1023u);
  auto ok = write(longest);
  EXPECT_FALSE(ok.failed) << ok.error;
  EXPECT_EQ(read_all(longest).size(), 836u);
  const std::string beyond = longest + "g";
  auto r = write(beyond);
  EXPECT_EQ(r.error, "filename must have at most 1023 characters\n");
  EXPECT_EQ(entries(dir).size(), 1u);
}

// A NUL inside the name would end it early and write another file.
TEST_F(ProblemFile, NameWithNul) {
  const std::string name = folder_ + "/short" + std::string(1, '\0') + "rest";
  auto r = write(name);
  EXPECT_EQ(r.error, "filename must not contain a NUL character\n");
  EXPECT_TRUE(entries(folder_).empty());
}

// An array of 2^28 elements or more does not fit the format's 32-bit byte
// counts: refused before anything is written (sizes only, no data).
TEST_F(ProblemFile, ArraysBeyondTheFormat) {
  const std::string target = folder_ + "/problem.bin";
  ImageDims dims;
  dims.mimage = 1;
  dims.extents = {1 << 27};
  dims.pixels = 1 << 27;
  ManifoldData md;
  md.mdims = {2, 0, 0, 0};  // u: 2 x 2^27 = 2^28 elements
  const double b[2] = {1, 1};
  md.b = b;
  try {
    write_problem_file(target, dims, md, 1, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const ArgError& e) {
    EXPECT_EQ(e.message, "u must have at most 268435455 elements for the problem file\n");
  }
  EXPECT_TRUE(entries(folder_).empty());
}

}  // namespace
