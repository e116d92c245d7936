import json

import pytest

from asset_fixtures import QUAD_POINTS, QUAD_TRIANGLES


@pytest.fixture
def scalp(q):
    return q.ScalpMesh(QUAD_POINTS, QUAD_TRIANGLES)


@pytest.fixture
def parts(q, scalp):
    s = q.PartSet()
    s.add("a", [(0.1, 0.5, 0), (0.9, 0.5, 0)], scalp)
    s.add("b", [(0.5, 0.1, 0), (0.5, 0.9, 0)], scalp)
    return s


def test_new_part_set(q):
    s = q.PartSet()
    assert s.empty and len(s) == 0 and s.find("x") is None and s.parts == []
    part = q.Part()
    assert part.name == "" and part.points == [] and repr(part) == "<Part '' points=0>"


@pytest.mark.parametrize("text", ["", "  \n\t\r "])
def test_blank_json_gives_an_empty_set(q, text):
    assert q.PartSet.from_json(text).empty


def test_json_round_trip_and_hash(q, parts):
    back = q.PartSet.from_json(parts.to_json())
    assert [p.name for p in back.parts] == ["a", "b"]
    assert back.content_hash() == parts.content_hash()
    with pytest.raises(RuntimeError, match="^invalid part data: "):
        q.PartSet.from_json("{")


def test_add_names_and_samples(q, scalp):
    s = q.PartSet()
    stroke = [(0.1, 0.2, 0), (0.8, 0.3, 0)]
    assert s.add("", stroke, scalp) == "part"
    second = s.add("part", stroke, scalp)
    assert second != "part" and s.parts[1].name == second
    t = q.PartSet()
    t.add("x", stroke, scalp, samples=64)
    u = q.PartSet()
    u.add("x", stroke, scalp)
    assert t.content_hash() == u.content_hash()


def test_add_and_from_points_errors_leave_the_set(q, scalp, parts):
    before = parts.content_hash()
    cases = [
        (TypeError, "expected a sequence of points", 5),
        (ValueError, "point buffer length is not a multiple of 3", memoryview(bytearray(16)).cast("f")),
        (ValueError, "a part needs a longer stroke", [(0.5, 0.5, 0)]),
    ]
    for error, message, points in cases:
        with pytest.raises(error, match=message):
            parts.add("c", points, scalp)
    with pytest.raises(ValueError, match="a part needs at least two points on the scalp"):
        q.PartSet.from_points("c", [(0.5, 0.5, 0)], scalp)
    assert parts.content_hash() == before and len(parts) == 2


def test_from_points_is_a_part_of_its_own(q, scalp):
    part = q.PartSet.from_points("p", [(0.2, 0.2, 0), (0.7, 0.4, 0)], scalp)
    assert repr(part) == "<Part 'p' points=2>"
    assert all(r.face >= 0 for r in part.points)


def test_views_edit_the_set_and_find_copies(q, parts):
    parts.parts[0].name = "renamed"
    assert parts.parts[0].name == "renamed"
    found = parts.find("renamed")
    found.name = "other"
    assert parts.find("other") is None
    root = parts.parts[1].points[0]
    assert isinstance(root, q.StrandRoot)
    root.u = 0.125
    assert parts.parts[1].points[0].u == 0.125
    listed = parts.parts
    listed.append(q.Part())
    assert len(parts) == 2


def test_assigning_parts_and_points_copies(q, parts):
    mine = q.Part()
    mine.name = "mine"
    mine.points = [q.StrandRoot(0, 0.1, 0.1), q.StrandRoot(1, 0.2, 0.2)]
    parts.parts = [mine, parts.parts[0]]
    mine.name = "changed"
    assert [p.name for p in parts.parts] == ["mine", "a"]
    assert parts.parts[0].points == [q.StrandRoot(0, 0.1, 0.1), q.StrandRoot(1, 0.2, 0.2)]
    with pytest.raises(TypeError):
        parts.parts = "ab"


# A view never reaches a list its owner replaced: it raises IndexError.
@pytest.mark.parametrize(
    "change",
    [
        lambda s: setattr(s, "parts", []),
        lambda s: setattr(s, "parts", [q_part for q_part in s.parts]),
        lambda s: s.remove("a"),
    ],
)
def test_stale_part_views_raise(q, parts, change):
    part = parts.parts[0]
    root = part.points[0]
    change(parts)
    with pytest.raises(IndexError):
        part.name
    with pytest.raises(IndexError):
        part.name = "x"
    with pytest.raises(IndexError):
        root.face
    with pytest.raises(IndexError):
        repr(root)


def test_views_outlive_growth_and_their_set(q, scalp, parts):
    part = parts.parts[0]
    root = part.points[0]
    for i in range(40):
        parts.add("more", [(0.1, 0.1 + i * 0.01, 0), (0.9, 0.2, 0)], scalp)
    assert part.name == "a" and root.face >= 0
    del parts
    assert part.name == "a"


