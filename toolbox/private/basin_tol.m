function t = basin_tol()
%BASIN_TOL  The lifting's KKT tolerance when it finds the basin of the refinement.
%   On the bench's photograph crops, the sphere demo and the phase images
%   the refined result from it is the one from a lifting to 1e-4 on the
%   finer manifold (bench/basin_bench.m, docs/performance.md).  TV_DENOISE
%   uses it by default, and the demos' runs of the lifting alone too, so
%   that both are the same iterations.

% SPDX-License-Identifier: GPL-3.0-or-later

t = 1e-2;
