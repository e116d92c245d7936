import pytest


def test_a_new_editor_and_landmark_pairs(q):
    e = q.ReferencePhotoEditor()
    assert (e.pair_count, e.pending_count, e.undo_depth, e.revision) == (0, 0, 0, 0)
    assert e.summary() == "No landmarks" and e.summary("none yet") == "none yet"
    assert e.undo() is False and e.undo_text == ""
    assert e.add_landmark("photo", (10, 20)) == 0
    assert tuple(e.points("left")[0].point) == (10, 20, 0)
    assert e.add_landmark(q.MarkerSide.NEW, [1, 2, 3, 4]) == 0
    assert tuple(e.points("right")[0].point) == (1, 2, 3)
    assert e.pair_count == 1 and e.summary() == "1 pair"
    marked = q.MarkerPoint((4, 5, 6), group=3)
    e.add_landmark("mesh", marked)
    assert e.points("mesh")[1].group == 0  # an added landmark has no group
    for side, point, error, message in [
        ("Photo", (1, 2), ValueError, r"^landmark side 'Photo': photo/left or mesh/right$"),
        ("mesh", (1, 2), ValueError, r"^a mesh landmark is \(x, y, z\)$"),
        ("image", (1,), ValueError, r"^a photo landmark is \(u, v\)$"),
        (5, (1, 2), RuntimeError, ""),
        ("photo", "ab", RuntimeError, ""),
    ]:
        with pytest.raises(error, match=message):
            e.add_landmark(side, point)


def test_counts_removal_and_moves(q):
    e = q.ReferencePhotoEditor()
    for p in ((1, 1), (2, 2), (3, 3)):
        e.add_landmark("photo", p)
    e.add_landmark("mesh", (0, 0, 0))
    assert (e.pair_count, e.pending_count, e.summary()) == (1, 2, "1 pair, 2 unmatched")
    assert e.matched("photo", 0) and not e.matched("photo", 1) and e.matched("mesh", 2)
    revision = e.revision
    with pytest.raises(IndexError, match="^no marker point 6 on that side$"):
        e.remove_landmark("mesh", 5)
    assert e.revision == revision
    with pytest.raises(TypeError):
        e.remove_landmark("mesh", -1)
    assert e.remove_landmark("mesh", 0) == [0]
    assert e.count("photo") == 2 and e.count("mesh") == 0

    e.add_landmark("photo", (5, 5))
    before = e.revision
    e.move_landmark("photo", 2, (6, 6))
    e.move_landmark("photo", 2, (7, 7), new_step=False)
    e.move_landmark("photo", 2, (8, 8), new_step=False)
    assert e.undo() and tuple(e.points("photo")[2].point) == (5, 5, 0)
    assert e.revision == before + 4
    fresh = q.ReferencePhotoEditor()
    fresh.add_landmark("photo", (1, 1))
    fresh.reset_json(fresh.state_json())
    fresh.move_landmark("photo", 0, (2, 2), new_step=False)
    assert fresh.undo_text == "move landmark"
    revision = q.ReferencePhotoEditor().revision
    empty = q.ReferencePhotoEditor()
    empty.clear_landmarks()
    assert empty.revision == revision


def test_flow_arrows_mask_strokes_and_history(q):
    e = q.ReferencePhotoEditor()
    for i in range(300):
        e.add_stroke([(i, 0), (i, 10)])
    assert e.undo_depth == 256
    for _ in range(256):
        e.undo()
    assert len(e.strokes) == 44 and e.can_redo and not e.can_undo
    with pytest.raises(ValueError, match="^a flow arrow needs 2 points or more$"):
        e.add_stroke([(0, 0)])
    with pytest.raises(ValueError, match=r"^a photo point is \(u, v\)$"):
        e.add_stroke([(0, 0), (5,)])

    e = q.ReferencePhotoEditor()
    e.add_stroke([(0, 0), (10, 0)], directed=False)
    assert e.strokes == [{"points": [(0.0, 0.0), (10.0, 0.0)], "directed": False}]
    revision = e.revision
    assert e.erase_strokes([], 10) == 0 and e.revision == revision
    assert e.erase_strokes([(0, 3)], 3) == 1 and e.undo_text == "erase flow arrows"
    e.add_mask_stroke([(1, 1)], 0.1, False)
    assert e.mask_strokes == [{"points": [(1.0, 1.0)], "radius": 0.5, "include": False}]
    assert e.undo_text == "mask: backdrop"
    e.undo()
    assert e.redo_text == "mask: backdrop"
    with pytest.raises(ValueError, match="^a mask stroke needs a point$"):
        e.add_mask_stroke([], 2.0)
    copy = e.strokes
    copy.clear()
    assert e.strokes == []  # erased above; the list read is a copy either way


def test_state_json_round_trip_and_refusal(q):
    e = q.ReferencePhotoEditor()
    e.add_landmark("photo", (10, 20))
    e.add_landmark("mesh", (1, 2, 3))
    e.add_stroke([(0, 0), (4, 4)])
    e.add_mask_stroke([(2, 2)], 3.0)
    text = e.state_json()
    revision = e.revision
    e.reset_json(text)
    assert e.state_json() == text and e.revision == revision + 1 and not e.can_undo and not e.can_redo
    e.reset_json(text.encode())
    with pytest.raises(ValueError, match="^reference photo state: "):
        e.reset_json("{")
    assert e.state_json() == text
    e.reset_json("")
    assert e.count("photo") == 0 and e.strokes == [] and e.mask_strokes == []
    points = q.ReferencePhotoEditor()
    points.add_landmark("photo", (1, 1))
    got = points.points("photo")[0]
    got.point = (9, 9, 9)
    assert tuple(points.points("photo")[0].point) == (1, 1, 0)
