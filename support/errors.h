// SPDX-License-Identifier: GPL-3.0-or-later
// The one error type of the system.  A failed check throws it with the full
// message; the module entry catches it at the boundary and hands the text to
// the host's error routine only after every scratch object is gone.
#ifndef SUPPORT_ERRORS_H
#define SUPPORT_ERRORS_H

#include <string>

struct ArgError {
  std::string message;
};

[[noreturn]] inline void raise_error(std::string message) { throw ArgError{std::move(message)}; }

#endif
