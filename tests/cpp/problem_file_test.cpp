// SPDX-License-Identifier: GPL-3.0-or-later
// The problem file written by trovask's file mode: byte for byte, and what
// a failed write leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <cmath>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures.h"
#include "program_fixtures.h"
#include "files/problem_file.h"
#include "support/errors.h"

using namespace fixtures;

namespace {

struct Folder : program_fixtures::Folder {
  Folder() : program_fixtures::Folder("problem_file") {}
};

std::vector<unsigned char> read_bytes(const std::string& path) {
  return program_fixtures::file_bytes(path);
}
using program_fixtures::exists;
std::vector<std::string> files_in(const std::string& folder) {
  return program_fixtures::entries(folder);
}

// The expected file, composed independently: little-endian by arithmetic.
struct Bytes {
  std::vector<unsigned char> v;
  void int32(int64_t x) {
    const uint32_t u = static_cast<uint32_t>(x);
    for (int k = 0; k < 4; ++k) v.push_back(static_cast<unsigned char>((u >> (8 * k)) & 0xff));
  }
  void int64(int64_t x) {
    const uint64_t u = static_cast<uint64_t>(x);
    for (int k = 0; k < 8; ++k) v.push_back(static_cast<unsigned char>((u >> (8 * k)) & 0xff));
  }
  void real(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    int64(static_cast<int64_t>(u));
  }
  void record(const std::vector<double>& a) {
    int32(static_cast<int64_t>(a.size()));
    for (double d : a) real(d);
  }
};

int32_t int32_at(const std::vector<unsigned char>& f, std::size_t at) {
  uint32_t u = 0;
  for (int k = 0; k < 4; ++k) u |= uint32_t{f[at + k]} << (8 * k);
  return static_cast<int32_t>(u);
}

double double_at(const std::vector<unsigned char>& f, std::size_t at) {
  uint64_t u = 0;
  for (int k = 0; k < 8; ++k) u |= uint64_t{f[at + k]} << (8 * k);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

// A problem and its sixteen host arguments.
struct FileCase {
  std::vector<int> extents;
  int components;
  Manifold man;
  std::vector<std::vector<double>> arrays;  // u, w, ubar, wbar, p, g, q, s
  double lambda = 0.25, maxiter = 2.9, sigma = 0.5, tau = -0.125, theta = 1.0;
  std::vector<Array> owned;

  FileCase(const std::vector<int>& ext, int comps, int vecs, int dm, int gr, int pts,
           unsigned seed)
      : extents(ext), components(comps) {
    std::mt19937 rng(seed);
    man = random_manifold(vecs, dm, gr, pts, rng);
    const std::size_t N = product(ext), m = ext.size(), nu = vecs * N,
                      nw = std::size_t(dm) * gr * m * N;
    for (std::size_t n : {nu, nw, nu, nw, vecs * m * N, nw, N, nu})
      arrays.push_back(random_values(n, rng));
  }

  std::vector<const mxArray*> args(const std::string& filename) {
    owned.clear();
    const mwSize V = man.vecs, dm = man.dmanifold, gr = man.gradients, m = extents.size(),
                 N = product(extents);
    const testhost::Dims shapes[] = {{V, N},         {dm, gr, m, N}, {V, N}, {dm, gr, m, N},
                                     {V, m, N},      {dm, gr, m, N}, {N, 1}};
    for (int k = 0; k < 7; ++k) owned.push_back(testhost::make_double(shapes[k], arrays[k]));
    owned.push_back(make_dims(extents, components));
    owned.push_back(make_manifold(man));
    owned.push_back(testhost::make_double({V, N}, arrays[7]));
    for (double v : {lambda, maxiter, sigma, tau, theta}) owned.push_back(testhost::make_scalar(v));
    owned.push_back(testhost::make_string(filename));
    std::vector<const mxArray*> list;
    for (const auto& a : owned) list.push_back(a.get());
    return list;
  }

  std::vector<unsigned char> expected() const {
    Bytes b;
    b.int32(static_cast<int64_t>(product(extents)));
    b.int32(static_cast<int64_t>(extents.size()));
    b.int32(components);
    // The extents (N1 = 1 for one dimension, both 0 for none), "MTV", no flags.
    b.int32(extents.size() >= 1 ? extents[0] : 0);
    b.int32(extents.size() >= 2 ? extents[1] : extents.size() == 1 ? 1 : 0);
    for (unsigned char c : {'M', 'T', 'V', '\0'}) b.v.push_back(c);
    b.int32(man.vecs);
    b.int32(man.dmanifold);
    b.int32(man.gradients);
    b.int32(man.points);
    b.record(man.A);
    b.record(man.B);
    b.int32(static_cast<int64_t>(man.P.size()));
    for (int64_t v : man.P) b.int64(v);
    b.record(man.b);
    b.real(lambda);
    // maxiter as the module converts it: truncated, not-a-number to -2^31.
    b.int32(std::isnan(maxiter) ? INT32_MIN : static_cast<int64_t>(maxiter));
    b.real(sigma);
    b.real(tau);
    b.real(theta);
    for (const auto& a : arrays) b.record(a);
    return b.v;
  }
};

}  // namespace

TEST(ProblemFile, WorkedLayout) {
  Folder dir;
  FileCase c({4}, 3, 3, 1, 2, 2, 1);  // vecs 3, dmanifold 1, gradients 2, points 2, 4 pixels
  c.man.P = {0, 5 % 3, 2, 1};
  const std::string path = dir / "problem.bin";
  auto r = testhost::call(mex_trovask, 7, c.args(path));
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_TRUE(r.misuse.empty()) << r.misuse;
  EXPECT_FALSE(r.inputs_changed);
  for (const auto& out : r.outputs) EXPECT_EQ(out, nullptr);  // nothing stored

  const auto f = read_bytes(path);
  ASSERT_EQ(f.size(), 836u);
  EXPECT_EQ(f, c.expected());
  EXPECT_EQ(int32_at(f, 0), 4);
  EXPECT_EQ(int32_at(f, 4), 1);
  EXPECT_EQ(int32_at(f, 8), 3);
  EXPECT_EQ(int32_at(f, 12), 4);  // N0
  EXPECT_EQ(int32_at(f, 16), 1);  // N1 of a one-dimensional image
  EXPECT_EQ(std::string(f.begin() + 20, f.begin() + 24), std::string("MTV\0", 4));
  EXPECT_EQ(int32_at(f, 24), 3);
  EXPECT_EQ(int32_at(f, 40), 2);
  EXPECT_EQ(double_at(f, 44), c.man.A[0]);
  EXPECT_EQ(int32_at(f, 60), 4);
  EXPECT_EQ(int32_at(f, 96), 4);
  EXPECT_EQ(int32_at(f, 132), 3);
  EXPECT_EQ(double_at(f, 160), 0.25);
  EXPECT_EQ(int32_at(f, 168), 2);  // maxiter 2.9
  EXPECT_EQ(double_at(f, 172), 0.5);
  EXPECT_EQ(double_at(f, 180), -0.125);
  EXPECT_EQ(double_at(f, 188), 1.0);
  EXPECT_EQ(int32_at(f, 196), 12);
  EXPECT_EQ(double_at(f, 200), c.arrays[0][0]);
  EXPECT_EQ(int32_at(f, 736), 12);
  EXPECT_EQ(double_at(f, 828), c.arrays[7][11]);
  EXPECT_EQ(files_in(dir.path).size(), 1u);  // no temporary file left
}

TEST(ProblemFile, TwoDimensionalProblemAndReplacement) {
  Folder dir;
  FileCase c({3, 2}, 2, 5, 2, 3, 3, 2);
  c.man.P[4] = 4;  // stored as the int64 value 4, not as a double
  c.maxiter = std::numeric_limits<double>::quiet_NaN();
  const std::string path = dir / "two.bin";
  {
    std::ofstream old(path);
    old << "an older and longer file that the write replaces completely ...";
  }
  auto r = testhost::call(mex_trovask, 0, c.args(path));
  ASSERT_FALSE(r.failed) << r.error;
  const auto f = read_bytes(path);
  // 124 bytes and 8 per element: A 12, B 18, P 9, b 5, u 30, w 72, ubar 30,
  // wbar 72, p 60, g 72, q 6, s 30.
  EXPECT_EQ(f.size(), 124u + 8u * 416u);
  EXPECT_EQ(f, c.expected());
  EXPECT_EQ(int32_at(f, 24 + 16 + 4 + 96 + 4 + 144 + 4 + 32), 4);  // P(1, 1), low half
  // The mode writes, never iterates: a second call gives the same file.
  auto again = testhost::call(mex_trovask, 1, c.args(path));
  ASSERT_FALSE(again.failed);
  EXPECT_EQ(read_bytes(path), f);
}

TEST(ProblemFile, FailuresNameTheFileAndLeaveNothing) {
  Folder dir;
  FileCase c({4}, 1, 3, 1, 2, 2, 3);

  // A folder that does not exist.
  const std::string missing = dir / "no/such/folder/p.bin";
  auto r = testhost::call(mex_trovask, 0, c.args(missing));
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(r.error.rfind("filename cannot be created: " + missing + " (", 0), 0u) << r.error;
  EXPECT_EQ(r.error.back(), '\n');
  EXPECT_FALSE(exists(missing));

  // A folder is no file.
  r = testhost::call(mex_trovask, 0, c.args(dir.path));
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(r.error.rfind("filename cannot be", 0), 0u) << r.error;

  // A device that refuses every byte: the late failure is reported.
  if (exists("/dev/full")) {
    r = testhost::call(mex_trovask, 0, c.args("/dev/full"));
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.error.rfind("filename cannot be written: /dev/full (", 0), 0u) << r.error;
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));  // still the device
  }

  // A folder without write permission keeps its file as it was (as root the
  // folder stays writable and the case is skipped).
  const std::string locked = dir / "locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  const std::string kept = locked + "/p.bin";
  {
    std::ofstream old(kept);
    old << "old";
  }
  chmod(locked.c_str(), 0500);
  if (access(locked.c_str(), W_OK) != 0) {
    r = testhost::call(mex_trovask, 0, c.args(kept));
    ASSERT_TRUE(r.failed);
    EXPECT_EQ(r.error.rfind("filename cannot be created: " + kept, 0), 0u) << r.error;
    const auto old = read_bytes(kept);
    EXPECT_EQ(std::string(old.begin(), old.end()), "old");
    EXPECT_EQ(files_in(locked).size(), 1u);
  }
  chmod(locked.c_str(), 0700);
}

