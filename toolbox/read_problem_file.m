function [dims, manifold, params, state, s, points] = read_problem_file(name)
%READ_PROBLEM_FILE  Read a problem file of TROVASK, TV_SOLVE or the solver program.
%   [DIMS, MANIFOLD, PARAMS, STATE, S, POINTS] = READ_PROBLEM_FILE(NAME)
%   reads the binary problem file NAME written by TROVASK(..., THETA,
%   FILENAME), by TV_SOLVE or by the solver program and returns its values
%   exactly as they were given, in the shapes the modules take:
%     DIMS      struct: image (1 x mimage extents), mimage, components.
%               The extents are those of the header when it holds them;
%               a file without them (bytes 20 to 22 of the header are not
%               'MTV') gives image = pixels for mimage 1, zeros(1, 0) for
%               mimage 0, and [] for mimage 2 (the grid's shape is not in
%               the file; set it before passing DIMS on).
%     MANIFOLD  struct: mdims (struct: vecs, dmanifold, gradients,
%               points), A (dmanifold x dmanifold x gradients), B (points
%               x dmanifold x gradients), P (int64, points x gradients,
%               vertex numbers from 0), b (vecs x 1)
%     PARAMS    struct: lambda, maxiter, sigma, tau, theta, and flags (the
%               header's flag byte, a sum of: 1 the state belongs to
%               per-pixel forward differences, 2 a trailer of method state
%               follows, 4 written by the solver program, 8 the problem
%               has data points, 16 it has an observed part; 0 for a file
%               without the marker), and with flag 16 observed (struct:
%               kind (1 sphere, 2 lines, 3 Moebius strip, 4 Euclidean), d,
%               vertices (d x vecs), points (d x count of the data points'
%               coordinates), term (1 squared distance, 2 distance, 3
%               Huber, 4 truncated), scale (delta of terms 3 and 4), and
%               f (d x pixels, the observed values, NaN where a pixel is
%               not observed))
%     STATE     struct: u, ubar (vecs x pixels), w, wbar, g (dmanifold x
%               gradients x mimage x pixels), p (vecs x mimage x pixels),
%               q (pixels x 1)
%     S         vecs x pixels data cost
%     POINTS    [] for a problem without data points; else struct:
%               simplex (int64 1 x count, from 0), alpha (points x count
%               barycentric coordinates), as DATA_POINTS gives them.  Then
%               STATE.u holds the weights v over the points and S the cost
%               at the points (both count x pixels); STATE.ubar stays
%               vecs x pixels
%   The data points lie in a part directly after the manifold block that
%   flag 8 announces: int32 count (1 or more), int32 corners (the
%   manifold's points), then simplex (int32 count, then count int64) and
%   alpha (int32 points*count, then the doubles, column by column); every
%   column of alpha is finite, 0 or more and sums to 1 (within 1e-12 times
%   points), and is 0 at vertices whose b is not positive.
%   A trailer that the flags announce is skipped (its length is checked,
%   its checksum is not).  So are the records of outputs not asked for:
%   S with fewer than five outputs, and in Octave STATE or S ignored with
%   ~; their counts and lengths are checked all the same.
%
%   Errors name the file and, for a malformed file, the field and its
%   byte offset, as in "NAME: count of w at byte 296 is 9, the header
%   gives 8"; a file cut short gives "NAME: the file ends at byte 300,
%   inside w (bytes 300 to 363)".  Also "NAME cannot be opened (reason)",
%   "NAME is a folder", "NAME: mimage at byte 4 is 3: only one- or
%   two-dimensional images supported at this moment", "NAME: P entry 2 at
%   byte 116 is 3, must be from 0 to 2", "NAME: 5 bytes after s at byte
%   836, and no flag announces them", "NAME: alpha column 2 at byte 212
%   sums to 0.75, must sum to 1".
%
%   Example:
%     [M, V] = circle_manifold(8);
%     dims = struct('image', 5, 'mimage', 1, 'components', 1);
%     s = data_cost(M, linspace(0, pi, 5));
%     u = ones(8, 5) / sum(M.b); w = zeros(1, 8, 1, 5);
%     name = [tempname() '.bin'];
%     trovask(u, w, u, w, zeros(8, 1, 5), w, zeros(5, 1), dims, M, s, ...
%             0.1, 100, 0.5, 0.5, 1, name);
%     [dims2, M2, params, state, s2] = read_problem_file(name);
%     isequal(s2, s)   % true
%     delete(name);
%
%   See also TROVASK, TV_SOLVE.

% SPDX-License-Identifier: GPL-3.0-or-later

if nargin ~= 1 || ~ischar(name) || size(name, 1) > 1
  error('read_problem_file: NAME must be a character row');
end
if exist(name, 'dir')
  error('read_problem_file: %s is a folder', name);
end
[fid, msg] = fopen(name, 'r', 'ieee-le');
if fid < 0
  error('read_problem_file: %s cannot be opened (%s)', name, msg);
end
closer = onCleanup(@() fclose(fid));
fseek(fid, 0, 'eof');
f = struct('fid', fid, 'name', name, 'len', ftell(fid));
fseek(fid, 0, 'bof');

% Header.
pixels = count_field(f, 'pixels');
at = ftell(fid);
mimage = int_field(f, 'mimage');
if mimage < 0
  fail(f, sprintf('mimage at byte %d is %d, must be 0 or more', at, mimage));
elseif mimage > 2
  fail(f, sprintf(['mimage at byte %d is %d: only one- or two-dimensional ' ...
                   'images supported at this moment'], at, mimage));
end
components = int_field(f, 'components');
need(f, 12, 'the header''s extents and flags');
extents = double(fread(fid, 2, 'int32=>int32'))';
tail = fread(fid, 4, 'uint8=>uint8')';
has_extents = isequal(tail(1:3), uint8('MTV'));
flags = 0;
if has_extents
  flags = double(tail(4));
  if bitand(flags, 224) ~= 0
    fail(f, sprintf('flags at byte 23 are %d, unknown bits %d', flags, bitand(flags, 224)));
  end
  for k = 1:2
    if extents(k) < 0 || (mimage == 0 && extents(k) ~= 0)
      fail(f, sprintf('N%d at byte %d is %d, must be %s', k - 1, 8 + 4 * k, extents(k), ...
                      ifelse_text(extents(k) < 0, '0 or more', '0 for mimage 0')));
    end
  end
  if mimage == 1 && extents(2) ~= 1
    fail(f, sprintf('N1 at byte 16 is %d, must be 1 for a one-dimensional image', extents(2)));
  end
  product = prod(extents(1:mimage));
  if product ~= pixels
    fail(f, sprintf('the extents %d x %d at byte 12 give %d pixels, pixels at byte 0 is %d', ...
                    extents(1), extents(2), product, pixels));
  end
  image = extents(1:mimage);
elseif mimage == 1
  image = pixels;
elseif mimage == 0
  image = zeros(1, 0);
else
  image = [];
end
dims = struct('image', image, 'mimage', mimage, 'components', components);

% Manifold block.
vecs = count_field(f, 'vecs');
dm = count_field(f, 'dmanifold');
gr = count_field(f, 'gradients');
pts = count_field(f, 'points');
mdims = struct('vecs', vecs, 'dmanifold', dm, 'gradients', gr, 'points', pts);
sizes = {'A', [dm dm gr], 'dmanifold x dmanifold x gradients';
         'B', [pts dm gr], 'points x dmanifold x gradients';
         'P', [pts gr], 'points x gradients';
         'b', vecs, 'vecs';
         'u', [vecs pixels], 'vecs x pixels';
         'w', [dm gr mimage pixels], 'dmanifold x gradients x mimage x pixels';
         'p', [vecs mimage pixels], 'vecs x mimage x pixels';
         'q', pixels, 'pixels'};
for k = 1:size(sizes, 1)
  if prod(sizes{k, 2}) > 268435455
    fail(f, sprintf('%s would have %s elements (%s), more than the 268435455 the file can hold', ...
                    sizes{k, 1}, strjoin(arrayfun(@num2str, sizes{k, 2}, 'UniformOutput', false), ' x '), ...
                    sizes{k, 3}));
  end
end
A = reshape(record(f, 'A', dm * dm * gr, 'the manifold counts give', 'double'), dm, dm, gr);
B = reshape(record(f, 'B', pts * dm * gr, 'the manifold counts give', 'double'), pts, dm, gr);
at = ftell(fid) + 4;
P = record(f, 'P', pts * gr, 'the manifold counts give', 'int64=>int64');
bad = find(P < 0 | P >= vecs, 1);
if ~isempty(bad)
  fail(f, sprintf('P entry %d at byte %d is %d, must be from 0 to %d', bad - 1, ...
                  at + 8 * (bad - 1), P(bad), vecs - 1));
end
P = reshape(P, pts, gr);
b = reshape(record(f, 'b', vecs, 'vecs gives', 'double'), vecs, 1);
manifold = struct('mdims', mdims, 'A', A, 'B', B, 'P', P, 'b', b);

% The data points, when the flags announce them: u and s then have a row
% per point.
points = [];
rows = vecs;
if bitand(flags, 8)
  points = points_part(f, manifold, pixels);
  rows = numel(points.simplex);
end

% The observed part, when the flags announce it: the geometry of the true
% energy; its values f follow s.
observed = [];
if bitand(flags, 16)
  observed = observed_part(f, vecs, numel(points_simplex(points)));
end

% Parameters.
params.lambda = real_field(f, 'lambda');
params.maxiter = int_field(f, 'maxiter');
params.sigma = real_field(f, 'sigma');
params.tau = real_field(f, 'tau');
params.theta = real_field(f, 'theta');
params.flags = flags;

% The eight records; those of an output the caller does not take are
% passed over by their lengths, still checked.
shapes = {'u', [rows pixels]; 'w', [dm gr mimage pixels]; 'ubar', [vecs pixels];
          'wbar', [dm gr mimage pixels]; 'p', [vecs mimage pixels];
          'g', [dm gr mimage pixels]; 'q', [pixels 1]; 's', [rows pixels]};
taken = [4 <= nargout, 5 <= nargout];
if exist('isargout', 'builtin') ~= 0        % Octave: not the outputs ignored with ~
  taken = taken & [isargout(4), isargout(5)];
end
taken = taken([1 1 1 1 1 1 1 2]);
state = struct();
s = [];
for k = 1:size(shapes, 1)
  if ~taken(k)
    skip_record(f, shapes{k, 1}, prod(shapes{k, 2}), 'the header gives');
    continue;
  end
  v = record(f, shapes{k, 1}, prod(shapes{k, 2}), 'the header gives', 'double');
  v = reshape(v, shapes{k, 2});
  if k < 8
    state.(shapes{k, 1}) = v;
  else
    s = v;
  end
end

% The observed values after s.
if ~isempty(observed)
  observed.f = reshape(record(f, 'f', observed.d * pixels, 'the observed part gives', 'double'), ...
                       observed.d, pixels);
  params.observed = observed;
end

% What follows s (or f): a trailer the flags announce, or nothing.
at = ftell(fid);
if bitand(flags, 2)
  need(f, 8, 'the trailer''s length');
  L = fread(fid, 1, 'int64=>int64');
  if L < 0 || mod(L, 8) ~= 0
    fail(f, sprintf('trailer length at byte %d is %d, must be a multiple of 8 and 0 or more', at, L));
  end
  if double(L) > f.len - at - 16
    fail(f, sprintf('the file ends at byte %d, inside the trailer of %d bytes and its checksum from byte %d', ...
                    f.len, L, at + 8));
  end
  rest = f.len - at - 16 - double(L);
  if rest > 0
    fail(f, sprintf('%d %s after the trailer''s checksum at byte %d', rest, ...
                    ifelse_text(rest == 1, 'byte', 'bytes'), at + 8 + double(L)));
  end
elseif f.len > at
  fail(f, sprintf('%d %s after %s at byte %d, and no flag announces them', f.len - at, ...
                  ifelse_text(f.len - at == 1, 'byte', 'bytes'), ifelse_text(isempty(observed), 's', 'f'), at));
end
end

function s = points_simplex(points)
  s = [];
  if ~isempty(points)
    s = points.simplex;
  end
end

% The observed part: kind, d, the vertices' and the points' coordinates,
% the data term and its scale, checked as the solver program checks them.
function o = observed_part(f, vecs, count)
  at = ftell(f.fid);
  kind = int_field(f, 'kind');
  if ~any(kind == 1:4)
    fail(f, sprintf('kind at byte %d is %d, must be 1 (sphere), 2 (lines), 3 (Moebius strip) or 4 (Euclidean)', at, kind));
  end
  at = ftell(f.fid);
  d = int_field(f, 'd');
  least = 2 - (kind == 4);
  if d < least || (kind == 3 && d ~= 2) || d > 4096
    fail(f, sprintf('d at byte %d is %d, must be %s', at, d, ...
                    ifelse_text(kind == 3, '2 for the Moebius strip', sprintf('from %d to 4096', least))));
  end
  vertices = reshape(record(f, 'vertices', d * vecs, 'the observed part gives', 'double'), d, vecs);
  points = reshape(record(f, 'point coordinates', d * count, 'the observed part gives', 'double'), d, count);
  at = ftell(f.fid);
  term = int_field(f, 'data term');
  if ~any(term == 1:4)
    fail(f, sprintf(['data term at byte %d is %d, must be 1 (squared distance), 2 (distance), ' ...
                     '3 (Huber) or 4 (truncated)'], at, term));
  end
  at = ftell(f.fid);
  scale = real_field(f, 'scale');
  if ~(scale >= 0 && isfinite(scale))
    fail(f, sprintf('scale at byte %d is %.17g, must be finite and 0 or more', at, scale));
  end
  names = {'', '', ' (Huber)', ' (truncated)'};
  if term >= 3 && ~(scale > 0)
    fail(f, sprintf('scale at byte %d is 0, must be above 0 for data term %d%s', at, term, names{term}));
  end
  o = struct('kind', kind, 'd', d, 'vertices', vertices, 'points', points, 'term', term, ...
             'scale', scale);
end

% The points part: count, corners, simplex and alpha, each checked.
function points = points_part(f, manifold, pixels)
  at = ftell(f.fid);
  n = int_field(f, 'data points');
  if n < 1
    fail(f, sprintf('data points at byte %d is %d, must be 1 or more', at, n));
  end
  at = ftell(f.fid);
  corners = int_field(f, 'corners');
  md = manifold.mdims;
  if corners ~= md.points
    fail(f, sprintf('corners at byte %d is %d, must equal points (%d)', at, corners, md.points));
  end
  sizes = {'alpha', [corners n], 'points x data points'; 'u', [n pixels], 'data points x pixels'};
  for k = 1:size(sizes, 1)
    if prod(sizes{k, 2}) > 268435455
      fail(f, sprintf('%s would have %d x %d elements (%s), more than the 268435455 the file can hold', ...
                      sizes{k, 1}, sizes{k, 2}, sizes{k, 3}));
    end
  end
  at = ftell(f.fid) + 4;
  simplex = record(f, 'simplex', n, 'data points gives', 'int64=>int64');
  bad = find(simplex < 0 | simplex >= md.gradients, 1);
  if ~isempty(bad)
    fail(f, sprintf('simplex entry %d at byte %d is %d, must be from 0 to %d', bad - 1, ...
                    at + 8 * (bad - 1), simplex(bad), md.gradients - 1));
  end
  at = ftell(f.fid) + 4;
  alpha = record(f, 'alpha', corners * n, 'points x data points gives', 'double');
  alpha = reshape(alpha, corners, n);
  bad = find(~(isfinite(alpha) & alpha >= 0), 1);
  if ~isempty(bad)
    fail(f, sprintf('alpha entry %d at byte %d is %.17g, must be finite and 0 or more', bad - 1, ...
                    at + 8 * (bad - 1), alpha(bad)));
  end
  total = sum(alpha, 1);
  bad = find(~(abs(total - 1) <= 1e-12 * corners), 1);
  if ~isempty(bad)
    fail(f, sprintf('alpha column %d at byte %d sums to %.17g, must sum to 1', bad - 1, ...
                    at + 8 * corners * (bad - 1), total(bad)));
  end
  vertex = double(manifold.P(:, double(simplex) + 1)) + 1;
  bad = find(alpha > 0 & ~(manifold.b(vertex) > 0), 1);
  if ~isempty(bad)
    fail(f, sprintf('alpha entry %d at byte %d is %.17g on vertex %d, whose b is %.17g: must be 0 where b is not positive', ...
                    bad - 1, at + 8 * (bad - 1), alpha(bad), vertex(bad) - 1, manifold.b(vertex(bad))));
  end
  points = struct('simplex', reshape(simplex, 1, n), 'alpha', alpha);
end

function fail(f, text)
  error('read_problem_file: %s: %s', f.name, text);
end

% The field of n bytes at the current offset must lie inside the file.
function need(f, n, what)
  at = ftell(f.fid);
  if n > 0 && at + n > f.len
    fail(f, sprintf('the file ends at byte %d, inside %s (bytes %d to %d)', f.len, what, at, at + n - 1));
  end
end

function v = int_field(f, what)
  need(f, 4, what);
  v = double(fread(f.fid, 1, 'int32=>int32'));
end

function v = count_field(f, what)
  at = ftell(f.fid);
  v = int_field(f, what);
  if v < 0
    fail(f, sprintf('%s at byte %d is %d, must be 0 or more', what, at, v));
  end
end

function v = real_field(f, what)
  need(f, 8, what);
  v = fread(f.fid, 1, 'double');
end

% An element count and its elements: doubles, or int64 kept as int64.
function v = record(f, what, expected, source, type)
  record_count(f, what, expected, source);
  v = fread(f.fid, expected, type);
  if expected == 0
    v = zeros(0, 1, class(v));
  end
end

% A record of doubles passed over: its count and length checked as
% record() checks them, its elements not read.
function skip_record(f, what, expected, source)
  record_count(f, what, expected, source);
  fseek(f.fid, 8 * expected, 'cof');
end

% The count of a record, which must be the one expected, and its elements
% inside the file.
function record_count(f, what, expected, source)
  at = ftell(f.fid);
  n = int_field(f, ['the count of ' what]);
  if n ~= expected
    fail(f, sprintf('count of %s at byte %d is %d, %s %d', what, at, n, source, expected));
  end
  need(f, 8 * n, what);
end

function t = ifelse_text(c, a, b)
  if c
    t = a;
  else
    t = b;
  end
end
