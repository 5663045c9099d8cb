## SPDX-License-Identifier: GPL-3.0-or-later
## Colour photographs: chromaticity on the sphere, hue on the circle, and
## back; the picture writer; the photograph demo on a small picture.

%!shared rgb8
%! ## every corner of the colour cube, black and white among them, and
%! ## seeded random colours
%! cube = dec2bin (0:7) - "0";
%! old = rand ("state");
%! rand ("state", 7);
%! rgb8 = uint8 (round (255 * [cube; rand(12, 3)]));
%! rand ("state", old);
%! rgb8 = reshape (rgb8, 4, 5, 3);

%!test
%! ## RGB -> chromaticity and brightness -> RGB, to rounding, for each class
%! cases = {rgb8, 255;
%!          uint16(rgb8) * 257, 65535;
%!          double(rgb8) / 255, 1;
%!          single(rgb8) / 255, 1;
%!          3 * double(rgb8) / 255, 1};
%! for k = 1:rows (cases)
%!   [c, b] = rgb_to_chromaticity (cases{k, 1});
%!   assert (size (c), [3 4 5]);
%!   assert (size (b), [4 5]);
%!   assert (sqrt (sum (c .^ 2, 1)), ones (1, 4, 5), 4 * eps);
%!   want = double (cases{k, 1}) / cases{k, 2};
%!   assert (chromaticity_to_rgb (c, b), want, 8 * eps * max (want(:)));
%!   assert (chromaticity_to_rgb (reshape (c, 3, []), b), chromaticity_to_rgb (c, b));
%! endfor
%! [c, b] = rgb_to_chromaticity (rgb8);
%! assert (uint8 (round (255 * chromaticity_to_rgb (c, b))), rgb8);

%!test
%! ## black: grey chromaticity and brightness 0, black again on the way back;
%! ## no zero vector reaches the data cost
%! [c, b] = rgb_to_chromaticity (zeros (2, 3, 3, "uint8"));
%! assert (c, repmat (1 / sqrt (3), [3 2 3]));
%! assert (b, zeros (2, 3));
%! assert (chromaticity_to_rgb (c, b), zeros (2, 3, 3));
%! [c, b] = rgb_to_chromaticity (rgb8);
%! assert (c(:, 1, 1), ones (3, 1) / sqrt (3));
%! assert (b(1, 1), 0);
%! assert ([c(:, 1, 2); b(1, 2)], [1; 0; 0; 1]);                # red
%! assert ([c(:, 4, 2); b(4, 2)], [ones(3, 1) / sqrt(3); sqrt(3)], eps);  # white
%! s = data_cost (sphere_manifold (1), c);
%! assert (all (isfinite (s(:))));
%! ## a direction without a length comes back grey
%! assert (squeeze (chromaticity_to_rgb ([0; 0; 0], 2)), 2 * ones (3, 1) / sqrt (3), eps);

%!test
%! ## hue: an angle in [0, 2*pi), red 0, green 2*pi/3, blue 4*pi/3; and back
%! [h, s, v] = rgb_to_hue (rgb8);
%! assert (size (h), [1 4 5]);
%! assert (size (s), [4 5]);
%! assert (all (h(:) >= 0 & h(:) < 2 * pi));
%! pure = rgb_to_hue (cat (3, [1 0 0], [0 1 0], [0 0 1]));
%! assert (pure(:)', [0, 2 * pi / 3, 4 * pi / 3], 4 * eps);
%! assert (hue_to_rgb (h, s, v), double (rgb8) / 255, 4 * eps);
%! assert (hue_to_rgb (reshape (h, 4, 5), s, v), hue_to_rgb (h, s, v));
%! assert (hue_to_rgb ([cos(h); sin(h)], s, v), double (rgb8) / 255, 8 * eps);
%! ## grey and black: hue 0, saturation 0; any hue gives them back
%! assert ([h(1, 1, 1), s(1, 1)], [0 0]);
%! assert (squeeze (hue_to_rgb (2, 0, 0.5))', [0.5 0.5 0.5]);
%! ## without saturation and value: the colour wheel of direction_image
%! assert (hue_to_rgb (h), direction_image (h, [4 5], "circle"), 4 * eps);
%! ## the angles that the circle's data cost takes
%! assert (size (data_cost (circle_manifold (32), h)), [32 20]);

%!error <rgb must be a real N0 x N1 x 3 colour image> rgb_to_chromaticity (ones (3, 3))
%!error <rgb must hold finite values of at least 0> rgb_to_chromaticity (-ones (2, 2, 3))
%!error <rgb must be of an unsigned integer class> rgb_to_hue (ones (2, 2, 3, "int8"))
%!error <c must have one column per pixel of brightness> chromaticity_to_rgb (ones (3, 4), ones (2, 3))

%!test
%! ## the picture writer: one image, a list side by side 8 pixels apart,
%! ## photograph colours; only the finished files are left in the folder
%! dir_ = tempname ();
%! mkdir (dir_);
%! unwind_protect
%!   [c, b] = rgb_to_chromaticity (rgb8);
%!   [h, s, v] = rgb_to_hue (rgb8);
%!   one = fullfile (dir_, "one.png");
%!   rgb = write_manifold_image (one, c, [], "sphere", "scale", 3);
%!   assert (size (imread (one)), [12 15 3]);
%!   assert (rgb, direction_image (c, [4 5], "sphere", 3));
%!   list = fullfile (dir_, "list.png");
%!   write_manifold_image (list, {c, c, c}, [4 5], [], "scale", 2, "brightness", b);
%!   assert (size (imread (list)), [8 3*10+16 3]);
%!   photo = fullfile (dir_, "photo.png");
%!   write_manifold_image (photo, reshape (c, 3, []), [4 5], "sphere", "brightness", b);
%!   assert (imread (photo), rgb8);
%!   wheel = fullfile (dir_, "wheel.png");
%!   write_manifold_image (wheel, {h, h}, [], "circle", "saturation", s, "value", v);
%!   assert (size (imread (wheel)), [4 2*5+8 3]);
%!   assert (imread (wheel)(:, 1:5, :), rgb8);
%!   names = dir (dir_);
%!   assert (sort ({names(! [names.isdir]).name}), {"list.png", "one.png", "photo.png", "wheel.png"});
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir_, "s");
%! end_unwind_protect

%!error <brightness goes with kind 'sphere'> write_manifold_image (fullfile (tempdir, "x.png"), zeros (1, 4), [2 2], "circle", "brightness", ones (2))
%!error <the folder .* does not exist> write_manifold_image (fullfile (tempname (), "x.png"), zeros (1, 4), [2 2])

%!test
%! ## the demo on a small picture of its own: scaled by areas, the error
%! ## falls, the pictures go where asked
%! dir_ = tempname ();
%! mkdir (dir_);
%! unwind_protect
%!   [x, y] = ndgrid (linspace (0, 1, 48), linspace (0, 1, 64));
%!   picture = cat (3, 0.2 + 0.6 * (x > 0.5), 0.3 + 0.5 * y, 0.6 - 0.4 * (y > 0.4));
%!   file = fullfile (dir_, "colours.png");
%!   imwrite (picture, file);
%!   text = evalc ('out = demo_photograph (fullfile (dir_, "out"), "file", file, "size", 12, "maxiter", 5000);');
%!   assert (! isempty (strfind (text, "12 x 16 photograph (colours.png)")));
%!   assert (! isempty (strfind (text, "mean angular error")));
%!   assert (size (out.result), [3 12 16]);
%!   assert (size (out.hue.result), [1 12 16]);
%!   assert (out.error_after < 0.75 * out.error_before);
%!   assert (out.hue.error_after < out.hue.error_before / 2);
%!   ## a 4 x 4 block of the picture makes one pixel
%!   block = imread (file)(1:4, 1:4, :);
%!   block = double (block) / double (intmax (class (block)));
%!   want = squeeze (sum (sum (block, 1), 2)) / 16;
%!   assert (out.brightness(1, 1) * out.clean(:, 1, 1), want, 1e-14);
%!   for name = {"clean.png", "noisy.png", "result_vertices.png", "result.png"}
%!     assert (size (imread (fullfile (dir_, "out", name{1}))), [12*21 16*21 3]);
%!   endfor
%!   assert (size (imread (fullfile (dir_, "out", "side_by_side.png"))), [12*21 4*16*21+24 3]);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir_, "s");
%! end_unwind_protect

