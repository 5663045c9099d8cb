# SPDX-License-Identifier: GPL-3.0-or-later
"""The pictures."""

import numpy as np
import pytest

import manifold_tv as mtv


def test_direction_colours():
    v = np.array([[[1.0, 0, 0], [0, -2.0, 0]], [[0, 0, 1.0], [np.nan, 0, 0]]])
    rgb = mtv.direction_image(v)
    np.testing.assert_allclose(rgb, [[[1, .5, .5], [.5, 0, .5]], [[.5, .5, 1], [.5, .5, .5]]])
    np.testing.assert_allclose(mtv.direction_image(v, "lines")[0, 1], [0, 1, 0])
    # angles on the colour wheel: 0 red, 2 pi / 3 green, -2 pi / 3 blue
    wheel = mtv.direction_image(np.array([[0.0, 2 * np.pi / 3, -2 * np.pi / 3]]), channel_axis=None)
    np.testing.assert_allclose(wheel[0], np.eye(3), atol=1e-12)
    assert mtv.direction_image(v, scale=3).shape == (6, 6, 3)


def test_convergence_picture(normals, tmp_path):
    pytest.importorskip("matplotlib")
    _, info = mtv.denoise(normals, "sphere", 0.6, return_info=True)
    mtv.plot_convergence(info, file=tmp_path / "c.png")
    assert (tmp_path / "c.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_a_failed_picture_keeps_the_earlier_one(tmp_path, monkeypatch):
    pytest.importorskip("matplotlib")
    import matplotlib.figure
    info = {"lift": {"history": {"iteration": [50.0, 100.0], "kkt": [1e-1, 1e-2]}}, "refine": None}
    target = tmp_path / "c.png"
    target.write_bytes(b"earlier")

    def fail(figure, name, **kwargs):
        with open(name, "wb") as f:
            f.write(b"part")
        raise OSError("disk full")

    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", fail)
    with pytest.raises(OSError, match="disk full"):
        mtv.plot_convergence(info, file=target)
    assert target.read_bytes() == b"earlier" and sorted(tmp_path.iterdir()) == [target]
