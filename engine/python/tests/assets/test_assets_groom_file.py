import gc
import json
import os

import pytest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))))
PATCH = os.path.join(REPO, "examples", "patch", "patch.groom")


@pytest.fixture
def patch(q):
    return q.read_groom_file(PATCH)


def test_patch_round_trip(q, patch, tmp_path):
    assert patch.frames_per_second == 24.0 and patch.data.scalp is not None
    assert len(patch.data.guides) == 9 if hasattr(patch.data.guides, "__len__") else True
    assert patch.directory == os.path.dirname(PATCH)
    target = str(tmp_path / "copy.groom")
    patch.write(target)
    assert os.listdir(tmp_path) == ["copy.groom"]
    back = q.read_groom_file(target)
    assert back.to_json() == patch.to_json() == q.groom_file_to_json(patch)
    again = q.GroomFile.from_json(patch.to_json(), "/some/dir")
    assert again.directory == "/some/dir" and again.to_json() == patch.to_json()
    assert q.groom_file_from_json(patch.to_json()).to_json() == patch.to_json()


def test_convert_up_axis_and_back(q, patch):
    points = list(patch.data.scalp.points)
    q.convert_up_axis(patch, "Z")
    assert patch.up_axis == "Z" and list(patch.data.scalp.points) != points
    turned = patch.to_json()
    q.convert_up_axis(patch, "Z")
    assert patch.to_json() == turned
    with pytest.raises(q.GroomFileError):
        q.convert_up_axis(patch, "x")
    assert patch.to_json() == turned
    q.convert_up_axis(patch, "Y")
    assert list(patch.data.scalp.points) == pytest.approx(points, abs=1e-6) or all(
        (a - b).length() < 1e-5 for a, b in zip(patch.data.scalp.points, points)
    )


def test_empty_up_axis_converts_from_y(q):
    f = q.GroomFile()
    f.up_axis = ""
    q.convert_up_axis(f, "Z")
    assert f.up_axis == "Z"


def test_write_refuses_an_unknown_up_axis(q, tmp_path):
    f = q.GroomFile()
    f.up_axis = "X"
    target = tmp_path / "x.groom"
    message = 'groom file: upAxis is "Y" or "Z", not "X"'
    with pytest.raises(q.GroomFileError) as error:
        f.write(str(target))
    assert str(error.value) == message and not target.exists() and os.listdir(tmp_path) == []
    with pytest.raises(q.GroomFileError, match="upAxis"):
        q.groom_file_to_json(f)


def test_write_replaces_the_target_whole(q, patch, tmp_path):
    target = tmp_path / "t.groom"
    target.write_text("old " * 10000)
    q.write_groom_file(str(target), patch)
    assert json.loads(target.read_text())["format"] == "quorvane.groom"


def test_read_errors(q, tmp_path):
    missing = str(tmp_path / "missing.groom")
    with pytest.raises(q.GroomFileError) as error:
        q.read_groom_file(missing)
    assert str(error.value) == "cannot read '" + missing + "': No such file or directory"
    plain = tmp_path / "plain.groom"
    plain.write_text('{"a": 1}')
    with pytest.raises(q.GroomFileError) as error:
        q.GroomFile.read(str(plain))
    assert str(error.value) == str(plain) + ": not a Quorvane groom file"
    with pytest.raises(q.GroomFileError, match="^groom file: invalid JSON: "):
        q.groom_file_from_json("{")
    assert issubclass(q.GroomFileError, RuntimeError)


def test_groom_data_constructor(q):
    assert q.GroomData({"nodes": []}).graph_json == json.dumps({"nodes": []})
    assert q.GroomData("{}").graph_json == "{}"
    assert q.GroomData(hierarchy_json=b"{}").hierarchy_json == "{}"
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        q.GroomData(None, {"a": 1})
    with pytest.raises(TypeError):
        q.GroomData({"x": object()})
    a, b = q.GroomData(), q.GroomData(None, None, None, None)
    assert q.GroomFile(a).to_json() == q.GroomFile(b).to_json()
    assert a.scalp is None and a.guides is None and a.guide_poses is None


