function is = option_checks()
%OPTION_CHECKS  Tests of option values, for the rows of SOLVE_OPTIONS.
%   IS = OPTION_CHECKS() returns a struct of function handles, each a test
%   VALID(VALUE) that is true for the values an option accepts, or a maker
%   of one:
%     is.whole(LOW, HIGH)  a whole number from LOW to HIGH
%     is.at_least(LOW)     a finite real number of at least LOW
%     is.positive          a finite real number greater than 0
%     is.finite            a finite real number
%     is.flag              true or false (a logical or numeric scalar)
%     is.text              a character row ('' too)
%     is.one_of(CHOICES)   one of the texts in the cell array CHOICES
%     is.optional(VALID)   [] or what VALID accepts

% SPDX-License-Identifier: GPL-3.0-or-later

number = @(x) isnumeric(x) && isreal(x) && isscalar(x);
is.whole = @(low, high) @(x) number(x) && isfinite(x) && x == round(x) && x >= low && x <= high;
is.at_least = @(low) @(x) number(x) && x >= low && isfinite(x);
is.positive = @(x) number(x) && x > 0 && isfinite(x);
is.finite = @(x) number(x) && isfinite(x);
is.flag = @(x) isscalar(x) && (islogical(x) || isnumeric(x));
is.text = @(x) ischar(x) && size(x, 1) <= 1;
is.one_of = @(choices) @(x) ischar(x) && any(strcmp(x, choices));
is.optional = @(valid) @(x) isempty(x) || valid(x);
