import gc

import numpy as np
import pytest


def test_new_guide(q):
    guide = q.HierarchyGuide()
    assert repr(guide) == "<HierarchyGuide id=0 group=0 parent=0 points=0>"
    assert not guide.is_child and not guide.follows_parent
    assert guide.root.face == -1 and guide.root.u == 0 and guide.root.v == 0
    assert guide.frame_up == (1, 0, 0) and guide.frame_up_local == (1, 0, 0)
    assert guide.tube == q.TubeProfile()
    assert guide.points == [] and guide.root_local == [] and guide.offsets == []
    assert guide.attributes == {} and guide.point_attributes == {}


def test_parent_and_lock_decide_following(q):
    guide = q.HierarchyGuide()
    guide.parent = 7
    assert guide.is_child and guide.follows_parent
    guide.locked = True
    assert guide.is_child and not guide.follows_parent
    guide.parent = 0
    assert not guide.is_child and not guide.follows_parent


def test_views_and_copies(q):
    guide = q.HierarchyGuide()
    guide.tube.width = [0.3, 0.2]
    assert guide.tube.width == pytest.approx([0.3, 0.2])
    guide.frame_up.y = 2.0
    assert guide.frame_up == (1, 2, 0)
    guide.root.face = 4
    assert guide.root.face == 4
    assert guide.frame_up_local is not guide.frame_up_local

    guide.points = [(0, 0, 0), (0, 1, 0), (0, 2, 0)]
    assert guide.points == [q.Vec3(0, 0, 0), q.Vec3(0, 1, 0), q.Vec3(0, 2, 0)]
    guide.points.append(q.Vec3(5, 5, 5))
    assert len(guide.points) == 3 and repr(guide).endswith("points=3>")
    guide.attributes = {"b": 2, "a": 1.5}
    assert list(guide.attributes) == ["a", "b"] and guide.attributes["a"] == 1.5
    guide.attributes["c"] = 3.0
    assert "c" not in guide.attributes
    guide.point_attributes = {"w": [0.0, 0.5, 1.0]}
    assert guide.point_attributes == {"w": [0.0, 0.5, 1.0]}

    guide.tube = q.TubeProfile(shape="ribbon")
    assert guide.tube.shape == "ribbon"
    guide.frame_up = (0, 0, 1)
    assert guide.frame_up == (0, 0, 1)


def test_tube_view_keeps_guide_alive(q):
    guide = q.HierarchyGuide()
    guide.tube.width = [0.7]
    tube = guide.tube
    del guide
    gc.collect()
    assert tube.width == pytest.approx([0.7])
    tube.width = [0.9]
    assert tube.width_at(0.5) == pytest.approx(0.9)


def test_points_reader(q):
    guide = q.HierarchyGuide()
    guide.points = np.array([[0, 0, 0], [1, 2, 3]], dtype=np.float32)
    assert guide.points[1] == (1, 2, 3)
    with pytest.raises(TypeError, match=r"^expected a sequence of points \(Vec3 or 3 numbers\) or a float buffer"):
        guide.points = 5
    with pytest.raises(ValueError, match=r"point buffer must be shaped \(n, 3\)"):
        guide.points = np.zeros((3, 4), dtype=np.float32)
    with pytest.raises(ValueError, match="point buffer length is not a multiple of 3"):
        guide.points = np.zeros(7, dtype=np.float32)
    assert guide.points == [q.Vec3(0, 0, 0), q.Vec3(1, 2, 3)]


def test_read_only_members(q):
    guide = q.HierarchyGuide()
    for name in ("root_local", "frame_up_local", "offsets", "is_child", "follows_parent"):
        with pytest.raises(AttributeError):
            setattr(guide, name, [])


def test_integer_and_bool_fields(q):
    guide = q.HierarchyGuide()
    guide.group = 2**32 - 1
    assert guide.group == 2**32 - 1
    assert repr(guide) == "<HierarchyGuide id=0 group=4294967295 parent=0 points=0>"
    for bad in (-1, 2**32, 1.0, "3"):
        with pytest.raises(TypeError):
            guide.group = bad
        assert guide.group == 2**32 - 1
    guide.id = 2**64 - 1
    assert guide.id == 2**64 - 1
    with pytest.raises(TypeError):
        guide.id = 2**64
    with pytest.raises(TypeError):
        guide.parent = -1
    guide.group = True
    assert guide.group == 1

    for value, stored in ((None, False), (2, True), (0.0, False), (True, True), (0, False)):
        guide.locked = value
        assert guide.locked is stored
    guide.own_segments = True
    for bad in ("x", [1]):
        with pytest.raises(TypeError):
            guide.own_segments = bad
        assert guide.own_segments is True
    with pytest.raises(TypeError):
        guide.attributes = {"a": "not a number"}


