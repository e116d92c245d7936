import copy

import pytest

from hierarchy_fixtures import grid_scalp, primaries, standing


def test_new_hierarchy(q):
    h = q.GuideHierarchy()
    assert (h.max_depth(), h.group_depth(1), h.find_group("any"), h.bound_topology()) == (-1, -1, 0, 0)
    assert h.guide(1) is None and h.group(1) is None and h.guide_ids() == [] and h.groups == [] and h.guides == []
    assert repr(h) == "<GuideHierarchy groups=0 guides=0>" and len(h) == 0
    assert h.guides_in_group(1) == [] and h.children_of(1) == []


def test_groups_and_guides(q):
    h = q.GuideHierarchy()
    assert h.add_group("primary") == 1
    assert h.add_group(name="sub", parent=1) == 2
    assert h.group_depth(2) == 1 and h.max_depth() == 1
    with pytest.raises(ValueError, match="^addGroup: group 'primary' exists$"):
        h.add_group("primary")
    with pytest.raises(ValueError, match="^addGroup: unknown parent group$"):
        h.add_group("x", 5)
    assert h.add_guide(1, [(0, 0, 0), (0, 0, 1)]) == 1
    assert h.add_guide(1, [(1, 0, 0), (1, 0, 1)], id=7) == 7
    with pytest.raises(ValueError, match="^addGuide: duplicate guide id$"):
        h.add_guide(1, [(2, 0, 0), (2, 0, 1)], q.TubeProfile(), 7)
    with pytest.raises(ValueError, match="^addGuide: primary guides belong in root groups$"):
        h.add_guide(2, [(0, 0, 0), (0, 0, 1)])
    with pytest.raises(TypeError, match="^expected a sequence of points"):
        h.add_guide(1, "points")
    assert repr(h) == "<GuideHierarchy groups=2 guides=2>" and len(h) == 2
    assert h.guide_ids() == [1, 7] and h.guides_in_group(1) == [1, 7]
    assert h.guide_points(7) == [q.Vec3(1, 0, 0), q.Vec3(1, 0, 1)]
    with pytest.raises(KeyError) as error:
        h.guide_points(999)
    assert error.value.args[0] == "unknown guide 999"
    # Records come out as copies.
    h.group(1).name = "changed"
    h.guides[0].parent = 5
    h.guide(1).id = 9
    assert h.group(1).name == "primary" and h.guide(1).parent == 0 and h.find_group("primary") == 1
    h.rename_group(2, "kids")
    assert [g.name for g in h.groups] == ["primary", "kids"]
    with pytest.raises(ValueError, match="^no such guide group$"):
        h.rename_group(9, "other")


def test_group_ids_out_of_engine_range(q):
    h, group, ids = primaries(q, [0.0])
    for big in (2**31, 2**32 - 1):
        assert h.group(big) is None and h.group_depth(big) == -1 and h.guides_in_group(big) == []
        with pytest.raises(ValueError, match="^addGroup: unknown parent group$"):
            h.add_group("x", big)
        h.remove_group(big)
    for bad in (-1, 2**32, 1.0):
        with pytest.raises(TypeError):
            h.group(bad)
    assert len(h) == 1


def test_remove_group_of_an_absent_name_removes_nothing(q):
    h, group, ids = primaries(q, [0.0, 1.0])
    h.add_group("sub", group)
    h.remove_group(h.find_group("absent"))
    h.remove_group(q.NO_GROUP)
    assert len(h) == 2 and len(h.groups) == 2
    h.remove_group(group)
    assert len(h) == 0 and h.groups == []


def test_copies_are_independent(q):
    h, group, ids = primaries(q, [0.0])
    copies = [h.copy(), copy.copy(h), copy.deepcopy(h), q.GuideHierarchy(h), h.__deepcopy__({})]
    for other in copies:
        assert other is not h and other.content_hash() == h.content_hash()
        other.add_group("more")
        other.add_guide(group, standing(3.0))
    assert len(h.groups) == 1 and len(h) == 1
    with pytest.raises(TypeError):
        h.__deepcopy__([])


