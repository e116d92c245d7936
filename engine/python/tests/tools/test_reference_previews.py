import pytest

from reference_fixtures import (FOCAL, H, QUICK, W, WORLD, editor_with, front_camera, head_mask, photo_of, sphere_scalp,
                                striped_photo)


def test_landmark_line_up_failures(q):
    three = q.solve_reference_landmarks(editor_with(q, 3), W, H, 0.0)
    assert three["ok"] is False and three["why"] == "4 landmark pairs line the camera up (3 placed)"
    assert (three["pairs"], three["focal_solved"], three["rms"]) == (3, False, 0.0)
    assert three["errors"] == three["projected"] == three["bad"] == [] and "rotation" not in three
    assert list(three) == ["ok", "why", "pairs", "focal_solved", "rms", "errors", "projected", "bad"]
    five = editor_with(q, 5)
    assert q.solve_reference_landmarks(five, W, H, 0.0)["why"] == "the focal length is unknown: place 6 pairs to solve it"
    kept = q.solve_reference_landmarks(five, W, H, FOCAL)
    assert kept["ok"] and kept["focal_solved"] is False and kept["focal_px"] == FOCAL
    assert q.solve_reference_landmarks(five, 0, H, FOCAL)["why"] == "the photo's size is unknown"
    with pytest.raises(TypeError):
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
