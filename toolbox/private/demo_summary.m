function demo_summary(name, out, verbose)
% The closing lines of a demo: the mean angular errors of OUT of the noisy
% image and of both models, the iterations and the time of both runs.

% SPDX-License-Identifier: GPL-3.0-or-later

deg = 180 / pi;
report(verbose, ['%s: mean angular error %.4f rad (%.2f deg) noisy, %.4f rad (%.2f deg) with the ' ...
                 'data at the vertices, %.4f rad (%.2f deg) with data points\n'], ...
       name, out.error_before, out.error_before * deg, out.error_vertices, ...
       out.error_vertices * deg, out.error_after, out.error_after * deg);
report(verbose, '%s: %d iterations, %.1f s (both models)\n', name, out.iterations, out.time);
