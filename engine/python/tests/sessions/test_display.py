import os
import threading

import numpy as np
import pytest

REPO = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
PATCH = os.path.join(REPO, "examples", "patch", "patch.groom")
T1 = 1.0 / 24.0
ITEMS = ["dimStrands", "strands", "coloredStrands", "ribbons", "instanceMarkers", "instanceMeshes", "scales",
         "guides", "tubes", "selectedGuides", "softSelectedGuides", "parts", "flowArrows", "flowField", "cards",
         "scalpMap", "strandMesh"]


@pytest.fixture(scope="module")
def view(q):
    return q.GroomSession.from_groom_file(PATCH).view(time=T1)


def test_theme_and_settings(q):
    s = q.DisplaySettings()
    assert s.theme.version == 1 and s.theme.point_size == 6.0
    assert s.color_source == "clumpId" and s.guide_points == 2 and s.clump_lod_error == pytest.approx(0.175)
    assert s.hair_color == pytest.approx([0.62, 0.45, 0.28])
    s.theme.cards = (1, 0, 0, 1)
    assert s.theme.cards == [1.0, 0.0, 0.0, 1.0]
    colour = s.hair_color
    colour[0] = 5.0
    assert s.hair_color[0] != 5.0
    with pytest.raises(TypeError):
        s.hair_color = (1.0, 0.0)
    assert s.hair_color == pytest.approx([0.62, 0.45, 0.28])
    theme = s.theme
    del s
    theme.point_size = 2.5
    assert theme.point_size == 2.5
    s = q.DisplaySettings()
    s.theme.frozen = (0, 0, 0)
    s.theme = q.DisplayTheme()
    assert s.theme.frozen == pytest.approx([0.45, 0.6, 0.85])
    s.color_source = b"abc"
    s.lighting = None
    s.ribbons = 2
    assert (s.color_source, s.lighting, s.ribbons) == ("abc", False, True)
    s.theme.version = 2**64 - 1
    assert s.theme.version == 2**64 - 1
    for bad in (-1, 2**64):
        with pytest.raises(TypeError):
            s.theme.version = bad
    with pytest.raises(TypeError):
        s.color_mode = 2**31
    with pytest.raises(AttributeError):
        s.no_such_setting = 1
    with pytest.raises(TypeError):
        q._FloatArray()


def test_builder_update_items_geometry_and_views(q, view):
    b = q.DisplayBuilder()
    assert b.rebuilt_parts == [] and b.point_size == 0.0 and b.overlay_pull == 0.0
    assert np.asarray(b.guide_dots).shape == (0, 6)
    assert list(b.items) == ITEMS and all(i.geometry is None for i in b.items.values())
    items = b.update(view, q.DisplaySettings())
    assert list(items) == ITEMS
    assert b.overlay_pull > 0.0
    strands = items["strands"]
    assert strands.part == "strands" and strands.layer == "dormantWire" and strands.shown
    assert repr(strands) == "<DisplayItem strands vertices=%d rebuilt>" % strands.vertex_count
    geometry = strands.geometry
    assert geometry is b.items["strands"].geometry  # one Python object per engine geometry
    assert geometry.vertex_count == np.asarray(geometry.positions).shape[0]
    indices = np.asarray(geometry.indices)
    assert indices.dtype == np.uint32 and indices.shape[1] == (3 if geometry.triangles else 2)
    assert np.asarray(geometry.colors).shape[1] == 4
    positions = geometry.positions
    kept = np.asarray(positions).copy()
    with pytest.raises((TypeError, ValueError)):
        np.asarray(positions)[0, 0] = 1.0
    del items, strands, geometry
    b.invalidate_all()
    b.update(view, q.DisplaySettings())
    assert np.array_equal(np.asarray(positions), kept)  # the view keeps its geometry alive
    b.update(view, q.DisplaySettings())
    assert repr(b.items["parts"]) == "<DisplayItem parts vertices=0>"  # no geometry, still a count

    b.set_retain(False)
    items = b.update(view, q.DisplaySettings())
    assert b.rebuilt_parts == [] and items["strands"].geometry is None
    with pytest.raises(ValueError, match=r"^no display part 'Strands' \(strands, instances, guides, selection, "
                                         r"parts, flow, cards, scalpMap, strandMesh\)$"):
        b.invalidate("Strands")


def test_update_arguments(q, view):
    b = q.DisplayBuilder()
    settings = q.DisplaySettings()
    tri = ([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 0, 1)] * 3, [0, 1, 2])
    b.update(view, settings, prototypes={"a": list(tri)}, selection={}, selection_hash=1)
    with pytest.raises(ValueError, match=r"^a prototype is \(points, normals, triangles\)$"):
        b.update(view, settings, prototypes={"a": tri[:2]})
    with pytest.raises(ValueError, match="^a prototype needs a normal per point$"):
        b.update(view, settings, prototypes={"a": ([(0, 0, 0)] * 4, [(0, 0, 1)] * 3, [0, 1, 2])})
    # Triangles naming points the prototype lacks draw as markers, never read past the points.
    b.update(view, settings, prototypes={"bad": (tri[0], tri[1], [0, 1, 7, -1, 2, 0])})
    with pytest.raises(RuntimeError):
        b.update(view, settings, selection={-1: 1.0})
    with pytest.raises(RuntimeError):
        b.update(view, settings, selection=[1, 2])
    with pytest.raises(RuntimeError):
        b.update(view, settings, prototypes={1: tri})
    with pytest.raises(RuntimeError):
        b.update(view, settings, scalp_map="density")
    with pytest.raises(TypeError):
        b.update(view, settings, selection_hash=-1)
    with pytest.raises(TypeError):
        b.update(settings, settings)


