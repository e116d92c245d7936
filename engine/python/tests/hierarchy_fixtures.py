"""Small scenes the hierarchy tests share: a flat grid scalp and standing guides."""


def grid_scalp(q, n=4, size=4.0):
    """A flat n x n quad grid on z = 0, centred on the origin, two triangles a cell."""
    step = size / n
    points = [(-size / 2 + i * step, -size / 2 + j * step, 0.0) for j in range(n + 1) for i in range(n + 1)]
    triangles = []
    for j in range(n):
        for i in range(n):
            a = j * (n + 1) + i
            triangles += [(a, a + 1, a + n + 2), (a, a + n + 2, a + n + 1)]
    return q.ScalpMesh(points, triangles)


def standing(x, y=0.0, count=5, length=1.0):
    return [(x, y, length * k / (count - 1)) for k in range(count)]


def primaries(q, xs, count=5):
    h = q.GuideHierarchy()
    group = h.add_group("primary")
    ids = [h.add_guide(group, standing(x, count=count)) for x in xs]
    return h, group, ids
