function z = bench_normal(seed, rows, cols)
%BENCH_NORMAL  Normal random numbers from a given seed (the toolbox's seeded_normal).
%   Z = BENCH_NORMAL(SEED, ROWS, COLS) draws ROWS x COLS standard normal
%   numbers from Octave's generator seeded with SEED and puts the
%   generator's state back afterwards: the demos' noise, reproducible on
%   one host.

% SPDX-License-Identifier: GPL-3.0-or-later

old = randn('state');
randn('state', seed);
z = randn(rows, cols);
randn('state', old);
