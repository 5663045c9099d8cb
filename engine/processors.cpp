// SPDX-License-Identifier: GPL-3.0-or-later
// The processors of the machine as this process finds them: its affinity,
// the running threads of /proc/stat and of /proc/self/task.
#include "processors.h"

#include <dirent.h>
#include <omp.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int cores_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, omp_get_num_procs());
}

// The threads of this process that the kernel has running, this one among
// them: a host that calls the engine in-process may still have threads
// spinning after their last work (an OpenMP pool between two runs, a BLAS
// library's workers), and they are not other work.  1 where /proc/self/task
// cannot be read.
int own_running_threads() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 1;
  int running = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%.20s/stat", e->d_name);
    std::FILE* f = std::fopen(path, "r");
    if (f == nullptr) continue;
    char line[512];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // pid (comm) state ...: the state follows the last ')'
    const char* close = read ? std::strrchr(line, ')') : nullptr;
    if (close != nullptr && close[1] == ' ' && close[2] == 'R') ++running;
  }
  closedir(dir);
  return std::max(running, 1);
}

// The processors of the machine that other processes keep busy: the
// threads the kernel has running (procs_running of /proc/stat) less those
// of this process, the median of five looks a millisecond apart, at most
// the machine's processors less one.  0 where /proc/stat cannot be read.
int busy_cores() {
  int samples[5] = {};
  int cpus = 0;
  for (int k = 0; k < 5; ++k) {
    std::FILE* f = std::fopen("/proc/stat", "r");
    if (f == nullptr) return 0;
    char line[256];
    int running = -1, n = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::strncmp(line, "cpu", 3) == 0 && line[3] >= '0' && line[3] <= '9') ++n;
      if (std::sscanf(line, "procs_running %d", &running) == 1) break;
    }
    std::fclose(f);
    if (running < 1) return 0;
    samples[k] = std::max(0, running - own_running_threads());
    cpus = n;
    if (k < 4) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::sort(samples, samples + 5);
  return std::max(0, std::min(samples[2], cpus - 1));
}

