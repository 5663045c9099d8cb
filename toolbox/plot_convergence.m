function [file, curves] = plot_convergence(history, file, varargin)
%PLOT_CONVERGENCE  Draws the convergence of TV_SOLVE runs into a PNG file.
%   PLOT_CONVERGENCE(HISTORY, FILE) draws the figures of the checks of a
%   run against the iteration, on a logarithmic vertical axis, and writes
%   the picture to FILE (PNG):
%     kkt              the KKT error that TV_SOLVE's 'tol' is compared with
%     gap              the relative gap between the energy and the dual bound
%     primal residual  the residual of the constraints
%     dual residual    the residual of dual feasibility
%     |energy - best bound|   |energy - B| / (1 + |B|), B the largest dual
%                      bound of the run (a lower bound of the optimal
%                      energy: where the state is feasible the energy is
%                      at least the optimum and this is at least the
%                      relative distance to it)
%   Values that are not positive cannot be drawn on the logarithmic axis
%   and are left out.
%
%   HISTORY is the INFO output of TV_SOLVE, the name of a CSV file that
%   mtv-solve wrote with --log (a header line of column names, then a line
%   per check), or a cell array of those: one panel each, one above the
%   other (for example the two runs of DEMO_PHOTOGRAPH).  A history
%   without the dual bound (an INFO struct whose bound is empty) is drawn
%   without the gap and the energy.
%
%   [FILE, CURVES] = PLOT_CONVERGENCE(HISTORY, FILE, NAME, VALUE, ...)
%   sets options:
%     'titles'  a text per panel (a cell array), or one text for a single
%               panel (default: 'run K' for an INFO struct, the file name
%               for a CSV file)
%     'size'    [WIDTH HEIGHT] of each panel in pixels (default [800 450])
%     'xscale'  'linear' (default) or 'log' (the check at iteration 0 is
%               then left out)
%   and returns CURVES, a cell array with one struct per panel holding
%   the drawn series (iter, kkt, gap, primal_residual, dual_residual,
%   excess, best_bound; NaN where a value is not drawn).
%
%   The picture is drawn on an invisible figure, so it works without a
%   display: in octave-cli with the gnuplot graphics toolkit (chosen when
%   the current one needs a display that is not there), or in a session
%   with a display with any toolkit.  It is written to a new file beside
%   FILE and renamed to FILE when complete.
%
%   Errors: a HISTORY that is none of the above or holds no check, a CSV
%   file that cannot be read or whose lines do not match its header, no
%   folder for FILE, no graphics toolkit that can draw without a display.
%
%   Example:
%     M = circle_manifold(16);
%     s = data_cost(M, 2 * pi * rand(1, 32 * 32));
%     [r, u, st, info] = tv_solve([32 32], M, s, 0.5, 'maxiter', 500, 'tol', 1e-6);
%     plot_convergence(info, fullfile(tempdir, 'convergence.png'));
%
%   See also TV_SOLVE, DEMO_SPHERE, DEMO_PHASE, DEMO_PHOTOGRAPH.

% SPDX-License-Identifier: GPL-3.0-or-later

defaults = struct('titles', [], 'size', [800 450], 'xscale', 'linear');
opts = parse_options(defaults, varargin, 'plot_convergence');
if ~iscell(history)
  history = {history};
end
if isempty(history)
  error('plot_convergence: history must be an INFO struct of tv_solve, the name of a --log CSV file of mtv-solve, or a cell array of those');
end
if ~ischar(file) || size(file, 1) ~= 1 || isempty(file)
  error('plot_convergence: file must be the name of the PNG file to write');
end
size_ = opts.size;
if ~isnumeric(size_) || numel(size_) ~= 2 || any(~isfinite(size_(:))) || any(size_(:) < 50)
  error('plot_convergence: size must be [WIDTH HEIGHT] in pixels, each at least 50');
end
if ~ischar(opts.xscale) || ~any(strcmp(opts.xscale, {'linear', 'log'}))
  error('plot_convergence: xscale must be ''linear'' or ''log''');
end
titles = opts.titles;
if ischar(titles)
  titles = {titles};
end
if ~isempty(titles) && (~iscell(titles) || numel(titles) ~= numel(history))
  error('plot_convergence: titles must hold one text per history (%d)', numel(history));
end
target_folder(file, 'plot_convergence');

% the series of every panel
panels = numel(history);
curves = cell(1, panels);
heads = cell(1, panels);
for k = 1:panels
  [h, heads{k}] = read_history(history{k}, k);
  if ~isempty(titles)
    heads{k} = titles{k};
  end
  curves{k} = series(h, opts.xscale);
end

% draw on an invisible figure, write beside the target, then rename; the
% gnuplot toolkit's notice that it is not maintained says nothing here
old = warning('query', 'Octave:gnuplot-graphics');
warning('off', 'Octave:gnuplot-graphics');
restore = onCleanup(@() warning(old.state, 'Octave:gnuplot-graphics')); %#ok<NASGU>
fig = new_figure(size_ .* [1, panels]);
closer = onCleanup(@() close(fig)); %#ok<NASGU>
for k = 1:panels
  ax = subplot(panels, 1, k, 'parent', fig);
  draw_panel(ax, curves{k}, heads{k}, opts.xscale);
