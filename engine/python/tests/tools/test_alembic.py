import gc
import math
import os
import shutil
import sys
import threading

import numpy as np
import pytest

from alembic_fixtures import PATCH, few_strands, grid_mesh, views_equal


def test_a_scene_frame_written_and_read_back(q, tmp_path):
    sc = q.GroomScene(PATCH)
    t = q.frame_to_seconds(1, sc.frames_per_second)
    s = sc.evaluate(t)
    assert s.strand_count == 8437
    path = str(tmp_path / "hair.abc")
    with q.AlembicCurvesWriter(path, "hair", t, 1 / sc.frames_per_second) as w:
        w.write_frame(s, sc.scalp_at(t))
        assert w.frame_count == 1
    frames = q.read_alembic_curves(path, "hair")
    assert len(frames) == 1 and frames[0].seconds == t
    assert views_equal(frames[0].strands, s)
    assert np.array_equal(np.asarray(q.read_alembic_curves_at(path, t).positions_view()),
                          np.asarray(s.positions_view()))
    # The first curves object when no name is given.
    assert views_equal(q.read_alembic_curves(path)[0].strands, s)


@pytest.mark.skipif(not os.environ.get("QUORVANE_CLI"), reason="QUORVANE_CLI names no console program")
def test_a_scene_frame_equals_the_console_programs(q, tmp_path):
    import subprocess

    path = str(tmp_path / "cli.abc")
    subprocess.run([os.environ["QUORVANE_CLI"], "eval", PATCH, "-o", path], check=True, capture_output=True)
    sc = q.GroomScene(PATCH)
    t = q.frame_to_seconds(1, sc.frames_per_second)
    frames = q.read_alembic_curves(path)
    assert len(frames) == 1 and frames[0].seconds == t
    assert views_equal(frames[0].strands, sc.evaluate(t))


def test_module_attributes_and_the_error_class(q):
    assert q.has_alembic is True
    assert "ImportCurves" in q.operator_type_names() and "ImportCurves" not in q.OPERATORS
    assert issubclass(q.AlembicError, RuntimeError) and q.AlembicError.__bases__ == (RuntimeError,)
    assert q.AlembicError.__module__ == q.__name__
    with pytest.raises(q.AlembicError):
        q.read_alembic_curves("/nonexistent/x.abc")
    with pytest.raises(TypeError):
        q.AlembicCurvesFrame()
    assert q.AlembicCurvesWriter.__doc__.startswith("Writes strands as animated Alembic curves")
    assert '`up_axis` "Y" (x, y, z) -> (x, z, y), "Z" -> (x, -y, z)' in q.UnrealGroomWriter.__doc__
    assert "(or the first curves object). Raises AlembicError." in q.read_alembic_curves.__doc__


def test_a_with_block_keeps_its_frames_and_its_exception(q, tmp_path):
    path = str(tmp_path / "two.abc")
    with pytest.raises(KeyError):
        with q.AlembicCurvesWriter(path, "hair") as w:
            w.write_frame(few_strands(q))
            w.write_frame(few_strands(q, shift=1.0))
            raise KeyError("after two frames")
    frames = q.read_alembic_curves(path, "hair")
    assert [f.seconds for f in frames] == [0.0, 1 / 24]
    assert np.asarray(frames[1].strands.positions_view())[0, 0] == 1.0


def test_closed_writers(q, tmp_path):
    cases = [
        (q.AlembicCurvesWriter(str(tmp_path / "c.abc"), "c"), lambda w: w.write_frame(few_strands(q)),
         "writer is closed"),
        (q.UnrealGroomWriter(str(tmp_path / "u.abc"), "g", "grp"), lambda w: w.write_frame(few_strands(q)),
         "writer is closed"),
        (q.AlembicMeshWriter(str(tmp_path / "m.abc"), "m"), lambda w: w.write_frame(grid_mesh(q)),
         "the mesh writer is closed"),
    ]
    for writer, write, message in cases:
        write(writer)
        writer.close()
        writer.close()
        writer.__exit__(None, None, None)
        assert writer.frame_count == 0
        with pytest.raises(q.AlembicError, match="^" + message + "$"):
            write(writer)
    with pytest.raises(TypeError):
        q.AlembicCurvesWriter(str(tmp_path / "n.abc"), "n").write_frame(None)


def test_a_refused_unreal_space_leaves_the_target_alone(q, tmp_path):
    path = tmp_path / "groom.abc"
    with q.UnrealGroomWriter(str(path), "groom", "grp", up_axis="Z", centimeters_per_unit=2.54) as w:
        w.write_frame(few_strands(q), guides=few_strands(q, 2))
    before = path.read_bytes()
    with pytest.raises(ValueError, match='^the up axis is "Y" or "Z", not "y"$'):
        q.UnrealGroomWriter(str(path), "groom", "grp", up_axis="y")
    for cm in (0.0, math.nan, -1.0, math.inf):
        with pytest.raises(ValueError, match="^the centimeters per unit must be positive$"):
            q.UnrealGroomWriter(str(path), "groom", "grp", centimeters_per_unit=cm)
    gc.collect()
    assert path.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["groom.abc"]


def test_mesh_writer_and_reader(q, tmp_path):
    path = str(tmp_path / "scalp.abc")
    mesh = grid_mesh(q)
    w = q.AlembicMeshWriter(path, "scalp", 0.0, 1.0)
    w.write_frame(mesh)
    with pytest.raises(q.AlembicError, match="^frame 1 has 4 points; the first frame has 9$"):
        w.write_frame(grid_mesh(q, 2))
    assert w.frame_count == 1
    moved = q.ScalpMesh([(x, y, z + 1.0) for x, y, z in mesh.points], mesh.triangles)
    w.write_frame(moved)
    w.close()
    reader = q.AlembicMeshReader(path)
    assert reader.mesh_name.startswith("scalp")
    half = reader.points_at(0.5)
    assert len(half) == 9 and half[4].z == pytest.approx(0.5)
    half[4].z = 7.0
    assert reader.points_at(0.5)[4].z == pytest.approx(0.5)
    with pytest.raises(q.AlembicError):
        q.AlembicMeshReader(str(tmp_path / "missing.abc"))


def test_frame_strands_outlive_their_frame(q, tmp_path):
    path = str(tmp_path / "one.abc")
    with q.AlembicCurvesWriter(path, "hair") as w:
        w.write_frame(few_strands(q))
    strands = q.read_alembic_curves(path, "hair")[0].strands
    gc.collect()
    assert strands.strand_count == 3
    assert np.asarray(strands.positions_view())[2].tolist() == [0.0, 0.0, 2.0]


def test_an_unclosed_writer_reports_a_failed_close(q, tmp_path):
    folder = tmp_path / "gone"
    folder.mkdir()
    w = q.AlembicCurvesWriter(str(folder / "hair.abc"), "hair")
    w.write_frame(few_strands(q))
    # The writer's folder removed under it, with all it holds.
    shutil.rmtree(folder)
    seen = []
    old = sys.unraisablehook
    sys.unraisablehook = lambda info: seen.append(info)
    try:
        del w
        gc.collect()
    finally:
        sys.unraisablehook = old
    assert len(seen) == 1 and isinstance(seen[0].exc_value, q.AlembicError)
    # A collected writer that closes cleanly says nothing.
    w = q.AlembicCurvesWriter(str(tmp_path / "fine.abc"), "hair")
    w.write_frame(few_strands(q))
    sys.unraisablehook = lambda info: seen.append(info)
    try:
        del w
        gc.collect()
    finally:
        sys.unraisablehook = old
    assert len(seen) == 1 and os.path.exists(tmp_path / "fine.abc")
