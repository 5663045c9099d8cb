function [opts, words] = bench_args(caller, args, opts, kinds)
%BENCH_ARGS  A bench's command line: its --NAME=VALUE options and its other words.
%   [OPTS, WORDS] = BENCH_ARGS(CALLER, ARGS, OPTS, KINDS) starts from the
%   defaults OPTS and sets every option --NAME=VALUE of the cell array ARGS
%   whose NAME is a field of the struct KINDS, read by that field's kind:
%     'number'    one number
%     'numbers'   numbers separated by commas
%     'words'     words separated by commas (a cell array)
%     'text'      the text as it is
%     'flag'      no value: --NAME sets true, --no-NAME false
%     'settings'  NAME2=VALUE2, appended to the cell array of settings as a
%                 name and a value (a number, true or false, or the text)
%   WORDS holds the other arguments in their order.  An unknown option or
%   a value that does not read is an error of CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

words = {};
for k = 1:numel(args)
  a = args{k};
  if ~strncmp(a, '--', 2)
    words{end + 1} = a; %#ok<AGROW>
    continue;
  end
  [name, value] = strtok(a(3:end), '=');
  value = value(2:end);
  negated = strncmp(name, 'no-', 3) && isfield(kinds, name(4:end)) && ...
            strcmp(kinds.(name(4:end)), 'flag');
  if negated
    opts.(name(4:end)) = false;
    continue;
  end
  if ~isfield(kinds, name)
    error('%s: unknown option --%s', caller, name);
  end
  switch kinds.(name)
    case 'number'
      opts.(name) = numbers(caller, name, value);
      if numel(opts.(name)) ~= 1
        error('%s: --%s takes one number, not ''%s''', caller, name, value);
      end
    case 'numbers'
      opts.(name) = numbers(caller, name, value);
    case 'words'
      opts.(name) = strsplit(value, ',');
    case 'text'
      opts.(name) = value;
    case 'flag'
      opts.(name) = true;
    case 'settings'
      [setting, given] = strtok(value, '=');
      opts.(name) = [opts.(name), {setting, setting_value(given(2:end))}];
  end
end

function v = numbers(caller, name, text)
v = str2double(strsplit(text, ','));
if isempty(v) || any(isnan(v))
  error('%s: --%s takes numbers separated by commas, not ''%s''', caller, name, text);
end

function v = setting_value(text)
% A number when the text reads as one, true or false, or the text.
v = str2double(text);
if isnan(v)
  v = text;
  if any(strcmp(text, {'true', 'false'}))
    v = strcmp(text, 'true');
  end
end
