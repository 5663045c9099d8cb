function out = demo_finish(name, outdir, opts, errors, info, seconds, images, shape, kind)
%DEMO_FINISH  The output, closing lines and pictures of a demo of one run.
%   OUT = DEMO_FINISH(NAME, OUTDIR, OPTS, [BEFORE AFTER], INFO, SECONDS,
%   {CLEAN, NOISY, RESULT}, SHAPE, KIND) returns the struct of the demo:
%   the mean errors to the clean image before and after, the iterations,
%   time and INFO of TV_SOLVE, the images (values x pixels) reshaped to
%   SHAPE (the last two extents the grid), and the folder and convergence
%   plot ('' without pictures).  It prints the closing lines (DEMO_SUMMARY)
%   and, with OPTS.pictures, writes clean.png, noisy.png and result.png
%   (as colours of KIND, see DIRECTION_IMAGE), side_by_side.png and
%   convergence.png into the folder of DEMO_FOLDER(OUTDIR, NAME).

% SPDX-License-Identifier: GPL-3.0-or-later

out = struct('error_before', errors(1), 'error_after', errors(2), ...
             'iterations', info.iterations, 'time', seconds, 'info', info, ...
             'clean', reshape(images{1}, shape), 'noisy', reshape(images{2}, shape), ...
             'result', reshape(images{3}, shape), 'folder', '', 'convergence', '');
demo_summary(name, out, opts.verbose);
if opts.pictures
  out.folder = demo_folder(outdir, name);
  file = write_pictures(out.folder, images, shape(end - 1:end), kind);
  report(opts.verbose, '%s: pictures (clean | noisy | result) in %s\n', name, file);
  out.convergence = demo_convergence(out.folder, info, ...
                                     {sprintf('%s: kkt, gap and residuals per check', name)}, ...
                                     name, opts.verbose);
end

function file = write_pictures(folder, images, grid, kind)
scale = max(1, floor(256 / grid(1)));
names = {'clean.png', 'noisy.png', 'result.png'};
tiles = cell(1, 3);
for k = 1:3
  tiles{k} = direction_image(images{k}, grid, kind, scale);
  imwrite(tiles{k}, fullfile(folder, names{k}));
end
gap = ones(size(tiles{1}, 1), 8, 3);
file = fullfile(folder, 'side_by_side.png');
imwrite([tiles{1}, gap, tiles{2}, gap, tiles{3}], file);
