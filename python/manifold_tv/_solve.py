# SPDX-License-Identifier: GPL-3.0-or-later
"""Denoising and the lifted solver: the solver program's stages in this process.

A run is described once (:class:`_Problem`: the problem file of no pixels,
the data cost and the observed values in the engine's column-major
layout, the program's options) and then run either in this process
(``_core.run``, the GIL released while it iterates) or by the program
``mtv-solve`` on files (:mod:`._program`), which read the same bytes and
give the same bits.
"""

import os
import tempfile
import threading
import time
import uuid
from dataclasses import dataclass, field

import numpy as np

from . import _core
from ._manifolds import DataPoints, Manifold, circle, data_points, lines, moebius, sphere

__all__ = ["denoise", "solve", "State"]

# The defaults of the Octave toolbox's tv_denoise and tv_solve_large.
_LIFT_MAXITER = 100000    # tv_solve's maxiter
_CHECK_EVERY = 50         # its chunk
_BASIN_TOL = 1e-2         # the lifting's KKT tolerance before the refinement
_LIFT_TOL = 1e-3          # the lifting's alone
_RATIO, _THETA = 0.1, 1.0  # the steps the program scales (sigma 1, tau ratio)
_METHOD, _GRADIENT = "adaptive", "forward"
_TERMS = ("squared", "distance", "huber", "truncated")
# The default scales (tv_denoise's): the Huber term's about the noise, the
# truncated term's about three times it, in the units of the distance.
_SCALES = {"huber": 0.3, "truncated": 0.8}

# The builders a name stands for.
_NAMED = {
    "sphere": lambda: sphere(1),
    "lines": lambda: lines(1),
    "circle": lambda: circle(32),
    "moebius": lambda: moebius(),
}


def _coarse(M):
    """The lifting that finds the basin of the refinement: a coarse manifold
    of M's kind, or M itself where it has no more vertices (or no builder)."""
    build = {
        "sphere": lambda: sphere(0),
        "lines": lambda: lines(0),
        "circle": lambda: circle(32),
        "moebius": lambda: moebius(12, 3, float(np.max(np.abs(M.vertices[:, 1])))),
    }.get(M.kind)
    if build is None:
        return M
    C = build()
    return M if M.vecs <= C.vecs else C


def _resolve_manifold(manifold):
    if isinstance(manifold, Manifold):
        return manifold
    if isinstance(manifold, str) and manifold in _NAMED:
        return _NAMED[manifold]()
    raise ValueError("manifold must be 'sphere', 'circle', 'lines', 'moebius' or a Manifold "
                     "from one of the builders")


@dataclass
class State:
    """What a run leaves to go on with: pass it to :func:`solve` as ``state``.

    It holds the solver's state as the program's checkpoint (the lifted
    problem, the method's state and, once the refinement ran, its state),
    the data cost and the observed values it belongs to, and how the
    result is given back.
    """

    checkpoint: bytes = field(repr=False)
    cost: np.ndarray = field(repr=False)
    observed: object = field(repr=False)
    options: dict
    finish: object = field(repr=False)
    lifting: Manifold = field(repr=False)
    points: object = field(repr=False)


@dataclass
class _Problem:
    description: bytes        # the problem file of no pixels (or a state's checkpoint)
    cost: np.ndarray          # vecs (or points) x N0 [x N1], Fortran order
    observed: object          # d x N0 [x N1] with NaN where unobserved, or None
    options: dict             # the program's options of the run
    finish: object            # engine image (d x N0 [x N1]) -> the caller's result
    lifting: Manifold
    points: object            # DataPoints or None


# ---------------------------------------------------------------------------
# The image as the engine takes it.


@dataclass
class _Layout:
    """How an image of values was given, to give the result back alike."""

    shape: tuple              # the image's shape
    channel_axis: object      # its channel axis (normalised), or None
    spatial: tuple            # N0 [, N1] as the engine takes them
    angles: bool              # one channel of angles on the circle

    def give(self, x):
        """The engine's image x (d x N0 [x N1]) in the caller's layout."""
        if self.angles:
            x = _core.to_angles(x.reshape(2, -1, order="F")).reshape(self.spatial, order="F")
            return x.reshape(self.shape)
        # (An image without a channel axis holds angles.)
        x = np.moveaxis(x.reshape((x.shape[0],) + self.spatial, order="F"), 0, -1)
        x = x.reshape(self.shape[:self.channel_axis] + self.shape[self.channel_axis + 1:]
                      + (x.shape[-1],))
        return np.ascontiguousarray(np.moveaxis(x, -1, self.channel_axis))


