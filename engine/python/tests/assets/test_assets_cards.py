import pytest

from asset_fixtures import clumped_strands


@pytest.fixture
def cards(q):
    return q.build_cards(clumped_strands(q, offset=0.0), None)


SETTINGS_DEFAULTS = {
    "channel": "clumpId",
    "max_cards": 0,
    "cards_per_clump": 1,
    "layers": 1,
    "margin": pytest.approx(0.1),
    "fit_twist": 1.0,
    "ruffle": pytest.approx(0.3),
    "flyaway_cards": 0,
    "segments": 8,
    "width_scale": 1.0,
    "twist": 0.0,
    "curvature": 0.0,
    "width_segments": 1,
    "min_width": pytest.approx(0.002),
    "min_strands": 3,
    "cross_count": 2,
    "braids": True,
    "segments_by_length": False,
    "min_segments": 2,
    "volume_normals": True,
    "variations": 0,
    "mirror": True,
    "padding": pytest.approx(0.004),
    "feather_segments": 6,
    "feather_min_length": 0.0,
    "feather_spine": True,
}


def test_card_settings_defaults(q):
    settings = q.CardSettings()
    for name, value in SETTINGS_DEFAULTS.items():
        assert getattr(settings, name) == value, name
    assert settings.cross_style == q.CrossStyle.Auto and settings.feather_mode == q.FeatherMode.Auto
    assert settings.width_profile == q.Ramp.constant(1.0)
    assert [int(m) for m in (q.FeatherMode.Auto, q.FeatherMode.PerFeather, q.FeatherMode.PerVane, q.FeatherMode.Off)] == [
        0,
        1,
        2,
        3,
    ]
    settings.cross_style = q.CrossStyle.Cross
    assert settings.cross_style.name == "Cross"
    for name, bad in [("cross_style", 2), ("segments", 1.5), ("channel", 3)]:
        with pytest.raises(TypeError):
            setattr(settings, name, bad)
    assert settings.segments == 8


def test_empty_card_mesh(q):
    mesh = q.CardMesh()
    assert (mesh.vertex_count, mesh.triangle_count, mesh.card_count, mesh.texture_count()) == (0, 0, 0, 0)
    assert repr(mesh) == "<CardMesh cards=0 vertices=0>"
    assert (mesh.padding, mesh.atlas_size, mesh.thinnest_strand) == (pytest.approx(0.004), 0, 1.0)
    assert mesh.quads_view().shape == (0, 4) if hasattr(mesh.quads_view(), "shape") else True
    with pytest.raises(AttributeError):
        mesh.padding = 1.0
    with pytest.raises(TypeError):
        q.CardMesh.Card()


def test_build_cards(q, cards):
    assert cards.card_count == 8 and cards.vertex_count == len(cards.positions) == len(cards.u)
    assert cards.triangle_count == len(cards.quads) // 2
    assert repr(cards) == "<CardMesh cards=8 vertices=%d>" % cards.vertex_count
    card = cards.cards[0]
    assert card.strands == [0, 1, 2, 3, 4] and card.clump == 0 and len(card.cell) == 4
    assert len(card.center) == len(card.side) == len(card.normal) == len(card.width) == card.stations
    assert cards.texture_count() == 8
    with pytest.raises(AttributeError):
        card.clump = 3


