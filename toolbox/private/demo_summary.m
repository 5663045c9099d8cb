function demo_summary(name, out, verbose, what)
% The closing lines of a demo (or of its part WHAT, a text such as
% 'hue: ', '' for the whole): the mean angular errors of OUT of the noisy
% image, of the lifting alone and of the refined result; the true
% energies of the lifting's mean and of the result; the iterations and
% seconds of the lifting alone and of the refined run's two phases, and
% whether they all reached their tolerances (see DEMO_RUN_FIGURES).

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin < 4
  what = '';
end
deg = 180 / pi;
report(verbose, ['%s: %smean angular error %.4f rad (%.2f deg) noisy, %.4f rad (%.2f deg) the ' ...
                 'lifting alone, %.4f rad (%.2f deg) refined\n'], ...
       name, what, out.error_before, out.error_before * deg, out.error_vertices, ...
       out.error_vertices * deg, out.error_after, out.error_after * deg);
report(verbose, '%s: %senergy %.7g of the lifting''s mean, %.7g refined\n', ...
       name, what, out.energy_vertices, out.energy_after);
done = 'every run at its tolerance';
if ~out.converged
  done = 'NOT every run at its tolerance';
end
report(verbose, ['%s: %sthe lifting alone %d iterations, %.2f s; then the lifting %d iterations, ' ...
                 '%.2f s and the refinement %d iterations, %.2f s (%.2f s the call); %s\n'], ...
       name, what, out.iterations_vertices, out.seconds_vertices, out.iterations_lift, ...
       out.seconds_lift, out.iterations_refine, out.seconds_refine, out.seconds_after, done);
