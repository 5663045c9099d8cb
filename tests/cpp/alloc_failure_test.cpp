// SPDX-License-Identifier: GPL-3.0-or-later
// Memory that cannot be obtained: for every k, a module call whose k-th
// host allocation fails, and one whose k-th operator new inside the module
// fails, must end with a clear error and leave nothing behind (no output,
// no changed input, no live allocation, no file).  k runs until the call
// has fewer than k allocations and succeeds.
//
// The global operator new of this executable counts and can be armed to
// fail.  Only allocations made by module code count: one made inside our
// host (an mx function building an array, the error routine copying its
// text) stands for the host's own memory, which the host allocation
// failures cover.  The caller of an allocation is found by walking the
// stack and looking the return addresses up in the executable's symbol
// table.
#include <dirent.h>
#include <elf.h>
#include <execinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

// State of the counting allocator.  Plain globals: the replaced operator
// new cannot reach anything else.
bool armed = false;
long module_news = 0;   // module allocations since arming
long fail_at = 0;       // the one that fails (0: none)
long live = 0;          // allocations not yet released, all callers
testhost::Entry target_entry = nullptr;

struct Range {
  uintptr_t lo, hi;
  bool boundary;  // the armed entry wrapper: the module lies between it and the allocation
};
std::vector<Range> ranges;
uintptr_t load_base = 0;

}  // namespace

// Runs the module entry with the allocator armed.
extern "C" void alloc_failure_armed_entry(int nlhs, mxArray** plhs, int nrhs, const mxArray** prhs) {
  struct Disarm {
    ~Disarm() { armed = false; }
  } disarm;
  module_news = 0;
  armed = true;
  target_entry(nlhs, plhs, nrhs, prhs);
}