%!test
%! ## scaling by areas with a factor that is not whole (48 x 64 to 10 x 13):
%! ## every old pixel counts by the part of it under a new one, so a
%! ## constant picture stays constant and the mean of every channel stays
%! dir_ = tempname ();
%! mkdir (dir_);
%! unwind_protect
%!   [x, y] = ndgrid (linspace (0, 1, 48), linspace (0, 1, 64));
%!   file = fullfile (dir_, "ramp.png");
%!   imwrite (uint8 (round (255 * cat (3, x, y, 0.5 * x .* y + 0.2))), file);
%!   old = double (imread (file)) / 255;
%!   out = demo_photograph ([], "file", file, "size", 10, "maxiter", 1, ...
%!                          "pictures", false, "verbose", false);
%!   rgb = chromaticity_to_rgb (out.clean, out.brightness);
%!   assert (size (rgb), [10 13 3]);
%!   for k = 1:3
%!     assert (mean (mean (rgb(:, :, k))), mean (mean (old(:, :, k))), 1e-14);
%!   endfor
%!   imwrite (repmat (reshape (uint8 ([51 102 153]), 1, 1, 3), 48, 64), file);
%!   out = demo_photograph ([], "file", file, "size", 10, "maxiter", 1, ...
%!                          "pictures", false, "verbose", false);
%!   rgb = reshape (chromaticity_to_rgb (out.clean, out.brightness), [], 3);
%!   assert (rgb, repmat ([0.2 0.4 0.6], 130, 1), 1e-14);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir_, "s");
%! end_unwind_protect

%!error <the picture file .* does not exist> demo_photograph ([], "file", fullfile (tempname (), "none.png"), "verbose", false)

%!test
%! ## both parts refine, the chromaticity on the sphere and the hue on the
%! ## circle, each from its lifting's mean; the totals count all four runs
%! dir_ = tempname ();
%! mkdir (dir_);
%! unwind_protect
%!   [x, y] = ndgrid (linspace (0, 1, 48), linspace (0, 1, 64));
%!   file = fullfile (dir_, "colours.png");
%!   imwrite (cat (3, 0.2 + 0.6 * (x > 0.5), 0.3 + 0.5 * y, 0.6 - 0.4 * (y > 0.4)), file);
%!   out = demo_photograph ([], "file", file, "size", 12, "pictures", false, "verbose", false);
%!   runs = 0;
%!   for part = {out, out.hue}
%!     p = part{1};
%!     assert (p.info.refine.converged && p.info_vertices.converged);
%!     assert (p.iterations_vertices, p.iterations_lift);
%!     assert (p.energy_after < p.energy_vertices);
%!     assert (p.energy_after, p.info.refine.energy);
%!     runs += p.iterations_vertices + p.iterations_lift + p.iterations_refine;
%!   endfor
%!   assert (out.converged);
%!   assert (out.iterations, runs);
%!   assert (out.hue.error_after < out.hue.error_vertices);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir_, "s");
%! end_unwind_protect
