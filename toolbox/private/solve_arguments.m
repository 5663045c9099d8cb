function [opts, dims] = solve_arguments(caller, imsize, manifold, lambda, args, own, needs)
%SOLVE_ARGUMENTS  The arguments and options of TV_SOLVE and TV_SOLVE_LARGE, checked.
%   [OPTS, DIMS] = SOLVE_ARGUMENTS(CALLER, IMSIZE, MANIFOLD, LAMBDA, ARGS,
%   OWN, NEEDS) reads the options ARGS (name/value pairs or one struct)
%   against the table of SOLVE_OPTIONS with CALLER's own rows OWN, checks
%   the arguments, then every option's value, and returns the options and
%   the image dimensions of the modules (image, mimage, components).
%   NEEDS is 'struct' for a MANIFOLD with the modules' fields mdims and b,
%   or 'builder' for one that a manifold builder made (with kind and
%   vertices).  Anything out of range is an error of CALLER that names the
%   argument or option.

% SPDX-License-Identifier: GPL-3.0-or-later

table = solve_options(own);
opts = parse_options(table.defaults, args, caller);
imsize = check_image_size(imsize, caller);
if strcmp(needs, 'builder')
  if ~isstruct(manifold) || ~isfield(manifold, 'mdims') || ~isfield(manifold, 'kind') || ...
      ~isfield(manifold, 'vertices')
    error('%s: manifold must come from one of the manifold builders (see sphere_manifold)', caller);
  end
elseif ~isstruct(manifold) || ~isfield(manifold, 'mdims') || ~isfield(manifold, 'b')
  error('%s: manifold must be a manifold struct (see sphere_manifold)', caller);
end
if ~isnumeric(lambda) || ~isreal(lambda) || ~isscalar(lambda) || ~(lambda >= 0) || ~isfinite(lambda)
  error('%s: lambda must be a finite scalar of at least 0', caller);
end
for k = 1:size(table.rows, 1)
  [name, ~, valid, message] = table.rows{k, :};
  if ~isempty(valid) && ~valid(opts.(name))
    error('%s: %s', caller, message);
  end
end
dims = struct('image', imsize, 'mimage', numel(imsize), 'components', 1);