namespace {

bool host_symbol(const char* name) {
  if (std::strncmp(name, "mex_", 4) == 0) return false;  // the module entries themselves
  return std::strncmp(name, "mx", 2) == 0 || std::strncmp(name, "mex", 3) == 0 ||
         std::strstr(name, "8testhost") != nullptr;
}

// Reads the function symbols of our host and of the wrapper from the
// executable's symbol table.
bool load_ranges() {
  std::ifstream f("/proc/self/exe", std::ios::binary);
  std::vector<char> image((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (image.size() < sizeof(Elf64_Ehdr)) return false;
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(image.data());
  const auto* sh = reinterpret_cast<const Elf64_Shdr*>(image.data() + eh->e_shoff);
  uintptr_t wrapper_value = 0;
  for (int i = 0; i < eh->e_shnum; ++i) {
    if (sh[i].sh_type != SHT_SYMTAB) continue;
    const char* names = image.data() + sh[sh[i].sh_link].sh_offset;
    const auto* sym = reinterpret_cast<const Elf64_Sym*>(image.data() + sh[i].sh_offset);
    const std::size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
    for (std::size_t k = 0; k < n; ++k) {
      if (ELF64_ST_TYPE(sym[k].st_info) != STT_FUNC || sym[k].st_size == 0) continue;
      const char* name = names + sym[k].st_name;
      const bool boundary = std::strcmp(name, "alloc_failure_armed_entry") == 0;
      if (boundary) wrapper_value = sym[k].st_value;
      if (boundary || host_symbol(name))
        ranges.push_back({sym[k].st_value, sym[k].st_value + sym[k].st_size, boundary});
    }
  }
  if (wrapper_value == 0) return false;
  load_base = reinterpret_cast<uintptr_t>(&alloc_failure_armed_entry) - wrapper_value;
  return true;
}

// Whether the allocation in progress was asked for by module code.
bool module_allocation() {
  void* frames[96];
  const int n = backtrace(frames, 96);
  for (int i = 1; i < n; ++i) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(frames[i]) - 1 - load_base;
    for (const Range& r : ranges)
      if (a >= r.lo && a < r.hi) return r.boundary;
  }
  return true;
}

void* counted_new(std::size_t n) {
  if (armed) {
    armed = false;  // the stack walk must not count itself
    const bool fail = module_allocation() && ++module_news == fail_at;
    armed = true;
    if (fail) throw std::bad_alloc();
  }
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  ++live;
  return p;
}

void counted_delete(void* p) {
  if (p == nullptr) return;
  --live;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted_new(n); }
void* operator new[](std::size_t n) { return counted_new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_new(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_delete(p); }

namespace {

using fixtures::Array;

struct Case {
  testhost::Entry entry;
  int nlhs;
  std::vector<const mxArray*> args;
  std::string message;                      // the call's own error; empty when it succeeds
  std::function<void(bool failed)> after;  // extra checks after each call
  bool host_allocations = true;             // a successful call creates host arrays
};

[[maybe_unused]] std::vector<std::string> folder_entries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

class AllocFailure : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    void* warm[4];
    backtrace(warm, 4);  // loads the unwinder before any allocation is armed
    loaded_ = load_ranges();
  }
  void SetUp() override {
    if (!loaded_) GTEST_SKIP() << "no symbol table to tell host from module allocations";
  }

  // One call, with the k-th host allocation (host = true) or the k-th
  // module operator new failing.  Returns whether the k-th was reached.
  bool run(const Case& c, bool host, long k) {
    SCOPED_TRACE((host ? "host allocation " : "operator new ") + std::to_string(k));
    target_entry = c.entry;
    fail_at = host ? 0 : k;
    testhost::CallOptions options;
    options.fail_allocation = host ? k : 0;
    const long before = live;
    bool reached;
    {
      testhost::CallResult r = testhost::call(alloc_failure_armed_entry, c.nlhs, c.args, options);
      reached = host ? r.allocations >= k : module_news >= k;
      EXPECT_TRUE(r.misuse.empty()) << r.misuse;
      EXPECT_FALSE(r.inputs_changed);
      if (reached) {
        EXPECT_TRUE(r.failed);
        const std::string expected = host ? "Out of memory." : "out of memory\n";
        // A call that fails anyway may still report its own message first.
        if (r.error != c.message) {
          EXPECT_EQ(r.error, expected);
        }
        for (const auto& out : r.outputs) EXPECT_EQ(out, nullptr);
      } else if (c.message.empty()) {
        EXPECT_FALSE(r.failed) << r.error;
      } else {
        EXPECT_EQ(r.error, c.message);
      }
      if (c.after) c.after(r.failed);
    }
    fail_at = 0;
    EXPECT_EQ(live, before) << "allocations left behind";
    return reached;
  }

  void exercise(const Case& c) {
    {
      // First use of anything static happens here, outside the checks.
      target_entry = c.entry;
      testhost::call(alloc_failure_armed_entry, c.nlhs, c.args);
    }
    long counts[2] = {0, 0};
    for (bool host : {true, false}) {
      long k = 1;
      while (run(c, host, k) && !HasFatalFailure()) {
        ++k;
        ASSERT_LT(k, 100000) << "no end to the allocations";
      }
      counts[host] = k - 1;
    }
    if (c.message.empty() && c.host_allocations) {
      EXPECT_GT(counts[1], 0) << "no host allocation was made";
    }
    std::printf("  %ld host allocations, %ld module allocations, each failed in turn\n", counts[1],
                counts[0]);
  }

  static bool loaded_;
};
bool AllocFailure::loaded_ = false;

struct Problem {
  Array dims, manifold, u, w, s, p, g, q, mdims;
};

// A 3 x 3 image (four cells) over 3 labels, 2 simplices of 2 corners.
Problem lifted_problem() {
  std::mt19937 rng(7);
  fixtures::Manifold m = fixtures::random_manifold(3, 1, 2, 2, rng);
  Problem pr;
  pr.dims = fixtures::make_dims({3, 3});
  pr.manifold = fixtures::make_manifold(m);
  pr.mdims = fixtures::make_mdims(3, 1, 2, 2);
  pr.u = testhost::make_double({3, 9}, fixtures::random_values(27, rng));
  pr.s = testhost::make_double({3, 9}, fixtures::random_values(27, rng));
  pr.w = testhost::make_double({1, 2, 2, 9}, fixtures::random_values(36, rng));
  pr.g = testhost::make_double({1, 2, 2, 9}, fixtures::random_values(36, rng));
  pr.p = testhost::make_double({3, 2, 9}, fixtures::random_values(54, rng));
  pr.q = testhost::make_double({9, 1}, fixtures::random_values(9, rng));
  return pr;
}

TEST_F(AllocFailure, Belquin) {
  Problem pr = lifted_problem();
  exercise({mex_belquin, 3, {pr.u.get(), pr.w.get(), pr.dims.get(), pr.manifold.get(), pr.s.get()}, "", {}});
}

TEST_F(AllocFailure, BelquinFailingCheck) {
  Problem pr = lifted_problem();
  exercise({mex_belquin, 3, {pr.u.get(), pr.p.get(), pr.dims.get(), pr.manifold.get(), pr.s.get()},
            "w must have dimension 4\n", {}});
}

TEST_F(AllocFailure, Mordrel) {
  Problem pr = lifted_problem();
  exercise({mex_mordrel, 2,
            {pr.p.get(), pr.g.get(), pr.q.get(), pr.dims.get(), pr.manifold.get(), pr.s.get()}, "", {}});
}

TEST_F(AllocFailure, Castyne) {
  Problem pr = lifted_problem();
  exercise({mex_castyne, 1, {pr.dims.get(), pr.manifold.get()}, "", {}});
}

TEST_F(AllocFailure, CastyneFailingReader) {
  Problem pr = lifted_problem();
  testhost::remove_field(pr.manifold.get(), "b");
  exercise({mex_castyne, 1, {pr.dims.get(), pr.manifold.get()}, "manifold does not contain field 'b'\n", {}});
}

std::vector<const mxArray*> trovask_args(Problem& pr, std::vector<Array>& keep) {
  keep.push_back(testhost::make_double({3, 9}));  // ubar
  keep.push_back(testhost::make_double({1, 2, 2, 9}));  // wbar
  for (double v : {0.5, 2.0, 0.25, 0.25, 1.0}) keep.push_back(testhost::make_scalar(v));
  return {pr.u.get(),    pr.w.get(),     keep[0].get(), keep[1].get(), pr.p.get(),
          pr.g.get(),    pr.q.get(),     pr.dims.get(), pr.manifold.get(), pr.s.get(),
          keep[2].get(), keep[3].get(), keep[4].get(), keep[5].get(), keep[6].get()};
}

TEST_F(AllocFailure, TrovaskIterations) {
  Problem pr = lifted_problem();
  std::vector<Array> keep;
  exercise({mex_trovask, 7, trovask_args(pr, keep), "", {}});
}

TEST_F(AllocFailure, TrovaskFileLeavesNothingOnFailure) {
  Problem pr = lifted_problem();
  std::vector<Array> keep;
  std::vector<const mxArray*> args = trovask_args(pr, keep);
  char folder[] = "/tmp/mtv-alloc-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string target = std::string(folder) + "/problem.bin";
  Array name = testhost::make_string(target);
  args.push_back(name.get());
  exercise({mex_trovask, 0, args, "", [&](bool failed) {
              std::vector<std::string> entries = folder_entries(folder);
              if (failed) {
                EXPECT_TRUE(entries.empty()) << "left behind: " << entries[0];
              } else {
                EXPECT_EQ(entries, std::vector<std::string>{"problem.bin"});
              }
              std::remove(target.c_str());
            },
            false});  // the file mode creates no array
  rmdir(folder);
}

TEST_F(AllocFailure, Ulvesto) {
  Problem pr = lifted_problem();
  Array lambda = testhost::make_scalar(0.3);
  exercise({mex_ulvesto, 1, {pr.g.get(), pr.dims.get(), pr.mdims.get(), lambda.get()}, "", {}});
}

TEST_F(AllocFailure, Prennic) {
  Problem pr = lifted_problem();
  exercise({mex_prennic, 1, {pr.g.get(), pr.dims.get(), pr.mdims.get()}, "", {}});
}

struct MeanArgs {
  Array v, w, iters;
};
MeanArgs mean_args(int d) {
  std::mt19937 rng(3);
  return {testhost::make_double({static_cast<mwSize>(d), 4}, fixtures::random_values(4 * d, rng)),
          testhost::make_double({4, 3}, fixtures::random_values(12, rng, 0.0, 1.0)),
          testhost::make_scalar(5)};
}
TEST_F(AllocFailure, Gavolt) {
  MeanArgs a = mean_args(3);
  exercise({mex_gavolt, 1, {a.v.get(), a.w.get(), a.iters.get()}, "", {}});
  exercise({mex_gavolt, 1, {a.v.get()}, "", {}});  // the default weights are scratch too
}
TEST_F(AllocFailure, Dessarn) {
  MeanArgs a = mean_args(3);
  exercise({mex_dessarn, 1, {a.v.get(), a.w.get(), a.iters.get()}, "", {}});
}
TEST_F(AllocFailure, Quelmor) {
  MeanArgs a = mean_args(2);
  exercise({mex_quelmor, 1, {a.v.get(), a.w.get(), a.iters.get()}, "", {}});
}

}  // namespace
