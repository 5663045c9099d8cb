function table = solve_options(own)
%SOLVE_OPTIONS  The table of the options of TV_SOLVE and TV_SOLVE_LARGE.
%   TABLE = SOLVE_OPTIONS(OWN) returns the options both functions take,
%   with the rows OWN of the caller's own options after them; a row of OWN
%   that names a shared option replaces it in place.  A row is
%     {NAME, DEFAULT, VALID, MESSAGE}
%   VALID(VALUE) is true for the values the option accepts (see
%   OPTION_CHECKS; [] for an option checked where it is used) and MESSAGE
%   is the error otherwise, 'NAME must be ...'.  TABLE is a struct with
%   the rows (a cell array of four columns) and the defaults (a struct,
%   for PARSE_OPTIONS); SOLVE_ARGUMENTS tests the values in the rows'
%   order.  A new option of both functions is one more row below.

% SPDX-License-Identifier: GPL-3.0-or-later

is = option_checks();
most = 2147483647;                      % the program's 32-bit counts
norm = @(x) (ischar(x) && any(strcmp(x, {'power', 'normest'}))) || is.positive(x);
points = @(x) isstruct(x) && isscalar(x) && all(isfield(x, {'kind', 'vertices', 'simplex', 'alpha'}));
rows = {
  'maxiter',   100000,  is.whole(0, most),  'maxiter must be a whole number from 0 to 2147483647'
  'chunk',     50,      is.whole(1, most),  'chunk must be a whole number of at least 1'
  'tol',       1e-3,    is.at_least(0),     'tol must be a finite number of at least 0'
  'ratio',     0.1,     is.positive,        'ratio must be a finite number greater than 0'
  'theta',     1,       is.finite,          'theta must be a finite number'
  'norm',      'power', norm,               'norm must be ''power'', ''normest'' or a number greater than 0 (the norm itself)'
  'points',    [],      is.optional(points), 'points must be data points from data_points (fields kind, vertices, simplex and alpha) or []'
  'verbose',   true,    is.flag,            'verbose must be true or false'
  'mean_iter', 30,      is.whole(0, Inf),   'mean_iter must be a whole number of at least 0'
  'threads',   [],      is.optional(is.whole(1, 65535)), 'threads must be a whole number of at least 1'
  'method',    [],      is.optional(is.one_of({'plain', 'adaptive'})), 'method must be ''plain'' or ''adaptive'''
  'gradient',  [],      is.optional(is.one_of({'cell', 'forward'})), 'gradient must be ''cell'' or ''forward'''
  'precision', [],      is.optional(is.one_of({'single', 'double'})), 'precision must be ''single'' or ''double'''
  'mtv_solve', [],      is.optional(is.text), 'mtv_solve must be the path of the program, a character row'
};
for k = 1:size(own, 1)
  hit = find(strcmp(rows(:, 1), own{k, 1}), 1);
  if isempty(hit)
    rows(end + 1, :) = own(k, :); %#ok<AGROW>
  else
    rows(hit, :) = own(k, :);
  end
end
table.rows = rows;
table.defaults = cell2struct(rows(:, 2), rows(:, 1), 1);
