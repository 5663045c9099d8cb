function out = demo_finish(name, outdir, opts, errors, runs, images, shape, kind)
%DEMO_FINISH  The output, closing lines and pictures of a demo: the lifting alone and refined.
%   OUT = DEMO_FINISH(NAME, OUTDIR, OPTS, [BEFORE VERTICES AFTER], RUNS,
%   {CLEAN, NOISY, RESULT_VERTICES, RESULT}, SHAPE, KIND) returns the
%   struct of the demo: the mean errors to the clean image of the noisy
%   image, of the lifting alone (RUNS(1), the data term at the coarse
%   manifold's vertices: the refinement's start) and of the refined result
%   (RUNS(2)); the figures of DEMO_RUN_FIGURES (energies, iterations and
%   seconds of both phases, converged, info, info_vertices); the images
%   (values x pixels) reshaped to SHAPE (the last two extents the grid);
%   and the folder and convergence plot ('' without pictures).  It prints
%   the closing lines (DEMO_SUMMARY) and, with OPTS.pictures, writes
%   clean.png, noisy.png, result_vertices.png and result.png (as colours
%   of KIND, see DIRECTION_IMAGE), side_by_side.png (the four in that
%   order) and convergence.png (the lifting's checks of both runs) into
%   the folder of DEMO_FOLDER(OUTDIR, NAME).

% SPDX-License-Identifier: GPL-3.0-or-later

out = struct('error_before', errors(1), 'error_vertices', errors(2), 'error_after', errors(3));
out = demo_with_runs(out, runs, images{1}, images{2}, shape);
out.folder = '';
out.convergence = '';
demo_summary(name, out, opts.verbose);
if opts.pictures
  out.folder = demo_folder(outdir, name);
  file = write_pictures(out.folder, images, shape(end - 1:end), kind, name);
  report(opts.verbose, '%s: pictures (clean | noisy | the lifting alone | refined) in %s\n', ...
         name, file);
  out.convergence = demo_convergence(out.folder, {runs(1).info, runs(2).info}, ...
                                     {sprintf('%s, the lifting alone: kkt, gap and residuals per check', name), ...
                                      sprintf('%s, the lifting before the refinement: kkt, gap and residuals per check', name)}, ...
                                     name, opts.verbose);
end

function file = write_pictures(folder, images, grid, kind, name)
scale = max(1, floor(256 / grid(1)));
names = {'clean.png', 'noisy.png', 'result_vertices.png', 'result.png'};
tiles = cell(1, numel(names));
for k = 1:numel(names)
  tiles{k} = direction_image(images{k}, grid, kind, scale);
  write_png(fullfile(folder, names{k}), tiles{k}, name);
end
gap = ones(size(tiles{1}, 1), 8, 3);
row = [tiles; repmat({gap}, 1, numel(tiles))];
file = fullfile(folder, 'side_by_side.png');
write_png(file, cat(2, row{1:end - 1}), name);
