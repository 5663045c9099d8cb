# SPDX-License-Identifier: GPL-3.0-or-later
"""Denoises a field of surface normals with manifold_tv and writes pictures.

The normals of three Gaussian bumps on a 64 x 64 grid, each turned by a
random tangent step of 0.3 rad (the Octave demo_sphere's image), are
denoised on the sphere; the picture shows clean | noisy | denoised, the
direction v as the colour (v + 1)/2.

Usage: python normals.py [OUTPUT_DIR]   (default: ./demo_output/python)
"""

import os
import sys
import time
from pathlib import Path

import numpy as np

import manifold_tv as mtv


def bumps(n):
    x, y = np.meshgrid(np.linspace(-1, 1, n), np.linspace(-1, 1, n), indexing="ij")
    hx, hy = np.zeros_like(x), np.zeros_like(x)
    for cx, cy, height, width in ((-0.4, -0.3, 0.5, 0.35), (0.45, -0.35, 0.6, 0.3),
                                  (0.0, 0.55, -0.5, 0.25)):
        e = height * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * width ** 2))
        hx -= e * (x - cx) / width ** 2
        hy -= e * (y - cy) / width ** 2
    v = np.stack([-hx, -hy, np.ones_like(x)], axis=-1)
    return v / np.linalg.norm(v, axis=-1, keepdims=True)


def turn(v, noise, rng):
    """Every v moved along a random tangent vector of length ~ noise."""
    helper = np.where(np.abs(v[..., :1]) > 0.9, [0.0, 1, 0], [1.0, 0, 0])
    e1 = np.cross(v, helper)
    e1 /= np.linalg.norm(e1, axis=-1, keepdims=True)
    e2 = np.cross(v, e1)
    z = noise * rng.normal(size=v.shape[:-1] + (2,))
    t = e1 * z[..., :1] + e2 * z[..., 1:]
    length = np.linalg.norm(t, axis=-1, keepdims=True)
    return v * np.cos(length) + t * np.sin(length) / np.maximum(length, 1e-300)


def angular_error(a, b):
    cos = np.sum(a * b, axis=-1) / (np.linalg.norm(a, axis=-1) * np.linalg.norm(b, axis=-1))
    return float(np.mean(np.arccos(np.clip(cos, -1, 1))))


def main(out):
    out.mkdir(parents=True, exist_ok=True)
    clean = bumps(64)
    noisy = turn(clean, 0.3, np.random.default_rng(1))
    start = time.perf_counter()
    result, info = mtv.denoise(noisy, "sphere", 0.8, progress=True, return_info=True)
    seconds = time.perf_counter() - start
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.image
    gap = np.ones((64 * 4, 8, 3))
    picture = np.concatenate([mtv.direction_image(clean, scale=4), gap,
                              mtv.direction_image(noisy, scale=4), gap,
                              mtv.direction_image(result, scale=4)], axis=1)
    # Written beside its name and put in place when complete: a failed
    # rerun keeps the earlier picture.
    partial = out / f".normals.{os.getpid()}.png"
    try:
        matplotlib.image.imsave(partial, picture)
        os.replace(partial, out / "normals.png")
    finally:
        partial.unlink(missing_ok=True)
    mtv.plot_convergence(info, file=out / "normals_convergence.png",
                         title="denoise: the lifting, then the refinement")
    print(f"python: mean angular error {angular_error(noisy, clean):.4f} noisy -> "
          f"{angular_error(result, clean):.4f} rad denoised, {info['lift']['iterations']} + "
          f"{info['refine']['iterations']} iterations, {seconds:.2f} s on {info['threads']} threads")
    print(f"pictures: {out / 'normals.png'}\n          {out / 'normals_convergence.png'}")


if __name__ == "__main__":
    main(Path(sys.argv[1]) if len(sys.argv) > 1 else Path("demo_output") / "python")
