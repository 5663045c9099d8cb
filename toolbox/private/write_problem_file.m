function write_problem_file(name, dims, manifold, params, state, s, points, caller)
%WRITE_PROBLEM_FILE  Write a problem file, with or without data points.
%   WRITE_PROBLEM_FILE(NAME, DIMS, MANIFOLD, PARAMS, STATE, S, POINTS,
%   CALLER) writes the problem file that READ_PROBLEM_FILE reads and the
%   solver program runs: the header (pixels, mimage, components, the
%   extents N0 and N1, the marker 'MTV' and the flags), the manifold block,
%   the points part when POINTS is not empty, the parameters and the eight
%   records u, w, ubar, wbar, p, g, q, s.  Without points the file is the
%   one TROVASK(..., FILENAME) writes for the same arguments.
%     DIMS      struct: image (1 x mimage extents), mimage (0, 1 or 2),
%               components
%     MANIFOLD  struct: mdims, A, B, P (int64, from 0), b
%     PARAMS    struct: lambda, maxiter (truncated toward zero as TROVASK
%               does), sigma, tau, theta, and optionally flags (1 the state
%               belongs to the per-pixel forward differences, 4 written by
%               the solver program; 8, the points part, is set when
%               POINTS is given) and observed (struct: kind, d, vertices,
%               points, term, scale and f, as READ_PROBLEM_FILE gives them;
%               flag 16 is then set and the part written with f after s)
%     STATE     struct: u, w, ubar, wbar, p, g, q
%     S         the data cost
%     POINTS    [] or struct: simplex (int64, count entries from 0) and
%               alpha (points x count); u and s then hold count rows per
%               pixel (the weights over the points and their cost)
%   The file is written beside NAME and renamed over it when complete, so
%   a failure leaves neither a partial file nor a damaged old one.  Arrays
%   of the wrong size, or too large for the format, are errors of CALLER.

% SPDX-License-Identifier: GPL-3.0-or-later

observed = [];
if isfield(params, 'observed')
  observed = params.observed;
end
[header, counts] = file_layout(dims, manifold, params, points, observed, caller);
arrays = {state.u, state.w, state.ubar, state.wbar, state.p, state.g, state.q, s};
names = {'u', 'w', 'ubar', 'wbar', 'p', 'g', 'q', 's'};
for k = 1:numel(arrays)
  if numel(arrays{k}) ~= counts(k)
    error('%s: %s must have %d elements for the problem file, it has %d', caller, ...
          names{k}, counts(k), numel(arrays{k}));
  end
end

[fid, temporary, cleanup] = open_beside(name, caller); %#ok<ASGLU>
put = @(data, precision) put_data(fid, data, precision, name, caller);
put(header, 'uint8');
put_manifold(put, manifold);
if ~isempty(points)
  put([numel(points.simplex), manifold.mdims.points], 'int32');
  put_record(put, points.simplex, 'int64');
  put_record(put, points.alpha, 'double');
end
if ~isempty(observed)
  put([observed.kind, observed.d], 'int32');
  put_record(put, observed.vertices, 'double');
  put_record(put, observed.points, 'double');
  put(observed.term, 'int32');
  put(observed.scale, 'double');
end
put(params.lambda, 'double');
put(whole_iterations(params.maxiter), 'int32');
put([params.sigma, params.tau, params.theta], 'double');
for k = 1:numel(arrays)
  put_record(put, arrays{k}, 'double');
end
if ~isempty(observed)
  put_record(put, observed.f, 'double');
end
if fclose(fid) ~= 0
  error('%s: %s cannot be written', caller, name);
end
move_into_place(temporary, name, caller);

function [header, counts] = file_layout(dims, manifold, params, points, observed, caller)
% The 24 header bytes and the element counts of the eight records.
md = manifold.mdims;
m = dims.mimage;
if m > 2
  error('%s: only one- or two-dimensional images supported at this moment', caller);
end
pixels = prod(dims.image);
extents = [reshape(dims.image, 1, []), 1, 1];
if m == 0
  extents = [0, 0];
end
flags = 0;
if isfield(params, 'flags')
  flags = params.flags;
end
if ~any(flags == 0:31) || bitand(flags, 2) ~= 0 || (bitand(flags, 8) ~= 0 && isempty(points)) || ...
   (bitand(flags, 16) ~= 0 && isempty(observed))
  error('%s: flags must be a sum of 1, 4, (with points) 8 and (with observed) 16', caller);
end
if ~isempty(observed)
  flags = bitor(flags, 16);
  npoints = 0;
  if ~isempty(points)
    npoints = numel(points.simplex);
  end
  if ~isequal(size(observed.vertices), [observed.d, md.vecs]) || ...
     numel(observed.points) ~= observed.d * npoints || numel(observed.f) ~= observed.d * prod(dims.image)
    error('%s: the observed part must have d x vecs vertices, d x count points and d x pixels values', caller);
  end
end
rows = md.vecs;
if ~isempty(points)
  flags = bitor(flags, 8);
  rows = numel(points.simplex);
  if numel(points.alpha) ~= md.points * rows
    error('%s: the points'' alpha must be %d x %d (points x count)', caller, md.points, rows);
  end
  if numel(points.alpha) > 268435455
    error('%s: alpha must have at most 268435455 elements for the problem file', caller);
  end
end
header = [typecast(int32([pixels, m, dims.components, extents(1:2)]), 'uint8'), ...
          uint8('MTV'), uint8(flags)];
grad = md.dmanifold * md.gradients * m * pixels;
counts = [rows * pixels, grad, md.vecs * pixels, grad, md.vecs * m * pixels, grad, ...
          pixels, rows * pixels];
names = {'u', 'w', 'ubar', 'wbar', 'p', 'g', 'q', 's'};
big = find(counts > 268435455, 1);
if ~isempty(big)
  error('%s: %s must have at most 268435455 elements for the problem file', caller, names{big});
end

function put_manifold(put, manifold)
md = manifold.mdims;
put([md.vecs, md.dmanifold, md.gradients, md.points], 'int32');
put_record(put, manifold.A, 'double');
put_record(put, manifold.B, 'double');
put_record(put, manifold.P, 'int64');
put_record(put, manifold.b, 'double');

function put_record(put, data, precision)
% An element count and the elements in column-major order.
put(numel(data), 'int32');
put(data, precision);

function n = whole_iterations(maxiter)
% maxiter as TROVASK converts it: truncated toward zero, and the least
% 32-bit integer when that is out of range (or NaN).
if maxiter > -2147483649 && maxiter < 2147483648
  n = fix(maxiter);
else
  n = -2147483648;
end

function put_data(fid, data, precision, name, caller)
if fwrite(fid, data, precision) ~= numel(data)
  error('%s: %s cannot be written (the disk may be full)', caller, name);
end