def test_stale_root_views_after_points_assignment(q, parts):
    part = parts.parts[0]
    root = part.points[1]
    part.points = part.points + [q.StrandRoot(0, 0.5, 0.5)]
    with pytest.raises(IndexError):
        root.u
    assert len(parts.parts[0].points) == 3 and part.name == "a"


def test_remove_takes_the_first_match(q, scalp):
    s = q.PartSet()
    twin = q.Part()
    twin.name = "t"
    other = q.Part()
    other.name = "t"
    other.points = [q.StrandRoot(0, 0.1, 0.1)]
    s.parts = [twin, other, q.Part()]
    assert s.remove("t") is True
    assert [len(p.points) for p in s.parts] == [1, 0]
    assert s.remove("nope") is False and len(s) == 2


def test_transferred(q, scalp, parts):
    other = q.ScalpMesh(QUAD_POINTS, QUAD_TRIANGLES)
    moved = parts.transferred(scalp, other)
    assert [p.name for p in moved.parts] == ["a", "b"]
    with pytest.raises(ValueError, match="transfer: the new scalp has no faces"):
        parts.transferred(scalp, q.ScalpMesh())


def test_part_lines_and_sides(q, scalp, parts):
    lines = q.PartLines(parts, scalp)
    assert not lines.empty and lines.names == ["a", "b"]
    assert len(lines.lines) == 2 and all(isinstance(p, q.Vec3) for p in lines.lines[0])
    above = lines.side_of((0.3, 0.6, 0), "a")
    below = lines.side_of((0.3, 0.4, 0), "a")
    assert above.part == 0 and above.side != 0 and below.side == -above.side
    assert q.PartLines.separated(above, below) and not q.PartLines.separated(above, above)
    assert repr(above).startswith("<Side side=") and "segment" not in repr(above)
    away = lines.away_from(above, (0, 0, 1))
    assert away.length() == pytest.approx(1.0)
    assert lines.content_hash() == q.PartLines(parts, scalp).content_hash()
    with pytest.raises(TypeError):
        q.PartLines.Side()


def test_empty_part_lines(q, scalp):
    lines = q.PartLines(q.PartSet(), scalp)
    assert lines.empty and lines.names == [] and lines.lines == []
    side = lines.side_of((0.5, 0.5, 0))
    assert (side.side, side.part, side.segment, side.distance) == (0, -1, 0, 0.0)
    assert repr(side) == "<Side side=0 part=-1 distance=0.000000>"
    assert lines.away_from(side, (0, 0, 1)) == (0, 0, 0)


def test_away_from_refuses_a_side_of_other_lines(q, scalp, parts):
    lines = q.PartLines(parts, scalp)
    one = q.PartSet()
    one.parts = [parts.parts[0]]
    fewer = q.PartLines(one, scalp)
    side = lines.side_of((0.6, 0.3, 0), "b")
    assert side.part == 1 and side.side != 0
    with pytest.raises(ValueError, match="away_from: the side is not of these part lines"):
        fewer.away_from(side, (0, 0, 1))


def test_none_for_a_class_argument(q, scalp):
    with pytest.raises(TypeError):
        q.PartLines(None, scalp)
    with pytest.raises(TypeError):
        q.PartLines(q.PartSet(), "scalp")


def test_auto_parts_of_strands_splitting(q, scalp):
    strands = q.StrandSet()
    for i in range(10):
        x = 0.05 + i * 0.1
        dx = -1 if x < 0.5 else 1
        strands.add_strand(i, [(x, 0.5, 0), (x + 0.1 * dx, 0.5, 0.1)])
    result = q.auto_parts(strands, scalp, 45.0, 0.0)
    assert isinstance(result, q.PartSet)
    assert all(p.name.startswith("auto") for p in result.parts)


def test_transferred_by_fit_and_mapping(q, scalp, parts):
    other = q.ScalpMesh(QUAD_POINTS, QUAD_TRIANGLES)
    identity = parts.transferred(scalp, other, fit=q.ScalpFit())
    assert identity.content_hash() == parts.transferred(scalp, other).content_hash()
    mapped = parts.transferred(mapping=q.ScalpMapping(scalp, other))
    assert [p.name for p in mapped.parts] == ["a", "b"]


def test_part_lines_node_values_are_shared(q, probe, scalp, parts):
    lines = q.PartLines(parts, scalp)
    assert probe.value_index(lines) == 5
    assert probe.echo_value(lines) is lines


def test_views_copy_and_pickle_as_plain_values(q, parts):
    import copy
    import pickle

    root = parts.parts[0].points[0]
    for made in (copy.copy(root), copy.deepcopy(root), pickle.loads(pickle.dumps(root))):
        assert type(made) is q.StrandRoot and made == root
    pin = q.FlowPin()
    pin.local = (0, 1, 0)
    assert type(copy.copy(pin.local)) is q.Vec3 and pickle.loads(pickle.dumps(pin.local)) == (0, 1, 0)
    for record in (parts.parts[0], q.FlowPin(), parts):
        with pytest.raises(TypeError):
            copy.copy(record)