def _values(image, M, channel_axis, name="image"):
    """The image as (channels x pixels, Fortran order) and its layout."""
    a = np.asarray(image)
    if not (np.issubdtype(a.dtype, np.floating) or np.issubdtype(a.dtype, np.integer)):
        raise ValueError(f"{name} must be a real array of manifold values")
    a = a.astype(np.float64, copy=False)
    if channel_axis is None:
        if M.kind != "circle":
            raise ValueError(f"{name} without a channel axis holds angles, which only the circle "
                             f"takes; give the {M.n} coordinates of a value on a channel axis")
        values, axis = a[np.newaxis], None
    else:
        if a.ndim < 2:
            raise ValueError(f"{name} must have one or two spatial dimensions and a channel axis; "
                             f"it has shape {a.shape}")
        axis = channel_axis % a.ndim if -a.ndim <= channel_axis < a.ndim else None
        if axis is None:
            raise ValueError(f"channel_axis {channel_axis} is outside {name}'s {a.ndim} dimensions")
        values = np.moveaxis(a, axis, 0)
    spatial = values.shape[1:]
    if len(spatial) not in (1, 2) or 0 in spatial:
        raise ValueError(f"{name} must have one or two spatial dimensions of at least one pixel; "
                         f"it has shape {a.shape}")
    # An image of N0 x 1 pixels is the one-dimensional image of N0.
    if len(spatial) == 2 and spatial[1] == 1:
        spatial = spatial[:1]
    channels = values.shape[0]
    angles = M.kind == "circle" and channels == 1
    if channels != M.n and not angles:
        extra = " (or 1: angles)" if M.kind == "circle" else ""
        raise ValueError(f"{name} must have {M.n}{extra} coordinates per pixel on its channel "
                         f"axis for the {M.kind}; it has {channels}")
    f = np.asfortranarray(values).reshape(channels, -1, order="F")
    return f, _Layout(a.shape, axis, tuple(spatial), angles)


def _missing(mask, layout):
    """The pixels without a data term (mask True where a pixel is missing)."""
    pixels = int(np.prod(layout.spatial))
    if mask is None:
        return None
    m = np.asarray(mask)
    spatial = layout.shape if layout.channel_axis is None else (
        layout.shape[:layout.channel_axis] + layout.shape[layout.channel_axis + 1:])
    if m.dtype != np.bool_ and not (np.issubdtype(m.dtype, np.number) and np.isin(m, (0, 1)).all()):
        raise ValueError("mask must be a boolean array, True where a pixel is missing")
    if m.shape != tuple(spatial):
        raise ValueError(f"mask must have the image's spatial shape {tuple(spatial)} "
                         f"(True where a pixel is missing); it has shape {m.shape}")
    missing = m.astype(bool).reshape(pixels, order="F")
    return missing if missing.any() else None


def _pixel_text(p, spatial):
    return "(" + ", ".join(str(int(i)) for i in np.unravel_index(p, spatial, order="F")) + ")"


def _check_observed(f, missing, M, layout, name="image"):
    """Finite values with a direction at every observed pixel."""
    seen = np.isfinite(f).all(axis=0)
    if missing is not None:
        seen |= missing
    if not seen.all():
        p = int(np.argmin(seen))
        raise ValueError(f"{name} is not finite at pixel {_pixel_text(p, layout.spatial)}: NaN or "
                         f"Inf is allowed only where mask marks a pixel missing")
    if M.kind in ("sphere", "lines") or (M.kind == "circle" and not layout.angles):
        zero = (f == 0).all(axis=0)
        if missing is not None:
            zero &= ~missing
        if zero.any():
            p = int(np.argmax(zero))
            raise ValueError(f"{name} has a zero vector at pixel {_pixel_text(p, layout.spatial)}, "
                             f"which is no direction of the {M.kind}")


def _cost(where, f, missing, term):
    """The data cost (vecs x pixels, Fortran order), zero at missing pixels,
    computed at the observed ones alone (as write_cost_npy does)."""
    kind = where.kind
    V = where.vertices.T if isinstance(where, Manifold) else where.coordinates.T
    if missing is None:
        return _core.cost(kind, V, f, *term)
    s = np.zeros((V.shape[1], f.shape[1]), order="F")
    s[:, ~missing] = _core.cost(kind, V, np.asfortranarray(f[:, ~missing]), *term)
    return s


