import os

import pytest

from asset_fixtures import clumped_strands
from thread_counting import counts_during


def uv_scalp(q):
    scalp = q.ScalpMesh([(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)], [(0, 2, 1), (0, 3, 2)])
    scalp.set_corner_uvs([(0, 0), (1, 1), (1, 0), (0, 0), (0, 1), (1, 1)])
    return scalp


@pytest.fixture(scope="module")
def strands(q):
    return clumped_strands(q)


@pytest.fixture(scope="module")
def cards(q, strands):
    return q.build_cards(strands, None)


def test_card_bake_settings(q):
    settings = q.CardBakeSettings()
    assert (settings.size, settings.scalp, settings.strand_width, settings.occlusion) == (2048, None, 0.0, 1.0)
    assert (settings.dilate, settings.min_strand_texels) == (8, 1.0) and settings.root_fade == pytest.approx(0.06)
    assert settings.color == pytest.approx([0.3, 0.2, 0.12]) and settings.color[0] != 0.3
    settings.color = (1, 0.5, 0)
    assert settings.color == [1.0, 0.5, 0.0]
    for bad in ([1, 2], [1, 2, 3, 4], "abc", [1, "x", 2], 5):
        with pytest.raises(TypeError):
            settings.color = bad
    assert settings.color == [1.0, 0.5, 0.0]
    with pytest.raises(TypeError):
        settings.size = 2.5
    scalp = uv_scalp(q)
    settings.scalp = scalp
    assert settings.scalp is scalp
    del scalp
    assert settings.scalp.has_uvs
    settings.scalp = None
    assert settings.scalp is None


def test_bake_card_textures(q, strands, cards):
    np = pytest.importorskip("numpy")
    settings = q.CardBakeSettings()
    settings.size = 64
    textures = q.bake_card_textures(strands, cards, settings)
    assert textures.size == 64
    coverage = np.asarray(textures.coverage_view)
    assert coverage.shape == (64, 64) and coverage.dtype == np.uint8
    assert np.shares_memory(coverage, np.asarray(textures.coverage_view)) and coverage.max() > 0
    shapes = {"depth": (64, 64), "tangent": (64, 64, 3), "normal": (64, 64, 3), "attribute": (64, 64, 4)}
    shapes.update({"color": (64, 64, 3), "occlusion": (64, 64)})
    for name, shape in shapes.items():
        view = np.asarray(getattr(textures, name + "_view"))
        assert view.shape == shape and view.ravel().tolist() == getattr(textures, name)
    assert len(textures.coverage) == 64 * 64 and len(textures.attribute) == 4 * 64 * 64
    view = textures.attribute_view
    del textures
    assert np.asarray(view).shape == (64, 64, 4)
    settings.size = 4
    assert q.bake_card_textures(strands, cards, settings).size == 8
    with pytest.raises(TypeError):
        q.CardTextures()
    with pytest.raises(RuntimeError, match="^$"):
        q.bake_card_textures(strands, None, settings)


def test_bake_card_color_to_tga(q, strands, cards, tmp_path):
    settings = q.CardBakeSettings()
    settings.size = 64
    textures = q.bake_card_textures(strands, cards, settings)
    target = tmp_path / "color.tga"
    q.write_tga(str(target), 64, 64, 3, textures.color_view)
    assert target.stat().st_size == 18 + 64 * 64 * 3


def test_scalp_bake(q, strands):
    np = pytest.importorskip("numpy")
    settings = q.ScalpBakeSettings()
    assert (settings.size, settings.reach, settings.strand_width, settings.fill) == (2048, 0.0, 0.0, True)
    assert settings.color == pytest.approx([0.3, 0.2, 0.12])
    with pytest.raises(TypeError):
        settings.color = [1, 2, 3, 4]
    settings.size = 4
    textures = q.bake_scalp_textures(strands, uv_scalp(q), settings)
    assert textures.size == 8
    assert np.asarray(textures.color_view).shape == (8, 8, 3) and np.asarray(textures.coverage_view).shape == (8, 8)
    assert len(textures.color) == 8 * 8 * 3 and np.asarray(textures.coverage_view).ravel().tolist() == textures.coverage
    bare = q.ScalpMesh([(0, 0, 0), (1, 0, 0), (0, 0, 1)], [0, 1, 2])
    with pytest.raises(ValueError) as error:
        q.bake_scalp_textures(strands, bare, settings)
    assert str(error.value) == "the scalp has no UVs to bake the groom into"


