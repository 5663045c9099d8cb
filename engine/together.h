// SPDX-License-Identifier: GPL-3.0-or-later
// Steps that every rank runs and that fail on all ranks together when they
// fail on one: a rank that throws tells the others at the next collective
// call, so no rank waits for one that has given up.
#ifndef ENGINE_TOGETHER_H
#define ENGINE_TOGETHER_H

#include <cstdio>
#include <new>
#include <string>

#include "../support/errors.h"
#include "comm.h"

// Runs f; returns false, with the message, when it threw ArgError or ran
// out of memory.
template <class F>
bool attempt(F&& f, std::string& message) {
  try {
    f();
    return true;
  } catch (const ArgError& e) {
    message = e.message;
  } catch (const std::bad_alloc&) {
    message = "out of memory";
  }
  return false;
}

// Prints "mtv-solve: MESSAGE" on stderr (without the message's final line
// feeds).
inline void print_failure(std::string message) {
  while (!message.empty() && message.back() == '\n') message.pop_back();
  if (!message.empty()) std::fprintf(stderr, "mtv-solve: %s\n", message.c_str());
}

// Runs f on every rank; when it fails on any, the lowest rank that failed
// prints its message and every rank returns false, together.
template <class F>
bool together(const Comm& comm, F&& f) {
  std::string message;
  const int failed = attempt(f, message) ? 0 : comm.size - comm.rank;
  const int worst = comm_max(comm, failed);
  if (worst == 0) return true;
  if (failed == worst && !message.empty()) print_failure(message);
  return false;
}

// Runs f on every rank; when it fails on any, every rank throws (with the
// message of a rank that saw it, where there is one).
template <class F>
void all_or_none(const Comm& comm, F&& f) {
  std::string message;
  const int failed = attempt(f, message) ? 0 : 1;
  if (comm_max(comm, failed)) throw ArgError{message};
}

#endif