def _observed(M, f, missing):
    """The observed values in the vertices' coordinates, NaN where missing."""
    x = _core.to_coordinates(M.kind, f)
    if missing is not None:
        x[:, missing] = np.nan
    return x


def _describe(M, points, mimage, weight, maxiter, term=("squared", 0.0)):
    pts = None if points is None else (points.simplex, points.alpha.T)
    coords = None if points is None else points.coordinates.T
    return _core.describe(M._core_dict(), mimage, float(weight), int(maxiter), 1.0, _RATIO,
                          _THETA, pts, coords, True, *term)


def _check_term(data, scale):
    """The data term (name, scale), checked, with the default scale of the
    two that have one."""
    if not isinstance(data, str) or data not in _TERMS:
        raise ValueError("data must be 'squared', 'distance', 'huber' or 'truncated'")
    if scale is not None:
        try:
            scale = float(scale)
        except (TypeError, ValueError):
            scale = float("nan")
    if data not in _SCALES:
        if scale is not None and not (np.isfinite(scale) and scale >= 0):
            raise ValueError(f"scale must be a finite number of at least 0 (the {data} term "
                             "does not use it)")
        return data, 0.0
    if scale is None:
        return data, _SCALES[data]
    if not (np.isfinite(scale) and scale > 0):
        raise ValueError(f"scale must be a finite number above 0 (the delta of the {data} term)")
    return data, scale


def _check_weight(weight):
    try:
        w = float(weight)
    except (TypeError, ValueError):
        raise ValueError("weight must be a finite number of at least 0") from None
    if not (np.isfinite(w) and w >= 0):
        raise ValueError("weight must be a finite number of at least 0")
    return w


def _check_count(value, name, low=0):
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or not (
            low <= value <= 2147483647):
        raise ValueError(f"{name} must be a whole number from {low} to 2147483647")
    return int(value)


def _check_tol(value, name):
    if value is None:
        return None
    try:
        t = float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{name} must be a finite number of at least 0") from None
    if not (np.isfinite(t) and t >= 0):
        raise ValueError(f"{name} must be a finite number of at least 0")
    return t


def _choose_points(points, M):
    if isinstance(points, DataPoints):
        if points.kind != M.kind:
            raise ValueError("points must be data points of the manifold (data_points(M, level))")
        return points
    whole = isinstance(points, (int, np.integer)) and not isinstance(points, bool)
    if not (whole and 0 <= points <= 4):
        raise ValueError("points must be a level (a whole number from 0 to 4) or data points "
                         "from data_points")
    return data_points(M, int(points)) if points > 0 else None


# ---------------------------------------------------------------------------
# The run.


class _Progress:
    """A tqdm bar of the iterations (no total: the runs stop on their
    measures), its postfix the latest KKT error and stationarity."""

    def __init__(self):
        from tqdm.auto import tqdm
        self.bar = tqdm(desc="lift", unit="it", dynamic_ncols=True)
        self.last = 0
        self.postfix = {}
        self.phase = "lift"

    def check(self, phase, iteration, fig):
        if phase != self.phase:
            self.phase = phase
            self.last = 0
            self.bar.set_description_str("refine", refresh=False)
        self.bar.update(max(0, iteration - self.last))
        self.last = iteration
        if phase == "lift":
            self.postfix["kkt"] = f"{fig['kkt']:.2e}"
        else:
            self.postfix["stationarity"] = f"{fig['stationarity']:.2e}"
        self.bar.set_postfix(self.postfix)

    def close(self):
        self.bar.close()


def _observer(progress, callback):
    if progress is None and callback is None:
        return None

    def observe(phase, iteration, fig):
        if progress is not None:
            progress.check(phase, iteration, fig)
        return bool(callback(phase, iteration, fig)) if callback is not None else False

    return observe


def _check_threads(threads):
    if threads is None:
        return None
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)) or not (
            1 <= threads <= 4096):
        raise ValueError("threads must be a whole number from 1 to 4096")
    return int(threads)


def _state_name():
    name = f"manifold-tv-state-{os.getpid()}-{uuid.uuid4().hex}.mtv"
    return os.path.join(tempfile.gettempdir(), name)