def test_views_share_the_mesh(q, cards):
    np = pytest.importorskip("numpy")
    positions = np.asarray(cards.positions_view())
    assert positions.shape == (cards.vertex_count, 3)
    assert np.shares_memory(positions, np.asarray(cards.positions_view()))
    assert positions.tolist() == [list(p) for p in cards.positions]
    quads = np.asarray(cards.quads_view())
    assert quads.dtype == np.uint32 and quads.shape == (len(cards.quads) // 4, 4)
    assert np.asarray(cards.u_view()).tolist() == pytest.approx(cards.u)
    with pytest.raises((TypeError, ValueError, BufferError)):
        memoryview(cards.normals_view()).cast("B")[0:1] = b"x"


# A layout never rewrites what views, earlier cards or strand sets share.
def test_layout_cards_leaves_earlier_views(q, cards):
    np = pytest.importorskip("numpy")
    view = cards.positions_view()
    before = np.asarray(view).copy()
    u_before = np.asarray(cards.u_view()).copy()
    old_cards = cards.cards
    old_cell = old_cards[0].cell
    layer_owner = q.StrandSet()
    layer_owner.add_card_layer(cards)
    q.layout_cards(cards, 0.05)
    assert cards.padding == pytest.approx(0.05) and cards.cards[0].cell != old_cell
    assert np.array_equal(np.asarray(view), before) and old_cards[0].cell == old_cell
    assert not np.array_equal(np.asarray(cards.u_view()), u_before)
    assert layer_owner.card_layers()[0].padding == pytest.approx(0.004)
    del cards
    assert np.array_equal(np.asarray(view), before)


def test_layout_cards_refuses_other_objects(q):
    for wrong in (None, q.CardSettings()):
        with pytest.raises(TypeError):
            q.layout_cards(wrong)


def test_combine_card_layers(q, cards):
    empty = q.combine_card_layers([])
    assert (empty.card_count, empty.padding, empty.atlas_size, empty.thinnest_strand) == (
        0,
        pytest.approx(0.004),
        0,
        1.0,
    )
    both = q.combine_card_layers([cards, None, cards])
    assert both.card_count == 2 * cards.card_count and both.vertex_count == 0
    q.layout_cards(both)
    assert both.vertex_count == 2 * cards.vertex_count
    with pytest.raises(TypeError):
        q.combine_card_layers([cards, "x"])


def test_presets(q):
    hair = q.card_lod_presets()
    assert list(hair) == ["hero", "mid", "low"]
    assert list(hair["hero"]) == [
        "widthScale",
        "triangles",
        "cardsPerClump",
        "layers",
        "flyawayCards",
        "ruffle",
        "segments",
        "widthSegments",
        "curvature",
        "variations",
        "atlasSize",
    ]
    assert hair["hero"]["triangles"] == 50000 and hair["low"]["atlasSize"] == 1024
    feathers = q.feather_card_lod_presets()
    assert feathers["mid"] == {
        "triangles": 8000,
        "featherSegments": 3,
        "featherSpine": True,
        "featherMinLength": pytest.approx(0.15),
        "variations": 12,
        "atlasSize": 2048,
    }
    assert [q.feather_card_triangles(3), q.feather_card_triangles(3, False), q.feather_card_triangles(0)] == [12, 6, 0]


@pytest.mark.parametrize(
    "args, max_cards, entries",
    [
        (("hero",), 833, 11),
        (("mid",), 468, 11),
        (("low",), 400, 11),
        (("hero", "feathers"), 1250, 6),
        (("low", "feathers", 10), 2, 6),
        (("hero", "both"), 2083, 14),
        (("hero", "hair", 0), 1, 11),
        (("hero", "hair", -5), 1, 11),
    ],
)
def test_card_preset_params(q, args, max_cards, entries):
    params = q.card_preset_params(*args)
    assert list(params)[-1] == "maxCards" and params["maxCards"] == max_cards and len(params) == entries


def test_card_preset_params_errors(q):
    with pytest.raises(ValueError) as error:
        q.card_preset_params("Hero")
    assert str(error.value) == "lod must be one of hero, low, mid, not 'Hero'"
    with pytest.raises(ValueError) as error:
        q.card_preset_params("mid", "fur")
    assert str(error.value) == "a Cards node cards hair, feathers or both, not 'fur'"
    with pytest.raises(TypeError):
        q.card_preset_params("mid", "hair", 1.5)


def test_strand_set_card_layers(q, cards):
    s = q.StrandSet()
    s.add_card_layer(cards)
    assert s.card_layers()[0] is cards or s.card_layers()[0].card_count == cards.card_count
    with pytest.raises(TypeError):
        s.add_card_layer(None)
