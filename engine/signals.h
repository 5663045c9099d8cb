// SPDX-License-Identifier: GPL-3.0-or-later
// SIGINT and SIGTERM during a run: counted, so that the iterations stop
// after the one in progress and the state is written; the second ends the
// process at once (every file is written beside its target and put in
// place complete, so none is left half written).
#ifndef ENGINE_SIGNALS_H
#define ENGINE_SIGNALS_H

// Installs the handlers (once more is harmless).
void install_signal_handlers();
// How many signals have arrived.
int signal_count();

#endif