def _info(out, pb, seconds):
    lift = out["lift"]
    ref = out["refine"]
    info = {
        "converged": ref["converged"] if ref is not None else lift["converged"],
        "stopped": lift["stopped"] or (ref is not None and ref["stopped"]),
        "iterations": lift["iterations"],
        "time": seconds,
        "lift": lift,
        "refine": ref,
        "points": pb.points.count if pb.points is not None else pb.lifting.vecs,
        "manifold": pb.lifting,
    }
    for key in ("threads", "cores", "busy_cores", "method", "gradient", "precision", "sigma",
                "tau", "stage_seconds"):
        info[key] = out.get(key)
    return info


def _run(pb, threads, progress, callback, return_state):
    """Runs the problem in this process; returns (result, info, state)."""
    start = time.perf_counter()
    options = dict(pb.options)
    options["threads"] = _check_threads(threads)
    bar = _Progress() if progress else None
    try:
        out = _core.run(pb.description, pb.cost, pb.observed, options, _observer(bar, callback),
                        _state_name(), bool(return_state),
                        threading.current_thread() is threading.main_thread())
    finally:
        if bar is not None:
            bar.close()
    info = _info(out, pb, time.perf_counter() - start)
    result = pb.finish(out["image"]) if out["image"] is not None else None
    state = None
    if out["state"] is not None:
        state = State(checkpoint=out["state"], cost=pb.cost, observed=pb.observed,
                      options=pb.options, finish=pb.finish, lifting=pb.lifting, points=pb.points)
    info["state"] = state
    error = out["error"]
    if error is not None:
        # Stopped by Ctrl-C or by an exception of the callback: the result
        # so far and the state go with it.
        error.result, error.info, error.state = result, info, state
        raise error
    return result, info, state


def _engine_run(pb, threads, progress, callback, return_state, program):
    if program is None:
        return _run(pb, threads, progress, callback, return_state)
    from ._program import run_program
    return run_program(pb, threads, progress, **program)


def _program_options(ranks, hostfile, mpirun, mpirun_args, workdir, mtv_solve, engine, callback,
                     return_state):
    if engine not in ("process", "program"):
        raise ValueError("engine must be 'process' or 'program'")
    if ranks is None and hostfile is None and engine == "process":
        return None
    if callback is not None:
        raise ValueError("callback needs the run in this process (no ranks, no program)")
    if return_state:
        raise ValueError("return_state needs the run in this process (no ranks, no program)")
    return {"ranks": ranks, "hostfile": hostfile, "mpirun": mpirun, "mpirun_args": mpirun_args,
            "workdir": workdir, "mtv_solve": mtv_solve}


