function list = demo_names(list, known, caller, what)
%DEMO_NAMES  A demo's option that names some of its images or runs.
%   LIST = DEMO_NAMES(LIST, KNOWN, CALLER, WHAT) returns LIST as a cell
%   array of names (one name as a char row is one element), each one of the
%   cell array KNOWN; otherwise an error of CALLER about its option WHAT.

% SPDX-License-Identifier: GPL-3.0-or-later

if ischar(list)
  list = {list};
end
if ~iscell(list) || ~all(cellfun(@ischar, list)) || ~all(ismember(list, known))
  error('%s: %s must be a cell array of the names %s', caller, what, strjoin(known, ', '));
end