def test_guide_group(q):
    group = q.GuideGroup()
    assert repr(group) == "<GuideGroup id=0 name='' parent=0>"
    group.id, group.name, group.parent = 3, "hair", 1
    assert repr(group) == "<GuideGroup id=3 name='hair' parent=1>"
    for segments in (-5, 1000, 0):
        group.segments = segments
        assert group.segments == segments
    with pytest.raises(TypeError):
        group.parent = -1
    with pytest.raises(TypeError):
        group.id = 2**32
    assert not (q.GuideGroup() == q.GuideGroup())
    assert q.GuideGroup.segments.__doc__ == "Segments the group's new guides get (0: the tool's own)"


def test_child_generation_params(q):
    defaults = q.ChildGenerationParams()
    given = q.ChildGenerationParams(5, 0.8, 1.0, 0.0, 0.1, 0.35, 0)
    fields = ("count", "root_spread", "tip_spread", "twist", "jitter", "child_tube_scale", "seed")
    assert [getattr(defaults, f) for f in fields] == [getattr(given, f) for f in fields]
    assert defaults.count == 5 and defaults.seed == 0
    assert defaults.child_tube_scale == 0.3499999940395355
    odd = q.ChildGenerationParams(count=0, root_spread=-1.0)
    assert odd.count == 0 and odd.root_spread == -1.0
    with pytest.raises(TypeError):
        defaults.count = 2.0
    defaults.jitter = 1
    assert defaults.jitter == 1.0 and isinstance(defaults.jitter, float)
    with pytest.raises(TypeError):
        defaults.twist = "0.5"
    assert "root_spread: float = 0.800000011920929" in q.ChildGenerationParams.__init__.__doc__


def test_tube_and_root_flags_travel_with_the_guide(q):
    from hierarchy_fixtures import standing

    guide = q.HierarchyGuide()
    assert guide.tubeless is False and guide.unrooted is False
    for name in ("tubeless", "unrooted"):
        for value, stored in ((True, True), (None, False), (2, True), (0.0, False)):
            setattr(guide, name, value)
            assert getattr(guide, name) is stored
        setattr(guide, name, True)
        for bad in ("x", [1]):
            with pytest.raises(TypeError):
                setattr(guide, name, bad)
            assert getattr(guide, name) is True

    # A hierarchy rebuilt guide by guide from another's guides is the same
    # hierarchy, flags and all.
    h = q.GuideHierarchy()
    group = h.add_group("primary")
    h.add_guide(group, standing(0.0), tubeless=True)
    h.add_guide(group, standing(1.0), unrooted=True)
    h.add_guide(group, standing(2.0), q.TubeProfile(shape="ribbon"), 9, True, True)
    h.add_guide(group, standing(3.0))
    read = q.GuideHierarchy.from_json(h.to_json())
    assert [(g.tubeless, g.unrooted) for g in read.guides] == [(True, False), (False, True), (True, True),
                                                                (False, False)]
    rebuilt = q.GuideHierarchy()
    into = rebuilt.add_group("primary")
    for g in read.guides:
        rebuilt.add_guide(into, g.points, g.tube, g.id, tubeless=g.tubeless, unrooted=g.unrooted)
    assert rebuilt.to_json() == h.to_json()
    assert rebuilt.content_hash() == h.content_hash()


# Every field a script can set on a HierarchyGuide, and how a hierarchy rebuilt guide by guide from another's
# `guides` takes it back: an argument of add_guide or add_child_guide, or a method of the hierarchy.
def rebuild(q, read):
    """A hierarchy made again from another's groups and guides, guide by guide (parents first)."""
    rebuilt = q.GuideHierarchy()
    groups = {}
    for group in read.groups:
        groups[group.id] = rebuilt.add_group(group.name, groups.get(group.parent, 0))
    for g in read.guides:
        if g.parent:
            rebuilt.add_child_guide(groups[g.group], g.parent, g.points, g.tube, frame_up=g.frame_up,
                                    own_segments=g.own_segments)
        else:
            rebuilt.add_guide(groups[g.group], g.points, g.tube, g.id, tubeless=g.tubeless, unrooted=g.unrooted,
                              frame_up=g.frame_up, own_segments=g.own_segments)
        for name, value in g.attributes.items():
            rebuilt.set_attribute(g.id, name, value)
        for name, values in g.point_attributes.items():
            rebuilt.set_point_attribute(g.id, name, values)
        if g.locked:
            rebuilt.lock(g.id)
    return rebuilt