def denoise(image, manifold="sphere", weight=0.5, *, channel_axis=-1, mask=None,
            data="squared", scale=None, tol=None, max_num_iter=None, threads=None, progress=False,
            callback=None, return_info=False, refine=True, lift="coarse", points=None,
            lift_tol=None, lift_max_num_iter=None, method=None, return_state=False,
            engine="process", ranks=None, hostfile=None, mpirun="mpirun", mpirun_args=(),
            workdir=None, mtv_solve=None):
    """Total-variation denoising (or inpainting) of an image of manifold values.

    Two phases, as the Octave toolbox's ``tv_denoise``: the convex lifting
    of total variation on a coarse discretisation of the manifold finds
    the basin (the topology too: winding defects of a phase), then a local
    primal-dual method refines its result on the true energy

        sum over observed pixels of rho(dist(x, f)) + weight * TV(x),

    TV the nuclear norm of the forward differences' tangent Jacobian.  The
    same call gives the same bits as ``tv_denoise`` with the same
    arguments, for any number of threads.

    Parameters
    ----------
    image : ndarray
        N0 x N1 x n (or N0 x n: a one-dimensional image) values of the
        manifold, channels on ``channel_axis``: unit vectors of R^3 on the
        sphere and the lines (they need not have unit length), of R^2 (or
        one channel of angles in radians) on the circle, (a, b) on the
        Moebius strip.  Row i, column j is the pixel (i, j) of Octave's
        ``f(:, i, j)``.
    manifold : str or Manifold
        'sphere', 'circle', 'lines', 'moebius' (the builders' sphere(1),
        circle(32), lines(1), moebius()) or a manifold from a builder.
    weight : float
        The weight of total variation (``tv_denoise``'s lambda), >= 0.
    channel_axis : int or None
        The axis of the coordinates (default the last).  None: the image
        holds angles on the circle, one per pixel.
    mask : ndarray of bool, optional
        The image's spatial shape, True where a pixel is MISSING (as
        ``skimage.restoration.inpaint_biharmonic`` takes it; Octave's
        ``tv_denoise`` mask is true where a pixel is observed).  Missing
        pixels carry no data term and are filled in from their neighbours;
        the image may hold anything there, NaN too.
    data : {'squared', 'distance', 'huber', 'truncated'}
        The data term rho of the geodesic distance d to the observed value,
        in both phases: d**2, d, the Huber term (d**2 up to d = scale,
        2*scale*d - scale**2 beyond: robust to outliers, convex) or the
        truncated one min(d, scale)**2 (outliers cost scale**2 wherever
        they lie; not convex: the lifting finds the basin, the refinement a
        local minimum in it).
    scale : float, optional
        The delta of 'huber' (default 0.3) and 'truncated' (default 0.8),
        in the units of the distance (rad on the sphere, the circle and the
        lines): about the noise and three times it; scale it with the
        noise of the image.
    tol : float, optional
        The final phase's tolerance: the refinement's stationarity measure
        (default 1e-4), or without the refinement the lifting's KKT error
        (default 1e-3).
    max_num_iter : int, optional
        The final phase's iterations at most (default 20000 for the
        refinement, 100000 for the lifting alone).
    threads : int, optional
        Threads of the run (default: the cores that no other process keeps
        busy, at most one per image row).  The result does not depend on it.
    progress : bool
        A tqdm progress bar, its postfix the latest KKT error (lifting) and
        stationarity (refinement).
    callback : callable, optional
        ``callback(phase, iteration, figures)`` at every check (every 50
        iterations of the lifting, 'lift', and 25 of the refinement,
        'refine'; ``figures`` a dict of the check's measures); a true
        return value stops the run after the check, the result so far
        returned (``info['stopped']``).  The checks happen at the same
        iterations with or without it.
    return_info : bool
        Also return the info dict: 'converged', 'stopped', 'iterations',
        'time', 'lift' and 'refine' (each phase's last figures and
        'history', its checks as arrays), 'points', 'manifold' (the
        lifting's), 'threads', 'state' and the steps.
    refine : bool
        False: the lifting alone, its weighted means the result (data
        points one subdivision finer, KKT error to 1e-3).
    lift : {'coarse', 'given'}
        The lifting's manifold with the refinement: the coarse one of the
        manifold's kind (icosahedron, circle of 32, strip 12 x 3) or the
        manifold as given.
    points : int or DataPoints, optional
        The lifting's data points: a level 0 to 4 (default 0 with the
        refinement, 1 without) or :func:`data_points` of the manifold.
    lift_tol, lift_max_num_iter : optional
        The lifting's KKT tolerance (1e-2 before the refinement) and
        iterations at most (100000).
    method : {'adaptive', 'plain'}, optional
        The lifting's method (default 'adaptive').
    return_state : bool
        Also return the :class:`State`, to go on with :func:`solve`.
    engine : {'process', 'program'}
        Run here, or by the solver program ``mtv-solve`` on .npy files (for
        images larger than one process; the same bits).  ``ranks`` (and
        ``hostfile``) start the program under mpirun with that many ranks;
        ``mpirun``, ``mpirun_args`` (a sequence of words), ``workdir`` (a
        folder that keeps the files; default a temporary one) and
        ``mtv_solve`` (the program; default $MTV_SOLVE, the PATH, then the
        build this package came from) set it up.

    Returns
    -------
    result : ndarray
        The denoised image, the shape of ``image``.
    info : dict
        With ``return_info``.
    state : State
        With ``return_state``.

    Raises
    ------
    ValueError
        For a bad argument (before anything is computed).
    KeyboardInterrupt
        Ctrl-C stops the run after the iteration in progress; the
        exception carries ``result`` (the image so far), ``info`` and
        ``state`` (to go on with :func:`solve`).
    """
    M = _resolve_manifold(manifold)
    weight = _check_weight(weight)
    term = _check_term(data, scale)
    if lift not in ("coarse", "given"):
        raise ValueError("lift must be 'coarse' or 'given'")
    if method not in (None, "adaptive", "plain"):
        raise ValueError("method must be 'adaptive' or 'plain'")
    tol = _check_tol(tol, "tol")
    lift_tol = _check_tol(lift_tol, "lift_tol")
    max_num_iter = _check_count(max_num_iter, "max_num_iter")
    lift_max_num_iter = _check_count(lift_max_num_iter, "lift_max_num_iter")
    threads = _check_threads(threads)
    if callback is not None and not callable(callback):
        raise ValueError("callback must be callable")
    program = _program_options(ranks, hostfile, mpirun, mpirun_args, workdir, mtv_solve, engine,
                               callback, return_state)
    f, layout = _values(image, M, channel_axis)
    missing = _missing(mask, layout)
    _check_observed(f, missing, M, layout)

    # With the refinement the lifting finds the basin: coarse labels, no
    # data points and a loose tolerance unless told otherwise.
    lifting = M
    if refine and lift == "coarse" and not isinstance(points, DataPoints):
        lifting = _coarse(M)
    pts = _choose_points((0 if refine else 1) if points is None else points, lifting)
    if refine:
        maxiter = _LIFT_MAXITER if lift_max_num_iter is None else lift_max_num_iter
        options = {"iterations": maxiter, "check_every": _CHECK_EVERY,
                   "tol": _BASIN_TOL if lift_tol is None else lift_tol,
                   "refine": True, "refine_tol": tol, "refine_iterations": max_num_iter}
    else:
        maxiter = _LIFT_MAXITER if max_num_iter is None else max_num_iter
        options = {"iterations": maxiter, "check_every": _CHECK_EVERY,
                   "tol": _LIFT_TOL if tol is None else tol}
    options.update(method=method or _METHOD, gradient=_GRADIENT)
    extents = layout.spatial
    cost = _cost(pts if pts is not None else lifting, f, missing, term)
    pb = _Problem(
        description=_describe(lifting, pts, len(extents), weight, maxiter, term),
        cost=cost.reshape((cost.shape[0],) + extents, order="F"),
        observed=_observed(lifting, f, missing).reshape((lifting.n,) + extents, order="F"),
        options=options, finish=layout.give, lifting=lifting, points=pts)
    result, info, state = _engine_run(pb, threads, progress, callback, return_state, program)
    return _outputs(result, info, state, return_info, return_state)


