import gc

import pytest

from hierarchy_fixtures import grid_scalp, primaries, standing


@pytest.fixture
def scalp(q):
    return grid_scalp(q)


def test_settings(q):
    s = q.PlaceSettings()
    assert (s.group, s.length, s.segments, s.match_neighbors, s.spacing) == ("primary", 0.5, 12, True,
                                                                            pytest.approx(0.1))
    assert s.tube.shape == "round" and s.tube.width == pytest.approx([0.1, 0.1])
    assert s.tube.aspect == [1.0] and s.tube.twist == [0.0]
    tube = s.tube
    tube.width = [0.3, 0.2]
    assert s.tube.width == pytest.approx([0.3, 0.2])
    del s
    gc.collect()
    assert tube.width == pytest.approx([0.3, 0.2])
    s = q.PlaceSettings()
    mine = q.TubeProfile()
    s.tube = mine
    mine.width = [0.9, 0.9]
    assert s.tube.width == pytest.approx([0.1, 0.1])
    with pytest.raises(TypeError):
        s.tube = None


def test_place_guide_into_a_new_primary(q, scalp):
    h = q.GuideHierarchy()
    s = q.PlaceSettings()
    s.group = ""
    gid = q.place_guide(h, scalp, s, scalp.closest_point((0.3, 0.2, 0)))
    assert h.find_group("primary") == 1 and h.guide_ids() == [gid]
    points = h.guide_points(gid)
    assert len(points) == 13 and points[-1].z == pytest.approx(0.5)
    bad = q.SurfacePoint()
    with pytest.raises(ValueError, match="^placeGuide: not a point on the scalp$"):
        q.place_guide(h, scalp, s, bad)
    with pytest.raises(TypeError):
        q.place_guide(h, None, s, scalp.closest_point((0, 0, 0)))


def test_place_straight_guide(q, scalp):
    h = q.GuideHierarchy()
    at = scalp.closest_point((0.5, 0.5, 0))
    gid = q.place_straight_guide(h, scalp, "primary", at, 2.0, segments=0)
    assert h.guide_points(gid) == [q.Vec3(0.5, 0.5, 0), q.Vec3(0.5, 0.5, 2.0)]
    tube = q.TubeProfile()
    tube.width = [0.4, 0.4]
    other = q.place_straight_guide(h, scalp, "primary", scalp.closest_point((1, 1, 0)), 1.0, 4, tube)
    assert len(h.guide_points(other)) == 5 and h.guide(other).tube.width == pytest.approx([0.4, 0.4])


def test_place_guides_spacing(q, scalp):
    h = q.GuideHierarchy()
    s = q.PlaceSettings()
    s.spacing = 0.5
    assert q.place_guides(h, scalp, s, []) == [] and len(h) == 0
    close = q.place_guides(h, scalp, s, [(0, 0, 0), (0.25, 0, 0)])
    assert len(close) == 1
    apart = q.place_guides(h, scalp, s, [(1.0, 0, 0), (1.5, 0, 0)])
    assert len(apart) == 2 and len(h) == 3
    with pytest.raises(TypeError, match="^expected a sequence of points"):
        q.place_guides(h, scalp, s, None)


def test_draw_guide(q, scalp):
    h = q.GuideHierarchy()
    s = q.PlaceSettings()
    s.segments = 4
    gid = q.draw_guide(h, scalp, s, [(0.2, 0.2, 0.05), (0.2, 0.2, 1.0), (0.6, 0.2, 1.5)])
    points = h.guide_points(gid)
    assert len(points) == 5 and points[0] == q.Vec3(0.2, 0.2, 0)
    for path in ([(0, 0, 0)], [(0, 0, 0), (0, 0, 0)]):
        with pytest.raises(ValueError, match="^drawGuide: draw a longer stroke$"):
            q.draw_guide(h, scalp, s, path)
    assert len(h) == 1


def test_child_group_placement_needs_parents(q, scalp):
    h = q.GuideHierarchy()
    parent = h.add_group("primary")
    h.add_group("kids", parent)
    s = q.PlaceSettings()
    s.group = "kids"
    with pytest.raises(ValueError, match="^no parent guides to attach a child to in the parent group$"):
        q.place_guide(h, scalp, s, scalp.closest_point((0, 0, 0)))
    assert len(h) == 0


def test_guides_at(q):
    h, group, (a, b) = primaries(q, [0.0, 1.0])
    kids = h.add_group("kids", group)
    child = h.add_child_guide(kids, a, standing(0.1))
    assert q.guides_at(h, -1) == [a, b, child]
    assert q.guides_at(h, 5, "primary") == [a, b]
    assert q.guides_at(h, -1, "absent") == []
    assert q.guides_at(h, 1) == [child]
    assert q.guides_at(h, -1, hidden_groups={"primary"}) == [child]
    assert q.guides_at(h, -1, hidden_groups=frozenset({"kids"})) == [a, b]
    with pytest.raises(TypeError):
        q.guides_at(h, -1, hidden_groups=["kids"])
    with pytest.raises(TypeError):
        q.guides_at(h)


def test_guides_in_lasso(q):
    h, group, (a, b) = primaries(q, [0.0, 2.0])
    square = [(-0.5, -0.5), (0.5, -0.5), (0.5, 0.5), (-0.5, 0.5)]
    calls = []

    def top_view(point):
        calls.append(point)
        return (point.x, point.y)

    assert q.guides_in_lasso(h, [a, b], top_view, square[:2]) == [] and calls == []
    assert q.guides_in_lasso(h, [a, b, 999, a], top_view, square) == [a, a]
    assert q.guides_in_lasso(h, [a, b], lambda p: None, square) == []
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type"):
        q.guides_in_lasso(h, [a], lambda p: (1, 2, 3), square)
    with pytest.raises(ZeroDivisionError):
        q.guides_in_lasso(h, [a], lambda p: 1 / 0, square)
    with pytest.raises(TypeError):
        q.guides_in_lasso(h, [a], 5, square)

    def side_view(point):
        return (point.x, point.z - 1.0)

    assert q.guides_in_lasso(h, [a], side_view, square) == []
    assert q.guides_in_lasso(h, [a], side_view, square, roots_only=False) == [a]


def test_soft_selection(q):
    h, group, (a, b, c) = primaries(q, [0.0, 0.5, 1.0])
    other = h.add_group("other")
    near = h.add_guide(other, standing(0.1))
    assert q.soft_selection(h, [a, 999], 0.0) == {a: 1.0}
    # c lies exactly at the radius: weight 0, not listed.
    weights = q.soft_selection(h, [a], 1.0)
    assert list(weights) == [a, b] and weights[b] == pytest.approx(0.75 ** 2)
    assert near not in weights


def test_soft_selection_of_a_guide_without_points(q):
    h = q.GuideHierarchy()
    group = h.add_group("primary")
    empty = h.add_guide(group, [])
    near_origin = h.add_guide(group, standing(0.01))
    # It has no root to measure from: the guide beside the origin is not weighed.
    assert q.soft_selection(h, [empty], 1.0) == {empty: 1.0}


def test_mirror_selection(q):
    h, group, (middle, right, left, far) = primaries(q, [0.0, 1.0, -1.0, 3.0])
    assert q.mirror_selection(h, [middle], 0, 0.0, 0.0) == [middle]
    assert q.mirror_selection(h, [right, left], 0, 0.0, 0.01) == [left, right]
    assert q.mirror_selection(h, [right, right], 0, 0.0, 0.01) == [left]
    assert q.mirror_selection(h, [far], 0, 0.0, 1.0) == []
