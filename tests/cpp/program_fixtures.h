// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests that run mtv-solve as a process share: scratch folders,
// file contents, temporaries left in a folder, and finding mpirun.
#ifndef TESTS_PROGRAM_FIXTURES_H
#define TESTS_PROGRAM_FIXTURES_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace program_fixtures {

// A folder of its own for one test (NAME-XXXXXX under TMPDIR), removed
// with everything in it.
struct Scratch {
  std::string dir;
  explicit Scratch(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" +
                          name + "-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) dir = buf.data();
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string operator/(const std::string& name) const { return dir + "/" + name; }
};

inline std::string file_text(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

inline bool exists(const std::string& name) {
  struct stat sb;
  return ::stat(name.c_str(), &sb) == 0;
}

// The names of the temporaries (NAME.tmpN) in DIR.
inline std::vector<std::string> temporaries(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos) found.push_back(name);
  }
  return found;
}

// mpirun on the PATH, or empty.
inline std::string find_mpirun() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  std::string d;
  while (std::getline(dirs, d, ':')) {
    const std::string name = (d.empty() ? "." : d) + "/mpirun";
    if (::access(name.c_str(), X_OK) == 0) return name;
  }
  return {};
}

// Why runs under mpirun cannot be made here, or empty.
inline std::string no_ranks_reason(bool with_mpi) {
  if (!with_mpi) return "mtv-solve was built without MPI";
  if (find_mpirun().empty()) return "mpirun is not on the PATH";
  return {};
}

}  // namespace program_fixtures

#endif
