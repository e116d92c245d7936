import pytest

from hierarchy_meshes import grid, grid_arrays


@pytest.fixture
def editor(q):
    return q.TransferMarkerEditor()


def test_marker_side_enum(q):
    assert int(q.MarkerSide.OLD) == 0 and int(q.MarkerSide.NEW) == 1
    assert q.MarkerSide.NEW != 1 and not hasattr(q, "OLD") and not hasattr(q, "NEW")
    assert int(q.MarkerSide(-(2**31))) == -(2**31)
    with pytest.raises(TypeError):
        q.MarkerSide(2**31)


def test_side_reader(q, editor):
    editor.add("old", (1, 2, 3))
    lists = [editor.points(side) for side in ("left", "old", q.MarkerSide.OLD)]
    assert all(len(points) == 1 and points[0].point == (1, 2, 3) for points in lists)
    assert editor.count("new") == editor.count("right") == editor.count(q.MarkerSide.NEW) == 0
    with pytest.raises(ValueError, match="^marker side 'Left': old/left or new/right$"):
        editor.points("Left")
    for wrong in (0, b"old", 1.5):
        with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
            editor.count(wrong)
    with pytest.raises(TypeError):
        editor.count(None)
    seven = q.MarkerSide(7)
    editor.add(seven, (4, 5, 6))
    assert editor.count("new") == 1 and editor.point(seven, 0).point == (4, 5, 6)
    assert editor.revision == 2


def test_point_reader(q, editor):
    assert editor.add("old", (1.0, 2.0, 3.0)) == 0
    stored = editor.point("old", 0)
    assert stored.root.face == -1 and stored.root.u == 0 and stored.root.v == 0 and stored.group == 0
    rooted = q.MarkerPoint(q.Vec3(1, 1, 1), q.StrandRoot(3, 0.25, 0.5), 7)
    assert editor.add(side="old", point=rooted) == 1
    assert editor.point("old", 1).group == 0 and editor.point("old", 1).root == q.StrandRoot(3, 0.25, 0.5)
    revision = editor.revision
    with pytest.raises(TypeError):
        editor.add("old", None)
    for wrong in ("abc", 5, (1, 2)):
        with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
            editor.add("old", wrong)
    # The point is read before the side.
    with pytest.raises(RuntimeError, match="Vec3f"):
        editor.add("sideways", "abc")
    assert editor.count("old") == 2 and editor.revision == revision


def test_marker_point(q):
    point = q.MarkerPoint()
    assert point.root.face == -1 and point.point == (0, 0, 0) and point.group == 0
    positional = q.MarkerPoint((1, 2, 3), q.StrandRoot(2), 4)
    assert positional.point == (1, 2, 3) and positional.root.face == 2 and positional.group == 4
    point.group = 2**32 - 1
    assert point.group == 2**32 - 1
    for bad in (-1, 2**32):
        with pytest.raises(TypeError):
            point.group = bad
    with pytest.raises(TypeError):
        q.MarkerPoint(group=-1)
    view = point.point
    view.x = 5.0
    assert point.point.x == 5.0


def test_results_are_copies(q, editor):
    editor.add("old", (1, 2, 3))
    editor.points("old")[0].point.x = 9.0
    editor.point("old", 0).point.x = 9.0
    assert editor.point("old", 0).point == (1, 2, 3)


def test_mirrored_groups(q, editor):
    assert editor.add_mirrored("old", (1, 0, 0), (1, 0, 0)) == 0
    assert editor.count("old") == 1 and editor.point("old", 0).group == 0
    assert editor.add_mirrored("old", (1, 0, 0), (1, 0, 0), merge_distance=-1.0) == 1
    assert [p.group for p in editor.points("old")] == [0, 1, 1]
    editor.clear()
    editor.add_mirrored("new", (2, 0, 0), (-2, 0, 0))
    assert [p.group for p in editor.points("new")] == [2, 2]
    editor.reset([])
    editor.add_mirrored("new", (2, 0, 0), (-2, 0, 0))
    editor.undo()
    editor.add_mirrored("new", (2, 0, 0), q.MarkerPoint((-2, 0, 0), group=9))
    assert [p.group for p in editor.points("new")] == [4, 4]
    assert editor.add_mirrored("old", (0.5, 0, 0), (-0.5, 0, 0), merge_distance=2.0) == 0
    assert editor.points("old")[0].group == 0


def test_removal_takes_the_group_and_partners(q, editor):
    editor.add_mirrored("old", (1, 0, 0), (-1, 0, 0))
    editor.add("new", (1, 1, 0))
    editor.add("new", (-1, 1, 0))
    assert editor.removal_set("old", 1) == [0, 1]
    assert editor.remove("old", 1) == [0, 1]
    assert editor.count("old") == 0 and editor.count("new") == 0

    editor.clear()
    for x in range(3):
        editor.add("old", (x, 0, 0))
    for x in range(2):
        editor.add("new", (x, 1, 0))
    assert editor.remove("old", 2) == [2]
    assert editor.pair_count == 2 and editor.count("new") == 2
    for _ in range(11):
        editor.add("new", (0, 0, 0))
    assert editor.matched("old", 10) and not editor.matched("old", 13)


def test_index_errors_change_nothing(q, editor):
    with pytest.raises(IndexError, match="^no marker point 1 on that side$"):
        editor.point("old", 0)
    editor.add("old", (0, 0, 0))
    revision = editor.revision
    for call in (lambda: editor.remove("old", 3), lambda: editor.removal_set("old", 3),
                 lambda: editor.move("old", 3, (1, 1, 1))):
        with pytest.raises(IndexError, match="^no marker point 4 on that side$"):
            call()
    with pytest.raises(TypeError):
        editor.point("old", -1)
    assert editor.revision == revision and editor.count("old") == 1


