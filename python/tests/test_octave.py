# SPDX-License-Identifier: GPL-3.0-or-later
"""The same call gives the same bits in Octave's tv_denoise and in Python.

Octave makes the inputs (the README's first run, and a phase image with
hidden pixels given as angles), runs tv_denoise with a kept workdir and
writes everything as raw doubles; Python must give the same result bit
for bit, from the same problem file of no pixels.
"""

import shutil
import subprocess

import numpy as np
import pytest

import manifold_tv as mtv

from conftest import BUILD, PROGRAM, REPO

SCRIPT = r"""
addpath('{repo}/toolbox'); addpath('{build}/mex');
setenv('MTV_SOLVE', '{program}');
out = '{out}';
put = @(name, a) fclose(fwrite_all(fullfile(out, name), a));
%% the README's first run
n = 32;
[x, y] = ndgrid(linspace(-1, 1, n));
h = exp(-2 * (x .^ 2 + y .^ 2));
[hy, hx] = gradient(h, 2 / (n - 1));
f = cat(3, -hx, -hy, ones(n));
randn('state', 1);
f = f + 0.2 * randn(size(f));
f = permute(f, [3 1 2]);
M = sphere_manifold(1);
g = tv_denoise(f, M, 0.8, 'workdir', fullfile(out, 'readme'), 'verbose', false);
put('readme_f.bin', f); put('readme_g.bin', g);
%% a phase image of 14 x 11 angles, 30 %% of it hidden (mask true where observed)
rand('state', 3); randn('state', 3);
[x, y] = ndgrid(linspace(-1, 1, 14), linspace(-1, 1, 11));
a = atan2(y + 0.2, x - 0.3) + 0.4 * randn(14, 11);
observed = rand(14, 11) > 0.3;
a(~observed) = NaN;
r = tv_denoise(reshape(a, [1 14 11]), circle_manifold(48), 0.7, 'mask', observed, 'verbose', false);
put('phase_a.bin', a); put('phase_observed.bin', double(observed)); put('phase_r.bin', r);
%% normals with a fifth of the pixels replaced by random directions, the truncated term
rand('state', 5); randn('state', 5);
[x, y] = ndgrid(linspace(-1, 1, 16));
g = permute(cat(3, -x, -y, 2 * ones(16)), [3 1 2]) + 0.2 * randn(3, 16, 16);
out_px = rand(1, 256) < 0.2;
g(:, out_px) = randn(3, nnz(out_px));
t = tv_denoise(g, M, 0.6, 'data', 'truncated', 'verbose', false);
put('outliers_g.bin', g); put('outliers_t.bin', t);
put('outliers_huber.bin', data_cost(M, g, 'huber', 0.25));
"""

HELPER = r"""
function fid = fwrite_all(name, a)
fid = fopen(name, 'w');
fwrite(fid, a, 'double');
"""


@pytest.fixture(scope="module")
def octave(tmp_path_factory):
    if shutil.which("octave-cli") is None:
        pytest.skip("octave-cli is not installed")
    out = tmp_path_factory.mktemp("octave")
    (out / "fwrite_all.m").write_text(HELPER)
    script = SCRIPT.format(repo=REPO, build=BUILD, program=PROGRAM, out=out)
    subprocess.run(["octave-cli", "--no-history", "--quiet", "--eval",
                    f"addpath('{out}'); {script}"], check=True, cwd=out)
    return out


def raw(folder, name, shape):
    return np.fromfile(folder / name).reshape(shape, order="F")


def test_readme_first_run(octave):
    f = raw(octave, "readme_f.bin", (3, 32, 32))
    g = raw(octave, "readme_g.bin", (3, 32, 32))
    image = np.moveaxis(f, 0, -1)  # Octave's f(:, i, j) is pixel (i, j)
    result, info = mtv.denoise(image, mtv.sphere(1), 0.8, return_info=True)
    assert info["converged"] and info["refine"]["converged"]
    np.testing.assert_array_equal(np.moveaxis(result, -1, 0), g)
    # The lifting's problem file is Octave's byte for byte, and its cost.
    work = octave / "readme"
    lifting, cost = info["manifold"], np.load(work / "cost.npy")
    assert lifting.vecs == 12 and cost.shape == (12, 32, 32)
    np.testing.assert_array_equal(np.moveaxis(mtv.data_cost(lifting, image), -1, 0), cost)
    from manifold_tv import _solve
    assert _solve._describe(lifting, None, 2, 0.8, 100000) == (work / "description.mtv").read_bytes()


def test_masked_angles(octave):
    a = raw(octave, "phase_a.bin", (14, 11))
    observed = raw(octave, "phase_observed.bin", (14, 11)).astype(bool)
    r = raw(octave, "phase_r.bin", (1, 14, 11))[0]
    # Python's mask is True where a pixel is missing.
    result = mtv.denoise(a, mtv.circle(48), 0.7, channel_axis=None, mask=~observed)
    assert result.shape == (14, 11)
    np.testing.assert_array_equal(result, r)


def test_robust_terms(octave):
    g = np.moveaxis(raw(octave, "outliers_g.bin", (3, 16, 16)), 0, -1)
    t = raw(octave, "outliers_t.bin", (3, 16, 16))
    M = mtv.sphere(1)
    result = mtv.denoise(g, M, 0.6, data="truncated")
    np.testing.assert_array_equal(np.moveaxis(result, -1, 0), t)
    huber = raw(octave, "outliers_huber.bin", (M.vecs, 16, 16))
    np.testing.assert_array_equal(np.moveaxis(mtv.data_cost(M, g, "huber", 0.25), -1, 0), huber)
