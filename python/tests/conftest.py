# SPDX-License-Identifier: GPL-3.0-or-later
"""Shared fixtures: the repository, its build and small seeded images."""

import os
from pathlib import Path

import numpy as np
import pytest

REPO = Path(__file__).resolve().parents[2]
# The CMake build with the modules and the program (scripts/test.sh's).
BUILD = Path(os.environ.get("MTV_BUILD_DIR", REPO / "build"))
PROGRAM = BUILD / "bin" / "mtv-solve"


@pytest.fixture
def normals():
    """A 12 x 15 image of noisy unit normals (rows and columns of unequal
    counts, so that a transposed layout cannot pass)."""
    rng = np.random.default_rng(7)
    x, y = np.meshgrid(np.linspace(-1, 1, 12), np.linspace(-1, 1, 15), indexing="ij")
    f = np.stack([-x, -y, np.full_like(x, 1.5)], axis=-1)
    return f + 0.3 * rng.normal(size=f.shape)


@pytest.fixture
def program():
    if not os.access(PROGRAM, os.X_OK):
        pytest.fail(f"the solver program {PROGRAM} is not built (scripts/build.sh)")
    return str(PROGRAM)