def test_moves_join_one_undo_step(q, editor):
    editor.reset([q.TransferMarker((0, 0, 0), (0, 0, 0))])
    # Without history, a joined move still makes a step.
    editor.move("old", 0, (1, 0, 0), new_step=False)
    assert editor.can_undo
    editor.add("old", (5, 5, 5))
    editor.move("old", 1, (1, 1, 1), True)
    editor.move("old", 1, (2, 2, 2), False)
    editor.move("old", 1, q.MarkerPoint((3, 3, 3), q.StrandRoot(1), 5), new_step=False)
    assert editor.point("old", 1).point == (3, 3, 3) and editor.point("old", 1).group == 0
    assert editor.undo()
    assert editor.point("old", 1).point == (5, 5, 5)


def test_undo_history(q, editor):
    assert not editor.undo() and editor.revision == 0
    editor.clear()
    assert not editor.can_undo and editor.revision == 0
    for i in range(300):
        editor.add("old", (i, 0, 0))
    undone = 0
    while editor.undo():
        undone += 1
    assert undone == 256 and editor.count("old") == 44
    assert editor.can_redo and editor.redo() and editor.count("old") == 45
    assert editor.revision == 300 + 256 + 1

    from_pairs = q.TransferMarkerEditor([q.TransferMarker((0, 0, 0), (1, 1, 1))])
    assert from_pairs.revision == 1 and not from_pairs.can_undo and from_pairs.pair_count == 1
    from_pairs.set_pairs([])
    assert from_pairs.can_undo and from_pairs.count("old") == 0
    from_pairs.undo()
    assert from_pairs.can_redo
    from_pairs.reset([])
    assert not from_pairs.can_undo and not from_pairs.can_redo


def test_summary_and_pairs(q, editor):
    assert editor.summary() == "No markers"
    editor.add("old", (0, 0, 0))
    editor.add("old", (1, 0, 0))
    assert editor.summary() == "0 pairs, 2 unmatched" and editor.pending_count == 2
    editor.add("new", (0, 0, 1))
    assert editor.summary() == "1 pair, 1 unmatched"
    editor.remove("old", 1)
    assert editor.summary() == "1 pair"
    editor.clear()
    for i in range(7):
        editor.add("old", (i, 0, 0))
    for i in range(6):
        editor.add("new", (i, 1, 0))
    assert editor.summary() == "6 pairs, 1 unmatched"
    pairs = editor.pairs()
    assert len(pairs) == 6 and all(isinstance(p, q.TransferMarker) for p in pairs)
    assert pairs[5].old_point == (5, 0, 0) and pairs[5].new_point == (5, 1, 0)


def test_marker_functions(q):
    assert q.marker_requirement("markersWarp", 3) == "Markers: warp needs 4 or more pairs (3 placed)"
    assert q.marker_requirement(method="markersAlign", pairs=2) == "Markers: align needs 3 or more pairs (2 placed)"
    for method, count in (("markersAlign", 3), ("closest", 0), ("uv", 0)):
        assert q.marker_requirement(method, count) == ""
    with pytest.raises(ValueError, match="^transfer method 'warp': closest, bounds"):
        q.marker_requirement("warp", 3)
    with pytest.raises(TypeError):
        q.marker_requirement("closest", -1)
    assert q.mirror_x((1, 2, 3)) == (-1, 2, 3)
    assert q.mirror_x(q.Vec3(1, 2, 3), plane_x=0.5) == (0, 2, 3)


def test_pick_marker_point(q):
    mesh = grid(q)
    hit = q.pick_marker_point(mesh, (0.3, 0.6, 2.0), (0, 0, -4))
    assert isinstance(hit, q.MarkerPoint) and hit.root.face >= 0 and hit.group == 0
    assert tuple(hit.point) == pytest.approx((0.3, 0.6, 0.0))
    assert q.pick_marker_point(mesh, (0.3, 0.6, 2.0), (0, 0, 1)) is None
    assert q.pick_marker_point(mesh, (0.3, 0.6, 2.0), (0, 0, 0)) is None
    assert q.pick_marker_point(q.ScalpMesh(), (0.3, 0.6, 2.0), (0, 0, -1)) is None


def test_marker_session(q):
    points, triangles = grid_arrays(6)
    old = q.ScalpMesh(points, triangles)
    new = q.ScalpMesh(points * 2.0, triangles)
    editor = q.TransferMarkerEditor()
    spread = [(0.1, 0.1, 0.0), (0.9, 0.2, 0.0), (0.2, 0.8, 0.0), (0.7, 0.9, 0.0)]
    for p in spread:
        editor.add("old", q.pick_marker_point(old, (p[0], p[1], 1.0), (0, 0, -1)))
        editor.add("right", tuple(2 * c for c in p))
    assert editor.summary() == "4 pairs"
    mapping = q.ScalpMapping(old, new, "markersAlign", editor.pairs())
    for p in [(0.5, 0.5, 0.0), (0.25, 0.75, 0.0)]:
        landed = mapping.map_point(p).mapped
        assert tuple(landed) == pytest.approx(tuple(2 * c for c in p), abs=1e-5)
    back = q.transfer_markers_from_json(q.transfer_markers_to_json(editor.pairs()))
    for a, b in zip(editor.pairs(), back):
        assert (a.old_root, a.old_point, a.new_root, a.new_point) == (b.old_root, b.old_point, b.new_root, b.new_point)
    assert len(back) == 4
