function text = bytes_text(bytes)
% A size in bytes for a message: GiB from 1 GiB on, MiB below.

% SPDX-License-Identifier: GPL-3.0-or-later

if bytes >= 2^30
  text = sprintf('%.2f GiB', bytes / 2^30);
elseif bytes >= 100 * 2^20
  text = sprintf('%.0f MiB', bytes / 2^20);
elseif bytes >= 2^20
  text = sprintf('%.1f MiB', bytes / 2^20);
else
  text = sprintf('%.3f MiB', bytes / 2^20);
end
