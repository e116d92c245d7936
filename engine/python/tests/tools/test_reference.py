import json
import math
import os
import stat

import numpy as np
import pytest

from conftest import in_child
from reference_fixtures import QUICK, front_camera, head_mask, sphere_scalp, striped_photo


@pytest.fixture()
def head_view(tmp_path):
    size = 160
    return {
        "camera": front_camera(size * 0.8, size, size),
        "image": striped_photo(tmp_path / "photo.png", size, size),
        "mask": head_mask(tmp_path / "mask.png", size, size, int(size * 0.8 / 5) + 6),
    }


def test_solve_camera_results_and_camera_dicts(q):
    empty = q.solve_camera([], [], 1920, 1080)
    assert list(empty) == ["ok", "error", "rotation", "position", "focal_px", "width", "height", "rms", "errors"]
    assert empty["ok"] is False and empty["errors"] == []
    assert empty["error"] == "needs at least 6 point pairs (4 with the focal length fixed); got 0"
    assert empty["rotation"] == [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
    assert (empty["width"], empty["height"]) == (1920.0, 1080.0)
    assert q.solve_camera([], [], 1920, 1080, fix_focal=True)["error"].startswith("needs at least")
    with pytest.raises(ValueError, match="^as many image points as world points$"):
        q.solve_camera([(1, 2)], [], 100, 100)

    # Exact pairs of a known camera come back.
    world = [(x, y, z) for x in (-1, 1) for y in (-1, 1) for z in (-0.5, 0.5)]
    focal, w, h = 800.0, 640.0, 480.0
    image = [(w / 2 + focal * x / (5 - z), h / 2 - focal * y / (5 - z)) for x, y, z in world]
    solved = q.solve_camera(image, world, w, h)
    assert solved["ok"] and solved["focal_px"] == pytest.approx(focal, rel=1e-4)
    assert solved["position"] == pytest.approx([0, 0, 5], abs=1e-4) and solved["rms"] < 1e-3
    again = q.solve_camera(image, world, w, h, initial=solved)
    assert again["ok"]
    fixed = q.solve_camera(image, world, w, h, focal_px=0.0, fix_focal=True)
    assert fixed["ok"] is False and fixed["error"] == "a fixed focal length must be positive"

    bad_cameras = [
        ({"matrix": [1] * 15, "focal_px": 1}, ValueError, "^camera matrix: 16 numbers$"),
        ({"rotation": [[1, 0, 0]], "position": [0, 0, 0], "focal_px": 1}, ValueError, "^camera rotation: 3x3$"),
        ({"rotation": [[1, 0, 0], [0, 1], [0, 0, 1]], "position": [0, 0, 0], "focal_px": 1}, IndexError,
         "^invalid vector subscript$"),
        ({"rotation": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "position": [0, 0]}, IndexError, "^invalid vector subscript$"),
        ({"rotation": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "position": [0, 0, 0]}, ValueError,
         r"^camera: focal_px, or focal_mm and aperture_in$"),
        ({"position": [0, 0, 0], "focal_px": 1}, KeyError, "rotation"),
        ({"rotation": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "position": [0, 0, 0], "focal_mm": 35}, KeyError,
         "aperture_in"),
    ]
    for camera, error, message in bad_cameras:
        with pytest.raises(error, match=message):
            q.solve_camera(image, world, w, h, initial=camera)
    scaled = {"matrix": [2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 5, 1], "focal_px": 1}
    assert q.solve_camera(image, world, w, h, initial=scaled)["ok"]


def test_small_services(q):
    assert q.density_of_coverage(0.485) == pytest.approx(0.25, abs=1e-6)
    assert q.density_of_coverage(0.97) == 1.0 and q.density_of_coverage(2.0) == 1.0
    assert q.density_of_coverage(-1.0) == 0.0
    assert q.scalp_looks_symmetric(q.ScalpMesh()) is False
    assert q.scalp_looks_symmetric(sphere_scalp(q)) is True


def test_photo_analysis_sizes_and_fields(q, tmp_path):
    photo = striped_photo(tmp_path / "wide.png", 1000, 500)
    measures = q.look_measures(photo, picture=str(tmp_path / "strays.png"))
    assert list(measures) == ["clumps", "strays", "width", "height"]
    assert (measures["width"], measures["height"]) == (768, 384)
    assert list(measures["clumps"])[0] == "profiles" and "stray_density" in measures["strays"]
    assert os.path.getsize(tmp_path / "strays.png") > 0
    assert q.look_measures(photo, max_size=1000)["width"] == 1000
    assert q.look_measures(photo, max_size=0)["width"] == 1000

    small = striped_photo(tmp_path / "small.png", 64, 32)
    mask = head_mask(tmp_path / "m.png", 20, 10, 3)
    field = q.orientation_field(small, mask=mask, orientations=8, scales=2)
    assert list(field) == ["width", "height", "angle", "confidence"] and (field["width"], field["height"]) == (64, 32)
    angle = np.frombuffer(field["angle"], dtype="<f4")
    confidence = np.frombuffer(field["confidence"], dtype="<f4")
    assert angle.size == confidence.size == 64 * 32
    assert np.all((angle >= 0) & (angle < math.pi)) and np.all((confidence >= 0) & (confidence <= 1.0001))
    out = str(tmp_path / "field.png")
    assert q.orientation_field_image(small, out=out, orientations=8, scales=2) == (64, 32)
    assert os.path.getsize(out) > 0
    with pytest.raises(q.TextureError, match="^cannot read '"):
        q.orientation_field(str(tmp_path / "missing.png"))
    with pytest.raises(RuntimeError, match="^can't write "):
        q.orientation_field_image(small, out=str(tmp_path / "no" / "f.png"))


def test_guides_from_reference(q, tmp_path, head_view):
    head = sphere_scalp(q)
    result = q.guides_from_reference(head, [head_view], **QUICK)
    keys = ["guides", "symmetry", "roots_tried", "roots_unseen", "roots_bald", "roots_short", "step", "max_length",
            "scalp_offset", "shell_fill", "rim_length", "reach_length", "look", "scalp_coverage", "seconds"]
    assert list(result) == keys and result["symmetry"] == "none" and result["roots_tried"] == 40
    assert result["guides"] and list(result["guides"][0]) == ["points", "root", "mirror_of", "confidence", "stop"]
    assert len(result["guides"][0]["points"]) == 16 and isinstance(result["guides"][0]["root"], q.StrandRoot)
    assert list(result["look"])[:3] == ["ok", "samples", "appearance"] and "coverage" in result["look"]
    assert len(result["scalp_coverage"]) == head.point_count

    with pytest.raises(ValueError, match="^guidesFromReference: no views$"):
        q.guides_from_reference(head, [])
    with pytest.raises(TypeError):
        q.guides_from_reference(head, (head_view,))
    with pytest.raises(KeyError):
        q.guides_from_reference(head, [{"image": head_view["image"]}])
    with pytest.raises(ValueError, match=r"^symmetry is none, x, topology or auto, not 'left'$"):
        q.guides_from_reference(head, [head_view], symmetry="left")
    with pytest.raises(ValueError, match="^look_balance is auto, none, gray or highlights$"):
        q.guides_from_reference(head, [head_view], look_balance="warm")
    with pytest.raises(ValueError, match=r"^a hint point is \(u, v\)$"):
        q.guides_from_reference(head, [dict(head_view, hints=[[[1]]])])
    with pytest.raises(ValueError, match=r"^a mask stroke point is \(u, v\)$"):
        q.guides_from_reference(head, [dict(head_view, mask_strokes=[{"points": [[1]]}])])
    assert "field_files" not in q.guides_from_reference(head, [head_view], keep_fields=True, **QUICK)
    hinted = dict(head_view, hints=[[[80, 40], [80, 120, 0.5]], {"points": [[60, 40], [60, 100]], "directed": False}],
                  mask_strokes=[{"points": [[80, 80]]}])
    assert q.guides_from_reference(head, [hinted], up=(0, 1, 0), occluders=[None], roots=[], **QUICK)["guides"]
    options = dict(QUICK, symmetry="worldX", look_quantile=1.7, up=(1, 2))
    assert q.guides_from_reference(head, [head_view], **options)["symmetry"] == "x"


def test_fields_written_with_their_crops(q, tmp_path, head_view):
    head = sphere_scalp(q)
    folder = tmp_path / "fields"
    folder.mkdir()
    result = q.guides_from_reference(head, [head_view] * 3, fields_dir=str(folder), **QUICK)
    files = result["field_files"]
    assert [os.path.basename(f[0]) for f in files] == ["field_0.png", "field_1.png", "field_2.png"]
    assert [os.path.basename(f[1]) for f in files] == ["mask_0.png", "mask_1.png", "mask_2.png"]
    assert files[0][2] == (0, 0, 160, 160)
    text = (folder / "crops.json").read_text()
    assert text == "[[0, 0, 160, 160], [0, 0, 160, 160], [0, 0, 160, 160]]\n" and len(json.loads(text)) == 3
    # crops.json that cannot be written is an error, not a folder without it, nor fields without their crops.
    blocked = tmp_path / "blocked"
    (blocked / "crops.json").mkdir(parents=True)
    with pytest.raises(RuntimeError, match="^can't write " + str(blocked) + "/crops.json: Is a directory$"):
        q.guides_from_reference(head, [head_view], fields_dir=str(blocked), **QUICK)
    assert os.listdir(blocked) == ["crops.json"]


def test_an_empty_fields_dir_is_the_working_folder(q, tmp_path, head_view, monkeypatch):
    # As an empty folder is everywhere else: never the file system's root.
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    result = q.guides_from_reference(sphere_scalp(q), [head_view], fields_dir="", **QUICK)
    assert result["field_files"] == [("field_0.png", "mask_0.png", (0, 0, 160, 160))]
    assert sorted(os.listdir(work)) == ["crops.json", "field_0.png", "mask_0.png"]


def test_crops_json_replaces_a_planted_link_and_refuses_a_pipe(q, tmp_path, head_view):
    # The link's target stays as it was; the pipe is refused at once and left as it is (a child, for the case
    # that hung).
    outside = tmp_path / "outside.txt"
    outside.write_text("mine")
    linked = tmp_path / "linked"
    linked.mkdir()
    os.symlink(outside, linked / "crops.json")
    piped = tmp_path / "piped"
    piped.mkdir()
    os.mkfifo(piped / "crops.json")
    lines = in_child(q, f"""
        from reference_fixtures import QUICK, sphere_scalp
        view = {head_view!r}
        q.guides_from_reference(sphere_scalp(q), [view], fields_dir={str(linked)!r}, **QUICK)
        print("done")
        try:
            q.guides_from_reference(sphere_scalp(q), [view], fields_dir={str(piped)!r}, **QUICK)
        except RuntimeError as error:
            print(str(error))
    """)
    assert lines == ["done", "can't write " + str(piped) + "/crops.json: not a regular file"]
    assert outside.read_text() == "mine"
    crops = linked / "crops.json"
    assert not crops.is_symlink() and crops.is_file() and crops.read_text() == "[[0, 0, 160, 160]]\n"
    assert stat.S_ISFIFO(os.lstat(piped / "crops.json").st_mode)


def test_a_focal_length_in_millimetres_waits_for_the_photos_width(q, tmp_path):
    width, height = 1920, 1080
    photo = striped_photo(tmp_path / "hd.png", width, height, period=12.0)
    mask = head_mask(tmp_path / "hd_mask.png", width, height, 300)
    focal_px = 35.0 / (1.417 * 25.4) * width
    assert focal_px == pytest.approx(1867.09, abs=0.01)
    head = sphere_scalp(q)
    camera = {"rotation": [[1, 0, 0], [0, 1, 0], [0, 0, 1]], "position": [0, 0, 5]}
    by_mm = q.guides_from_reference(head, [{"camera": dict(camera, focal_mm=35.0, aperture_in=1.417),
                                            "image": photo, "mask": mask}], **QUICK)
    by_px = q.guides_from_reference(head, [{"camera": dict(camera, focal_px=focal_px), "image": photo, "mask": mask}],
                                    **QUICK)
    assert by_mm["guides"] and [g["points"] for g in by_mm["guides"]] == [g["points"] for g in by_px["guides"]]
