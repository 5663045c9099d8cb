// SPDX-License-Identifier: GPL-3.0-or-later
// trovask(u, w, ubar, wbar, p, g, q, dims, manifold, s, lambda, maxiter,
// sigma, tau, theta [, filename]) with fuzzed arguments.  In file mode the
// file goes under the scratch folder; a call that fails must leave that
// folder as it was (no partial file, an existing file intact), one that
// succeeds must have written the named file and nothing else.
#include <ftw.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "harness.h"

using namespace fuzz;

namespace {

constexpr double max_iterations = 3;

// Every path under the scratch folder with its kind and content.
std::map<std::string, std::string>* listing = nullptr;

int note_entry(const char* path, const struct stat* st, int type, struct FTW*) {
  std::string what = type == FTW_D ? "folder" : "other";
  if (type == FTW_F && S_ISREG(st->st_mode)) {
    std::ifstream f(path, std::ios::binary);
    what = "file:" + std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  (*listing)[path] = what;
  return 0;
}

std::map<std::string, std::string> snapshot() {
  std::map<std::string, std::string> all;
  listing = &all;
  nftw(scratch_folder().c_str(), note_entry, 16, FTW_PHYS);
  listing = nullptr;
  all.erase(scratch_folder());
  return all;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  if (path != scratch_folder()) std::remove(path);
  return 0;
}

void clear_scratch() { nftw(scratch_folder().c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  auto [in, fill, s] = decode_start(data, size, {1, 2, 1, 2, 3, 0, 1, 2}, ShapeUse::lifted);
  const uint8_t mode = in.byte();
  const uint8_t iters = in.byte();
  const int nlhs = decode_nlhs(in.byte(), (mode & 3) == 3 ? 0 : 7);
  std::vector<Array> args;
  for (int k = 0; k < 2; ++k) {  // u, w, then ubar, wbar
    args.push_back(u_like(s, fill));
    args.push_back(w_like(s, fill));
  }
  add_adjoint_arguments(args, s, fill);
  args.push_back(testhost::make_scalar(0.5 + std::fabs(fill.real())));  // lambda
  args.push_back(testhost::make_scalar(iters < 200 ? iters % 4 : special_double(iters)));
  for (int k = 0; k < 3; ++k) args.push_back(testhost::make_scalar(std::fabs(fill.real()) / 4));
  const bool file_mode = (mode & 3) == 3;
  if (file_mode) args.push_back(any_filename(in));
  if (file_mode && (mode & 4)) {
    std::ofstream old(scratch_folder() + "/old", std::ios::binary);
    old << "previous contents\n";
  }
  mutate(in, fill, args);

  // Keep every file inside the scratch folder, and the work bounded.
  if (args.size() >= 16 && mxGetClassID(args[15].get()) == mxCHAR_CLASS && !safe_filename(args[15].get()))
    args[15] = any_filename(in);
  if (args.size() >= 12 && first_value(args[11].get()) > max_iterations)
    set_first_value(args[11].get(), max_iterations);
  if (args.size() >= 9 && lifted_work(args, 7) * (max_iterations + 1) > max_work) {
    clear_scratch();
    return 0;
  }

  const bool writes = args.size() == 16;
  const auto before = writes ? snapshot() : std::map<std::string, std::string>{};
  const auto r = checked_call(mex_trovask, nlhs, args);
  if (writes) {
    auto after = snapshot();
    if (computed(r)) {
      for (const auto& out : r.outputs)
        if (out != nullptr) breach("file mode returned an output");
      const std::string target = string_of(args[15].get());
      if (target.size() > 1023) breach("a name of more than 1023 characters was written");
      auto it = after.find(target);
      if (it == after.end() || it->second.compare(0, 5, "file:") != 0) breach("no file at the target", target);
      after.erase(it);
      auto expected = before;
      expected.erase(target);
      if (after != expected) breach("the write left other files behind");
    } else if (after != before) {
      breach("a failed write changed the folder", r.error);
    }
  } else if (computed(r) && args.size() == 15 && nlhs <= 7) {
    expect_outputs(r, nlhs);
  }
  clear_scratch();
  return 0;
}
