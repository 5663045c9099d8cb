// SPDX-License-Identifier: GPL-3.0-or-later
// The nine module entries as our own host's builds name them (each module's
// mexFunction, renamed mex_NAME).
#ifndef TESTHOST_MODULES_H
#define TESTHOST_MODULES_H

#include "mex.h"

extern "C" {
void mex_belquin(int, mxArray**, int, const mxArray**);
void mex_mordrel(int, mxArray**, int, const mxArray**);
void mex_castyne(int, mxArray**, int, const mxArray**);
void mex_trovask(int, mxArray**, int, const mxArray**);
void mex_ulvesto(int, mxArray**, int, const mxArray**);
void mex_prennic(int, mxArray**, int, const mxArray**);
void mex_gavolt(int, mxArray**, int, const mxArray**);
void mex_dessarn(int, mxArray**, int, const mxArray**);
void mex_quelmor(int, mxArray**, int, const mxArray**);
}

#endif
