import pytest

np = pytest.importorskip("numpy")


def numpy_grid_scalp(q, n=6, size=6.0):
    xs = np.linspace(-size / 2, size / 2, n + 1, dtype=np.float32)
    gx, gy = np.meshgrid(xs, xs)
    points = np.stack([gx.ravel(), gy.ravel(), np.zeros(gx.size, dtype=np.float32)], axis=1)
    a = (np.arange(n)[None, :] + (n + 1) * np.arange(n)[:, None]).ravel()
    triangles = np.concatenate([np.stack([a, a + 1, a + n + 2], 1), np.stack([a, a + n + 2, a + n + 1], 1)])
    return q.ScalpMesh(points, triangles.astype(np.int32))


def nine_guides():
    roots = np.array([(x, y, 0.0) for y in (-1.0, 0.0, 1.0) for x in (-1.0, 0.0, 1.0)], dtype=np.float32)
    heights = np.linspace(0.0, 1.0, 5, dtype=np.float32)
    guides = np.repeat(roots[:, None, :], 5, axis=1)
    guides[:, :, 2] = heights
    return guides


def all_points(h):
    return {gid: [tuple(p) for p in h.guide_points(gid)] for gid in h.guide_ids()}


def test_groom_session(q):
    scalp = numpy_grid_scalp(q)
    h = q.GuideHierarchy()
    primary = h.add_group("primary")
    guides = nine_guides()
    assert guides.shape == (9, 5, 3)
    ids = [h.add_guide(primary, guides[i]) for i in range(9)]
    kids = h.generate_children(primary, "kids")
    assert len(h) == 54 and len(h.guides_in_group(kids)) == 45
    h.evaluate(scalp)
    assert h.bound_topology() != 0

    sculpted = h.copy()
    comb = q.BrushSettings(q.BrushMode.Comb, radius=0.8)
    comb.level = -1
    before = all_points(sculpted)
    changed = q.apply_brush_stroke(sculpted, scalp, comb, np.array([(-1, 0, 0.6), (1, 0, 0.6)], dtype=np.float32))
    assert changed > 0 and all_points(sculpted) != before

    correctives = q.Correctives()
    recorded = correctives.record("shot", h, sculpted, 1.0, scalp)
    assert recorded and set(recorded) <= set(ids) | set(h.guides_in_group(kids))
    applied = h.copy()
    correctives.apply(applied, 1.0, scalp)
    want, got = all_points(sculpted), all_points(applied)
    assert want.keys() == got.keys()
    for gid in want:
        assert np.allclose(got[gid], want[gid], atol=1e-4), gid

    back = q.GuideHierarchy.from_json(sculpted.to_json())
    assert len(back) == 54 and back.load_warnings == []
    children = back.flatten()
    assert len(children) == 45
    assert {g.id for g in children.guides} == set(h.guides_in_group(kids))
    assert len(back.flatten(0)) == 9
