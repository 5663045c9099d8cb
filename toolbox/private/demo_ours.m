function r = demo_ours(r, run, shape)
%DEMO_OURS  The fields of TV_DENOISE's run in a demo's record of one image.
%   R = DEMO_OURS(R, RUN, SHAPE) sets ours (RUN.result reshaped to SHAPE),
%   info_ours, seconds_ours, iterations_lift, iterations_refine and
%   converged_ours (both phases at their tolerances) from RUN, an element
%   of DEMO_DENOISE's output.

% SPDX-License-Identifier: GPL-3.0-or-later

p = run.phases;
r.ours = reshape(run.result, shape);
r.info_ours = run.info;
r.seconds_ours = run.seconds;
r.iterations_lift = p.iterations_lift;
r.iterations_refine = p.iterations_refine;
r.converged_ours = p.converged_lift && p.converged_refine;
