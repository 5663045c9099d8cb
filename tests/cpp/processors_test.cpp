// SPDX-License-Identifier: GPL-3.0-or-later
// The machine as the default threads see it: a process's own spinning
// threads (an OpenMP pool between two in-process runs, a BLAS library's
// workers) are not other work.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/processors.h"

namespace {

TEST(Processors, OwnSpinningThreadsAreCountedAsOwn) {
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::thread> spinners;
  for (int k = 0; k < 3; ++k)
    spinners.emplace_back([&] {
      started.fetch_add(1);
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  while (started.load() < 3) std::this_thread::yield();
  // Spinning threads are running or ready to run: R in their stat.
  const int own = own_running_threads();
  stop = true;
  for (auto& t : spinners) t.join();
  EXPECT_GE(own, 4);
}

}  // namespace