def test_group_segments(q):
    h = q.GuideHierarchy()
    group = h.add_group("primary")
    for bad in (-1, 257):
        with pytest.raises(ValueError, match="^setGroupSegments: segments are 0 to 256$"):
            h.set_group_segments(group, bad)
    for good in (0, 256):
        h.set_group_segments(group, good)
        assert h.group(group).segments == good
    with pytest.raises(ValueError, match="^setGroupSegments: unknown group$"):
        h.set_group_segments(9, 3)


def test_generate_children(q):
    h, group, ids = primaries(q, [0.0, 1.0])
    params = q.ChildGenerationParams()
    params.count = 3
    kids = h.generate_children(group, "kids", params)
    assert len(h.guides_in_group(kids)) == 6
    assert h.generate_children(group, "kids", params, []) == kids
    assert len(h.guides_in_group(kids)) == 6
    assert h.generate_children(group, "kids", params, [ids[0]]) == kids
    assert len(h.children_of(ids[0])) == 3 and len(h.guides_in_group(kids)) == 6
    before = h.content_hash()
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type"):
        h.generate_children(group, "kids", params, "x")
    assert h.content_hash() == before
    with pytest.raises(ValueError, match="^generateChildren: unknown parent group$"):
        h.generate_children(9, "kids")
    with pytest.raises(ValueError, match="^generateChildren: guide 999 is not in the parent group$"):
        h.generate_children(group, "kids", parents=[999])
    # Default params: five per parent.
    other = h.generate_children(group, "five")
    assert len(h.guides_in_group(other)) == 10


def test_add_child_guide(q):
    h, group, ids = primaries(q, [0.0])
    kids = h.add_group("kids", group)
    child = h.add_child_guide(kids, ids[0], standing(0.05, count=3))
    assert h.guide(child).tube.width == pytest.approx([0.035, 0.035])
    assert h.guide(child).parent == ids[0] and h.children_of(ids[0]) == [child]
    tube = q.TubeProfile()
    tube.width = [0.2, 0.1]
    own = h.add_child_guide(kids, ids[0], standing(0.1, count=3), tube)
    assert h.guide(own).tube.width == pytest.approx([0.2, 0.1])
    with pytest.raises(ValueError, match="^addChildGuide: not a child group$"):
        h.add_child_guide(group, ids[0], standing(0.1))
    with pytest.raises(ValueError, match="^addChildGuide: a guide needs at least 2 points$"):
        h.add_child_guide(kids, ids[0], [(0, 0, 0)])


def test_evaluation_and_pose(q):
    scalp = grid_scalp(q)
    h, group, ids = primaries(q, [0.5, 1.0])
    kids = h.generate_children(group, "kids")
    h.evaluate(scalp)
    assert h.bound_topology() != 0
    child = h.children_of(ids[0])[0]
    before = h.guide_points(child)
    h.pose(ids[0], [(0.5, 0, 0)])
    assert h.guide_points(ids[0]) == [q.Vec3(*p) for p in standing(0.5)]
    h.pose(ids[0], [(0.5, 0, 0), (0.5, 0, 0.5), (0.9, 0, 1.0), (1.2, 0, 1.3), (1.5, 0, 1.5)])
    h.evaluate_descendants(scalp, [ids[0]])
    assert h.guide_points(child) != before
    h.evaluate_subtrees(None, [ids[1], 999])
    h.evaluate(None)
    assert len(h.guides_in_group(kids)) == 10


