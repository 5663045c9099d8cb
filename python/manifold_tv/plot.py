# SPDX-License-Identifier: GPL-3.0-or-later
"""Pictures: colours of directions and the convergence of a run.

:func:`direction_image` needs NumPy alone; :func:`plot_convergence` needs
matplotlib (an optional dependency: ``pip install manifold_tv[plot]``, or
Debian's python3-matplotlib), imported when it is called.
"""

import os
import uuid

import numpy as np

__all__ = ["direction_image", "plot_convergence"]


def _hue_to_rgb(h):
    """Full saturation and value at the hues h in [0, 1): the colour wheel."""
    k = (np.stack([5.0, 3.0, 1.0]).reshape((3,) + (1,) * h.ndim) + 6.0 * h) % 6.0
    return 1.0 - np.clip(np.minimum(k, 4.0 - k), 0.0, 1.0)


def direction_image(values, kind=None, *, channel_axis=-1, scale=1):
    """Colours for an image of directions or angles, N0 x N1 x 3 in [0, 1].

    As the Octave toolbox's ``direction_image``: on the sphere the colour
    of a direction v is (v + 1)/2 (red for +x, green for +y, blue for +z),
    on the lines |v| (a line has no sign), on the circle the hue of the
    angle (values as unit vectors of R^2, or angles with
    ``channel_axis=None``).  A value that is not a number is grey.

    Parameters
    ----------
    values : ndarray
        N0 x N1 x n (channels on ``channel_axis``), or N0 x N1 angles.
    kind : {'sphere', 'lines', 'circle'}, optional
        Default: 'sphere' for 3 channels, 'circle' for 1 or 2 (or none).
    scale : int
        Every pixel repeated scale x scale times, for small images.
    """
    f = np.asarray(values, dtype=np.float64)
    if channel_axis is None:
        f = f[..., np.newaxis]
    else:
        f = np.moveaxis(f, channel_axis, -1)
    if f.ndim == 2:
        f = f[:, np.newaxis, :]
    if f.ndim != 3:
        raise ValueError("values must be an image of N0 x N1 pixels with a channel axis")
    channels = f.shape[-1]
    if kind is None:
        kind = "sphere" if channels == 3 else "circle"
    if kind in ("sphere", "lines"):
        if channels != 3:
            raise ValueError(f"values must have 3 channels for kind {kind!r}")
        with np.errstate(invalid="ignore", divide="ignore"):
            v = f / np.sqrt((f ** 2).sum(axis=-1, keepdims=True))
        c = np.abs(v) if kind == "lines" else (v + 1.0) / 2.0
    elif kind == "circle":
        if channels == 2:
            theta = np.arctan2(f[..., 1], f[..., 0])
        elif channels == 1:
            theta = f[..., 0]
        else:
            raise ValueError("values must have 1 or 2 channels for kind 'circle'")
        c = np.moveaxis(_hue_to_rgb(np.mod(theta, 2 * np.pi) / (2 * np.pi)), 0, -1)
        c[np.isnan(theta)] = np.nan
    else:
        raise ValueError("kind must be 'sphere', 'lines' or 'circle'")
    c = np.clip(np.where(np.isnan(c), 0.5, c), 0.0, 1.0)
    if scale > 1:
        c = np.repeat(np.repeat(c, scale, axis=0), scale, axis=1)
    return c


def plot_convergence(info, ax=None, *, file=None, title=None):
    """The checks of a run against the iteration, on a logarithmic axis.

    The lifting's KKT error, relative gap and residuals, and after it the
    refinement's stationarity measure (on the iterations counted on from
    the lifting's last), from the ``info`` of :func:`denoise` or
    :func:`solve` (``return_info=True``).  Values that are not positive
    are left out.  Draws into ``ax`` (default a new figure) and writes the
    figure to ``file`` when given; returns the axes.
    """
    import matplotlib
    if ax is None and file is not None:
        matplotlib.use("Agg", force=False)
    import matplotlib.pyplot as plt

    if ax is None:
        _, ax = plt.subplots(figsize=(8, 4.5))
    lift = info["lift"]["history"] or {}
    it = np.asarray(lift.get("iteration", []), dtype=float)
    drawn = []

    def draw(x, y, label):
        keep = y > 0
        if keep.any():
            ax.semilogy(x[keep], y[keep], label=label)
            drawn.append(y[keep])

    for key, label in (("kkt", "KKT error"), ("gap", "gap"), ("primal_residual", "primal residual"),
                       ("dual_residual", "dual residual")):
        draw(it, np.asarray(lift.get(key, []), dtype=float), label)
    ref = info.get("refine")
    if ref is not None and ref.get("history") is not None:
        h = ref["history"]
        offset = it[-1] if it.size else 0.0
        draw(offset + np.asarray(h["iteration"], dtype=float),
             np.asarray(h["stationarity"], dtype=float), "stationarity (refinement)")
        if it.size:
            ax.axvline(offset, color="0.7", linewidth=0.8)
    if drawn:
        # A residual that starts at zero (the start is feasible) would
        # squeeze the rest into the top of the axis.
        every = np.concatenate(drawn)
        ax.set_ylim(bottom=max(every.min(), 1e-8 * every.max()) / 2)
    ax.set_xlabel("iteration")
    ax.legend()
    if title is not None:
        ax.set_title(title)
    if file is not None:
        _save(ax.figure, file)
    return ax


def _save(figure, file):
    """The figure written beside a file's name (.NAME.TOKEN.EXT, the format
    from the extension as before) and renamed to it when complete, so that
    a failure leaves neither a partial file nor a lost earlier picture; a
    file object is written as it is."""
    if not isinstance(file, (str, bytes, os.PathLike)):
        figure.savefig(file, dpi=100)
        return
    target = os.fsdecode(file)
    folder, name = os.path.split(target)
    base, ext = os.path.splitext(name)
    partial = os.path.join(folder, f".{base}.{uuid.uuid4().hex}{ext}")
    try:
        figure.savefig(partial, dpi=100)
        os.replace(partial, target)
    except BaseException:
        if os.path.exists(partial):
            os.remove(partial)
        raise
