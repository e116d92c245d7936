import gc
import os
import shutil
import sys

import pytest

from conftest import in_child


def strands(q):
    s = q.StrandSet()
    for i in range(3):
        s.add_strand(i, [(i, 0, 0), (i, 1, 0), (i, 2, 0)], [0.1, 0.1, 0.1])
    return s


WRITERS = [
    ("UsdCurvesWriter", "UsdOptions", "UsdError", "a.usda"),
    ("VrsceneWriter", "VrsceneOptions", "VrsceneError", "a.vrscene"),
]


def test_usd_options(q):
    options = q.UsdOptions()
    assert (options.frames_per_second, options.meters_per_unit, options.up_axis, options.comment, options.scales) == (
        24.0,
        0.01,
        "Y",
        "",
        "mesh",
    )
    for bad in ("Mesh", " mesh", ""):
        with pytest.raises(ValueError) as error:
            options.scales = bad
        assert str(error.value) == "scales must be mesh, instancer, both or none"
    assert options.scales == "mesh"
    for word in ("instancer", "both", "none"):
        options.scales = word
        assert options.scales == word
    with pytest.raises(TypeError):
        options.scales = 1


def test_usd_identifier(q):
    cases = {"": "_", "2 hair": "_2_hair", "hair-01": "hair_01", "é": "__", "ok_1": "ok_1"}
    for name, identifier in cases.items():
        assert q.usd_identifier(name) == identifier


def test_vrscene_options(q):
    options = q.VrsceneOptions()
    assert (options.frames_per_second, options.meters_per_unit, options.up_axis) == (24.0, 0.01, "Y")
    assert (options.comment, options.min_pixel_width, options.compress) == ("", 0.0, True)
    options.set_look(0.6, 0.5, 3.0)
    options.set_look()


@pytest.mark.parametrize("writer, options, error, file_name", WRITERS)
def test_writer_lifecycle(q, tmp_path, writer, options, error, file_name):
    target = tmp_path / file_name
    w = getattr(q, writer)(str(target), "", getattr(q, options)())
    assert os.path.exists(str(target) + ".tmp") and not target.exists()
    w.write_frame(1.0, strands(q))
    with pytest.raises(getattr(q, error)) as raised:
        w.write_frame(1.0, strands(q))
    assert str(raised.value) == "frames must increase" and w.frame_count() == 1
    w.write_frame(2.0, strands(q))
    w.close()
    w.close()
    assert target.exists() and not os.path.exists(str(target) + ".tmp") and w.frame_count() == 2
    assert "groom" in target.read_text()
    with pytest.raises(getattr(q, error)) as raised:
        w.write_frame(3.0, strands(q))
    assert str(raised.value) == "writeFrame after close"
    assert issubclass(getattr(q, error), RuntimeError)


@pytest.mark.parametrize("writer, options, error, file_name", WRITERS)
def test_with_block_that_raises_finishes_the_file(q, tmp_path, writer, options, error, file_name):
    target = tmp_path / file_name
    with pytest.raises(KeyError):
        with getattr(q, writer)(str(target), "hair") as w:
            assert isinstance(w, getattr(q, writer))
            w.write_frame(1.0, strands(q))
            w.write_frame(2.0, strands(q))
            raise KeyError("stop")
    assert target.exists() and not os.path.exists(str(target) + ".tmp") and w.frame_count() == 2


@pytest.mark.parametrize("writer, options, error, file_name", WRITERS)
def test_writer_in_a_missing_folder(q, tmp_path, writer, options, error, file_name):
    path = str(tmp_path / "no" / file_name)
    with pytest.raises(getattr(q, error)) as raised:
        getattr(q, writer)(path, "x")
    assert str(raised.value).startswith("cannot write '" + path + "'")


@pytest.mark.parametrize("writer, options, error, file_name", WRITERS)
def test_collected_writer_reports_its_close_failure(q, tmp_path, monkeypatch, writer, options, error, file_name):
    folder = tmp_path / "gone"
    folder.mkdir()
    w = getattr(q, writer)(str(folder / file_name), "x")
    w.write_frame(1.0, strands(q))
    shutil.rmtree(folder)
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: reported.append(str(report.exc_value)))
    del w
    gc.collect()
    assert len(reported) == 1 and reported[0].startswith("cannot ") and str(folder) in reported[0]


