# SPDX-License-Identifier: GPL-3.0-or-later
"""The builders and the geometry as the kernels see them."""

import sys
import subprocess

import numpy as np
import pytest

import manifold_tv as mtv


@pytest.mark.parametrize("build", [lambda: mtv.sphere(1), lambda: mtv.circle(7)])
def test_simplex_rebuilds_the_builders(build):
    # Vertex numbers from 0 in Python, from 1 in the kernels: a shifted or
    # transposed table gives other A, B or b.  (The lines and the strip
    # measure their simplices through their identifications, which plain
    # vertices and simplices do not carry.)
    M = build()
    S = mtv.simplex(M.vertices, M.simplices, kind=M.kind)
    for name in ("vertices", "simplices", "A", "B", "b"):
        np.testing.assert_array_equal(getattr(S, name), getattr(M, name), err_msg=name)


def test_points_cost_and_mean():
    M = mtv.sphere(1)
    P = mtv.data_points(M, 1)
    assert (M.vecs, P.count) == (42, 162)
    np.testing.assert_array_equal(P.coordinates[:42], M.vertices)
    # A value at a vertex costs least there (nothing but rounding); the lifted vector of a vertex
    # (u = 1/b at it) and a point's one-hot weights give it back.
    values = np.stack([M.vertices[5], P.coordinates[100]])
    s = mtv.data_cost(P, values)
    assert s.shape == (2, 162) and list(s.argmin(axis=1)) == [5, 100] and s.min() < 1e-15
    u = np.zeros((2, 42))
    u[0, 5] = 1 / M.b[5]
    u[1, 7] = 1 / M.b[7]
    np.testing.assert_allclose(mtv.lifted_mean(M, u), M.vertices[[5, 7]], atol=1e-15)
    w = np.eye(162)[[3, 100]]
    np.testing.assert_allclose(mtv.lifted_mean(P, w), P.coordinates[[3, 100]], atol=1e-15)


def test_import_loads_no_optional_dependency():
    code = ("import sys, manifold_tv; "
            "print(sorted(m for m in ('matplotlib', 'tqdm', 'scipy', 'skimage') if m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"