def test_scalp_bake_reach_and_width_take_any_float(q):
    # Strands rising away from the scalp at 45 degrees, their tops over u 0.5.
    rising = q.StrandSet()
    for k in range(200):
        rising.add_strand(k, [(0.2 + 0.025 * i, 0.025 * i, 0.3 + 0.002 * k) for i in range(13)])
    scalp = uv_scalp(q)

    def coverage(**values):
        settings = q.ScalpBakeSettings()
        settings.size, settings.fill = 32, False
        for name, value in values.items():
            setattr(settings, name, value)
            assert repr(getattr(settings, name)) == repr(value)
        return q.bake_scalp_textures(rising, scalp, settings).coverage

    standard = coverage()
    assert any(standard)
    for name in ("reach", "strand_width"):
        for value in (float("nan"), -float("inf"), -1.0, 0.0):  # not above 0: the default
            assert coverage(**{name: value}) == standard, (name, value)
    # An infinite reach keeps every sample: the top shows, where the default reach keeps the root's end alone.
    everywhere = coverage(reach=float("inf"))
    assert standard[16 * 32 + 13] == 0 and everywhere[16 * 32 + 13] > 0
    # An infinite width covers every texel.
    assert all(coverage(strand_width=float("inf")))


def test_bake_scalp_textures_lets_other_threads_run(q):
    strands = clumped_strands(q, count=400)
    scalp = uv_scalp(q)
    settings = q.ScalpBakeSettings()
    settings.size = 2048
    textures, during = counts_during(lambda: q.bake_scalp_textures(strands, scalp, settings), pause=0.0005)
    assert textures.size == 2048 and during > 0


def test_write_tga(q, tmp_path):
    target = tmp_path / "a.tga"
    q.write_tga(str(target), 2, 2, 3, bytes(12))
    data = target.read_bytes()
    assert len(data) == 30 and data[2] == 2 and data[16] == 24 and data[17] == 0x20
    target.write_bytes(b"x" * 1000)
    q.write_tga(str(target), 2, 2, 1, bytearray(4))
    assert target.stat().st_size == 22
    empty = tmp_path / "empty.tga"
    q.write_tga(str(empty), 0, 0, 1, b"")
    assert empty.stat().st_size == 18
    q.write_tga(str(tmp_path / "m.tga"), 1, 1, 4, memoryview(bytes(4)))


@pytest.mark.parametrize(
    "width, height, channels, size, message",
    [
        (2, 2, 2, 8, "writeTga: 1, 3 or 4 channels"),
        (2, 2, 3, 11, "writeTga: pixel count does not match the size"),
        (70000, 1, 1, 70000, "writeTga: a side above 65535 does not fit the header"),
    ],
)
def test_write_tga_errors(q, tmp_path, width, height, channels, size, message):
    target = tmp_path / "e.tga"
    with pytest.raises(RuntimeError) as error:
        q.write_tga(str(target), width, height, channels, bytes(size))
    assert str(error.value).startswith(message) and not target.exists()


def test_write_tga_buffers(q, tmp_path):
    np = pytest.importorskip("numpy")
    target = tmp_path / "n.tga"
    with pytest.raises(RuntimeError, match="writeTga: pixel count does not match the size"):
        q.write_tga(str(target), 2, 2, 4, np.zeros((2, 2, 4), np.float32))
    image = np.arange(2 * 4 * 3, dtype=np.uint8).reshape(2, 4, 3)
    with pytest.raises(ValueError):
        q.write_tga(str(target), 4, 2, 3, image[:, ::-1])
    assert not target.exists()
    q.write_tga(str(target), 4, 2, 3, np.ascontiguousarray(image[:, ::-1]))
    assert target.stat().st_size == 18 + 24
    with pytest.raises(TypeError):
        q.write_tga(str(target), 2, 2, 3, [0] * 12)