def test_mirror_group(q):
    h, group, (right, left, middle) = primaries(q, [1.0, -1.0, 0.0])
    kids = h.generate_children(group, "kids")
    with pytest.raises(ValueError, match="^mirrorGroup: axis must be 0, 1 or 2$"):
        h.mirror_group(group, 3, 0.0, True)
    with pytest.raises(ValueError, match="^mirrorGroup: axis must be 0, 1 or 2$"):
        h.mirror_group(group, -1, 0.0, True)
    with pytest.raises(ValueError, match="^mirrorGroup: mirror root groups \\(then regenerate children\\)$"):
        h.mirror_group(kids, 0, 0.0, True)
    added = h.mirror_group(group, 0, 0.0, True)
    assert len(added) == 1
    assert h.guide_points(added[0])[0] == q.Vec3(-1, 0, 0)
    assert h.guide(left) is None and h.children_of(left) == []
    assert h.guide(middle) is not None and h.guide(right) is not None
    assert h.children_of(added[0]) == [] and len(h.children_of(right)) == 5


def test_mirror_all(q):
    h, group, (primary,) = primaries(q, [1.0])
    kids = h.add_group("kids", group)
    child = h.add_child_guide(kids, primary, standing(1.05))
    with pytest.raises(ValueError, match="^mirrorAll: axis must be 0, 1 or 2$"):
        h.mirror_all(3, 0.0, True)
    added = h.mirror_all(axis=0, center=0.0, from_positive=True)
    assert len(added) == 2
    assert h.guide(added[1]).parent == added[0] and h.guide(added[1]).group == kids
    assert h.guide_points(added[1])[0] == q.Vec3(-1.05, 0, 0)
    assert h.guide(child) is not None


def test_restructuring(q):
    h, group, (a, b) = primaries(q, [0.0, 2.0])
    kids = h.add_group("kids", group)
    child = h.add_child_guide(kids, a, standing(0.1))
    h.reparent([child], b)
    assert h.guide(child).parent == b
    with pytest.raises(ValueError, match="^reparent: unknown parent guide$"):
        h.reparent([child], 999)
    h.lock(child)
    assert h.guide(child).locked
    h.unlock(child)
    assert not h.guide(child).locked
    h.promote_group(kids)
    assert h.group(kids).parent == 0 and h.guide(child).parent == 0
    with pytest.raises(ValueError, match="^promoteGroup: 'kids' is already a root group$"):
        h.promote_group(kids)
    h.demote_group(kids, group)
    assert h.group(kids).parent == group and h.guide(child).parent == a
    h.remove_guides([a, 999])
    assert h.guide(a) is None and h.guide(child) is None and h.guide_ids() == [b]


def test_transfer(q):
    old = grid_scalp(q)
    new = q.ScalpMesh([(p.x, p.y, 1.0) for p in old.points], old.triangles)
    h, group, (a, b) = primaries(q, [0.5, -1.0])
    h.evaluate(old)
    by_default, by_fit, by_mapping = h.copy(), h.copy(), h.copy()
    by_default.transfer(old, new)
    by_fit.transfer(from_mesh=old, to_mesh=new, fit=q.ScalpFit())
    by_mapping.transfer(q.ScalpMapping(old, new))
    assert tuple(by_default.guide_points(a)[0]) == pytest.approx((0.5, 0, 1.0))
    assert by_default.to_json() == by_fit.to_json() == by_mapping.to_json()
    with pytest.raises(ValueError, match="^transfer: the new scalp has no faces$"):
        h.transfer(old, q.ScalpMesh())
    for args in ((None, new), (old, None), (old, new, None)):
        with pytest.raises(TypeError):
            h.transfer(*args)
    assert h.guide_points(a)[0] == q.Vec3(0.5, 0, 0)


def test_group_ids_end_at_the_largest(q):
    h = q.GuideHierarchy.from_json('{"version":1,"groups":[{"id":2147483646,"name":"a"},{"id":2147483647,"name":"b"}]}')
    with pytest.raises(ValueError, match="^addGroup: no group ids left$"):
        h.add_group("c")
    assert [g.id for g in h.groups] == [2147483646, 2147483647]
