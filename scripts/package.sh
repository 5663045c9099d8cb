#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the tarball that Octave's `pkg install` takes:
#   NAME-VERSION/DESCRIPTION, COPYING, INDEX
#   NAME-VERSION/inst/   the toolbox's .m files (help files, builders,
#                        driver, demos; build_modules stays out: the
#                        package builds with its own Makefile)
#   NAME-VERSION/src/    the C++ sources and a Makefile that builds the
#                        modules into ../inst, beside their help files
# The solver program mtv-solve is not in the package: an installed tv_solve
# runs the module engine until MTV_SOLVE (or its option 'mtv_solve') names
# a program built from the repository (see the README).
# Usage: scripts/package.sh [OUTPUT_DIR]   (default: dist)
# Then, in Octave: pkg install dist/manifoldtv-VERSION.tar.gz; pkg load manifoldtv
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
out="${1:-dist}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

name=manifoldtv
version="$(sed -n 's/^% Version \([0-9.]*\).*/\1/p' toolbox/Contents.m)"
[ -n "$version" ] || { echo "package.sh: no version line in toolbox/Contents.m" >&2; exit 1; }
modules=(belquin mordrel castyne trovask ulvesto prennic gavolt dessarn quelmor manifold_build)
kernel_dirs() {
  case "$1" in
    belquin|mordrel|castyne) echo operator ;;
    trovask) echo solver spectral operator files ;;
    ulvesto|prennic) echo spectral ;;
    gavolt|dessarn|quelmor) echo means ;;
    manifold_build) echo manifolds means ;;
  esac
}

stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
pkgdir="$stage/$name-$version"
mkdir -p "$pkgdir/inst" "$pkgdir/src"

# inst: every toolbox function but build_modules, and the private helpers
cp toolbox/*.m "$pkgdir/inst/"
rm -f "$pkgdir/inst/build_modules.m"
cp -r toolbox/private "$pkgdir/inst/private"
sed -i '/build_modules/d; /^% Building$/,/^%$/{/^% Building$/d}' "$pkgdir/inst/Contents.m"

# src: the sources of the modules that exist, and the Makefile
present=()
for m in "${modules[@]}"; do
  [ -f "modules/$m.cpp" ] && present+=("$m")
done
[ ${#present[@]} -gt 0 ] || { echo "package.sh: no module sources found" >&2; exit 1; }
for d in modules support operator solver spectral means manifolds files; do
  [ -d "$d" ] || continue
  mkdir -p "$pkgdir/src/$d"
  find "$d" -maxdepth 1 \( -name '*.cpp' -o -name '*.h' \) -exec cp {} "$pkgdir/src/$d/" \;
done
{
  echo "# Builds the modules with mkoctfile --mex into ../inst, beside their help"
  echo "# files (Octave's help reads the .m file next to a .mex file)."
  echo "MKOCTFILE ?= mkoctfile"
  echo "MODULE_CXXFLAGS := \$(shell \$(MKOCTFILE) -p CXXFLAGS) -std=c++17 -O2 -ffp-contract=off"
  echo "SUPPORT := \$(wildcard support/*.cpp)"
  targets=""
  for m in "${present[@]}"; do targets="$targets ../inst/$m.mex"; done
  echo "MODULES :=$targets"
  echo
  echo "all: \$(MODULES)"
  echo
  for m in "${present[@]}"; do
    srcs="modules/$m.cpp \$(SUPPORT)"
    for d in $(kernel_dirs "$m"); do srcs="$srcs \$(wildcard $d/*.cpp)"; done
    echo "../inst/$m.mex: $srcs \$(wildcard */*.h)"
    echo "	rm -rf build-$m && mkdir build-$m"
    echo "	cd build-$m && CXXFLAGS=\"\$(MODULE_CXXFLAGS)\" \$(MKOCTFILE) --mex -o ../../inst/$m.mex \$(addprefix ../,$srcs)"
    echo "	rm -rf build-$m"
    echo
  done
  echo "clean:"
  echo "	rm -rf build-* \$(MODULES)"
  echo
  echo ".PHONY: all clean"
} > "$pkgdir/src/Makefile"

cat > "$pkgdir/DESCRIPTION" <<EOF
Name: $name
Version: $version
Date: $(date +%Y-%m-%d)
Author: The Manifold TV developers
Maintainer: The Manifold TV developers
Title: Total variation of manifold-valued images by lifting
Description: Regularises images whose values lie on a manifold (the sphere,
 lines through the origin, the circle, the Moebius strip, or any manifold
 given as vertices and simplices) by a convex relaxation of total variation
 over the discretised manifold.  Ten compiled modules (lifted operator and
 its adjoint, sparse matrix, primal-dual solver, spectral-norm projection and
 norms, weighted means, manifold builders with data points, data costs and
 lifted means) with a solver driver and demos.
Categories: Image processing
Depends: octave (>= 6.0.0)
BuildRequires: a C++17 compiler
License: GPL-3.0-or-later (GNU General Public License, version 3 or later; see COPYING)
EOF

# COPYING: the GNU General Public License, version 3, as at the repository root
[ -f COPYING ] || { echo "package.sh: COPYING is missing at $root" >&2; exit 1; }
cp COPYING "$pkgdir/COPYING"

{
  echo "$name >> Total variation of manifold-valued images"
  echo "Compiled modules"
  for m in "${present[@]}"; do echo " $m"; done
  echo "Manifolds"
  echo " sphere_manifold circle_manifold lines_manifold moebius_manifold simplex_manifold"
  echo "Solving"
  echo " data_points data_cost tv_denoise tv_solve lifted_mean read_problem_file plot_convergence"
  echo "Large problems (with the solver program)"
  echo " tv_solve_large write_cost_npy read_npy"
  echo "Demos and pictures"
  echo " demo_sphere demo_phase demo_photograph direction_image write_manifold_image"
  echo " rgb_to_chromaticity chromaticity_to_rgb rgb_to_hue hue_to_rgb"
} > "$pkgdir/INDEX"

tarball="$out/$name-$version.tar.gz"
tar -C "$stage" -czf "$tarball" "$name-$version"
echo "package.sh: $tarball (modules: ${present[*]})"