end
set(fig, 'paperunits', 'inches', 'paperposition', [0 0 size_(1) / 100, panels * size_(2) / 100]);
write_in_place(file, @(partial) print(fig, '-dpng', '-r100', partial), 'plot_convergence', '.png');

function [h, head] = read_history(given, k)
% An INFO struct as it is, or the CSV file's columns under INFO's names.
if isstruct(given) && isscalar(given) && isfield(given, 'iter') && isfield(given, 'kkt')
  h = given;
  head = sprintf('run %d', k);
  if isfield(given, 'engine') && ischar(given.engine)
    head = sprintf('run %d (engine %s)', k, given.engine);
  end
elseif ischar(given) && size(given, 1) == 1
  h = read_log(given);
  [~, base, ext] = fileparts(given);
  head = [base ext];
else
  error('plot_convergence: history %d must be an INFO struct of tv_solve or the name of a --log CSV file of mtv-solve', k);
end
if isempty(h.iter)
  error('plot_convergence: history %d holds no check', k);
end

function h = read_log(name)
% mtv-solve's --log CSV: a header line of column names, then one line of
% numbers per check; the columns go to INFO's fields of the same meaning
% (empty where the file has no such column).
if exist(name, 'file') ~= 2
  error('plot_convergence: the log file %s does not exist', name);
end
h = struct('iter', [], 'energy', [], 'bound', [], 'gap', [], 'kkt', [], ...
           'primal_residual', [], 'dual_residual', []);
[h, names] = read_program_log(name, h, 'plot_convergence');
if isempty(names)
  error('plot_convergence: the log file %s is empty', name);
end
if isempty(find(strcmp(names, 'iteration'), 1)) || isempty(find(strcmp(names, 'kkt'), 1))
  error('plot_convergence: %s has no columns iteration and kkt (is it a --log file of mtv-solve?)', name);
end

function c = series(h, xscale)
% The drawn series of one history: positive values, NaN elsewhere.
n = numel(h.iter);
c.iter = double(h.iter(:)');
c.kkt = column(h, 'kkt', n);
c.gap = column(h, 'gap', n);
c.primal_residual = column(h, 'primal_residual', n);
c.dual_residual = column(h, 'dual_residual', n);
bound = column(h, 'bound', n);
energy = column(h, 'energy', n);
finite = bound(isfinite(bound));
if isempty(finite)
  c.best_bound = NaN;
else
  c.best_bound = max(finite);
end
c.excess = abs(energy - c.best_bound) / (1 + abs(c.best_bound));
names = {'kkt', 'gap', 'primal_residual', 'dual_residual', 'excess'};
for k = 1:numel(names)
  v = c.(names{k});
  v(~(v > 0 & isfinite(v))) = NaN;
  if strcmp(xscale, 'log')
    v(~(c.iter > 0)) = NaN;
  end
  c.(names{k}) = v;
end

function v = column(h, name, n)
% A field of the history as a row of n values (NaN when it is missing).
if isfield(h, name) && numel(h.(name)) == n
  v = double(h.(name)(:)');
else
  v = NaN(1, n);
end

function draw_panel(ax, c, head, xscale)
% The series that have a value to draw, each with its own line style, on
% a logarithmic vertical axis.
names = {'kkt', 'gap', 'primal_residual', 'dual_residual', 'excess'};
labels = {'kkt', 'gap', 'primal residual', 'dual residual', '|energy - best bound|'};
styles = {'-', '--', '-.', ':', '-'};
colours = [0 0 0; 0.85 0.33 0.1; 0 0.45 0.74; 0.47 0.67 0.19; 0.49 0.18 0.56];
widths = [2 1 1 1 1];
shown = {};
keep = true(size(c.iter));
if strcmp(xscale, 'log')
  keep = c.iter > 0;
end
hold(ax, 'on');
for k = 1:numel(names)
  v = c.(names{k})(keep);
  if any(~isnan(v))
    plot(ax, c.iter(keep), v, styles{k}, 'color', colours(k, :), 'linewidth', widths(k), ...
         'marker', '.', 'markersize', 8);
    shown{end + 1} = labels{k}; %#ok<AGROW>
  end
end
hold(ax, 'off');
set(ax, 'yscale', 'log', 'xscale', xscale);
grid(ax, 'on');
xlabel(ax, 'iteration');
title(ax, head, 'interpreter', 'none');
if isempty(shown)
  text(0.5, 0.5, 'no positive value to draw', 'parent', ax, 'units', 'normalized', ...
       'horizontalalignment', 'center');
else
  legend(ax, shown, 'location', 'northeast');
end

function fig = new_figure(pixels)
% An invisible figure of the given size in pixels; in Octave with a
% toolkit that can draw without a display.
props = {'visible', 'off', 'position', [0 0 pixels]};
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  kit = graphics_toolkit();
  headless = isunix() && ~ismac() && isempty(getenv('DISPLAY')) && isempty(getenv('WAYLAND_DISPLAY'));
  if headless && ~strcmp(kit, 'gnuplot')
    if ~any(strcmp(available_graphics_toolkits(), 'gnuplot'))
      error(['plot_convergence: the graphics toolkit %s needs a display and gnuplot is not ' ...
             'there: install gnuplot (apt-get install gnuplot-nox), or run with a display'], kit);
    end
    kit = 'gnuplot';
  end
  fig = figure(props{:}, '__graphics_toolkit__', kit);
else
  fig = figure(props{:});
end

