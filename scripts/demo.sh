#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The main job on a fresh machine: installs what is missing (Octave, the
# compilers), builds the modules, then runs the five demos with octave-cli:
# a sphere-valued image (unit normals of a surface), a phase image on the
# circle, and a real colour photograph (its chromaticity on the sphere and
# its hue on the circle), each denoised by tv_denoise's default: the
# lifted total-variation problem on a coarse manifold for the basin, then
# the refinement on the true energy; the lifting alone runs beside it for
# the pictures, and the phase image is also inpainted.  Progress is
# printed while they run; the pictures (clean | noisy | the lifting alone
# | refined) and convergence plots go to
#   OUTPUT_DIR/sphere/, OUTPUT_DIR/phase/ and OUTPUT_DIR/photograph/.  Then
# what a local method cannot match, against the toolbox's local peer
# (cppa_denoise): phase images with vortices (the winding defects kept or
# found) and directions with 30 % outliers (a robust data term), to
#   OUTPUT_DIR/winding/ and OUTPUT_DIR/outliers/, and the
# Python example's (python/examples/normals.py) to OUTPUT_DIR/python/
# The demos run on the solver program mtv-solve (built here too; tv_solve
# finds it through MTV_SOLVE).
# Usage: scripts/demo.sh [OUTPUT_DIR]   (default: ./demo_output)
set -euo pipefail
out="${1:-$PWD/demo_output}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
cd "$(dirname "$0")/.."
root="$PWD"

echo "== demo.sh: installing what is missing"
scripts/setup.sh
echo "== demo.sh: building the modules and the solver program"
# A build folder of its own with the modules and the program only: the demo
# needs neither the C++ tests nor the benchmarks, and the test build keeps
# its settings.
scripts/build.sh build-demo -DMTV_BUILD_TESTS=OFF -DMTV_BUILD_BENCH=OFF
cmake --build build-demo --target mtv-solve -j "$(nproc)"
MTV_SOLVE="$root/build-demo/bin/mtv-solve"
[ -x "$MTV_SOLVE" ] || { echo "demo.sh: the build made no $MTV_SOLVE" >&2; exit 1; }
export MTV_SOLVE
echo "== demo.sh: running the demos with $MTV_SOLVE (pictures in $out)"
octave-cli --no-history --no-gui --quiet --eval "
  addpath('$root/toolbox'); addpath('$root/build-demo/mex');
  t0 = tic;
  a = demo_sphere('$out/sphere');
  fprintf('\n');
  b = demo_phase('$out/phase');
  fprintf('\n');
  c = demo_photograph('$out/photograph');
  fprintf('\n');
  w = demo_winding('$out/winding');
  fprintf('\n');
  o = demo_outliers('$out/outliers');
  fprintf('\n== demo.sh: summary (mean angular errors: noisy -> the lifting alone -> refined; true energies: the lifting''s mean -> refined; iterations and seconds: the lifting + the refinement)\n');
  show = @(name, o) fprintf('%-17s %.4f -> %.4f -> %.4f rad (factor %.2f); energy %.6g -> %.6g; %d + %d iterations, %.2f + %.2f s\n', ...
      name, o.error_before, o.error_vertices, o.error_after, o.error_before / o.error_after, ...
      o.energy_vertices, o.energy_after, o.iterations_lift, o.iterations_refine, o.seconds_lift, o.seconds_refine);
  show('sphere:', a);
  show('phase:', b);
  p = b.inpainting;
  fprintf('%-17s %.0f %% of the pixels hidden: %.4f rad at the hidden pixels, %.4f rad at the observed ones; energy %.6g -> %.6g; %d + %d iterations, %.2f + %.2f s\n', ...
          'phase inpainting:', 100 * p.hidden, p.error_hidden, p.error_observed, p.energy_vertices, ...
          p.energy_after, p.iterations_lift, p.iterations_refine, p.seconds_lift, p.seconds_refine);
  show('photograph:', c);
  fprintf('%-17s 3 x 3 box filter %.4f rad\n', '', c.error_box);
  show('photograph hue:', c.hue);
  for r = w.images
    fprintf('%-17s defects clean %d, noisy %d, the local peer %d, ours %d; errors %.4f (peer) %.4f (ours) rad\n', ...
            ['winding ' r.name ':'], r.defects_clean, r.defects_noisy, r.defects_peer, r.defects_ours, ...
            r.error_peer, r.error_ours);
  end
  for r = o.images
    fprintf('%-17s 30 %% outliers: noisy %.4f, the local peer %.4f (rho %s), ours %.4f rad (%.0f %% below)\n', ...
            ['outliers ' r.name ':'], r.error_noisy, r.error_peer, r.peer_rho, r.error_ours, 100 * r.gain);
  end
  fprintf('pictures: %s\n', strjoin(cellfun(@(f) fullfile(f, 'side_by_side.png'), ...
          {a.folder, b.folder, c.folder, w.folder, o.folder}, 'UniformOutput', false), sprintf('\n          ')));
  all_done = a.converged && b.converged && p.converged && c.converged && w.converged && o.converged;
  fprintf('all runs at their tolerances: %s; total %.1f s\n', mat2str(all_done), toc(t0));
  exit(~all_done);
"
echo "== demo.sh: the Python example (the package manifold_tv, built above into ${MTV_VENV:-$root/.venv})"
"${MTV_VENV:-$root/.venv}/bin/python" "$root/python/examples/normals.py" "$out/python"
