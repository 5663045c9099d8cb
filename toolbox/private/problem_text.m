function text = problem_text(manifold, points, steps)
%PROBLEM_TEXT  The problem and its steps for the first line of TV_SOLVE and TV_SOLVE_LARGE.
%   TEXT = PROBLEM_TEXT(MANIFOLD, POINTS, STEPS), e.g. '42 vertices, 80
%   simplices, 162 data points; |K| 8.438, sigma 0.3729, tau 0.03729': the
%   vertices and simplices of MANIFOLD, the count of the data POINTS (none
%   for []) and the steps (see CHOOSE_STEPS), or 'steps chosen by the
%   program' for steps left to it.

% SPDX-License-Identifier: GPL-3.0-or-later

md = manifold.mdims;
data = '';
if ~isempty(points)
  data = sprintf(', %d data points', numel(points.simplex));
end
if steps.program
  how = 'steps chosen by the program';
else
  how = sprintf('|K| %.4g, sigma %.4g, tau %.4g', steps.norm, steps.sigma, steps.tau);
end
text = sprintf('%d vertices, %d simplices%s; %s', md.vecs, md.gradients, data, how);
