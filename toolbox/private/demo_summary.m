function demo_summary(name, out, verbose)
% The closing lines of a demo: the mean angular errors of OUT before and
% after, the iterations and the time.

% SPDX-License-Identifier: GPL-3.0-or-later

report(verbose, '%s: mean angular error %.4f rad (%.2f deg) noisy, %.4f rad (%.2f deg) denoised\n', ...
       name, out.error_before, out.error_before * 180 / pi, out.error_after, out.error_after * 180 / pi);
report(verbose, '%s: %d iterations, %.1f s\n', name, out.iterations, out.time);
