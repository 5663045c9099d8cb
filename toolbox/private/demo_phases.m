function p = demo_phases(info, seconds)
%DEMO_PHASES  The figures of the two phases of a run of TV_DENOISE.
%   P = DEMO_PHASES(INFO, SECONDS) from the INFO of a run of TV_DENOISE
%   that refined, SECONDS long: the lifting's iterations, seconds and
%   convergence (iterations_lift, seconds_lift, converged_lift), the
%   refinement's (iterations_refine, seconds_refine, converged_refine),
%   the true energy of the lifting's weighted means, where the refinement
%   starts (energy_start), and of the result (energy), and the seconds of
%   the whole call (seconds).  The phases' seconds are the program's: its
%   stages start, iterations and checks for the lifting, refine and
%   refine_checks for the refinement (reading the input and writing the
%   result belong to neither); NaN where the program's summary does not
%   hold them.

% SPDX-License-Identifier: GPL-3.0-or-later

p = struct('iterations_lift', info.iterations, 'seconds_lift', NaN, ...
           'converged_lift', logical(info.converged), 'iterations_refine', 0, ...
           'seconds_refine', NaN, 'converged_refine', false, 'energy_start', NaN, ...
           'energy', NaN, 'seconds', seconds);
if isfield(info, 'refine')
  p.iterations_refine = info.refine.iterations;
  p.converged_refine = info.refine.converged;
  p.energy_start = info.refine.start_energy;
  p.energy = info.refine.energy;
end
stages = {'start', 'iterations', 'checks', 'refine', 'refine_checks'};
if isstruct(info.summary) && isfield(info.summary, 'stage_seconds') && ...
    all(isfield(info.summary.stage_seconds, stages))
  s = info.summary.stage_seconds;
  p.seconds_lift = s.start + s.iterations + s.checks;
  p.seconds_refine = s.refine + s.refine_checks;
end
