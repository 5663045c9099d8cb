# SPDX-License-Identifier: GPL-3.0-or-later
"""Large problems: the solver program ``mtv-solve`` on .npy files.

As the Octave toolbox's ``tv_solve_large``: the description, the data cost
and the observed values go to a folder (``description.mtv``, ``cost.npy``,
``observed.npy``), the program runs on them (under mpirun with ``ranks``),
and the result comes back from ``result.npy`` (the refined image) or from
``u.npy`` (the lifted state, whose means make the result).  The files are
those of the run in this process, so the results are the same bits.
"""

import csv
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time

import numpy as np

from . import _core

__all__ = ["find_program", "run_program"]


def find_program(given=None):
    """The solver program: ``given``, $MTV_SOLVE, ``mtv-solve`` on the PATH,
    then the one built beside this package; None when there is none."""
    for candidate in (given, os.environ.get("MTV_SOLVE")):
        if candidate:
            return candidate if os.access(candidate, os.X_OK) else None
    found = shutil.which("mtv-solve")
    if found:
        return found
    try:
        from ._build import PROGRAM
    except ImportError:
        return None
    return PROGRAM if PROGRAM and os.access(PROGRAM, os.X_OK) else None


def _history(log):
    """The checks of the program's --log: the lifted rows and the comment
    rows of the refinement."""
    lift, refine = [], []
    with open(log, newline="") as f:
        header = None
        for row in csv.reader(f):
            if not row:
                continue
            if row[0].startswith("# refine"):
                refine.append([float(v) for v in row[1:]])
            elif row[0].startswith("#"):
                continue
            elif header is None:
                header = row
            else:
                lift.append([float(v) for v in row])
    out = {}
    if header is not None:
        a = np.array(lift, dtype=float).reshape(-1, len(header))
        names = ["bound" if name == "dual_bound" else name for name in header]
        out["lift"] = {name: a[:, k] for k, name in enumerate(names)}
    a = np.array(refine, dtype=float).reshape(-1, 6)
    names = ("iteration", "energy", "data", "tv", "stationarity", "seconds")
    out["refine"] = {name: a[:, k] for k, name in enumerate(names)}
    return out


def _command(program, launcher, options, threads, refine, verbose, files):
    words = list(launcher) + [program, "--cost", files["cost"]]
    if refine:
        words += ["--observed", files["observed"], "--result", files["result"], "--refine"]
    flags = (("threads", "--threads"), ("iterations", "--iterations"),
             ("check_every", "--check-every"), ("tol", "--tol"), ("method", "--method"),
             ("gradient", "--gradient"), ("precision", "--precision"),
             ("refine_tol", "--refine-tol"), ("refine_iterations", "--refine-iterations"))
    values = dict(options, threads=threads)
    for key, flag in flags:
        v = values.get(key)
        if v is not None:
            words += [flag, repr(float(v)) if key.endswith("tol") else str(v)]
    words += ["--summary", files["summary"], "--log", files["log"]]
    if not verbose:
        words.append("--quiet")
    return words + [files["description"], files["u"]]