def _outputs(result, info, state, return_info, return_state):
    out = (result,)
    if return_info:
        out += (info,)
    if return_state:
        out += (state,)
    return out[0] if len(out) == 1 else out


def solve(cost=None, manifold=None, weight=None, *, points=None, observed=None, mask=None,
          refine=False, data="squared", scale=None, tol=None, max_num_iter=None, refine_tol=None,
          refine_max_num_iter=None,
          method=None, gradient=None, precision=None, threads=None, progress=False,
          callback=None, return_info=False, return_state=False, state=None):
    """The lifted problem on a given data cost, as the Octave ``tv_solve``.

    Parameters
    ----------
    cost : ndarray
        N0 x N1 x vecs (or N0 x vecs): the data cost at every vertex of
        ``manifold`` (with ``points``, at every data point), e.g. from
        :func:`data_cost`.
    manifold : Manifold
        The lifting's manifold.
    weight : float
        The weight of total variation, >= 0.
    points : DataPoints, optional
        Data points of ``manifold`` at which ``cost`` is given.
    observed : ndarray, optional
        N0 x N1 x n values (NaN where a pixel is not observed, or a
        ``mask`` True there): the image the refinement's true energy
        measures against (``refine=True``).
    refine : bool
        After the lifting, the refinement on the true energy from its mean.
    data, scale : optional
        The refinement's data term, as :func:`denoise`'s (the lifting's is
        in ``cost``: :func:`data_cost` with the same term gives both phases
        one energy).
    tol, max_num_iter : optional
        The lifting's KKT tolerance (default 1e-3) and iterations (100000).
    refine_tol, refine_max_num_iter : optional
        The refinement's (defaults 1e-4 and 20000).
    method, gradient, precision : str, optional
        The program's 'adaptive' or 'plain', 'forward' or 'cell', 'double'
        or 'single' (defaults 'adaptive', 'forward', 'double').
    state : State, optional
        Go on from a run's state (then cost, manifold and weight are its
        own and not given; the options given replace the run's).
    threads, progress, callback, return_info, return_state
        As in :func:`denoise`.

    Returns
    -------
    result : ndarray
        N0 x N1 x n: the refined image, or the lifted mean (the weighted
        means of the vertices, or points, that the lifted state stands for).
    info, state
        With ``return_info`` and ``return_state``.
    """
    if state is not None:
        if not isinstance(state, State):
            raise ValueError("state must be the State of a run")
        if cost is not None or manifold is not None or weight is not None:
            raise ValueError("a run that goes on from a state has its own cost, manifold and "
                             "weight")
        options = dict(state.options)
        given = {"tol": _check_tol(tol, "tol"),
                 "iterations": _check_count(max_num_iter, "max_num_iter"),
                 "refine_tol": _check_tol(refine_tol, "refine_tol"),
                 "refine_iterations": _check_count(refine_max_num_iter, "refine_max_num_iter")}
        # The iterations are the state's left, unless told.
        options["iterations"] = None
        options.update({k: v for k, v in given.items() if v is not None})
        pb = _Problem(state.checkpoint, state.cost, state.observed, options, state.finish,
                      state.lifting, state.points)
        result, info, st = _run(pb, threads, progress, callback, return_state)
        return _outputs(result, info, st, return_info, return_state)

    if not isinstance(manifold, Manifold):
        raise ValueError("manifold must come from one of the builders (sphere, circle, ...)")
    weight = _check_weight(weight)
    if points is not None and not isinstance(points, DataPoints):
        raise ValueError("points must be data points from data_points")
    for name, value, allowed in (("method", method, ("adaptive", "plain")),
                                 ("gradient", gradient, ("forward", "cell")),
                                 ("precision", precision, ("double", "single"))):
        if value is not None and value not in allowed:
            raise ValueError(f"{name} must be '{allowed[0]}' or '{allowed[1]}'")
    rows = points.count if points is not None else manifold.vecs
    s = np.asarray(cost)
    if s.ndim not in (2, 3) or s.shape[-1] != rows or 0 in s.shape:
        what = "data point" if points is not None else "vertex"
        raise ValueError(f"cost must be N0 x N1 x {rows} (or N0 x {rows}): one channel per "
                         f"{what}; it has shape {s.shape}")
    s = s.astype(np.float64, copy=False)
    if not np.isfinite(s).all():
        raise ValueError("cost must be finite")
    layout = _Layout(s.shape[:-1] + (manifold.n,), s.ndim - 1, s.shape[:-1], False)
    if len(layout.spatial) == 2 and layout.spatial[1] == 1:
        layout.spatial = layout.spatial[:1]
    extents = layout.spatial
    x = None
    if refine:
        if observed is None:
            raise ValueError("refine needs the observed image (observed)")
        f, vl = _values(observed, manifold, -1, "observed")
        if vl.spatial != extents:
            raise ValueError(f"observed must have the cost's pixels {extents}; it has {vl.spatial}")
        # Unobserved: masked, or not finite; _observed copies f and puts
        # NaN there.
        masked = _missing(mask, vl)
        missing = ~np.isfinite(f).all(axis=0)
        if masked is not None:
            missing |= masked
        _check_observed(f, missing, manifold, vl, "observed")
        x = _observed(manifold, f, missing).reshape((manifold.n,) + extents, order="F")
    elif observed is not None or mask is not None:
        raise ValueError("observed and mask are the refinement's (refine=True)")
    term = _check_term(data, scale)
    maxiter = _check_count(max_num_iter, "max_num_iter")
    maxiter = _LIFT_MAXITER if maxiter is None else maxiter
    options = {"iterations": maxiter, "check_every": _CHECK_EVERY,
               "tol": _LIFT_TOL if tol is None else _check_tol(tol, "tol"),
               "method": method or _METHOD, "gradient": gradient or _GRADIENT,
               "precision": precision}
    if refine:
        options.update(refine=True, refine_tol=_check_tol(refine_tol, "refine_tol"),
                       refine_iterations=_check_count(refine_max_num_iter, "refine_max_num_iter"))
    engine_cost = np.asfortranarray(np.moveaxis(s, -1, 0)).reshape((rows,) + extents, order="F")
    pb = _Problem(_describe(manifold, points, len(extents), weight, maxiter, term), engine_cost, x,
                  options, layout.give, manifold, points)
    result, info, st = _run(pb, threads, progress, callback, return_state)
    return _outputs(result, info, st, return_info, return_state)
