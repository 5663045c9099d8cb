function fig = demo_run_figures(runs)
%DEMO_RUN_FIGURES  The figures of a demo's runs: the lifting alone, the lifting and the refinement.
%   FIG = DEMO_RUN_FIGURES(RUNS) from the RUNS of DEMO_DENOISE (the
%   lifting alone RUNS(1), the refined run RUNS(2)): the true energies of
%   the lifting's weighted means (energy_vertices: where the refinement
%   starts, the result of the lifting alone) and of the refined result
%   (energy_after); the iterations and seconds of the lifting alone
%   (iterations_vertices, seconds_vertices), of the refined run's two
%   phases (iterations_lift, seconds_lift, iterations_refine,
%   seconds_refine, see DEMO_PHASES) and of its call (seconds_after);
%   converged (true when the lifting alone and both phases reached their
%   tolerances); iterations and time (all iterations and seconds of the
%   runs); the INFO of TV_DENOISE of the refined run (info) and of the
%   lifting alone (info_vertices).

% SPDX-License-Identifier: GPL-3.0-or-later

alone = runs(1);
p = runs(2).phases;
fig = struct('energy_vertices', p.energy_start, 'energy_after', p.energy, ...
             'iterations_vertices', alone.info.iterations, 'seconds_vertices', alone.seconds, ...
             'iterations_lift', p.iterations_lift, 'seconds_lift', p.seconds_lift, ...
             'iterations_refine', p.iterations_refine, 'seconds_refine', p.seconds_refine, ...
             'seconds_after', p.seconds, ...
             'converged', logical(alone.info.converged) && p.converged_lift && p.converged_refine, ...
             'iterations', alone.info.iterations + p.iterations_lift + p.iterations_refine, ...
             'time', alone.seconds + p.seconds, 'info', runs(2).info, 'info_vertices', alone.info);
