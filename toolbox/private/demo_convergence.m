function file = demo_convergence(folder, info, titles, name, verbose)
% convergence.png beside a demo's pictures (PLOT_CONVERGENCE): one panel
% per INFO (a struct, or a cell array of them) with the TITLES (a cell
% array, one text each); a machine that cannot draw it gets a warning,
% the pictures stay.

% SPDX-License-Identifier: GPL-3.0-or-later

file = fullfile(folder, 'convergence.png');
try
  plot_convergence(info, file, 'titles', titles);
  report(verbose, '%s: convergence plot in %s\n', name, file);
catch err
  warning([name ':convergence'], '%s: no convergence plot (%s)', name, err.message);
  file = '';
end
