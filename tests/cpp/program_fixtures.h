// SPDX-License-Identifier: GPL-3.0-or-later
// What the tests of the files and of mtv-solve as a process share: scratch
// folders, file contents, temporaries left in a folder, finding mpirun,
// and starting the program and waiting for it.
#ifndef TESTS_PROGRAM_FIXTURES_H
#define TESTS_PROGRAM_FIXTURES_H

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files/problem_file.h"
#include "support/errors.h"

#include <errno.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace program_fixtures {

// A folder of its own for one test (NAME-XXXXXX under TMPDIR, by default
// named after the test program), removed with everything in it.
struct Scratch {
  std::string dir;
  Scratch() : Scratch(program_invocation_short_name) {}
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

// A fresh folder for the files of one test of the file formats
// (/tmp/NAME_XXXXXX), made writable and removed at the end, which must
// succeed.
struct Folder {
  std::string path;
  explicit Folder(const char* name) {
    std::string pattern = std::string("/tmp/") + name + "_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    path = mkdtemp(buf.data());
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() {
    chmod(path.c_str(), 0700);
    std::string command = "rm -rf '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder, as ls -A prints them (one a line).
inline std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  std::string command = "ls -A '" + folder + "'";
  if (FILE* f = popen(command.c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, f)) names.emplace_back(line);
    pclose(f);
  }
  return names;
}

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

// The environment of a started process: ours, and under mpirun Open MPI's
// permission to run as root; in a sanitizer build no leak report there
// (Open MPI leaves its own allocations at exit, many in plugins it has
// unloaded, so no suppression can name them).
inline std::vector<std::string> launch_environment(int ranks) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (ranks == 0 || std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.push_back(*e);
  if (ranks > 0) {
    env.push_back("OMPI_ALLOW_RUN_AS_ROOT=1");
    env.push_back("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1");
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                  "detect_leaks=0");
  }
  return env;
}

// Starts PROGRAM with ARGS, under mpirun (with mpirun_options before its
// -np) when ranks > 0, its standard output and error to ERR (or nowhere),
// limited to files of file_size_limit bytes when that is 0 or more (with
// SIGXFSZ ignored); returns its process (or mpirun's).
inline pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                           int ranks, const std::string& err_name, long file_size_limit,
                           const std::vector<std::string>& mpirun_options) {
  std::vector<std::string> argv;
  if (ranks > 0) {
    argv = {find_mpirun(), "--oversubscribe"};
    argv.insert(argv.end(), mpirun_options.begin(), mpirun_options.end());
    argv.insert(argv.end(), {"-np", std::to_string(ranks)});
  }
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = launch_environment(ranks);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const std::string err = err_name.empty() ? std::string("/dev/null") : err_name;
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) _exit(127);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
    if (file_size_limit >= 0) {
      struct rlimit rl;
      rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(file_size_limit);
      ::setrlimit(RLIMIT_FSIZE, &rl);
      ::signal(SIGXFSZ, SIG_IGN);
    }
    ::execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  return pid;
}

// How a run ended: its exit status and what it printed.
struct Outcome {
  int status;
  std::string err;
};

// The exit status of PID, or 128 + the signal that ended it; with a limit
// of `seconds` > 0, -1 when it has not ended by then (it is then killed).
inline int finish_program(pid_t pid, double seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int ws = 0;
  while (true) {
    const pid_t r = ::waitpid(pid, &ws, seconds > 0 ? WNOHANG : 0);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (seconds > 0 && std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &ws, 0);
      return -1;
    }
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
  return -1;
}

// The iterations a run of `total` iterations has done, as its latest
// checkpoint CK tells (-1 before the first, or while CK is not whole).
inline int64_t done_in_checkpoint(const std::string& ck, int64_t total) {
  try {
    FileReader in;
    open_reader(in, ck);
    return total - read_problem_description(in).maxiter;
  } catch (const ArgError&) {
    return -1;
  }
}

#ifdef MTV_SOLVE_PATH
// The program under test, as the build names it, and why it cannot run
// under mpirun here (empty when it can).
inline const char* const program = MTV_SOLVE_PATH;
inline std::string no_ranks_reason() { return no_ranks_reason(MTV_SOLVE_WITH_MPI); }
#endif

}  // namespace program_fixtures

#endif
