// SPDX-License-Identifier: GPL-3.0-or-later
// The barrier of the iteration's threads: a thread that arrives early spins
// for a short while (an iteration of a small image takes about a
// millisecond, a spin a few microseconds when all threads run), then
// sleeps until the last one arrives.  A spinning wait alone keeps a core
// busy that a thread which lost its core to another process needs: on a
// machine with one other busy process every barrier then waited for a
// whole time slice of the scheduler.
#ifndef ENGINE_BARRIER_H
#define ENGINE_BARRIER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

struct Barrier {
  explicit Barrier(int threads) : n(threads) {}
  Barrier(const Barrier&) = delete;
  Barrier& operator=(const Barrier&) = delete;

  // Every write of every thread before its wait() is seen by every thread
  // after it: the arrivals are one release sequence on `arrived`, and the
  // last arrival publishes them with the new generation.
  void wait() {
    const unsigned gen = generation.load(std::memory_order_acquire);
    if (arrived.fetch_add(1, std::memory_order_acq_rel) == n - 1) {
      arrived.store(0, std::memory_order_relaxed);
      {
        std::lock_guard<std::mutex> lock(m);
        generation.store(gen + 1, std::memory_order_release);
      }
      cv.notify_all();
      return;
    }
    const auto until = std::chrono::steady_clock::now() + spin;
    for (int k = 1;; ++k) {
      if (generation.load(std::memory_order_acquire) != gen) return;
#if defined(__x86_64__) || defined(__i386__)
      _mm_pause();
#endif
      if (k % 64 == 0 && std::chrono::steady_clock::now() > until) break;
    }
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return generation.load(std::memory_order_acquire) != gen; });
  }

  const int n;
  std::chrono::microseconds spin{50};
  std::atomic<int> arrived{0};
  std::atomic<unsigned> generation{0};
  std::mutex m;
  std::condition_variable cv;
};

#endif
