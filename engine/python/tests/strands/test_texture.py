import json
import os
import struct
import zlib

import pytest


def write_png(path, width, height, rgba_bytes):
    """An 8-bit RGBA PNG, rows top-down."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    rows = b"".join(b"\0" + rgba_bytes[r * width * 4 : (r + 1) * width * 4] for r in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def test_image_from_values(q):
    values = [float(i) for i in range(16)]
    texture = q.Texture(2, 2, values)
    assert texture.width == 2 and texture.height == 2 and not texture.is_udim
    assert texture.bytes() == 16 * 2 * 2 and texture.error() == ""
    for j in range(2):
        for i in range(2):
            pixel = values[(j * 2 + i) * 4 : (j * 2 + i) * 4 + 4]
            assert texture.sample((i + 0.5) / 2, 1 - (j + 0.5) / 2) == pixel
    assert texture.sample(1.0, 0.3) == texture.sample(0.0, 0.3)
    assert texture.sample(0.3, 1.0) == texture.sample(0.3, 0.0)
    assert q.Texture(1, 1, [1, 2, 3, 4]).sample(7.3, -2.2) == [1, 2, 3, 4]


@pytest.mark.parametrize("width, height, count", [(2, 2, 15), (0, 2, 0), (2, 0, 0)])
def test_image_size_must_match(q, width, height, count):
    with pytest.raises(q.TextureError, match="^Texture: size does not match its data$"):
        q.Texture(width, height, [0.0] * count)


def test_udim_sets(q):
    for pattern in ("a_<udim>.png", "a_%(UDIM)d.png", "a_1001.png"):
        with pytest.raises(q.TextureError, match="^Texture: a UDIM pattern needs <UDIM>$"):
            q.Texture(pattern)
    tiles = q.Texture("/nonexistent/a_<UDIM>.png")
    assert tiles.is_udim and tiles.width == 0 and tiles.height == 0 and tiles.bytes() == 0
    assert tiles.sample(10, 0.5) == [0, 0, 0, 0] and tiles.sample(-0.1, 0.5) == [0, 0, 0, 0]
    assert tiles.sample(0.5, 0.5) == [0, 0, 0, 0] and tiles.error() == ""
    with pytest.raises(TypeError):
        q.Texture(1.0, 2, [])


def test_udim_tile_read_on_first_sample(q, tmp_path):
    write_png(str(tmp_path / "t_1001.png"), 2, 1, bytes([255, 0, 0, 255] * 2))
    tiles = q.Texture(str(tmp_path / "t_<UDIM>.png"))
    assert tiles.sample(0.5, 0.5) == [1, 0, 0, 1]
    assert tiles.width == 2 and tiles.height == 1 and tiles.bytes() == 32


def test_load_texture_and_file_stamp(q, tmp_path):
    missing = str(tmp_path / "missing.png")
    with pytest.raises(q.TextureError, match="^cannot read '" + missing + "': file not found$"):
        q.load_texture(missing)
    assert q.file_stamp(missing) == 0
    path = str(tmp_path / "one.png")
    write_png(path, 1, 1, bytes([0, 255, 0, 255]))
    first = q.load_texture(path)
    assert first.sample(0.5, 0.5) == [0, 1, 0, 1] and q.file_stamp(path) != 0
    assert q.load_texture(path) is first
    stamp = q.file_stamp(path)
    write_png(path, 2, 1, bytes([0, 0, 255, 255] * 2))
    os.utime(path, (1, 1))
    assert q.file_stamp(path) != stamp
    again = q.load_texture(path)
    assert again is not first and again.width == 2 and again.sample(0.5, 0.5) == [0, 0, 1, 1]


SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif(SANITIZED, reason="allocation failures end a sanitized process")
def test_texture_loads_on_many_threads_short_of_memory_name_their_file(q, tmp_path):
    """Eight threads each reading its own picture under an address-space limit that holds some of them at once: each
    read is whole, or raises with the file it was reading (its decoding's ask, a block of its decoding, or its pixels
    the heap could not hold), never a bare MemoryError."""
    from conftest import in_child

    for i in range(8):
        write_png(str(tmp_path / f"p{i}.png"), 1024 + i, 1024, bytes([i, 80, 120, 255]) * ((1024 + i) * 1024))
    lines = in_child(
        q,
        f"""
        import json, resource, threading
        folder = {str(tmp_path)!r}

        def mapped():
            with open("/proc/self/status") as status:
                for line in status:
                    if line.startswith("VmSize:"):
                        return int(line.split()[1]) * 1024

        base = mapped()
        for extra in (60, 100, 140):
            q.release_process_caches()
            resource.setrlimit(resource.RLIMIT_AS, (base + (extra << 20), resource.RLIM_INFINITY))
            said = []

            def read(i):
                for _ in range(5):
                    try:
                        q.load_texture(folder + "/p%d.png" % i)
                        said.append([i, "whole", ""])
                    except (q.TextureError, MemoryError) as error:
                        said.append([i, type(error).__name__, str(error)])
                    q.release_process_caches()

            threads = [threading.Thread(target=read, args=(i,)) for i in range(8)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
            print(json.dumps(said))
        """,
    )
    reads = [read for line in lines for read in json.loads(line)]
    assert len(reads) == 3 * 8 * 5
    for i, kind, words in reads:
        if kind == "whole":
            continue
        assert f"p{i}.png'" in words, (kind, words)
        if kind == "MemoryError":
            assert words.startswith("not enough memory to read '"), words
    assert any(kind == "whole" for _, kind, _ in reads)
