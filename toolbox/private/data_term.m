function term = data_term(name, scale, caller)
%DATA_TERM  A data term of the distance by name, checked, with its scale.
%   TERM = DATA_TERM(NAME, SCALE, CALLER) returns the struct name, code (the
%   term's number in the observed part of the problem file: 1 'squared',
%   2 'distance', 3 'huber', 4 'truncated') and scale (the DELTA of the
%   Huber and the truncated term; 0 for the others, which have none).  An
%   empty SCALE gives the default DELTA of the two that have one; otherwise
%   SCALE must be a finite number above 0 there, and one of at least 0 for
%   the others (which do not use it).  Anything else is an error of
%   CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

names = {'squared', 'distance', 'huber', 'truncated'};
if ~ischar(name) || ~any(strcmp(name, names))
  error('%s: data must be ''squared'', ''distance'', ''huber'' or ''truncated''', caller);
end
code = find(strcmp(name, names));
number = isnumeric(scale) && isreal(scale) && isscalar(scale) && isfinite(scale);
if code < 3
  if ~(isempty(scale) || (number && scale >= 0))
    error('%s: scale must be a finite number of at least 0 (the %s term does not use it)', caller, name);
  end
  scale = 0;
elseif isempty(scale)
  scale = default_scale(name);
elseif ~(number && scale > 0)
  error('%s: scale must be a finite number above 0 (the delta of the %s term)', caller, name);
end
term = struct('name', name, 'code', code, 'scale', double(scale));

function delta = default_scale(name)
% The default delta, in the units of the distance (rad on the sphere, the
% circle and the lines), measured on the bench's sphere demo and 64 x 64
% photograph crop with 30 % of the pixels replaced by uniform directions
% and 0.3 and 0.25 rad of noise per tangent direction on the others
% (bench/outlier_bench.m, docs/toolbox.md, "Data terms"): the Huber term
% was best at 0.25 and 0.3 (about the noise), the truncated term at 0.8 on
% the photograph and 0.8 to 1 on the sphere (about three times the noise,
% twice its RMS angle), 2 % off its best there.
if strcmp(name, 'huber')
  delta = 0.3;
else
  delta = 0.8;
end
