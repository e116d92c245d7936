"""Nothing is destroyed by a write that did not happen, and a save keeps what the owner set: every writer of the
module refuses an empty path before it makes anything (its temporary would be ".tmp" in the working folder), a
with-block that ends by an exception before any frame was written leaves the old file, and a replaced file keeps its
permission bits."""

import builtins
import gc
import os
import stat

import pytest

from asset_fixtures import quad_scalp
from ptex_files import build_ptex
from tool_fixtures import grid_scalp


def strands(q, nan=False):
    s = q.StrandSet()
    for i in range(3):
        s.add_strand(i, [(i, 0, 0), (i, 1, 0), (i, float("nan") if nan else 2, 0)], [0.1, 0.1, 0.1])
    return s


def one_face_ptex(folder):
    path = os.path.join(folder, "one.ptx")
    with open(path, "wb") as out:
        out.write(build_ptex([("constant", [255, 0, 128])], channels=3))
    return path


# Each writer with its error class, writing one whole file at `path`.
WRITERS = {
    "UsdCurvesWriter": ("UsdError", lambda q, path: _frames(q.UsdCurvesWriter(path, "hair"), q, timed=True)),
    "VrsceneWriter": ("VrsceneError", lambda q, path: _frames(q.VrsceneWriter(path, "hair"), q, timed=True)),
    "AlembicCurvesWriter": ("AlembicError", lambda q, path: _frames(q.AlembicCurvesWriter(path, "hair"), q)),
    "UnrealGroomWriter": ("AlembicError", lambda q, path: _frames(q.UnrealGroomWriter(path, "groom", "hair"), q)),
    "AlembicMeshWriter": ("AlembicError", lambda q, path: _mesh(q.AlembicMeshWriter(path, "scalp"), q)),
    "write_groom_file": ("GroomFileError", lambda q, path: q.write_groom_file(path, q.GroomFile())),
    "GroomFile.write": ("GroomFileError", lambda q, path: q.GroomFile().write(path)),
    "write_tga": ("RuntimeError", lambda q, path: q.write_tga(path, 2, 2, 1, bytes([1, 2, 3, 4]))),
    "TexturePaint.save": ("RuntimeError", lambda q, path: q.TexturePaint(grid_scalp(q, uvs=True), 4, 4, 0.5).save(path)),
    "ptex_to_png": (
        "RuntimeError",
        lambda q, path: q.ptex_to_png(
            one_face_ptex(os.path.dirname(path) or "."), [4], [0, 1, 2, 3], [0, 1, 1, 0], [0, 0, 1, 1], path, 8, 8, 4
        ),
    ),
}

FILE_NAMES = {
    "UsdCurvesWriter": "a.usda",
    "VrsceneWriter": "a.vrscene",
    "AlembicCurvesWriter": "a.abc",
    "UnrealGroomWriter": "u.abc",
    "AlembicMeshWriter": "m.abc",
    "write_groom_file": "a.groom",
    "GroomFile.write": "b.groom",
    "write_tga": "a.tga",
    "TexturePaint.save": "paint.png",
    "ptex_to_png": "ptex.png",
}


def _frames(writer, q, timed=False):
    with writer as w:
        if timed:
            w.write_frame(1.0, strands(q))
        else:
            w.write_frame(strands(q))


def _mesh(writer, q):
    with writer as w:
        w.write_frame(quad_scalp(q))


def error_class(q, name):
    return getattr(q, name, None) or getattr(builtins, name)


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_every_writer_refuses_an_empty_path_and_leaves_the_folder(q, tmp_path, monkeypatch, writer):
    error, write = WRITERS[writer]
    # A file named as the empty path's temporary would be, in the working folder.
    (tmp_path / ".tmp").write_bytes(b"precious")
    if writer == "ptex_to_png":
        one_face_ptex(str(tmp_path))
    before = sorted(os.listdir(tmp_path))
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error_class(q, error)) as raised:
        write(q, "")
    assert str(raised.value) == "no path given"
    assert sorted(os.listdir(tmp_path)) == before
    assert (tmp_path / ".tmp").read_bytes() == b"precious"


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_every_writer_keeps_the_permission_bits_of_the_file_it_replaces(q, tmp_path, writer):
    _, write = WRITERS[writer]
    target = str(tmp_path / FILE_NAMES[writer])
    write(q, target)
    mask = os.umask(0)
    os.umask(mask)
    assert stat.S_IMODE(os.stat(target).st_mode) == 0o666 & ~mask
    for mode in (0o600, 0o640):
        os.chmod(target, mode)
        write(q, target)
        assert stat.S_IMODE(os.stat(target).st_mode) == mode, writer


# The frame writers, each with a frame it refuses (a NaN point; a mesh of another point count for the mesh writer,
# after one good frame in its own test below).
FRAME_WRITERS = {
    "UsdCurvesWriter": (lambda q, p: q.UsdCurvesWriter(p, "hair"), True),
    "VrsceneWriter": (lambda q, p: q.VrsceneWriter(p, "hair"), True),
    "AlembicCurvesWriter": (lambda q, p: q.AlembicCurvesWriter(p, "hair"), False),
    "UnrealGroomWriter": (lambda q, p: q.UnrealGroomWriter(p, "groom", "hair"), False),
}


