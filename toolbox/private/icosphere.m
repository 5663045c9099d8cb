function [V, T, A, B, b] = icosphere(kind, level, weights, caller)
%ICOSPHERE  The subdivided icosahedron on the unit sphere, or its lines.
%   [V, T, A, B, b] = ICOSPHERE(KIND, LEVEL, WEIGHTS, CALLER): for KIND
%   'sphere' the icosahedron subdivided LEVEL times, its vertices pushed
%   onto the unit sphere (V 3 x n unit vertices, T 3 x faces vertex
%   numbers from 1, counter-clockwise seen from outside); for KIND 'lines'
%   the same with every vertex identified with its antipode.  A, B and b
%   as the modules take them (MANIFOLD_BUILD computes all of it).  A LEVEL
%   other than 0 to 4 is an error of CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

[V, T, A, B, b] = build_call(caller, kind, as_double(level), weights);
