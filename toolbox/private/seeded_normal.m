function z = seeded_normal(seed, rows, cols)
%SEEDED_NORMAL  Normal random numbers from a given seed.
%   Z = SEEDED_NORMAL(SEED, ROWS, COLS) draws ROWS x COLS standard normal
%   numbers from the host's generator seeded with SEED, and puts the
%   generator's state back afterwards.  The numbers are reproducible on
%   one host; MATLAB and Octave draw different ones.

% SPDX-License-Identifier: GPL-3.0-or-later

if exist('OCTAVE_VERSION', 'builtin') ~= 0
  old = randn('state');
  randn('state', seed);
  z = randn(rows, cols);
  randn('state', old);
else
  old = rng;
  rng(seed, 'twister');
  z = randn(rows, cols);
  rng(old);
end
