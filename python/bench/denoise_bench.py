# SPDX-License-Identifier: GPL-3.0-or-later
"""manifold_tv.denoise against the Octave toolbox's tv_denoise, in the same run.

The crop of the photograph of bench/points_bench.m (demo_photograph's
astronaut at 128 rows, the window from row 1, column 33; its chromaticity
with 0.25 rad of tangent noise, seed 3), denoised with the defaults of
both hosts (the coarse lifting, then the refinement) at one weight and on
the same threads (or each with its default: --threads 0).  Rounds alternate: an Octave process times REPEATS calls
of tv_denoise (after one untimed call), then this process times REPEATS
calls of denoise (after one untimed call); the medians of every round,
the results' bits (they must agree) and their mean angle to the clean
image are printed with the machine's load.  Also the time of
`import manifold_tv` in a fresh interpreter (the median of five).

Usage (from the repository, after scripts/build.sh):
  .venv/bin/python python/bench/denoise_bench.py [--size 64] [--weight 0.6]
      [--threads 6] [--repeats 7] [--rounds 3] [--build build]
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

import manifold_tv as mtv

REPO = Path(__file__).resolve().parents[2]

OCTAVE = r"""
addpath('{repo}/toolbox'); addpath('{build}/mex');
setenv('MTV_SOLVE', '{build}/bin/mtv-solve');
n = {size};
d = demo_photograph([], 'crop', [1 33 n n], 'maxiter', 0, 'pictures', false, 'verbose', false);
M = sphere_manifold(2);
if {make}
  put(fullfile('{out}', 'noisy.bin'), d.noisy); put(fullfile('{out}', 'clean.bin'), d.clean);
end
threads = {{'threads', {threads}}};
if {threads} == 0, threads = {{}}; end
r = tv_denoise(d.noisy, M, {weight}, 'verbose', false, threads{{:}});
put(fullfile('{out}', 'octave.bin'), r);
t = zeros(1, {repeats});
for k = 1:{repeats}
  s = tic; r = tv_denoise(d.noisy, M, {weight}, 'verbose', false, threads{{:}}); t(k) = toc(s);
end
printf('%.6f ', t); printf('\n');
"""

# A script file defines its functions before it uses them.
PUT = """1;
function put(name, a)
  fid = fopen(name, 'w'); fwrite(fid, a, 'double'); fclose(fid);
end
"""


def load():
    return Path("/proc/loadavg").read_text().split()[:3]


def octave_round(args, out, make):
    script = Path(out) / f"round{int(make)}.m"
    script.write_text(PUT + OCTAVE.format(repo=REPO, build=Path(args.build).resolve(), out=out,
                                             size=args.size, weight=args.weight,
                                             threads=args.threads, repeats=args.repeats,
                                             make=int(make)))
    ran = subprocess.run(["octave-cli", "--no-history", "--quiet", str(script)],
                         capture_output=True, text=True)
    if ran.returncode != 0:
        sys.exit(f"octave-cli failed:\n{ran.stderr}")
    text = ran.stdout
    return [float(v) for v in text.split()[-args.repeats:]]


def python_round(args, noisy):
    M = mtv.sphere(2)
    threads = args.threads or None
    mtv.denoise(noisy, M, args.weight, threads=threads)
    times = []
    for _ in range(args.repeats):
        s = time.perf_counter()
        r = mtv.denoise(noisy, M, args.weight, threads=threads)
        times.append(time.perf_counter() - s)
    return times, r


def import_seconds():
    code = "import time; s = time.perf_counter(); import manifold_tv; print(time.perf_counter() - s)"
    runs = [float(subprocess.run([sys.executable, "-c", code], check=True, capture_output=True,
                                 text=True).stdout) for _ in range(5)]
    return statistics.median(runs)


def angle(a, b):
    a = a / np.linalg.norm(a, axis=-1, keepdims=True)
    return float(np.mean(np.arctan2(np.linalg.norm(np.cross(a, b), axis=-1), np.sum(a * b, axis=-1))))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--size", type=int, default=64)
    p.add_argument("--weight", type=float, default=0.6)
    p.add_argument("--threads", type=int, default=6,
                   help="threads of both (0: each host's default)")
    p.add_argument("--repeats", type=int, default=7)
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--build", default=str(REPO / "build"))
    args = p.parse_args()
    n = args.size
    with tempfile.TemporaryDirectory() as out:
        octave, python = [], []
        threads = f"{args.threads} threads" if args.threads else "each host's default threads"
        print(f"{n} x {n} crop, weight {args.weight}, {threads}, load {' '.join(load())}")
        for k in range(args.rounds):
            t = octave_round(args, out, k == 0)
            if k == 0:
                noisy = np.moveaxis(np.fromfile(Path(out) / "noisy.bin").reshape((3, n, n), order="F"), 0, -1)
                clean = np.moveaxis(np.fromfile(Path(out) / "clean.bin").reshape((3, n, n), order="F"), 0, -1)
            theirs = np.moveaxis(np.fromfile(Path(out) / "octave.bin").reshape((3, n, n), order="F"), 0, -1)
            mine, r = python_round(args, noisy)
            octave.append(statistics.median(t))
            python.append(statistics.median(mine))
            print(f"round {k + 1}: tv_denoise {octave[-1]:.4f} s, denoise {python[-1]:.4f} s "
                  f"(ratio {python[-1] / octave[-1]:.3f}); load {' '.join(load())}")
        same = np.array_equal(r, theirs)
        print(f"median of the rounds: tv_denoise {statistics.median(octave):.4f} s, denoise "
              f"{statistics.median(python):.4f} s, ratio "
              f"{statistics.median(python) / statistics.median(octave):.3f}")
        print(f"results: the same bits {same}; error {angle(r, clean):.4f} rad "
              f"(noisy {angle(noisy, clean):.4f})")
        print(f"import manifold_tv: {import_seconds():.3f} s (median of 5 fresh interpreters)")


if __name__ == "__main__":
    main()
