import pytest

from hierarchy_fixtures import grid_scalp, primaries, standing

SQUARE = [(-1, -1), (1, -1), (1, 1), (-1, 1)]


def test_content_hash(q):
    h, group, (a,) = primaries(q, [0.0])
    first = h.content_hash()
    assert isinstance(first, int) and h.content_hash() == first and h.copy().content_hash() == first
    h.set_attribute(a, "clump", 0.5)
    assert h.content_hash() != first


def test_point_edits(q):
    h, group, (a, b) = primaries(q, [0.0, 1.0])
    h.set_points(a, [(0, 0, 0), (0, 0, 2)])
    assert h.guide_points(a) == [q.Vec3(0, 0, 0), q.Vec3(0, 0, 2)]
    with pytest.raises(ValueError, match="^setPoints: unknown guide$"):
        h.set_points(999, [(0, 0, 0), (0, 0, 1)])
    with pytest.raises(TypeError, match="^expected a sequence of points"):
        h.set_points(a, None)


def test_resample(q):
    h, group, (a, b) = primaries(q, [0.0, 1.0])
    for bad in (0, 257, -1):
        with pytest.raises(ValueError, match="^resample: segments are 1 to 256$"):
            h.resample([a], bad)
    assert len(h.guide_points(a)) == 5
    with pytest.raises(ValueError, match="^resample: no guide 999$"):
        h.resample([a, 999, b], 3)
    assert len(h.guide_points(a)) == 4 and len(h.guide_points(b)) == 5
    h.set_attribute(b, "freeze", 1.0)
    assert h.resample([a, b], 6) == 1 and len(h.guide_points(b)) == 5
    h.set_group_segments(group, 2)
    assert h.reset_group_segments(group) == 2 and len(h.guide_points(a)) == 3
    with pytest.raises(ValueError, match="^resetGroupSegments: unknown group$"):
        h.reset_group_segments(9)


def test_tube_shapes(q):
    h, group, ids = primaries(q, [0.0, 1.0, 2.0])
    assert h.tube_shapes() == []
    h.set_tube_shape("box", SQUARE, smooth=False)
    for gid in ids:
        h.set_tube_shape_of(gid, "box")
    shapes = h.tube_shapes()
    assert [s["name"] for s in shapes] == ["box"]
    assert list(shapes[0]) == ["name", "points", "smooth", "outline", "corners", "users"]
    assert shapes[0]["users"] == 3 and shapes[0]["smooth"] is False
    with pytest.raises(ValueError, match="^no tube shape named 'x'$"):
        h.set_tube_shape_of(ids[0], "x")
    with pytest.raises(ValueError, match="^no guide 999$"):
        h.set_tube_shape_of(999, "box")
    with pytest.raises(ValueError, match="^a tube shape needs a name$"):
        h.set_tube_shape("", SQUARE)
    with pytest.raises(ValueError, match="^tube shape 'bad': at least 3 points, apart$"):
        h.set_tube_shape("bad", [(0, 0), (1, 1)])
    h.rename_tube_shape("box", "square")
    assert [s["name"] for s in h.tube_shapes()] == ["square"]
    with pytest.raises(ValueError, match="^no tube shape named 'box'$"):
        h.rename_tube_shape("box", "other")
    h.set_tube_shape_of(ids[2], "blade")
    assert h.guide(ids[2]).tube.shape == "blade"
    assert h.remove_tube_shape("square") == 2
    assert h.guide(ids[0]).tube.shape == "round" and h.tube_shapes() == []
    with pytest.raises(ValueError, match="^no tube shape named 'square'$"):
        h.remove_tube_shape("square")


def test_remove_tube_shape_of_three_guides(q):
    h, group, ids = primaries(q, [0.0, 1.0, 2.0])
    h.set_tube_shape("leaf", [(0, -1), (1, 0), (0, 1), (-1, 0)])
    for gid in ids:
        h.set_tube_shape_of(gid, "leaf")
    assert h.remove_tube_shape("leaf") == 3


