# SPDX-License-Identifier: GPL-3.0-or-later
"""The engine in this process: the program's bits, stops that keep the
state, Ctrl-C, and nothing that depends on threads or on the observer."""

import os
import shutil
import signal
import threading

import numpy as np
import pytest

import manifold_tv as mtv


@pytest.fixture
def masked(normals):
    mask = np.random.default_rng(2).random(normals.shape[:2]) < 0.25
    image = normals.copy()
    image[mask] = np.nan  # missing pixels may hold anything
    return image, mask


def test_in_process_is_the_program_on_files(masked, program, tmp_path):
    image, mask = masked
    here, info = mtv.denoise(image, "sphere", 0.6, mask=mask, threads=3, return_info=True)
    there, tinfo = mtv.denoise(image, "sphere", 0.6, mask=mask, engine="program", threads=2,
                               mtv_solve=program, workdir=tmp_path, return_info=True)
    np.testing.assert_array_equal(here, there)
    assert info["refine"]["iterations"] == tinfo["refine"]["iterations"] > 0
    np.testing.assert_array_equal(info["lift"]["history"]["kkt"], tinfo["lift"]["history"]["kkt"])
    # The lifting alone (data points one level finer) too, its means from u.
    here = mtv.denoise(image, "sphere", 0.6, mask=mask, refine=False, max_num_iter=300)
    there = mtv.denoise(image, "sphere", 0.6, mask=mask, refine=False, max_num_iter=300,
                        engine="program", mtv_solve=program)
    np.testing.assert_array_equal(here, there)


def test_under_mpirun(masked, program, monkeypatch):
    if shutil.which("mpirun") is None:
        pytest.skip("mpirun is not installed")
    monkeypatch.setenv("OMPI_ALLOW_RUN_AS_ROOT", "1")
    monkeypatch.setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1")
    image, mask = masked
    here = mtv.denoise(image, "sphere", 0.6, mask=mask)
    # 15 rows among 3 ranks, the refinement's halos between them.
    there, info = mtv.denoise(image, "sphere", 0.6, mask=mask, ranks=3, threads=1,
                              mpirun_args=["--oversubscribe"], mtv_solve=program,
                              return_info=True)
    assert info["ranks"] == 3
    np.testing.assert_array_equal(here, there)


def test_threads_and_observer_leave_the_bits(normals):
    quiet = mtv.denoise(normals, "sphere", 0.6, threads=1)
    seen = []
    watched = mtv.denoise(normals, "sphere", 0.6, threads=5, progress=True,
                          callback=lambda *check: seen.append(check))
    np.testing.assert_array_equal(quiet, watched)
    phases = [phase for phase, _, _ in seen]
    assert phases[0] == "lift" and phases[-1] == "refine"
    assert all(it % 50 == 0 for phase, it, _ in seen if phase == "lift")
    assert "kkt" in seen[0][2] and "stationarity" in seen[-1][2]


@pytest.mark.parametrize("phase, at", [("lift", 100), ("refine", 50)])
def test_callback_stops_and_the_state_goes_on(normals, phase, at):
    full, finfo = mtv.denoise(normals, "sphere", 0.6, return_info=True)
    stop = lambda p, it, fig: p == phase and it >= at  # noqa: E731
    part, info, state = mtv.denoise(normals, "sphere", 0.6, callback=stop, return_info=True,
                                    return_state=True)
    assert info["stopped"] and not info["converged"]
    checks = info["lift"]["history"]["iteration"] if phase == "lift" else \
        info["refine"]["history"]["iteration"]
    assert checks[-1] == at
    assert not np.array_equal(part, full)
    # Going on gives the uninterrupted run's bits.
    rest, rinfo = mtv.solve(state=state, return_info=True)
    np.testing.assert_array_equal(rest, full)
    assert rinfo["refine"]["total_iterations"] == finfo["refine"]["total_iterations"]


def test_ctrl_c_raises_after_an_iteration_with_the_state():
    image = np.random.default_rng(5).normal(size=(48, 40, 3)) + [0, 0, 1]
    # A lifting that would run long: the signal comes while it iterates.
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt) as caught:
        mtv.denoise(image, "sphere", 0.6, lift_tol=0.0, lift_max_num_iter=2000000, threads=2)
    timer.join()
    e = caught.value
    assert e.info["stopped"] and 0 < e.info["iterations"] < 2000000
    assert e.result.shape == image.shape and e.state is not None
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    more, info = mtv.solve(state=e.state, max_num_iter=50, return_info=True)
    assert info["iterations"] == 50 and info["lift"]["total_iterations"] == e.info["iterations"] + 50


def test_an_exception_of_the_callback_stops_the_run(normals):
    def fail(phase, it, fig):
        raise RuntimeError("from the callback")
    with pytest.raises(RuntimeError, match="from the callback") as caught:
        mtv.denoise(normals, "sphere", 0.6, callback=fail)
    assert caught.value.info["iterations"] == 0


def test_a_program_killed_by_sigint_is_a_keyboard_interrupt(normals, tmp_path):
    # A program that dies of the signal leaves nothing to read.
    fake = tmp_path / "mtv-solve"
    fake.write_text("#!/bin/sh\nkill -INT $$\n")
    fake.chmod(0o755)
    with pytest.raises(KeyboardInterrupt):
        mtv.denoise(normals, "sphere", 0.6, engine="program", mtv_solve=str(fake))