def write_frame(w, q, timed, frame, nan=False):
    if timed:
        w.write_frame(frame, strands(q, nan))
    else:
        w.write_frame(strands(q, nan))


@pytest.mark.parametrize("writer", sorted(FRAME_WRITERS))
def test_a_block_whose_only_frame_is_refused_leaves_the_old_file(q, tmp_path, writer):
    make, timed = FRAME_WRITERS[writer]
    target = str(tmp_path / ("shot" + FILE_NAMES[writer][1:]))
    with make(q, target) as w:
        write_frame(w, q, timed, 1.0)
    good = open(target, "rb").read()
    with pytest.raises(Exception):
        with make(q, target) as w:
            write_frame(w, q, timed, 1.0, nan=True)
    assert (w.frame_count() if callable(w.frame_count) else w.frame_count) == 0
    assert open(target, "rb").read() == good
    assert not os.path.exists(target + ".tmp")
    # Nothing was there before: nothing is made.
    fresh = str(tmp_path / ("fresh" + FILE_NAMES[writer][1:]))
    with pytest.raises(Exception):
        with make(q, fresh) as w:
            write_frame(w, q, timed, 1.0, nan=True)
    assert sorted(os.listdir(tmp_path)) == [os.path.basename(target)]


@pytest.mark.parametrize("writer", sorted(FRAME_WRITERS))
def test_a_block_that_raises_after_a_frame_publishes_it(q, tmp_path, writer):
    make, timed = FRAME_WRITERS[writer]
    target = str(tmp_path / ("shot" + FILE_NAMES[writer][1:]))
    with open(target, "wb") as old:
        old.write(b"the old file")
    with pytest.raises(Exception):
        with make(q, target) as w:
            write_frame(w, q, timed, 1.0)
            write_frame(w, q, timed, 2.0, nan=True)
    assert open(target, "rb").read() != b"the old file"
    assert not os.path.exists(target + ".tmp")


def test_a_mesh_block_that_raises_before_a_frame_leaves_the_old_file(q, tmp_path):
    target = str(tmp_path / "head.abc")
    with q.AlembicMeshWriter(target, "scalp") as w:
        w.write_frame(quad_scalp(q))
    good = open(target, "rb").read()
    with pytest.raises(KeyError):
        with q.AlembicMeshWriter(target, "scalp") as w:
            raise KeyError("stop")
    assert open(target, "rb").read() == good
    assert sorted(os.listdir(tmp_path)) == ["head.abc"]



# Every frame writer and the mesh writer, each with a step that writes its next frame.
def _one_frame(q, writer):
    if writer == "AlembicMeshWriter":
        return lambda q, p: q.AlembicMeshWriter(p, "scalp"), lambda w, n: w.write_frame(quad_scalp(q))
    make, timed = FRAME_WRITERS[writer]
    return make, lambda w, n: write_frame(w, q, timed, float(n))


def _in_forked_child(step):
    """Runs step in a forked child (as a pool of worker processes started while a writer is open would); 0 when
    it raised nothing."""
    pid = os.fork()
    if pid == 0:
        code = 1
        try:
            step()
            code = 0
        finally:
            os._exit(code)
    _, status = os.waitpid(pid, 0)
    return os.WEXITSTATUS(status)


@pytest.mark.parametrize("writer", sorted(FRAME_WRITERS) + ["AlembicMeshWriter"])
def test_a_child_forked_while_a_writer_is_open_leaves_the_write_to_the_parent(q, tmp_path, writer):
    make, frame = _one_frame(q, writer)
    target = str(tmp_path / ("shot" + (".abc" if writer == "AlembicMeshWriter" else FILE_NAMES[writer][1:])))

    # The child's copy collected: nothing of the parent's write is finished, dropped or written into.
    held = [make(q, target)]
    frame(held[0], 1)

    def collect():
        held.clear()
        gc.collect()

    assert _in_forked_child(collect) == 0
    assert not os.path.exists(target)
    frame(held[0], 2)
    held[0].close()
    whole = open(target, "rb").read()

    # The child's own steps are refused in the writer's words; a block it leaves is still the parent's.
    error = error_class(q, WRITERS[writer][0])

    def steps():
        for step in (lambda: frame(w, 2), w.close):
            with pytest.raises(error) as raised:
                step()
            assert str(raised.value) == "'" + target + "' is written by the process that opened this writer"
        w.__exit__(SystemExit, SystemExit(0), None)

    with make(q, target) as w:
        frame(w, 1)
        assert _in_forked_child(steps) == 0
        assert open(target, "rb").read() == whole
        frame(w, 2)
    assert sorted(os.listdir(tmp_path)) == [os.path.basename(target)]
