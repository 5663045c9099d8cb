function [info, names] = read_program_log(name, info, caller)
% The solver program's --log CSV: a header line of column names, then one
% line of numbers per check (the checks of coarser levels of a
% coarse-to-fine run are comment lines, '#' first, and left out).  Known
% columns go to INFO's fields of the same meaning (iteration -> iter,
% dual_bound -> bound); NAMES are the columns of the header ({} for an
% empty file).  A line whose fields do not match the header is an error of
% CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

names = {};
lines = regexp(fileread(name), '[^\r\n]+', 'match');
lines = lines(~strncmp(lines, '#', 1));
if isempty(lines)
  return;
end
names = strtrim(strsplit(lines{1}, ','));
values = zeros(numel(lines) - 1, numel(names));
for k = 2:numel(lines)
  row = str2double(strsplit(lines{k}, ','));
  if numel(row) ~= numel(names)
    error('%s: line %d of the program''s log %s has %d fields, its header %d', ...
          caller, k, name, numel(row), numel(names));
  end
  values(k - 1, :) = row;
end
map = {'iteration', 'iter'; 'energy', 'energy'; 'constraint', 'constraint'; ...
       'normalisation', 'normalisation'; 'kkt', 'kkt'; 'dual_bound', 'bound'; ...
       'gap', 'gap'; 'primal_residual', 'primal_residual'; ...
       'dual_residual', 'dual_residual'};
for k = 1:size(map, 1)
  hit = find(strcmp(names, map{k, 1}), 1);
  if ~isempty(hit)
    info.(map{k, 2}) = values(:, hit)';
  end
end
