# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the extension manifold_tv._core with the repository's CMake.

The extension is the C++ of the repository above this folder (the kernels
and the solver program's stages), so the repository's CMakeLists.txt
builds it: in the build folder that $MTV_CMAKE_BUILD_DIR names (relative
to the repository: scripts/build.sh names the one it has just built, where
only the extension's target is brought up to date), else in a folder of
its own under setuptools' build_temp, configured for the extension and the
program alone.  The package records the program mtv-solve of that build
(manifold_tv/_build.py), for the runs on files.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.environ.get("MTV_CMAKE_BUILD_DIR")
        if build:
            # A relative name is the repository's folder (scripts/build.sh's).
            build = (ROOT / build).resolve()
        else:
            build = Path(self.build_temp).resolve() / "cmake"
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            subprocess.check_call(
                ["cmake", "-S", str(ROOT), "-B", str(build), *generator,
                 "-DCMAKE_BUILD_TYPE=Release", "-DMTV_BUILD_MEX=OFF", "-DMTV_BUILD_TESTS=OFF",
                 "-DMTV_BUILD_BENCH=OFF", f"-DPython3_EXECUTABLE={sys.executable}"])
        subprocess.check_call(["cmake", "--build", str(build), "--target", "_core", "mtv-solve",
                               "-j", str(os.cpu_count() or 1)])
        built = sorted((build / "python" / "manifold_tv").glob("_core*.so"))
        if not built:
            raise RuntimeError(f"the CMake build in {build} made no manifold_tv/_core extension "
                               "(are python3-dev and pybind11-dev installed?)")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[-1], target)
        program = build / "bin" / "mtv-solve"
        (target.parent / "_build.py").write_text(
            "# Written by setup.py: the solver program of the build this package came from.\n"
            f"PROGRAM = {str(program) if program.exists() else ''!r}\n")


setup(packages=["manifold_tv"], ext_modules=[Extension("manifold_tv._core", sources=[])], cmdclass={"build_ext": CMakeBuild})