def test_groom_data_defaults_and_fields(q):
    d = q.GroomData()
    assert (d.time, d.follow_scalp, d.scale_source, d.scale_reference, d.scale_transform_reference) == (
        0.0,
        False,
        "area",
        0.0,
        0.0,
    )
    assert d.controls == {} and d.meshes == {} and d.scalp_fingerprint == 0
    for word, back in [("Transform", "area"), ("transform", "transform"), ("off", "off"), ("", "area")]:
        d.scale_source = word
        assert d.scale_source == back
    d.follow_scalp = None
    assert d.follow_scalp is False
    d.follow_scalp = 3
    assert d.follow_scalp is True
    d.controls = {"b": 2, "a": 1.5}
    assert list(d.controls.items()) == [("a", 1.5), ("b", 2.0)]


def test_fingerprint_range(q):
    d = q.GroomData()
    for bad in (2**64, -1, 1.0):
        with pytest.raises(TypeError):
            d.scalp_fingerprint = bad
    assert d.scalp_fingerprint == 0
    d.scalp_fingerprint = 2**64 - 1
    assert d.scalp_fingerprint == 2**64 - 1


def test_shared_meshes(q):
    scalp = q.ScalpMesh([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [0, 1, 2])
    d = q.GroomData(scalp=scalp)
    assert d.scalp is scalp
    d.meshes = {"z": scalp, "collider": scalp}
    assert list(d.meshes) == ["collider", "z"] and d.meshes["z"] is scalp
    d.scalp = None
    assert d.scalp is None
    with pytest.raises(TypeError):
        d.meshes = {"a": 1}


def test_class_fields_are_views_and_assign_copies(q):
    f = q.GroomFile()
    f.scalp_cache.file = "a.abc"
    assert f.scalp_cache.file == "a.abc"
    separate = q.CacheRef("b.abc")
    f.scalp_cache = separate
    separate.file = "c.abc"
    assert f.scalp_cache.file == "b.abc"
    f.data.time = 2.5
    assert f.data.time == 2.5
    data = f.data
    del f
    assert data.time == 2.5
    own = q.GroomData()
    g = q.GroomFile(own)
    own.time = 9.0
    assert g.data.time == 0.0


def test_list_properties_are_copies(q):
    f = q.GroomFile()
    paths = f.search_paths
    paths.append("/x")
    assert f.search_paths == []
    f.search_paths = paths
    assert f.search_paths == ["/x"]
    with pytest.raises(TypeError):
        f.search_paths = "/x"
    assert f.transfer_markers == []


def test_refs_and_defaults(q):
    assert not q.CacheRef("a").empty and q.CacheRef("a").object == ""
    assert q.CacheRef("", "obj").empty and q.CacheRef().empty
    assert q.CardBakeRef("pre").strands == "" and not q.CardBakeRef("pre").empty and q.CardBakeRef("", "s").empty
    f = q.GroomFile()
    assert (f.frames_per_second, f.units, f.up_axis, f.source, f.directory) == (24.0, "cm", "Y", "", "")


def test_none_or_another_class_for_a_class_argument(q):
    # Another class fails the argument matching; None the reference conversion, with no message.
    for wrong in ("file", q.GroomData()):
        with pytest.raises(TypeError):
            q.groom_file_to_json(wrong)
    for call in (lambda: q.groom_file_to_json(None), lambda: q.GroomFile(None),
                 lambda: q.write_groom_file("unwritten.groom", None), lambda: q.convert_up_axis(None, "Y")):
        with pytest.raises(RuntimeError, match="^$"):
            call()


def test_apply_guide_poses(q):
    from hierarchy_fixtures import grid_scalp, primaries

    scalp = grid_scalp(q)
    hierarchy, _, ids = primaries(q, [0.0, 1.0])
    before = hierarchy.guide_points(ids[0])
    poses = q.GuideSet()
    poses.add(ids[0], [(0, 0, 0), (0.5, 0, 0.5), (1, 0, 1), (1.5, 0, 1.5), (2, 0, 2)])
    poses.add(999999, [(0, 0, 0), (0, 0, 1)])
    poses.add(ids[1], [(1, 0, 0)])
    q.apply_guide_poses(hierarchy, poses, scalp)
    assert hierarchy.guide_points(ids[0])[2] == (1, 0, 1) and hierarchy.guide_points(ids[0]) != before
    untouched = hierarchy.guide_points(ids[1])
    single = q.GuideSet()
    single.add(ids[1], [(5, 5, 5)])
    q.apply_guide_poses(hierarchy, single)
    assert hierarchy.guide_points(ids[1]) == untouched
    with pytest.raises(RuntimeError, match="^$"):
        q.apply_guide_poses(None, poses)


def marked_file(q, count=2, scale=1):
    f = q.GroomFile()
    f.transfer_markers = [q.TransferMarker((scale * i, 0, 0), (0, scale * i, 0)) for i in range(count)]
    return f


def test_transfer_markers_read_as_views_into_the_file(q):
    f = marked_file(q)
    f.transfer_markers[0].new_point = q.Vec3(1, 2, 3)
    f.transfer_markers[1].old_root = q.StrandRoot(4, 0.25, 0.5)
    f.transfer_markers[1].new_point.z = 7.0
    markers = json.loads(f.to_json())["transferMarkers"]
    assert markers[0]["new"]["point"] == [1, 2, 3]
    assert markers[1]["old"]["face"] == 4 and markers[1]["new"]["point"] == [0, 1, 7]
    # A new list on every read: changing the list leaves the file alone.
    listed = f.transfer_markers
    listed.append(q.TransferMarker())
    del listed[0]
    assert len(f.transfer_markers) == 2 and f.transfer_markers is not f.transfer_markers
    # A marker outlives every other reference to its file.
    held = marked_file(q).transfer_markers[1]
    gc.collect()
    assert held.old_point == q.Vec3(1, 0, 0)
    # Assigning takes any sequence of markers, views among them, as copies.
    f.transfer_markers = (f.transfer_markers[1], q.TransferMarker())
    assert len(q.GroomFile.from_json(f.to_json()).transfer_markers) == 2
    assert f.transfer_markers[0].new_point == q.Vec3(0, 1, 7)


def test_a_marker_held_across_an_assignment_keeps_the_markers_it_was_read_from(q):
    f = marked_file(q, count=64)
    held = f.transfer_markers[63]
    point = held.new_point
    held.old_point = q.Vec3(6, 3, 0)
    assert f.transfer_markers[63].old_point == q.Vec3(6, 3, 0)
    f.transfer_markers = []
    # What the file let go of is not handed out again while the marker lives.
    churn = [marked_file(q, count=64, scale=-1).transfer_markers for _ in range(50)]
    assert held.old_point == q.Vec3(6, 3, 0) and point == q.Vec3(0, 63, 0)
    held.new_point = q.Vec3(5, 5, 5)
    assert point == q.Vec3(5, 5, 5) and f.transfer_markers == [] and len(churn) == 50
    # Fresh reads see the file's new markers; the held one stays with the old.
    f.transfer_markers = [q.TransferMarker((9, 9, 9))]
    assert f.transfer_markers[0].old_point == q.Vec3(9, 9, 9) and held.old_point == q.Vec3(6, 3, 0)
    del churn, point
    gc.collect()
    assert held.new_point == q.Vec3(5, 5, 5)


def test_convert_up_axis_turns_the_markers_a_script_holds(q):
    f = marked_file(q)
    held = f.transfer_markers[1]
    q.convert_up_axis(f, "Z")
    assert held.new_point == f.transfer_markers[1].new_point == q.Vec3(0, 0, 1)
    held.old_point = q.Vec3(2, 0, 0)
    assert json.loads(f.to_json())["transferMarkers"][1]["old"]["point"] == [2, 0, 0]


def test_convert_up_axis_changes_nothing_on_failure(q, patch):
    patch.data.hierarchy_json = "{"
    points = list(patch.data.scalp.points)
    guides = patch.data.guides.content_hash()
    with pytest.raises(q.GroomFileError, match="^groom file: invalid hierarchy JSON: "):
        q.convert_up_axis(patch, "Z")
    assert patch.up_axis == "Y" and list(patch.data.scalp.points) == points
    assert patch.data.guides.content_hash() == guides


def test_an_unnamed_map_moves_whole_to_its_sanitised_name(q, patch):
    # The catalogue entry goes with the colour set, so a save keeps no colour
    # set the catalogue does not list.
    scalp = patch.data.scalp
    for name in ["", "density"]:
        scalp.set_corner_colors(name, [(0.5, 0.5, 0.5, 1.0)] * (3 * len(scalp.triangles)))
    data = patch.data
    data.scalp = scalp
    patch.data = data
    groom = json.loads(patch.to_json())
    groom["maps"] = {"": {"kind": "vertices"}, "density": {"kind": "vertices"}}
    read = q.groom_file_from_json(json.dumps(groom))
    assert sorted(json.loads(read.to_json())["maps"]) == ["density", "map"]
    assert read.data.scalp.color_set_names() == ["density", "map"]
