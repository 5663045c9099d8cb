function report(on, varargin)
%REPORT  fprintf(varargin{:}) when ON is true.

% SPDX-License-Identifier: GPL-3.0-or-later

if on
  fprintf(varargin{:});
end
