import pytest

from reference_fixtures import (FOCAL, H, QUICK, W, WORLD, editor_with, front_camera, head_mask, photo_of, sphere_scalp,
                                striped_photo)


def editor_of(q, photo, mesh):
    """photo photo landmarks and mesh mesh landmarks, each at its own world point."""
    e = q.ReferencePhotoEditor()
    for point in WORLD[:photo]:
        e.add_landmark("photo", photo_of(point))
    for point in WORLD[:mesh]:
        e.add_landmark("mesh", point)
    return e


def degenerate_editor(q, count):
    """count pairs whose mesh points are all one point: no camera shows them at their photo points."""
    e = q.ReferencePhotoEditor()
    for point in WORLD[:count]:
        e.add_landmark("photo", photo_of(point))
        e.add_landmark("mesh", (0.0, 0.0, 0.0))
    return e


NEED_FOUR = "4 landmark pairs line the camera up ({} placed)"
NO_FOCAL = "the focal length is unknown: place 6 pairs to solve it"
NO_SIZE = "the photo's size is unknown"
# Each way a line-up fails, in the order its checks run: (photo landmarks, mesh landmarks, width, height, focal_px,
# keep_focal), the pairs it counts and why it failed (None: the solve's own message).
FAILED_LINE_UPS = {
    "no landmarks": ((0, 0, W, H, FOCAL, False), 0, NEED_FOUR.format(0)),
    "3 pairs": ((3, 3, W, H, 0.0, False), 3, NEED_FOUR.format(3)),
    "3 pairs with a focal length": ((3, 3, W, H, FOCAL, False), 3, NEED_FOUR.format(3)),
    "3 photo and 5 mesh landmarks": ((3, 5, W, H, FOCAL, False), 3, NEED_FOUR.format(3)),
    "4 pairs without a focal length": ((4, 4, W, H, 0.0, False), 4, NO_FOCAL),
    "5 pairs without a focal length": ((5, 5, W, H, 0.0, False), 5, NO_FOCAL),
    "6 pairs keeping no focal length": ((6, 6, W, H, 0.0, True), 6, NO_FOCAL),
    "width 0, before the pairs": ((2, 2, 0.0, H, FOCAL, False), 2, NO_SIZE),
    "height 0": ((8, 8, W, 0.0, 0.0, False), 8, NO_SIZE),
    "a negative width": ((8, 8, -W, H, FOCAL, False), 8, NO_SIZE),
    "a width that is no number": ((8, 8, float("nan"), H, FOCAL, False), 8, None),
    "mesh points that are one point": (("one point", 8, W, H, FOCAL, True), 8, None),
}
# What a failed line-up answers beside ok, why and pairs: every field at the value no solve has set yet.
UNSOLVED = {
    "focal_solved": False,
    "rotation": [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]],
    "position": [0.0, 0.0, 0.0],
    "focal_px": 0.0,
    "width": 0.0,
    "height": 0.0,
    "rotate_xyz": [0.0, 0.0, 0.0],
    "rms": 0.0,
    "errors": [],
    "projected": [],
    "bad": [],
}


@pytest.mark.parametrize("case", sorted(FAILED_LINE_UPS))
def test_a_failed_line_up_answers_every_field_at_its_default(q, case):
    (photo, mesh, width, height, focal, keep), pairs, why = FAILED_LINE_UPS[case]
    editor = degenerate_editor(q, mesh) if photo == "one point" else editor_of(q, photo, mesh)
    failed = q.solve_reference_landmarks(editor, width, height, focal, keep_focal=keep)
    assert (failed["ok"], failed["pairs"]) == (False, pairs)
    if why is None:
        assert failed["why"]
    else:
        assert failed["why"] == why
    assert {key: failed[key] for key in UNSOLVED} == UNSOLVED
    # The keys a solved line-up answers, in its order.
    solved = q.solve_reference_landmarks(editor_with(q, 8), W, H, 0.0)
    assert solved["ok"] and list(failed) == list(solved)


def test_line_up_checks_and_arguments(q):
    five = editor_with(q, 5)
    kept = q.solve_reference_landmarks(five, W, H, FOCAL)
    assert kept["ok"] and kept["focal_solved"] is False and kept["focal_px"] == FOCAL
    assert (kept["width"], kept["height"]) == (W, H)
    with pytest.raises(RuntimeError, match="^$"):
        q.solve_reference_landmarks(None, W, H, FOCAL)


def test_landmark_line_up_and_outliers(q):
    solved = q.solve_reference_landmarks(editor_with(q, 8), W, H, 0.0)
    assert solved["ok"] and solved["focal_solved"] and solved["why"] == ""
    assert list(solved)[:6] == ["rotation", "position", "focal_px", "width", "height", "rotate_xyz"]
    assert solved["rotate_xyz"] == pytest.approx([0, 0, 0], abs=1e-3) and not any(solved["bad"])
    for (u, v), point in zip(solved["projected"], WORLD):
        assert (u, v) == pytest.approx(photo_of(point), abs=1e-3)
    again = q.solve_reference_landmarks(editor_with(q, 8), W, H, 0.0, initial=solved)
    assert again["ok"]
    outlier = editor_with(q, 10, moved=4)
    assert q.solve_reference_landmarks(outlier, W, H, 0.0)["bad"] == [i == 4 for i in range(10)]
    assert not any(q.solve_reference_landmarks(outlier, W, H, 0.0, find_bad=False)["bad"])
    segments = q.reference_mesh_overlay(sphere_scalp(q), solved)
    assert segments and segments == sorted(segments) and len(segments[0]) == 4
    assert q.reference_mesh_overlay(q.ScalpMesh(), solved) == []


def test_reference_arrow(q):
    arrow = q.reference_arrow([(0, 0), (10, 0)], 2)
    assert arrow["line"] == [(0.0, 0.0), (10.0, 0.0)]
    assert arrow["head"] == [pytest.approx((8, 1.2)), (10.0, 0.0), pytest.approx((8, -1.2))]
    assert q.reference_arrow([(0, 0), (10, 0)], 0)["head"] is None
    assert q.reference_arrow([(3, 4)], 2) == {"line": [(3.0, 4.0)], "head": None}
    assert len(q.reference_arrow([(0, 0), (5, 5), (10, 0), (15, 5)], 2)["line"]) == 4 * 3 + 1
    with pytest.raises(ValueError, match=r"^a photo point is \(u, v\)$"):
        q.reference_arrow([(0, 0), (1,)], 2)


def test_preview_reference_view(q, tmp_path):
    size = 160
    view = {"camera": front_camera(size * 0.8),
            "image": striped_photo(tmp_path / "p.png", size, size),
            "mask": head_mask(tmp_path / "m.png", size, size, 38)}
    preview = q.preview_reference_view(sphere_scalp(q), view, crop_to_subject=False)
    assert list(preview) == ["mask", "width", "height", "crop", "lines"]
    assert len(preview["mask"]) == preview["width"] * preview["height"] and preview["crop"] == (0, 0, 160, 160)
    assert preview["lines"] and all(len(s) == 4 for s in preview["lines"])
    with pytest.raises(ValueError, match="^previewReferenceView: the scalp has no triangles$"):
        q.preview_reference_view(q.ScalpMesh(), view)
    with pytest.raises(TypeError):
        q.preview_reference_view(sphere_scalp(q), [view])
