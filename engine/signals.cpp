// SPDX-License-Identifier: GPL-3.0-or-later
#include "signals.h"

#include <csignal>
#include <cstdlib>

#include "options.h"

namespace {

// The one piece of process state a signal handler may touch: how many
// SIGINT or SIGTERM have arrived.
volatile std::sig_atomic_t signals_seen = 0;

extern "C" void on_signal(int) {
  signals_seen = signals_seen + 1;
  if (signals_seen >= 2) std::_Exit(EXIT_SIGNAL);
}

}  // namespace

void install_signal_handlers() {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
}

int signal_count() { return signals_seen; }
