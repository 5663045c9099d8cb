#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the seed corpus fuzz/corpus/NAME/ from the problems of the tests.

Each seed is a fuzz input as fuzz/decoder.h lays it out: filler seed,
special-value rate, the shape bytes the target reads, the output count
byte, then mutation records.  Table indices below are those of the
targets' shape tables (index 0 is the default of every count).
"""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))

# Shape bytes of the lifted targets: vecs, dmanifold, gradients, points,
# mimage index, extents.  vecs {3,2,1,4,5,0,7,1}, dmanifold {1,2,0,3,1,2,5,4},
# gradients {2,1,3,0,4,6,1,30}, points {2,3,1,0,2,3,4,1}; mimage index
# {1,2,1,2,0,3,4,5} (belquin, mordrel, castyne), extents {4,3,2,1,0,5,2,3}.
lifted_shapes = {
    "worked_1d_4px": [0, 0, 0, 0, 0, 0],          # 3 labels, dm 1, 2 simplices, 2 corners, 4 pixels
    "image_3x3": [0, 0, 0, 0, 1, 1, 1],
    "image_2x2": [0, 0, 0, 0, 1, 2, 2],
    "image_Nx1": [0, 0, 0, 0, 1, 0, 3],
    "mimage_0": [0, 0, 0, 0, 4],
    "extent_0": [0, 0, 0, 0, 0, 4],
    "image_2x2x2": [0, 0, 0, 0, 5, 2, 2, 2],
    "image_2x2x2x2": [0, 0, 0, 0, 6, 2, 2, 2, 2],
    "dm2_triangles": [1, 1, 0, 1, 1, 1, 1],        # 2 labels, dm 2, 2 simplices, 3 corners
    "one_label_30_simplices": [2, 0, 7, 2, 0, 2],  # label 0 named 30 times
    "dm0": [0, 2, 0, 0, 0, 0],
    "gradients0": [0, 0, 3, 0, 0, 0],
    "one_pixel": [0, 0, 1, 0, 1, 3, 3],            # 1 x 1 image, one simplex
    # dmanifold 0, 2^31 - 1 simplices of no corner: nothing to compute, but
    # loops over pixels and simplices would spin for minutes.
    "spin_dm0_gradients_2147483647": [0, 2, 234, 3, 0, 0],
}


def write(name, seeds):
    folder = os.path.join(here, "corpus", name)
    os.makedirs(folder, exist_ok=True)
    for seed, data in seeds.items():
        with open(os.path.join(folder, seed), "wb") as f:
            f.write(bytes(data))


def lifted(nargs, manifold_arg, dims_arg):
    seeds = {}
    for name, shape in lifted_shapes.items():
        seeds[name] = [1, 0] + shape + [0]
        seeds[name + "_odd_values"] = [7, 255] + shape + [0]
    base = [1, 0] + lifted_shapes["worked_1d_4px"] + [0]
    # P entry set to vecs (out of range): set-element on manifold.P.
    seeds["P_out_of_range"] = base + [1, manifold_arg, 1, 10, 0, 0, 4]
    # P entry -1 and INT64_MIN.
    seeds["P_negative"] = base + [1, manifold_arg, 1, 10, 1, 0, 2]
    seeds["P_int64_min"] = base + [1, manifold_arg, 1, 10, 1, 0, 7]
    # mdims.vecs = NaN, dims.mimage = -1, an extent 2^31.
    seeds["vecs_nan"] = base + [9, manifold_arg, 1, 7, 1, 3, 14]
    seeds["mimage_negative"] = base + [9, dims_arg, 1, 1, 3]
    seeds["extent_huge"] = base + [1, dims_arg, 1, 2, 0, 0, 24]
    seeds["extent_int32_max"] = base + [1, dims_arg, 1, 2, 0, 0, 23]
    # dims with no elements, manifold without b, usage (one argument dropped).
    seeds["dims_empty_struct"] = base + [7, dims_arg, 0, 2, 0, 0]
    seeds["manifold_no_b"] = base + [7, manifold_arg, 0, 0, 11]
    seeds["usage"] = base + [10, 0, 0]
    seeds["nlhs_0"] = [1, 0] + lifted_shapes["worked_1d_4px"] + [189]
    seeds["nlhs_20"] = [1, 0] + lifted_shapes["worked_1d_4px"] + [251]
    return seeds


def trovask():
    # Shape bytes as above, mimage index {1,2,1,2,3,0,1,2}; then mode (3:
    # file mode, +4: an existing file "old"), iterations (byte % 4 below
    # 200, else a special value), output count, the file name's bytes.
    shapes = {"worked_1d_4px": [0, 0, 0, 0, 0, 0], "image_3x3": [0, 0, 0, 0, 1, 1, 1],
              "image_2x1": [0, 0, 0, 0, 1, 2, 3], "mimage_3": [0, 0, 0, 0, 4, 2, 2, 2],
              "mimage_0": [0, 0, 0, 0, 5], "dm2_triangles": [1, 1, 0, 1, 1, 1, 1],
              "one_label_30_simplices": [2, 0, 7, 2, 0, 2], "dm0": [0, 2, 0, 0, 0, 0],
              "spin_dm0_gradients_2147483647": [0, 2, 234, 3, 0, 0]}
    seeds = {}
    for name, shape in shapes.items():
        seeds[name] = [1, 0] + shape + [0, 2, 0]
        seeds[name + "_odd_values"] = [5, 255] + shape + [0, 1, 0]
    base = shapes["worked_1d_4px"]
    seeds["maxiter_nan"] = [1, 0] + base + [0, 214, 0]
    seeds["maxiter_2.9"] = [1, 0] + base + [0, 206, 0]
    seeds["file_short"] = [1, 0] + base + [3, 2, 0, 0, 3, 0, 1, 2]
    seeds["file_2d"] = [1, 0] + shapes["image_3x3"] + [3, 2, 0, 0, 2, 7, 7]
    seeds["file_missing_folder"] = [1, 0] + base + [3, 2, 0, 1]
    seeds["file_is_folder"] = [1, 0] + base + [3, 2, 0, 2, 0]
    seeds["file_1023"] = [1, 0] + base + [3, 2, 0, 3, 0]
    seeds["file_1024"] = [1, 0] + base + [3, 2, 0, 3, 1]
    seeds["file_replaces_old"] = [1, 0] + base + [7, 2, 0, 4]
    seeds["file_odd_characters"] = [1, 0] + base + [3, 2, 0, 5, 6, 0, 1, 2, 13, 14, 15]
    seeds["file_component_too_long"] = [1, 0] + base + [3, 2, 0, 6]
    seeds["file_7_outputs"] = [1, 0] + base + [3, 2, 7, 0, 2, 0, 1]
    seeds["usage_14"] = [1, 0] + base + [0, 2, 0, 10, 0, 3]
    return seeds


def gradients(with_lambda):
    # Shape bytes, mimage index {1,2,2,1,0,3,2,4}; then (ulvesto) lambda:
    # below 128 it is 0.75, else a special value; then the output count.
    shapes = {"vector_1x1": [0, 0, 0, 0, 0, 0], "two_row_2x2": [0, 1, 0, 0, 1, 0, 0],
              "column_5x1": [0, 6, 0, 0, 0, 0], "row_1x4": [0, 0, 0, 0, 7, 2, 2, 2, 2],
              "restriction_3x3": [0, 3, 0, 0, 5, 2, 2, 2], "two_row_2x3": [0, 1, 0, 0, 5, 1, 1, 1],
              "mimage_0": [0, 0, 0, 0, 4], "gradients_0": [0, 0, 3, 0, 1, 0, 0],
              "dm_0": [0, 2, 0, 0, 1, 0, 0]}
    seeds = {}
    for name, shape in shapes.items():
        tail = [0] if with_lambda else []
        seeds[name] = [1, 0] + shape + tail + [0]
        seeds[name + "_odd_values"] = [9, 255] + shape + tail + [0]
    if with_lambda:
        base = shapes["two_row_2x2"]
        for name, b in {"lambda_negative": 128 + 8, "lambda_nan": 134, "lambda_0": 160,
                        "lambda_inf": 136}.items():
            seeds[name] = [1, 0] + base + [b, 0]
    seeds["nlhs_0"] = [1, 0] + shapes["two_row_2x2"] + ([0] if with_lambda else []) + [189]
    return seeds


def means(strip):
    # d, n, k, form (0: v, w, max_iter; 1: v; 2: v, w; 3: v, w, max_iter),
    # max_iter (byte % 7 below 160, else a special value), output count.
    seeds = {"default": [1, 0, 0, 0, 0, 0, 3, 0], "v_only": [1, 0, 0, 0, 0, 1, 0, 0],
             "v_w": [1, 0, 0, 1, 1, 2, 0, 0], "k_0": [1, 0, 0, 0, 3, 0, 2, 0],
             "n_0": [1, 0, 0, 5, 0, 0, 2, 0], "d_0": [1, 0, 5 if strip else 4, 0, 0, 0, 2, 0],
             "iters_nan": [1, 0, 0, 0, 0, 0, 174, 0], "iters_2.9": [1, 0, 0, 0, 0, 0, 166, 0],
             "iters_negative": [1, 0, 0, 0, 0, 0, 167, 0], "odd_values": [3, 255, 0, 6, 5, 0, 4, 0],
             "nlhs_20": [1, 0, 0, 0, 0, 0, 3, 251]}
    return seeds


def problem_file(extents, vecs, dm, gr, pts, marker=True, flags=0, trailer=None, points=None,
                 observed=None):
    """A problem file as trovask writes it, with values that vary by field;
    points: (simplices, alpha columns) of a points part (flag 8); observed:
    (kind, d[, term, scale]) of an observed part (flag 16), unit vertices and
    values."""
    import struct
    m = len(extents)
    pixels = 1
    for e in extents:
        pixels *= e
    out = struct.pack("<iii", pixels, m, 1)
    if marker:
        n0 = extents[0] if m >= 1 else 0
        n1 = extents[1] if m == 2 else (1 if m == 1 else 0)
        out += struct.pack("<ii", n0, n1) + b"MTV" + bytes([flags])
    else:
        out += bytes(12)
    count = [0]

    def values(n):
        count[0] += n
        return struct.pack("<i", n) + b"".join(struct.pack("<d", 0.25 * (count[0] - k)) for k in range(n))

    out += struct.pack("<iiii", vecs, dm, gr, pts)
    out += values(dm * dm * gr) + values(pts * dm * gr)
    out += struct.pack("<i", pts * gr) + b"".join(struct.pack("<q", k % vecs) for k in range(pts * gr))
    if points is None:
        out += values(vecs)
    else:
        out += struct.pack("<i", vecs) + b"".join(struct.pack("<d", 0.5 + k) for k in range(vecs))
        simplices, alpha = points
        out += struct.pack("<ii", len(simplices), pts)
        out += struct.pack("<i", len(simplices)) + b"".join(struct.pack("<q", s) for s in simplices)
        out += struct.pack("<i", pts * len(simplices))
        out += b"".join(struct.pack("<d", a) for column in alpha for a in column)
    if observed is not None:
        kind, d = observed[:2]
        term, scale = observed[2:] if len(observed) > 2 else (1, 0.0)
        unit = [1.0] + [0.0] * (d - 1)
        npoints = 0 if points is None else len(points[0])
        out += struct.pack("<ii", kind, d)
        out += struct.pack("<i", d * vecs) + b"".join(struct.pack("<d", v) for _ in range(vecs) for v in unit)
        out += struct.pack("<i", d * npoints) + b"".join(struct.pack("<d", v) for _ in range(npoints) for v in unit)
        out += struct.pack("<id", term, scale)
    out += struct.pack("<diddd", 0.5, 3, 0.25, 0.25, 1.0)
    nv = vecs * pixels if points is None else len(points[0]) * pixels
    nu, nw, np_ = vecs * pixels, dm * gr * m * pixels, vecs * m * pixels
    for n in (nv, nw, nu, nw, np_, nw, pixels, nv):
        out += values(n)
    if observed is not None:
        d = observed[1]
        out += struct.pack("<i", d * pixels)
        out += b"".join(struct.pack("<d", [0.6, 0.8][k % 2] if d == 2 else (1.0 if k % d == 0 else 0.0))
                        for k in range(d * pixels))
    if trailer is not None:
        out += struct.pack("<q", 8 * len(trailer))
        out += b"".join(struct.pack("<Q", w) for w in trailer)
        out += struct.pack("<Q", sum(trailer_word_hash(w, k) for k, w in enumerate(trailer)) % 2**64)
    return out


def trailer_word_hash(word, k):
    def mix(z):
        z ^= z >> 30
        z = (z * 0xbf58476d1ce4e5b9) % 2**64
        z ^= z >> 27
        z = (z * 0x94d049bb133111eb) % 2**64
        return z ^ (z >> 31)
    return mix(word ^ mix((k + 0x9e3779b97f4a7c15) % 2**64))


def problem_files():
    # Files of at most 512 bytes (the fuzz runs' input length).
    return {"one_pixel": problem_file([1], 1, 1, 1, 1),
            "one_pixel_no_marker": problem_file([1], 1, 1, 1, 1, marker=False),
            "image_2x1": problem_file([2, 1], 1, 1, 1, 1),
            "mimage_0": problem_file([], 2, 1, 1, 2),
            "no_labels": problem_file([3], 0, 0, 0, 0),
            "extent_0": problem_file([2, 0], 2, 1, 2, 2),
            "forward_gradient": problem_file([1], 1, 1, 1, 1, flags=1),
            "trailer": problem_file([1], 1, 1, 1, 1, flags=2, trailer=[1, 2**63, 7]),
            "trailer_empty": problem_file([1], 1, 1, 1, 1, flags=3, trailer=[]),
            "points": problem_file([2], 2, 1, 1, 2, flags=8,
                                   points=([0, 0, 0], [[1.0, 0.0], [0.0, 1.0], [0.5, 0.5]])),
            "observed": problem_file([2], 2, 1, 1, 2, flags=16, observed=(1, 2)),
            "observed_truncated": problem_file([2], 2, 1, 1, 2, flags=16, observed=(3, 2, 4, 0.8))}


def write_files(name, files):
    folder = os.path.join(here, "corpus", name)
    os.makedirs(folder, exist_ok=True)
    for seed, data in files.items():
        with open(os.path.join(folder, seed), "wb") as f:
            f.write(data)


def main():
    write("belquin", lifted(5, 3, 2))
    write("mordrel", lifted(6, 4, 3))
    write("castyne", lifted(2, 1, 0))
    write("trovask", trovask())
    write("ulvesto", gradients(True))
    write("prennic", gradients(False))
    for name in ("gavolt", "dessarn"):
        write(name, means(False))
    write("quelmor", means(True))
    write_files("problem_file", problem_files())


if __name__ == "__main__":
    sys.exit(main())
