"""The example groom, small strand sets and scalps the Alembic tests write, and a comparison of their views."""
import os

import numpy as np

REPO = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
PATCH = os.path.join(REPO, "examples", "patch", "patch.groom")
VIEWS = ["positions_view", "widths_view", "offsets_view", "ids_view"]


def views_equal(a, b):
    return all(np.array_equal(np.asarray(getattr(a, v)()), np.asarray(getattr(b, v)())) for v in VIEWS)


def few_strands(q, count=3, points=4, shift=0.0):
    s = q.StrandSet()
    for i in range(count):
        s.add_strand(i + 1, [(float(i) + shift, 0.0, float(j)) for j in range(points)])
    return s


def grid_mesh(q, n=3):
    points = [(float(x), float(y), 0.0) for y in range(n) for x in range(n)]
    triangles = []
    for y in range(n - 1):
        for x in range(n - 1):
            a = y * n + x
            triangles += [(a, a + 1, a + n + 1), (a, a + n + 1, a + n)]
    return q.ScalpMesh(points, triangles)
