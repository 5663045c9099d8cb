function opts = parse_options(defaults, args, caller)
%PARSE_OPTIONS  Options from a struct or from name/value pairs.
%   OPTS = PARSE_OPTIONS(DEFAULTS, ARGS, CALLER) starts from the struct
%   DEFAULTS and overrides its fields from ARGS, a cell array holding
%   either one struct or name/value pairs.  Unknown names are refused with
%   an error that names CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

opts = defaults;
if isempty(args)
  return;
end
if numel(args) == 1 && isstruct(args{1})
  given = args{1};
  names = fieldnames(given);
  values = cell(size(names));
  for k = 1:numel(names)
    values{k} = given.(names{k});
  end
else
  if mod(numel(args), 2) ~= 0
    error('%s: options must be a struct or name/value pairs', caller);
  end
  names = args(1:2:end);
  values = args(2:2:end);
end
known = fieldnames(defaults);
for k = 1:numel(names)
  if ~ischar(names{k})
    error('%s: option names must be strings', caller);
  end
  hit = find(strcmpi(names{k}, known), 1);
  if isempty(hit)
    error('%s: unknown option ''%s''', caller, names{k});
  end
  opts.(known{hit}) = values{k};
end
