// SPDX-License-Identifier: GPL-3.0-or-later
// The module boundary.  run_entry runs the body of a module entry; an
// ArgError or a failed allocation inside it unwinds the body (so every
// scratch object is released) and only then reaches the host's error
// routine, which does not return.  The text waits in a buffer on the stack,
// so nothing owns memory when the host takes over.
#ifndef SUPPORT_ENTRY_H
#define SUPPORT_ENTRY_H

#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "errors.h"
#include "mex.h"

inline void copy_message(char* buffer, std::size_t size, const char* text) {
  std::size_t n = std::strlen(text);
  if (n >= size) n = size - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
}

template <class Body>
void run_entry(Body&& body) {
  char text[2048];
  try {
    body();
    return;
  } catch (const ArgError& e) {
    copy_message(text, sizeof text, e.message.c_str());
  } catch (const std::bad_alloc&) {
    copy_message(text, sizeof text, "out of memory\n");
  }
  mexErrMsgTxt(text);
}

// Prints a module's usage text.
inline void print_usage(const char* usage) { mexPrintf("%s", usage); }

#endif
