# SPDX-License-Identifier: GPL-3.0-or-later
"""manifold_tv: total-variation regularisation of images of manifold values.

Images whose values lie on a manifold (directions on the sphere, phases
on the circle, orientations as lines through the origin, the Moebius
strip, or a manifold given by vertices and simplices) are denoised or
inpainted in two phases: a convex relaxation of total variation, lifted
to coefficients over the manifold's vertices, finds the basin, and a
local method refines its result on the true energy.  The C++ engine runs
in this process (all cores, the GIL released), or as the program
``mtv-solve`` on files, across machines with MPI; both give the bits of
the Octave toolbox's ``tv_denoise``.

    >>> import numpy as np, manifold_tv as mtv
    >>> f = np.random.default_rng(1).normal(size=(32, 32, 3)) + [0, 0, 3]
    >>> g = mtv.denoise(f, "sphere", 0.8)       # 32 x 32 x 3 unit vectors

Functions: :func:`denoise`, :func:`solve`; the builders :func:`sphere`,
:func:`circle`, :func:`lines`, :func:`moebius`, :func:`simplex`;
:func:`data_points`, :func:`data_cost`, :func:`lifted_mean`; pictures
(matplotlib): :func:`direction_image`, :func:`plot_convergence`.
"""

from ._manifolds import (KINDS, DataPoints, Manifold, circle, data_cost, data_points, lifted_mean,
                         lines, moebius, simplex, sphere)
from ._solve import State, denoise, solve

__version__ = "0.9"

__all__ = ["denoise", "solve", "State", "Manifold", "DataPoints", "KINDS", "sphere", "circle",
           "lines", "moebius", "simplex", "data_points", "data_cost", "lifted_mean",
           "direction_image", "plot_convergence", "find_program"]


def __getattr__(name):
    # The pictures need matplotlib and the program's path a look around:
    # neither is loaded by the import of the package.
    if name in ("direction_image", "plot_convergence"):
        from . import plot
        return getattr(plot, name)
    if name == "find_program":
        from ._program import find_program
        return find_program
    raise AttributeError(f"module 'manifold_tv' has no attribute {name!r}")
