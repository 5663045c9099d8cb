# SPDX-License-Identifier: GPL-3.0-or-later
"""Bad input: a clear ValueError before anything is computed or written."""

import numpy as np
import pytest

import manifold_tv as mtv


def nan_at(image, i, j):
    bad = image.copy()
    bad[i, j, 1] = np.nan
    return bad


CASES = [
    # (what changes, the message expected)
    (lambda f: dict(image=f[..., :2]), "must have 3 coordinates per pixel"),
    (lambda f: dict(image=f[0, 0]), "one or two spatial dimensions"),
    (lambda f: dict(image=f[np.newaxis]), "one or two spatial dimensions"),
    (lambda f: dict(image=nan_at(f, 4, 9)), r"not finite at pixel \(4, 9\)"),
    (lambda f: dict(mask=np.zeros(f.shape[1::-1], bool)), r"mask must have the image's spatial "
                                                          r"shape \(12, 15\)"),
    (lambda f: dict(mask=np.full(f.shape[:2], 0.5)), "mask must be a boolean array"),
    (lambda f: dict(weight=-1.0), "weight must be a finite number"),
    (lambda f: dict(manifold="torus"), "manifold must be"),
    (lambda f: dict(channel_axis=None), "angles, which only the circle takes"),
    (lambda f: dict(data="cubic"), "data must be 'squared', 'distance', 'huber' or 'truncated'"),
    (lambda f: dict(data="huber", scale=0.0), "above 0 \\(the delta of the huber term\\)"),
    (lambda f: dict(data="truncated", scale=np.inf), "above 0"),
    (lambda f: dict(data="squared", scale=-1.0), "does not use it"),
    (lambda f: dict(threads=0), "threads must be"),
]


@pytest.mark.parametrize("change, message", CASES)
def test_refused(normals, tmp_path, change, message):
    args = dict(image=normals, manifold="sphere", weight=0.5)
    args.update(change(normals))
    work = tmp_path / "work"
    with pytest.raises(ValueError, match=message):
        # On the program's path nothing reaches its folder either.
        mtv.denoise(args.pop("image"), args.pop("manifold"), args.pop("weight"),
                    engine="program", workdir=work, **args)
    assert not work.exists()


def test_missing_pixels_may_hold_nan(normals):
    mask = np.zeros(normals.shape[:2], bool)
    mask[4, 9] = True
    result = mtv.denoise(nan_at(normals, 4, 9), "sphere", 0.5, mask=mask)
    assert np.isfinite(result).all()
    np.testing.assert_allclose(np.linalg.norm(result, axis=-1), 1.0)
