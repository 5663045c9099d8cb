## SPDX-License-Identifier: GPL-3.0-or-later
## The demos on small sizes: the error falls, pictures go where asked.

%!test
%! out = demo_sphere ([], "size", 24, "pictures", false, "verbose", false);
%! assert (out.error_before > 0.3);
%! assert (out.error_after <= out.error_before / 2);
%! assert (size (out.result), [3 24 24]);

%!test
%! out = demo_phase ([], "size", 32, "pictures", false, "verbose", false);
%! assert (out.error_after <= 0.8 * out.error_before);  # converged: about 0.78 at this size

%!test
%! ## the pictures: four tiles (the data at the vertices and the data
%! ## points) and the side-by-side picture, 8 pixels apart; the inpainting
%! dir_ = tempname ();
%! unwind_protect
%!   text = evalc ('out = demo_phase (dir_, "size", 16, "maxiter", 20, "chunk", 10);');
%!   assert (! isempty (strfind (text, "mean angular error")));
%!   assert (out.folder, canonicalize_file_name (dir_));
%!   for name = {"clean.png", "noisy.png", "result_vertices.png", "result.png"}
%!     assert (size (imread (fullfile (dir_, name{1}))), [256 256 3]);
%!   endfor
%!   assert (size (imread (fullfile (dir_, "side_by_side.png"))), [256 4*256+24 3]);
%!   assert (size (imread (fullfile (dir_, "inpainting.png"))), [256 2*256+8 3]);
%! unwind_protect_cleanup
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (dir_, "s");
%! end_unwind_protect

%!error <the pictures must not go inside the toolbox folder> demo_phase (fullfile (fileparts (which ("demo_phase")), "pictures"), "size", 8, "maxiter", 1, "verbose", false)

%!test
%! ## the colours: (v + 1)/2 for directions, the colour wheel for angles
%! rgb = direction_image ([1 0 0 -1; 0 1 0 0; 0 0 1 0], [2 2]);
%! assert (squeeze (rgb(1, 1, :))', [1 0.5 0.5]);
%! assert (squeeze (rgb(2, 2, :))', [0 0.5 0.5]);
%! assert (squeeze (rgb(1, 2, :))', [0.5 0.5 1]);
%! assert (squeeze (direction_image (0, 1)(1, 1, :))', [1 0 0]);
%! assert (size (direction_image (zeros (1, 6), [2 3], "circle", 4)), [8 12 3]);

%!test
%! ## the two phases: the lifting alone is the refinement's first phase
%! ## (the same iterations, and its result the refinement's start), the
%! ## refinement lowers the true energy from that of the lifting's mean and
%! ## takes the icosahedron's labels to the accuracy between them; 'lift'
%! ## 'given' lifts on the demo's sphere instead
%! out = demo_sphere ([], "size", 16, "pictures", false, "verbose", false);
%! assert (out.converged && out.info.refine.converged);
%! assert (out.iterations_vertices, out.iterations_lift);
%! assert (out.iterations, out.iterations_vertices + out.iterations_lift + out.iterations_refine);
%! assert (out.iterations_refine > 0);
%! assert (out.energy_vertices, out.info.refine.start_energy);
%! assert (out.energy_after, out.info.refine.energy);
%! assert (out.energy_after < out.energy_vertices);
%! assert (out.error_after < 0.6 * out.error_vertices);
%! assert (out.seconds_lift > 0 && out.seconds_refine > 0);
%! assert ([out.info_vertices.points, out.info.points], [12 12]);
%! given = demo_sphere ([], "size", 16, "lift", "given", "level", 1, "pictures", false, "verbose", false);
%! assert ([given.info_vertices.points, given.info.points], [42 42]);
%! assert (given.converged);

%!test
%! ## the inpainting refines too, from the lifting's mean, the data term at
%! ## the observed pixels only
%! out = demo_phase ([], "size", 32, "pictures", false, "verbose", false);
%! p = out.inpainting;
%! assert (out.converged && p.converged && p.info.refine.converged);
%! assert (p.iterations, p.iterations_lift + p.iterations_refine);
%! assert (p.energy_after < p.energy_vertices);
%! assert (p.energy_after, p.info.refine.energy);
%! assert (p.error_hidden < pi / 4);           # about 0.26; filled at random: pi/2

%!error <lift must be 'coarse' or 'given'> demo_sphere ([], "lift", "fine", "verbose", false)
