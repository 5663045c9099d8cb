function text = run_text(converged)
%RUN_TEXT  What a demo's progress line adds for a run that stopped at its limit.

% SPDX-License-Identifier: GPL-3.0-or-later

text = '';
if ~converged
  text = ' (NOT at its tolerance)';
end
