"""Small flat scalps for the hierarchy unit's tests."""

import numpy as np


def grid_arrays(n=5, scale=1.0):
    """An n x n grid of points over [0, scale]^2 at z 0, two triangles per cell."""
    xs = np.linspace(0.0, scale, n, dtype=np.float32)
    points = np.array([[x, y, 0.0] for y in xs for x in xs], dtype=np.float32)
    triangles = []
    for j in range(n - 1):
        for i in range(n - 1):
            a = j * n + i
            triangles += [[a, a + 1, a + n], [a + 1, a + n + 1, a + n]]
    return points, np.array(triangles, dtype=np.int32)


def grid(q, n=5, scale=1.0, uvs=False):
    points, triangles = grid_arrays(n, scale)
    mesh = q.ScalpMesh(points, triangles)
    if uvs:
        corner_uvs = [(points[c][0] / scale, points[c][1] / scale) for t in triangles for c in t]
        mesh.set_corner_uvs(corner_uvs)
    return mesh
