#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The main job on a fresh machine: installs what is missing (Octave, the
# compilers), builds the modules, then runs the three demos with octave-cli:
# a sphere-valued image (unit normals of a surface), a phase image on the
# circle, and a real colour photograph (its chromaticity on the sphere and
# its hue on the circle), each denoised by the lifted total-variation
# solver twice, with the data term at the vertices and at the data points
# one subdivision finer; the phase image is also inpainted.  Progress is
# printed while they run; the pictures (clean | noisy | data at the
# vertices | data points) and convergence plots go to
#   OUTPUT_DIR/sphere/, OUTPUT_DIR/phase/ and OUTPUT_DIR/photograph/, and the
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
  fprintf('\n== demo.sh: summary\n');
  fprintf('sphere: mean angular error %.4f noisy -> %.4f rad with the data at the vertices, %.4f rad with data points (factor %.2f), %d iterations, %.1f s\n', ...
          a.error_before, a.error_vertices, a.error_after, a.error_before / a.error_after, a.iterations, a.time);
  fprintf('phase:  mean angular error %.4f noisy -> %.4f rad with the data at the vertices, %.4f rad with data points (factor %.2f), %d iterations, %.1f s\n', ...
          b.error_before, b.error_vertices, b.error_after, b.error_before / b.error_after, b.iterations, b.time);
  fprintf('phase inpainting, %.0f %% of the pixels hidden: mean angular error %.4f rad at the hidden pixels, %.4f rad at the observed ones, %d iterations, %.1f s\n', ...
          100 * b.inpainting.hidden, b.inpainting.error_hidden, b.inpainting.error_observed, ...
          b.inpainting.iterations, b.inpainting.time);
  fprintf('photograph: mean angular error %.4f noisy -> %.4f rad with the data at the vertices, %.4f rad with data points (3 x 3 box filter %.4f), hue %.4f -> %.4f and %.4f rad, %d iterations, %.1f s\n', ...
          c.error_before, c.error_vertices, c.error_after, c.error_box, ...
          c.hue.error_before, c.hue.error_vertices, c.hue.error_after, c.iterations, c.time);
  fprintf('pictures: %s\n          %s\n          %s\n', fullfile(a.folder, 'side_by_side.png'), ...
          fullfile(b.folder, 'side_by_side.png'), fullfile(c.folder, 'side_by_side.png'));
  fprintf('total %.1f s\n', toc(t0));
"
echo "== demo.sh: the Python example (the package manifold_tv, built above into ${MTV_VENV:-$root/.venv})"
"${MTV_VENV:-$root/.venv}/bin/python" "$root/python/examples/normals.py" "$out/python"
