function steps = program_steps(steps, sigma, tau)
%PROGRAM_STEPS  The steps a run of the solver program used.
%   STEPS = PROGRAM_STEPS(STEPS, SIGMA, TAU) returns STEPS (see
%   CHOOSE_STEPS) with the SIGMA and TAU the program ran with, as its
%   output or a checkpoint records them, and the norm they stand for,
%   sqrt(0.99/(SIGMA*TAU)): the program keeps sigma*tau*|K|^2 = 0.99 when
%   it chooses steps of its own (for the forward gradient).  Steps that
%   differ from those of STEPS, or that were left to the program, are the
%   program's; other steps come back as they were, their norm too.

% SPDX-License-Identifier: GPL-3.0-or-later

if steps.program || ~isequal([sigma, tau], [steps.sigma, steps.tau])
  steps.sigma = sigma;
  steps.tau = tau;
  steps.norm = sqrt(0.99 / (sigma * tau));
end
