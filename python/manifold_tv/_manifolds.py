# SPDX-License-Identifier: GPL-3.0-or-later
"""The manifolds, their data points, data costs and lifted means.

Every function here calls the C++ of ``manifolds/``, the code that the
Octave module ``manifold_build`` calls, so a manifold built here is the
one the Octave builders make, bit for bit.

Arrays follow Python's habit of one row per item: ``vertices`` is
``vecs x n`` (a vertex per row), ``simplices`` is ``gradients x corners``
with vertex numbers from 0, an image of values is ``... x n`` (channels
last).  They share their memory with the column-major arrays of the
kernels (``vertices.T`` is the kernels' ``n x vecs``).
"""

from dataclasses import dataclass, field

import numpy as np

from . import _core

__all__ = [
    "Manifold",
    "DataPoints",
    "sphere",
    "circle",
    "lines",
    "moebius",
    "simplex",
    "data_points",
    "data_cost",
    "lifted_mean",
    "KINDS",
]

#: The kinds of manifold, each with its geometry (distances, means, charts).
KINDS = ("sphere", "circle", "lines", "moebius", "euclidean")


def _extent(array, axis, doc):
    """A read-only property: the length of the attribute ``array`` along ``axis``."""
    return property(lambda self: getattr(self, array).shape[axis], doc=doc)


@dataclass(frozen=True, eq=False)
class Manifold:
    """A discretised manifold: vertices, simplices and the lifting's tables.

    Attributes
    ----------
    kind : str
        One of :data:`KINDS`; it names the geometry.
    vertices : ndarray, vecs x n
        The vertices' coordinates, one vertex per row.
    simplices : ndarray of int64, gradients x corners
        Vertex numbers from 0, one simplex per row.
    A, B : ndarray
        The lifting's tables in the kernels' column-major layout:
        ``A`` is dmanifold x dmanifold x gradients, ``B`` corners x
        dmanifold x gradients.
    b : ndarray, vecs
        The vertices' weights.
    """

    kind: str
    vertices: np.ndarray
    simplices: np.ndarray
    A: np.ndarray = field(repr=False)
    B: np.ndarray = field(repr=False)
    b: np.ndarray = field(repr=False)

    vecs = _extent("vertices", 0, "The number of vertices (labels).")
    n = _extent("vertices", 1, "Coordinates of a vertex (and of a value).")
    corners = _extent("simplices", 1, "Vertices of a simplex.")
    gradients = _extent("simplices", 0, "The number of simplices.")

    @property
    def dmanifold(self):
        """The manifold's dimension."""
        return self.corners - 1

    def __repr__(self):
        return (f"Manifold(kind={self.kind!r}, vecs={self.vecs}, n={self.n}, "
                f"simplices={self.gradients})")

    def _core_dict(self):
        # The kernels' column-major arrays: the transposes share the memory.
        return {"kind": self.kind, "vertices": self.vertices.T, "P": self.simplices.T,
                "A": self.A, "B": self.B, "b": self.b}


@dataclass(frozen=True, eq=False)
class DataPoints:
    """Data points between the vertices: the lattice of a subdivision.

    Attributes
    ----------
    kind : str
        The manifold's kind.
    coordinates : ndarray, count x n
        The points, one per row; the first ``vecs`` are the vertices.
    simplex : ndarray of int64, count
        The simplex of every point, from 0.
    alpha : ndarray, count x corners
        Barycentric coordinates of every point in its simplex.
    level : int
        The subdivision's level.
    """

    kind: str
    coordinates: np.ndarray
    simplex: np.ndarray
    alpha: np.ndarray
    level: int

    count = _extent("coordinates", 0, "The number of points.")

    def __repr__(self):
        return f"DataPoints(kind={self.kind!r}, count={self.count}, level={self.level})"


def _manifold(d):
    return Manifold(kind=d["kind"], vertices=d["vertices"].T, simplices=d["P"].T,
                    A=d["A"], B=d["B"], b=d["b"])


def _weights_text(weights):
    if weights not in ("area", "ones"):
        raise ValueError("weights must be 'area' or 'ones'")
    return weights


def sphere(level=1, *, weights="area"):
    """The unit sphere S^2: the icosahedron subdivided ``level`` times.

    ``level`` 0 to 4 gives 12, 42, 162, 642 or 2562 vertices (20 * 4**level
    triangles), for images of directions and unit normals.  ``weights`` is
    'area' (every vertex's share of the triangles around it) or 'ones'.
    As the Octave toolbox's ``sphere_manifold``.
    """
    return _manifold(_core.build("sphere", (float(level), _weights_text(weights))))


def lines(level=1, *, weights="area"):
    """Lines through the origin of R^3 (the projective plane).

    The icosphere of :func:`sphere` with every vertex identified with its
    antipode, for orientation fields (a value v is the line of v and -v).
    As ``lines_manifold``.
    """
    return _manifold(_core.build("lines", (float(level), _weights_text(weights))))


def circle(n=32, *, weights="area"):
    """The unit circle as the regular closed polygon of ``n`` >= 3 vertices.

    Vertex k at the angle 2*pi*k/n, for phase and angle images (values as
    unit vectors of R^2 or, with one channel, angles in radians).  As
    ``circle_manifold``.
    """
    return _manifold(_core.build("circle", (float(n), _weights_text(weights))))


