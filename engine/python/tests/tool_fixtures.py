"""A small groom the tool tests stroke: a 6 x 6 grid scalp with UVs, nine standing guides, a top view."""
import numpy as np


def grid_scalp(q, n=6, size=6.0, uvs=False):
    xs = np.linspace(-size / 2, size / 2, n + 1, dtype=np.float32)
    gx, gy = np.meshgrid(xs, xs)
    points = np.stack([gx.ravel(), gy.ravel(), np.zeros(gx.size, dtype=np.float32)], axis=1)
    a = (np.arange(n)[None, :] + (n + 1) * np.arange(n)[:, None]).ravel()
    triangles = np.concatenate([np.stack([a, a + 1, a + n + 2], 1), np.stack([a, a + n + 2, a + n + 1], 1)])
    scalp = q.ScalpMesh(points, triangles.astype(np.int32))
    if uvs:
        scalp.set_corner_uvs([((points[i][0] + size / 2) / size, (points[i][1] + size / 2) / size)
                              for t in scalp.triangles for i in t])
    return scalp


def nine_guides():
    roots = np.array([(x, y, 0.0) for y in (-1.0, 0.0, 1.0) for x in (-1.0, 0.0, 1.0)], dtype=np.float32)
    guides = np.repeat(roots[:, None, :], 5, axis=1)
    guides[:, :, 2] = np.linspace(0.0, 1.0, 5, dtype=np.float32)
    return guides


def groom_session(q, scalp=None):
    h = q.GuideHierarchy()
    group = h.add_group("primary")
    for guide in nine_guides():
        h.add_guide(group, guide)
    s = q.GroomSession()
    s.set_scalp(scalp or grid_scalp(q))
    s.set_hierarchy_json(h.to_json())
    return s


def top_view(q):
    return q.ToolView.look_at((0, -0.001, 10), (0, 0, 0))


def guide_text(session):
    return session.data.hierarchy_json


COMB_PATH = [(300 + i * 4, 300) for i in range(50)]
