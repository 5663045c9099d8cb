// SPDX-License-Identifier: GPL-3.0-or-later
// The message of the error a call raises, for tables of refused inputs.
#ifndef TESTS_MESSAGES_H
#define TESTS_MESSAGES_H

#include <functional>
#include <string>

#include "support/errors.h"

// The ArgError's message of call, or "no error" when it returns.
inline std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const ArgError& e) {
    return e.message;
  }
  return "no error";
}

#endif
