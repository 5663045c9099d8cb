// SPDX-License-Identifier: GPL-3.0-or-later
// What the machine offers this process: its processors, those that other
// processes keep busy, and how many threads of its own are running.
#pragma once

// The processors this process may run on (its affinity mask).
int cores_available();

// The threads of this process that the kernel has running or ready to
// run, the calling one among them; 1 where /proc/self/task cannot be read.
int own_running_threads();

// The processors that other processes keep busy: the median of five looks
// a millisecond apart at the threads the kernel has running less those of
// this process, at most the machine's processors less one; 0 where
// /proc/stat cannot be read.
int busy_cores();