def test_scalp_map_views(q):
    s = q.GroomSession.from_groom_file(PATCH)
    v = s.view(time=T1)
    m = s.scalp_map_view("density")
    assert (m.name, m.channel) == ("density", "rgb") and m.kind == "" and m.version == 0
    with pytest.raises(TypeError):
        q.ScalpMapView()
    items = q.DisplayBuilder().update(v, q.DisplaySettings(), scalp_map=m)
    assert items["scalpMap"].geometry is None or not items["scalpMap"].shown


def test_two_threads_on_one_builder(q, view):
    b = q.DisplayBuilder()
    refused = []

    def run():
        for _ in range(20):
            try:
                b.update(view, q.DisplaySettings())
            except RuntimeError as error:
                refused.append(str(error))

    threads = [threading.Thread(target=run) for _ in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert set(refused) <= {"the session is busy in another thread"}


def test_display_helpers(q):
    data = np.arange(8, dtype=np.float32)
    assert q.buffer_digest(data) == q.buffer_digest(data.tobytes())
    assert q.buffer_digest(b"") == q.buffer_digest(np.zeros(0, np.float32))
    with pytest.raises(ValueError):
        q.buffer_digest(np.zeros((4, 4), np.float32)[:, ::2])
    colour, power = q.hair_highlight(1, 1)
    assert colour == [np.float32(0.93), np.float32(0.87), np.float32(0.8)] and power == 4.0
    assert q.hair_highlight(1, 0)[1] == 124.0
    assert q.root_to_tip_ramp(2) == bytes([140, 140, 140, 255, 255, 255, 255, 255])
    assert q.root_to_tip_ramp(3)[4] == 221 and q.root_to_tip_ramp(1) == bytes([140, 140, 140, 255])
    assert q.root_to_tip_ramp(0) == b"" and len(q.root_to_tip_ramp()) == 128
    with pytest.raises(TypeError):
        q.root_to_tip_ramp(-1)

    colour = bytes([200, 100, 50, 7])
    coverage = bytes([90, 0, 0, 0])
    assert q.combine_card_maps(colour, coverage, None, 1, 1) == bytes([200, 100, 50, 90])
    assert q.combine_card_maps(colour, coverage, bytes([255, 0, 0, 0]), 1, 1) == bytes([200, 100, 50, 90])
    darker = q.combine_card_maps(colour, coverage, bytes([0, 0, 0, 0]), 1, 1)
    assert darker[0] < 200 and darker[3] == 90
    with pytest.raises(ValueError, match="^the maps must be width x height RGBA8$"):
        q.combine_card_maps(colour[:3], coverage, None, 1, 1)
    with pytest.raises(ValueError, match="^the AO map must be width x height RGBA8$"):
        q.combine_card_maps(colour, coverage, bytes(3), 1, 1)
    with pytest.raises(TypeError, match="^Object of type 'int' is not an instance of 'buffer'$"):
        q.combine_card_maps(colour, coverage, 5, 1, 1)
    with pytest.raises(ValueError):
        q.combine_card_maps(np.zeros((2, 8), np.uint8)[:, ::2], coverage * 2, None, 2, 1)

    points = [(0, 0, 0), (1, 0, 0)]
    assert q.overlay_pull_limits(points, (0, 0, 10), 1.0, []) == [1.0, 1.0]
    assert q.overlay_pull_limits([], (0, 0, 10), 1.0, []) == []
    mesh = q.ScalpMesh([(-5, -5, 0.5), (5, -5, 0.5), (5, 5, 0.5), (-5, 5, 0.5)], [(0, 1, 2), (0, 2, 3)])
    assert q.overlay_pull_limits(points, (0, 0, 10), 0.0, [mesh]) == [1.0, 1.0]
    assert q.overlay_pull_limits(points, (0, 0, 10), 1.0, [mesh])[0] < 1.0
    with pytest.raises(TypeError, match="^camera: a Vec3 or three numbers$"):
        q.overlay_pull_limits(points, "abc", 1.0, [])


def test_a_recolor_hands_out_new_colours_each_read(q, view):
    b = q.DisplayBuilder()
    settings = q.DisplaySettings()
    settings.lighting = False
    settings.color_mode = 3
    b.update(view, settings)
    settings.color_max = 0.5
    item = b.update(view, settings)["coloredStrands"]
    assert item.recolor and not item.rebuilt and b.rebuilt_parts == []
    assert repr(item).endswith(" recolor>")
    first, second = item.recolored, item.recolored
    assert np.asarray(first).shape == (item.vertex_count, 4)
    assert np.array_equal(np.asarray(first), np.asarray(second))
    assert not np.shares_memory(np.asarray(first), np.asarray(second))
    assert b.items["strands"].recolored is None


def test_index_views_follow_the_primitive(q, view):
    settings = q.DisplaySettings()
    settings.ribbons = True
    items = q.DisplayBuilder().update(view, settings)
    ribbons = items["ribbons"].geometry
    assert ribbons.triangles
    flat = len(np.asarray(ribbons.indices).reshape(-1))
    assert np.asarray(ribbons.indices).shape == (flat // 3, 3)
    assert ribbons.digest == ribbons.digest and isinstance(ribbons.digest, int)
    lines = q.DisplayBuilder().update(view, q.DisplaySettings())["strands"].geometry
    assert not lines.triangles and np.asarray(lines.indices).shape[1] == 2
    assert np.asarray(lines.bitangents).shape == (0, 3)
    assert np.asarray(lines.uvs).shape[1] == lines.uv_floats