def run_program(pb, threads, progress, *, ranks=None, hostfile=None, mpirun="mpirun",
                mpirun_args=(), workdir=None, mtv_solve=None):
    """Runs the problem pb (see _solve._Problem) by the program on files;
    returns (result, info, None)."""
    start = time.perf_counter()
    program = find_program(mtv_solve)
    if program is None:
        raise ValueError("the solver program mtv-solve was not found: build it (scripts/build.sh) "
                         "and set MTV_SOLVE or mtv_solve to its path")
    if hostfile is not None and ranks is None:
        raise ValueError("hostfile needs ranks (the number of ranks to start)")
    launcher = []
    if ranks is not None:
        if isinstance(ranks, bool) or not isinstance(ranks, (int, np.integer)) or ranks < 1:
            raise ValueError("ranks must be a whole number of at least 1")
        where = shutil.which(mpirun) if os.sep not in mpirun else mpirun
        if not where:
            raise ValueError(f"ranks needs mpirun, and {mpirun!r} was not found (mpirun)")
        launcher = [where, "-np", str(int(ranks)), "--bind-to", "none"]
        if hostfile is not None:
            launcher += ["--hostfile", str(hostfile)]
        launcher += [str(w) for w in mpirun_args]
    # Without ranks the program's own default (the cores no other process
    # keeps busy); ranks on this machine share its cores; with a host file
    # every rank takes the program's default on its machine.
    if threads is None and hostfile is None and ranks is not None:
        threads = max(1, len(os.sched_getaffinity(0)) // int(ranks))
    folder = workdir if workdir is not None else tempfile.mkdtemp(prefix="manifold-tv-")
    os.makedirs(folder, exist_ok=True)
    files = {k: os.path.join(folder, v) for k, v in (
        ("description", "description.mtv"), ("cost", "cost.npy"), ("observed", "observed.npy"),
        ("result", "result.npy"), ("u", "u.npy"), ("summary", "summary.json"),
        ("log", "log.csv"))}
    refine = bool(pb.options.get("refine"))
    try:
        for k in ("result", "u", "summary", "log"):
            if os.path.exists(files[k]):
                os.remove(files[k])
        with open(files["description"], "wb") as f:
            f.write(pb.description)
        np.save(files["cost"], np.asfortranarray(pb.cost))
        if refine:
            np.save(files["observed"], np.asfortranarray(pb.observed))
        command = _command(program, launcher, pb.options, threads, refine, progress, files)
        status = subprocess.run(command).returncode
        if status == -signal.SIGINT:
            # The program died of a SIGINT: nothing it left is read.
            raise KeyboardInterrupt
        summary = None
        if os.path.exists(files["summary"]):
            with open(files["summary"]) as f:
                summary = json.load(f)
        stopped = status == 2 or bool(summary and summary.get("interrupted"))
        if status not in (0, 2) and not (launcher and stopped):
            raise RuntimeError(f"{program} ended with exit status {status} (its message is above): "
                               + " ".join(command))
        if refine and os.path.exists(files["result"]):
            x = np.load(files["result"])
        else:
            u = np.load(files["u"])
            where = pb.points if pb.points is not None else pb.lifting
            V = where.coordinates.T if pb.points is not None else where.vertices.T
            b = None if pb.points is not None else where.b
            x = _core.mean(where.kind, V, b, u.reshape(u.shape[0], -1, order="F"), 30)
            x = x.reshape((V.shape[0],) + u.shape[1:], order="F")
        history = _history(files["log"]) if os.path.exists(files["log"]) else {}
    finally:
        if workdir is None:
            shutil.rmtree(folder, ignore_errors=True)
    info = _summary_info(summary, history, pb, time.perf_counter() - start, stopped, command)
    return pb.finish(x), info, None


def _summary_info(summary, history, pb, seconds, stopped, command):
    s = summary or {}
    lift = {k: s.get(k) for k in ("energy", "gap", "kkt", "constraint", "normalisation",
                                  "primal_residual", "dual_residual")}
    lift.update(bound=s.get("dual_bound"), iterations=s.get("iterations"),
                total_iterations=s.get("total_iterations"), converged=s.get("converged"),
                stopped=stopped, tolerance=pb.options.get("tol"), history=history.get("lift"))
    refine = None
    if "refine" in s:
        r = s["refine"]
        refine = {k: r.get(k) for k in ("energy", "data", "tv", "stationarity", "iterations",
                                        "total_iterations", "converged", "tolerance",
                                        "start_energy")}
        refine.update(stopped=bool(r.get("interrupted")), history=history.get("refine"))
    info = {"converged": (refine or lift)["converged"], "stopped": stopped,
            "iterations": lift["iterations"], "time": seconds, "lift": lift, "refine": refine,
            "points": pb.points.count if pb.points is not None else pb.lifting.vecs,
            "manifold": pb.lifting, "state": None, "summary": summary, "command": command}
    for key in ("threads", "cores", "busy_cores", "method", "gradient", "precision", "sigma",
                "tau", "stage_seconds", "ranks"):
        info[key] = s.get(key)
    return info
