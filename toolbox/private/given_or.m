function v = given_or(given, own)
%GIVEN_OR  An option's value when one was given ([] is none), else the default.

% SPDX-License-Identifier: GPL-3.0-or-later

v = own;
if ~isempty(given)
  v = given;
end