# The second writer of a path in the thread that still writes it fails at once: waiting for the first, which only
# this thread can close, would hang the interpreter, and the child's time limit turns that into a failure.
@pytest.mark.parametrize("writer, options, error, file_name", WRITERS)
def test_second_writer_of_a_path_in_one_thread_fails_at_once(q, tmp_path, writer, options, error, file_name):
    target = tmp_path / file_name
    alone = tmp_path / "alone" / file_name
    alone.parent.mkdir()
    lines = in_child(q, f"""
        def strands(q):
            s = q.StrandSet()
            s.add_strand(0, [(0, 0, 0), (0, 1, 0), (0, 2, 0)], [0.1, 0.1, 0.1])
            return s
        def first_writer(path):
            w = q.{writer}(path, "groom")
            w.write_frame(1.0, strands(q))
            return w
        def finish(w):
            w.write_frame(2.0, strands(q))
            w.close()
        finish(first_writer({str(alone)!r}))
        first = first_writer({str(target)!r})
        try:
            q.{writer}({str(target)!r}, "second")
            print("opened")
        except q.{error} as e:
            print(e)
        finish(first)
        print(open({str(target)!r}, "rb").read() == open({str(alone)!r}, "rb").read())
        with q.{writer}({str(target)!r}, "again") as again:
            again.write_frame(1.0, strands(q))
        print(first.frame_count(), again.frame_count())
        """, timeout=60)
    assert lines == ["cannot write '%s': Device or resource busy" % target, "True", "2 1"]


def test_collected_writer_closes(q, tmp_path):
    target = tmp_path / "c.usda"
    w = q.UsdCurvesWriter(str(target), "x")
    w.write_frame(1.0, strands(q))
    del w
    gc.collect()
    assert target.exists()


# Every scene writer, made over a path with nothing but its name.
SCENE_WRITERS = {
    "UsdCurvesWriter": lambda q, p: q.UsdCurvesWriter(p, "hair"),
    "VrsceneWriter": lambda q, p: q.VrsceneWriter(p, "hair"),
    "AlembicCurvesWriter": lambda q, p: q.AlembicCurvesWriter(p, "hair"),
    "UnrealGroomWriter": lambda q, p: q.UnrealGroomWriter(p, "hair", "group"),
    "AlembicMeshWriter": lambda q, p: q.AlembicMeshWriter(p, "scalp"),
}


def _collected(w):
    del w
    gc.collect()


def _left_by_a_block(w):
    with w:
        pass


@pytest.mark.parametrize("writer", sorted(SCENE_WRITERS))
def test_a_writer_collected_unclosed_is_finished_frames_or_none(q, tmp_path, monkeypatch, writer):
    make = SCENE_WRITERS[writer]
    closed = str(tmp_path / "closed")
    make(q, closed).close()
    reported = []
    monkeypatch.setattr(sys, "unraisablehook", lambda report: reported.append(report))
    for end in (_collected, _left_by_a_block):
        target = tmp_path / end.__name__
        target.write_bytes(b"the old file")
        end(make(q, str(target)))
        assert target.read_bytes() == open(closed, "rb").read(), end.__name__
    assert sorted(os.listdir(tmp_path)) == ["_collected", "_left_by_a_block", "closed"] and not reported


def test_vrscene_matrix(q, tmp_path):
    w = q.VrsceneWriter(str(tmp_path / "m.vrscene"), "2 hair")
    with pytest.raises(ValueError) as error:
        w.write_frame(1.0, strands(q), None, list(range(15)))
    assert str(error.value) == "matrix must have 16 values" and w.frame_count() == 0
    with pytest.raises(TypeError):
        w.write_frame(1.0, strands(q), None, [[1, 0, 0, 0]] * 4)
    np = pytest.importorskip("numpy")
    w.write_frame(1.0, strands(q), None, np.eye(4).ravel())
    w.write_frame(2.0, strands(q), matrix=None)
    w.close()
    assert "_2_hair" in (tmp_path / "m.vrscene").read_text()


def test_usd_write_frame_arguments(q, tmp_path):
    with q.UsdCurvesWriter(str(tmp_path / "s.usda"), "x") as w:
        scalp = q.ScalpMesh([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [0, 1, 2])
        w.write_frame(1.0, strands(q), scalp, None)
        with pytest.raises(TypeError):
            w.write_frame(2.0, None)
        with pytest.raises(TypeError):
            w.write_frame(2.0, strands(q), "scalp")


def test_default_look_is_set_looks_default(q, tmp_path):
    texts = []
    for touched in (False, True):
        options = q.VrsceneOptions()
        if touched:
            options.set_look()
        target = tmp_path / ("look%d.vrscene" % touched)
        with q.VrsceneWriter(str(target), "hair", options) as w:
            w.write_frame(1.0, strands(q))
        texts.append(target.read_text())
    assert texts[0] == texts[1]
    options = q.VrsceneOptions()
    options.set_look(specular=0.15, roughness=0.0, tilt=1.0)
    target = tmp_path / "other.vrscene"
    with q.VrsceneWriter(str(target), "hair", options) as w:
        w.write_frame(1.0, strands(q))
    assert target.read_text() != texts[0]
