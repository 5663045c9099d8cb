function out = demo_with_runs(out, runs, clean, noisy, shape)
%DEMO_WITH_RUNS  A demo's output with the figures and the images of its two runs.
%   OUT = DEMO_WITH_RUNS(OUT, RUNS, CLEAN, NOISY, SHAPE) adds to OUT the
%   fields of DEMO_RUN_FIGURES(RUNS) and the images clean, noisy,
%   result_vertices (RUNS(1), the lifting alone) and result (RUNS(2),
%   refined), each reshaped to SHAPE.

% SPDX-License-Identifier: GPL-3.0-or-later

fig = demo_run_figures(runs);
for field = fieldnames(fig)'
  out.(field{1}) = fig.(field{1});
end
out.clean = reshape(clean, shape);
out.noisy = reshape(noisy, shape);
out.result_vertices = reshape(runs(1).result, shape);
out.result = reshape(runs(2).result, shape);
