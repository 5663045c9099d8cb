% Manifold TV toolbox: total variation of manifold-valued images by lifting.
% Version 0.1.0
%
% Compiled modules (build them with build_modules)
%   belquin          - Forward lifted operator.
%   mordrel          - Adjoint lifted operator with the data term.
%   castyne          - Sparse triplets of the lifted operator.
%   trovask          - Primal-dual iterations on the lifted problem, or its export.
%   ulvesto          - Projection of the gradient matrices onto the spectral-norm ball.
%   prennic          - Sums of the singular values of the gradient matrices.
%   gavolt           - Weighted Riemannian means on the unit sphere.
%   dessarn          - Weighted means of lines through the origin.
%   quelmor          - Weighted means on the Moebius strip.
%   manifold_build   - Manifold builders, data points, data costs and lifted means.
%
% Building
%   build_modules    - Compile the ten modules with the host's mex command.
%
% Manifolds
%   sphere_manifold  - The unit sphere S^2 from a subdivided icosahedron.
%   circle_manifold  - The unit circle S^1 as a closed polygon.
%   lines_manifold   - Lines through the origin of R^3 (the projective plane).
%   moebius_manifold - The Moebius strip as a triangulated flat strip.
%   simplex_manifold - A manifold from any vertex list and simplex list.
%
% Solving
%   data_cost        - Data cost of an image of manifold values at every vertex.
%   data_points      - Data points between the vertices: the lattice of a subdivision.
%   tv_denoise       - Total-variation denoising (or inpainting) of an image of manifold values.
%   tv_solve         - Total-variation regularisation of a manifold-valued image.
%   lifted_mean      - The image of manifold values that a lifted u stands for.
%   read_problem_file - Read a problem file of trovask, tv_solve or the solver program.
%   plot_convergence - Draws the convergence of TV_SOLVE runs into a PNG file.
%   tv_solve_large   - Total-variation regularisation of a large image by the solver program.
%   write_cost_npy   - Writes the data cost of an image as a .npy file, block by block.
%   read_npy         - Reads a float64 .npy file, whole or a block of its last extent.
%
% Comparing with a local method
%   cppa_denoise     - A local method to compare with: cyclic proximal points for anisotropic TV.
%   true_energy      - The energy of an image of manifold values under a TV model.
%   mean_angle       - Mean angle between two images of directions (the demos' error figure).
%   winding_defects  - Phase defects of a circle-valued image.
%
% Demos and pictures
%   demo_sphere      - Denoising a sphere-valued image (unit normals of a surface).
%   demo_phase       - Denoising and inpainting a phase image on the circle.
%   direction_image  - Colours for an image of directions or angles.
%   demo_photograph  - Denoising the colours of a photograph on the sphere and the circle.
%   demo_winding     - Phase images with vortices: the defects the local peer keeps and the lifting finds.
%   demo_outliers    - Directions with outliers: a robust data term against the local peer.
%   demo_image       - The demos' test images, clean and noisy, from fixed seeds.
%   rgb_to_chromaticity - Chromaticity on the sphere and brightness of a colour image.
%   chromaticity_to_rgb - Colour image from chromaticity and brightness.
%   rgb_to_hue       - Hue on the circle, saturation and value of a colour image.
%   hue_to_rgb       - Colour image from hue on the circle, saturation and value.
%   write_manifold_image - Writes an image of manifold values as a picture.

% SPDX-License-Identifier: GPL-3.0-or-later
