function need = solve_memory(engine, dims, manifold, opts)
%SOLVE_MEMORY  The peak memory of a run of TV_SOLVE, refused when it does not fit.
%   NEED = SOLVE_MEMORY(ENGINE, DIMS, MANIFOLD, OPTS) returns the bytes the
%   run on ENGINE ('program' or 'module') needs at its peak, and refuses
%   the run (errors of tv_solve) when that exceeds OPTS.memory or, without
%   it, what the host reports as available, or when an array exceeds the
%   engine's counts.  u and s have a row per vertex, or per data point of
%   OPTS.points; ubar one per vertex.

% SPDX-License-Identifier: GPL-3.0-or-later

md = manifold.mdims;
rows = md.vecs;
if ~isempty(opts.points)
  rows = numel(opts.points.simplex);
end
pixels = prod(dims.image);
nu = rows * pixels; nw = md.dmanifold * md.gradients * dims.mimage * pixels;
np = md.vecs * dims.mimage * pixels;
largest = max([nu, md.vecs * pixels, nw, np]);
state_bytes = 8 * (nu + md.vecs * pixels + 3 * nw + np + pixels);
if strcmp(engine, 'module')
  if largest > 2147483647
    error('tv_solve: the problem is too large for the modules (an array of %.3g elements; at most 2147483647)', largest);
  end
  % the state, plus what one trovask call holds at once (its copies of
  % the inputs, its working copies and its outputs), or what a check holds
  % (the modules' outputs and copies of the size of w)
  need = 5 * state_bytes + 8 * 3 * nu;
else
  if largest > 268435455
    error('tv_solve: the problem is too large for the problem file (an array of %.3g elements; at most 268435455)', largest);
  end
  % the largest of three phases: writing the file (the start state and the
  % module's copies of it and of s), the program's run (about the file
  % and 100 MiB), reading the state back (the state beside s: the file's
  % copy of s is passed over)
  file_bytes = 124 + 8 * (numel(manifold.A) + numel(manifold.B) + numel(manifold.P) + ...
                          numel(manifold.b)) + state_bytes + 8 * nu;
  if ~isempty(opts.points)
    file_bytes = file_bytes + 16 + 8 * (numel(opts.points.simplex) + numel(opts.points.alpha));
  end
  need = max([2 * state_bytes + 8 * nu, 1.1 * file_bytes + 100 * 2^20, state_bytes + 8 * nu]);
end
avail = opts.memory;
if isempty(avail)
  avail = available_memory();
end
if ~isempty(avail) && need > avail
  error(['tv_solve: the problem needs about %s of memory (state %s) ' ...
         'but only %s are available; use a coarser manifold or a smaller image'], ...
        bytes_text(need), bytes_text(state_bytes), bytes_text(avail));
end

function bytes = available_memory()
% What the host reports as available, or [] when it does not tell.
bytes = [];
try
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    m = memory();
    bytes = m.MemAvailableAllArrays;
  elseif ispc
    m = memory();
    bytes = m.MemAvailableAllArrays;
  else
    text = fileread('/proc/meminfo');
    tok = regexp(text, 'MemAvailable:\s+(\d+)\s+kB', 'tokens', 'once');
    if ~isempty(tok)
      bytes = str2double(tok{1}) * 1024;
    end
  end
catch
  bytes = [];
end