def test_attributes_and_layers(q):
    h, group, (a, b) = primaries(q, [0.0, 1.0])
    kids = h.add_group("kids", group)
    child = h.add_child_guide(kids, a, standing(0.1))
    h.set_attribute(a, "clump", 0.25)
    h.set_attribute(999, "clump", 1.0)
    assert h.effective_attribute(child, "clump") == 0.25
    assert h.effective_attribute(child, "absent") is None
    with pytest.raises(KeyError) as error:
        h.effective_attribute(999, "clump")
    assert error.value.args[0] == "unknown guide 999"
    assert h.effective_attributes(h.guide(child)) == {"clump": 0.25}
    assert h.has_attributes() and not h.has_point_attributes()
    h.set_point_attribute(a, "width", [0.0, 0.5, 1.0])
    assert h.guide(a).point_attributes["width"] == pytest.approx([0.0, 0.25, 0.5, 0.75, 1.0])
    assert h.effective_point_attributes(h.guide(child))["width"] == pytest.approx([0.0, 0.25, 0.5, 0.75, 1.0])
    assert h.point_attribute_names() == ["width"] and h.attribute_names() == ["clump", "width"]
    h.rename_attribute("clump", "clump")
    with pytest.raises(ValueError, match="^a guide attribute named 'width' already exists$"):
        h.rename_attribute("clump", "width")
    h.rename_attribute("clump", "bunch")
    assert h.effective_attribute(child, "bunch") == 0.25
    h.set_point_attribute(a, "width", [])
    assert not h.has_point_attributes()
    h.remove_attribute("bunch")
    assert not h.has_attributes()
    only_layers = q.GuideHierarchy(h)
    only_layers.set_point_attribute(b, "w", [1.0])
    assert not only_layers.has_attributes() and only_layers.has_point_attributes()


def test_flatten(q):
    h, group, (a, b) = primaries(q, [0.0, 1.0])
    kids = h.add_group("kids", group)
    child = h.add_child_guide(kids, a, standing(0.1))
    h.set_attribute(a, "clump", 0.75)
    h.set_tube_shape("box", SQUARE)
    h.evaluate()
    flat = h.flatten()
    assert [g.id for g in flat.guides] == [child]
    assert flat.guides[0].attributes == {"clump": 0.75}
    assert [g.id for g in h.flatten(0).guides] == [a, b]
    assert [g.id for g in h.flatten_group(group).guides] == [a, b]
    assert len(h.flatten_group(99)) == 0


def test_json(q):
    h, group, (a, b) = primaries(q, [0.0, 1.0])
    h.generate_children(group, "kids")
    h.set_tube_shape("box", SQUARE)
    h.set_tube_shape_of(a, "box")
    h.evaluate(grid_scalp(q))
    back = q.GuideHierarchy.from_json(h.to_json())
    assert (len(back.groups), len(back)) == (2, 12) and back.load_warnings == []
    assert back.bound_topology() == h.bound_topology()
    assert [s["name"] for s in back.tube_shapes()] == ["box"]
    assert len(q.GuideHierarchy.from_json("")) == 0 and len(q.GuideHierarchy.from_json(" \n")) == 0
    with pytest.raises(RuntimeError, match="^invalid guide data: "):
        q.GuideHierarchy.from_json("x")
    with pytest.raises(RuntimeError):
        q.GuideHierarchy.from_json('{"version": 999, "groups": [], "guides": []}')


def test_json_warns_of_a_missing_library_shape(q):
    import json

    h, group, (a, b) = primaries(q, [0.0, 1.0])
    h.set_tube_shape("box", SQUARE)
    h.set_tube_shape_of(a, "box")
    h.set_tube_shape_of(b, "box")
    document = json.loads(h.to_json())
    document["tubeShapes"] = []
    back = q.GuideHierarchy.from_json(json.dumps(document))
    assert back.load_warnings == [
        "tube shape 'box' is not in the groom's shape library: 2 guides taking it loaded round"]
    assert back.copy().load_warnings == back.load_warnings
    assert back.guide(a).tube.shape == "round"