TEST(ProblemFile, WriteErrorKeepsTheTarget) {
  // A write that fails after the temporary file was opened: a file size
  // limit makes the bytes beyond 500 fail (EFBIG).  The target keeps its old
  // content and the temporary file is gone.
  Folder dir;
  FileCase c({4}, 1, 3, 1, 2, 2, 4);
  const std::string target = dir / "p.bin";
  {
    std::ofstream old(target);
    old << "old";
  }
  // A name in the way is skipped, never written through.
  ASSERT_EQ(symlink("/dev/full", (target + ".tmp0").c_str()), 0);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 500;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = testhost::call(mex_trovask, 0, c.args(target));
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(r.error.rfind("filename cannot be written: " + target + " (", 0), 0u) << r.error;
  const auto old = read_bytes(target);
  EXPECT_EQ(std::string(old.begin(), old.end()), "old");
  EXPECT_FALSE(exists(target + ".tmp1"));
  struct stat st;
  ASSERT_EQ(lstat((target + ".tmp0").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // Without the limit the same call replaces the target.
  r = testhost::call(mex_trovask, 0, c.args(target));
  ASSERT_FALSE(r.failed) << r.error;
  EXPECT_EQ(read_bytes(target), c.expected());
  EXPECT_EQ(files_in(dir.path).size(), 2u);  // the target and the link
}

TEST(ProblemFile, NamesAndStrings) {
  Folder dir;
  FileCase c({4}, 1, 3, 1, 2, 2, 5);
  // 1023 characters are taken, 1024 are refused (a cut name would write
  // somewhere else).
  // Name components are limited to 255 bytes: the long name runs through
  // folders.
  std::string longest = dir.path + "/";
  while (longest.size() + 101 < 1023) {
    longest += std::string(100, 'd');
    ASSERT_EQ(mkdir(longest.c_str(), 0700), 0);
    longest += "/";
  }
  longest += std::string(1023 - longest.size(), 'f');
  ASSERT_EQ(longest.size(), 1023u);
  auto r = testhost::call(mex_trovask, 0, c.args(longest + "g"));
  ASSERT_TRUE(r.failed);
  EXPECT_EQ(r.error, "filename must have at most 1023 characters\n");
  EXPECT_FALSE(exists(longest));
  r = testhost::call(mex_trovask, 0, c.args(longest));
  EXPECT_FALSE(r.failed) << r.error;
  EXPECT_EQ(read_bytes(longest).size(), 836u);

  // Not a string, or a string of three dimensions.
  auto args = c.args("x");
  Array number = testhost::make_scalar(1);
  args[15] = number.get();
  EXPECT_EQ(testhost::call(mex_trovask, 0, args).error, "filename must be a string\n");
  Array cube = testhost::make_char({1, 2, 2});
  args[15] = cube.get();
  EXPECT_EQ(testhost::call(mex_trovask, 0, args).error, "filename must be a string\n");
  // The arguments before it are checked first.
  args = c.args(dir / "never.bin");
  Array row = testhost::make_double({1, 4});
  args[6] = row.get();
  EXPECT_EQ(testhost::call(mex_trovask, 0, args).error, "q must have dimensions 4 x 1\n");
  EXPECT_FALSE(exists(dir / "never.bin"));
}

TEST(ProblemFile, ArraysTooLargeForTheFormatAreRefusedFirst) {
  Folder dir;
  // The writer itself, with a w of 2^28 elements: nothing is written.
  ImageDims dims;
  dims.mimage = 2;
  dims.extents = {1 << 13, 1 << 13};
  dims.pixels = 1 << 26;
  ManifoldData m;
  m.mdims = {1, 1, 2, 1};
  const double one = 1.0;
  const int64_t zeros[2] = {0, 0};
  m.A = &one;
  m.B = &one;
  m.P = zeros;
  m.b = &one;
  const std::string path = dir / "big.bin";
  try {
    write_problem_file(path, dims, m, 1, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const ArgError& e) {
    EXPECT_EQ(e.message, "w must have at most 268435455 elements for the problem file\n");
  }
  EXPECT_TRUE(files_in(dir.path).empty());
}