def moebius(na=24, nb=5, halfwidth=1.0, *, weights="area"):
    """The Moebius strip in the coordinates (a, b), a of period 2*pi.

    The grid a = 2*pi*i/na times b from -halfwidth to halfwidth in nb
    steps, with (a + 2*pi, -b) the point (a, b), every square split into
    two triangles.  As ``moebius_manifold`` (the same defaults).
    """
    return _manifold(_core.build("moebius", (float(na), float(nb), float(halfwidth),
                                             _weights_text(weights))))


def simplex(vertices, simplices, *, kind="euclidean", weights="area"):
    """A manifold from any vertices and simplices.

    Parameters
    ----------
    vertices : array_like, vecs x n
        The vertices' coordinates, one per row (real, finite).
    simplices : array_like of int, gradients x corners
        Vertex numbers from 0, one simplex per row (Octave's
        ``simplex_manifold`` counts them from 1).
    kind : str
        The geometry, one of :data:`KINDS` (default 'euclidean').
    """
    V = np.asarray(vertices, dtype=np.float64)
    T = np.asarray(simplices)
    if V.ndim != 2 or T.ndim != 2:
        raise ValueError("vertices must be vecs x n and simplices gradients x corners")
    if not np.issubdtype(T.dtype, np.integer):
        raise ValueError("simplices must hold vertex numbers (integers from 0)")
    # The kernels count the vertices from 1 here, as the hosts' users do.
    return _manifold(_core.build("simplex", (np.asfortranarray(V.T),
                                             np.asfortranarray(T.T + 1, dtype=np.float64),
                                             str(kind), _weights_text(weights))))


def data_points(manifold, level):
    """The data points of ``manifold``: the lattice of its level-th subdivision.

    Every simplex is divided regularly ``level`` (0 to 4) times; its lattice
    points (barycentric coordinates that are multiples of 1/2**level), each
    listed once, are the points at which the data term is sampled, so that
    results lie between the vertices.  The vertices come first.  As the
    Octave toolbox's ``data_points``.
    """
    if not isinstance(manifold, Manifold):
        raise ValueError("manifold must come from one of the builders (sphere, circle, ...)")
    X, simplex_of, alpha = _core.points(manifold.kind, manifold.vertices.T, manifold.simplices.T,
                                        float(level))
    return DataPoints(kind=manifold.kind, coordinates=X.T, simplex=simplex_of, alpha=alpha.T,
                      level=int(level))


def _sites(where):
    """The kind and the kernels' n x count coordinates of vertices or points."""
    if isinstance(where, Manifold):
        return where.kind, where.vertices.T
    if isinstance(where, DataPoints):
        return where.kind, where.coordinates.T
    raise ValueError("manifold must come from one of the builders or from data_points")


def data_cost(manifold, values, term="squared", delta=None):
    """The data cost: a term of the distance of every value to every vertex
    (or point).

    Parameters
    ----------
    manifold : Manifold or DataPoints
        The vertices (or data points) to measure to.
    values : array_like, ... x n
        Values of the manifold, channels last (on the circle also angles
        in radians, with a last extent of 1).  They must be finite; on the
        sphere, the circle and the lines a value is a direction and need
        not have unit length, but cannot be zero.
    term : {'squared', 'distance', 'huber', 'truncated'}
        The function of the geodesic distance d, as ``denoise``'s ``data``:
        d**2 (default), d, the Huber term (d**2 up to ``delta``,
        2*delta*d - delta**2 beyond) or the truncated one min(d, delta)**2.
    delta : float, optional
        The scale of 'huber' and 'truncated' (a finite number above 0,
        in the units of the distance); the others have none.

    Returns
    -------
    ndarray, ... x vecs
        The cost, one channel per vertex (or point).
    """
    kind, V = _sites(manifold)
    if term in ("huber", "truncated") and delta is None:
        raise ValueError(f"the {term} term needs its scale delta (a finite number above 0)")
    f = np.asarray(values, dtype=np.float64)
    if f.ndim < 1:
        raise ValueError("values must have a last extent of the coordinates")
    shape = f.shape[:-1]
    s = _core.cost(kind, V, f.reshape(-1, f.shape[-1]).T, str(term),
                   0.0 if delta is None else float(delta))
    return s.T.reshape(shape + (V.shape[1],))


def lifted_mean(manifold, u, iterations=30):
    """The values that lifted coefficients ``u`` stand for.

    At every pixel the weighted mean of the vertices with the weights
    ``b * u`` (over data points: of the points with the weights ``u``),
    ``iterations`` steps of the manifold's mean iteration.  ``u`` is
    ``... x vecs``; the result ``... x n``.  As the Octave ``lifted_mean``.
    """
    kind, V = _sites(manifold)
    b = manifold.b if isinstance(manifold, Manifold) else None
    w = np.asarray(u, dtype=np.float64)
    if w.ndim < 1 or w.shape[-1] != V.shape[1]:
        raise ValueError(f"u must have a last extent of {V.shape[1]} (one per vertex or point)")
    shape = w.shape[:-1]
    x = _core.mean(kind, V, b, w.reshape(-1, w.shape[-1]).T, int(iterations))
    return x.T.reshape(shape + (V.shape[0],))