CARRIED_BY = {
    "id": "add_guide id (a child's is given it again in order)",
    "group": "add_guide / add_child_guide group",
    "parent": "add_child_guide parent",
    "points": "add_guide / add_child_guide points",
    "tube": "add_guide / add_child_guide tube",
    "tubeless": "add_guide tubeless",
    "unrooted": "add_guide unrooted",
    "frame_up": "add_guide / add_child_guide frame_up",
    "own_segments": "add_guide / add_child_guide own_segments",
    "attributes": "set_attribute",
    "point_attributes": "set_point_attribute",
    "locked": "lock",
    "root": "evaluate (on the same scalp: the same roots)",
}


def test_every_settable_field_of_a_guide_comes_back_in_a_hierarchy_rebuilt_from_its_guides(q):
    from hierarchy_fixtures import grid_scalp, standing

    settable = {name for name in dir(q.HierarchyGuide) if isinstance(getattr(q.HierarchyGuide, name), property) and
                getattr(q.HierarchyGuide, name).fset is not None}
    assert settable == set(CARRIED_BY)

    # Each field away from a new guide's value, set the way a script sets it (the roots by a scalp, below).
    h = q.GuideHierarchy()
    primary = h.add_group("primary")
    a = h.add_guide(primary, standing(-1.0, count=6), q.TubeProfile(shape="ribbon"), 5, tubeless=True)
    b = h.add_guide(primary, standing(1.0, count=6), unrooted=True)
    kids = h.add_group("kids", primary)
    child = h.add_child_guide(kids, a, [(-0.9, 0.0, 0.0), (-0.9, 0.1, 0.5), (-0.8, 0.2, 1.0)])
    h.lock(child)
    h.resample([b], 8)  # a guide of its own segment count
    h.pose(a, [(-1.0, 0.0, 0.0), (-1.0, 0.5, 0.5), (-1.0, 0.7, 1.0)])  # turns its up vector
    h.set_attribute(a, "clump", 0.25)
    h.set_point_attribute(b, "wave", [0.0, 1.0])
    read = q.GuideHierarchy.from_json(h.to_json())
    fresh = q.HierarchyGuide()
    for name in set(CARRIED_BY) - {"root"}:
        assert any(getattr(g, name) != getattr(fresh, name) for g in read.guides), name

    rebuilt = rebuild(q, read)
    for name in CARRIED_BY:
        assert [getattr(g, name) for g in rebuilt.guides] == [getattr(g, name) for g in read.guides], name
    assert rebuilt.to_json() == read.to_json()
    assert rebuilt.content_hash() == read.content_hash()
    # Bound to one scalp, both root every guide alike.
    scalp = grid_scalp(q, n=8)
    read.evaluate(scalp)
    rebuilt.evaluate(scalp)
    assert any(g.root != fresh.root for g in read.guides)
    assert rebuilt.to_json() == read.to_json()


def test_the_fields_add_guide_takes_are_refused_when_they_are_no_values(q):
    from hierarchy_fixtures import standing

    h = q.GuideHierarchy()
    group = h.add_group("primary")
    kids = h.add_group("kids", group)
    parent = h.add_guide(group, standing(0.0))
    for bad in ((float("nan"), 0, 1), (0, float("inf"), 0)):
        for add in (lambda: h.add_guide(group, standing(0.0), frame_up=bad),
                    lambda: h.add_child_guide(kids, parent, standing(0.1), frame_up=bad)):
            with pytest.raises(ValueError, match="frame_up"):
                add()
    assert len(h) == 1
    with pytest.raises(TypeError):
        h.add_guide(group, standing(0.0), frame_up="up")
    with pytest.raises(TypeError):
        h.add_guide(group, standing(0.0), own_segments="yes")
    guide = h.guide(h.add_guide(group, standing(0.0), frame_up=(0, 1, 0), own_segments=True))
    assert guide.frame_up == (0, 1, 0) and guide.own_segments is True
