import os
import struct
import threading

import pytest

from ptex_files import build_ptex

SQUARE = dict(face_counts=[4], uv_ids=[0, 1, 2, 3], us=[0, 1, 1, 0], vs=[0, 0, 1, 1])


@pytest.fixture
def two_faces(tmp_path):
    path = tmp_path / "two.ptx"
    path.write_bytes(build_ptex([("zipped", 1, 1, [0, 51, 102, 255]), ("constant", [204])]))
    return str(path)


@pytest.fixture
def one_face(tmp_path):
    path = tmp_path / "one.ptx"
    path.write_bytes(build_ptex([("constant", [255, 0, 128])], channels=3))
    return str(path)


def test_map_names(q):
    assert [q.valid_map_name(n) for n in ["", "1a", "a-b", "_12", "Mask"]] == [False, False, False, True, True]
    assert q.map_name_error("_12") == ""
    assert q.map_name_error("a-b") == "map names are letters, digits and _ (not starting with a digit)"
    assert q.valid_map_name(q.sanitize_map_name("3 big-maps"))


@pytest.mark.parametrize("text, old, new", [("not json", "a", "b"), ("[1, 2]", "a", "b"), ('{"nodes": []}', "a", "a")])
def test_retarget_map_readers_unchanged(q, text, old, new):
    assert q.retarget_map_readers(text, old, new) == (text, False)


def test_renamed_map_texture(q):
    assert q.renamed_map_texture("maps/other.png", "density", "mask") == ""


def test_ptex_error_class(q):
    assert issubclass(q.PtexError, RuntimeError) and q.PtexError.__module__ == "quorvane_core"
    with pytest.raises(q.PtexError, match="^Ptex: cannot open "):
        q.ptex_info("/no/such/file.ptx")


def test_ptex_info_and_sample(q, two_faces):
    info = q.ptex_info(two_faces)
    assert list(info) == [
        "faces",
        "channels",
        "alpha_channel",
        "data_type",
        "max_resolution",
        "constant_faces",
        "distinct_values",
    ]
    assert (info["faces"], info["channels"], info["alpha_channel"], info["data_type"]) == (2, 1, -1, "uint8")
    assert info["max_resolution"] == (2, 2) and info["constant_faces"] == 1 and info["distinct_values"] == 5
    assert q.ptex_sample(two_faces, 1, 0.5, 0.5) == [pytest.approx(0.8)]
    with pytest.raises(q.PtexError, match="Ptex: no face 2"):
        q.ptex_sample(two_faces, 2, 0, 0)


def test_distinct_values_stop_at_65536(q, tmp_path):
    path = tmp_path / "big.ptx"
    planar = [(i * 7) % 256 for i in range(256 * 256)] + [(i * 13 + i // 256) % 256 for i in range(256 * 256)]
    path.write_bytes(build_ptex([("zipped", 8, 8, planar)], channels=2))
    assert q.ptex_info(str(path))["distinct_values"] == 65536


def test_malformed_file(q, tmp_path):
    path = tmp_path / "bad.ptx"
    path.write_bytes(b"Qtex" + bytes(100))
    with pytest.raises(q.PtexError) as error:
        q.ptex_info(str(path))
    assert str(error.value) == "Ptex: not a Ptex file: " + str(path)


def test_ptex_to_png(q, one_face, tmp_path):
    out = tmp_path / "o.png"
    result = q.ptex_to_png(one_face, out=str(out), width=8, height=8, channels=4, **SQUARE)
    assert list(result) == ["covered", "faces", "file_channels"]
    assert result["faces"] == 1 and result["file_channels"] == 3 and result["covered"] > 0.5
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = struct.unpack(">II", out.read_bytes()[16:24])
    assert (width, height) == (8, 8)


def test_ptex_painter_checks_in_order(q, one_face, tmp_path):
    out = str(tmp_path / "o.png")
    with pytest.raises(q.PtexError, match="^Ptex: the file has 1 faces and the mesh 2"):
        q.ptex_to_png(one_face, [4, 4], list(range(8)), [0] * 8, [0] * 8, out, 0, 0, 5)
    with pytest.raises(q.PtexError) as error:
        q.ptex_to_png(one_face, [4], [0, 1, 2, 3], [], [], out, 0, 8)
    assert str(error.value) == "Ptex: the mesh has no UVs"
    for size in [dict(width=0), dict(height=0), dict(channels=5)]:
        with pytest.raises(q.PtexError) as error:
            q.ptex_to_png(one_face, out=out, **SQUARE, **size)
        assert str(error.value) == "Ptex: bad image size"
    assert not os.path.exists(out)


def test_ptex_vertex_values(q, one_face):
    values = q.ptex_vertex_values(one_face, [4], [0, 1, 2, 3], 4, 3)
    assert values == pytest.approx([1.0, 0.0, 128 / 255] * 4)
    for channels in (0, 5):
        with pytest.raises(q.PtexError) as error:
            q.ptex_vertex_values(one_face, [4], [0, 1, 2, 3], 4, channels)
        assert str(error.value) == "Ptex: bad channel count"
    with pytest.raises(q.PtexError, match="^Ptex: the file has 1 faces"):
        q.ptex_vertex_values(one_face, [4, 4], list(range(8)), 8)


def test_ptex_error_from_a_call_without_the_lock(q, tmp_path):
    errors = []

    def paint():
        try:
            q.ptex_to_png(str(tmp_path / "missing.ptx"), out=str(tmp_path / "x.png"), **SQUARE)
        except q.PtexError as error:
            errors.append(str(error))

    thread = threading.Thread(target=paint)
    thread.start()
    thread.join()
    assert len(errors) == 1 and errors[0].startswith("Ptex: cannot open ")
