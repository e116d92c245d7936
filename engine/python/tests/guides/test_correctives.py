import gc

import pytest


def hierarchy_with_guide(q):
    h = q.GuideHierarchy()
    group = h.add_group("primary")
    gid = h.add_guide(group, [(0, 0, 0), (0, 0, 1), (0, 0, 2)])
    h.evaluate()
    return h, gid


def test_layer_defaults_repr_and_precision(q):
    layer = q.CorrectiveLayer()
    assert (layer.name, layer.time, layer.fade_in, layer.fade_out) == ("", 0.0, 0.5, 0.5)
    assert (layer.hold_before, layer.hold_after, layer.weight, layer.enabled, layer.slot) == (False, False, 1.0, True, -1)
    assert layer.weight_curve == [] and layer.offsets == {}
    assert repr(layer) == "<CorrectiveLayer '' time=0.000000 guides=0>"
    layer.weight = 0.1
    layer.time = 0.1
    assert layer.weight == 0.10000000149011612 and layer.time == 0.1
    layer.name = "shot"
    assert repr(layer) == "<CorrectiveLayer 'shot' time=0.100000 guides=0>"
    with pytest.raises(TypeError):
        layer.slot = 2**31


def test_weight_at(q):
    layer = q.CorrectiveLayer()
    for seconds, weight in ((0.0, 1.0), (-0.5, 0.0), (0.5, 0.0), (-0.25, 0.5), (0.25, 0.5)):
        assert layer.weight_at(seconds) == pytest.approx(weight, abs=1e-6), seconds
    layer.weight = 0.25
    layer.weight_curve = [(0, 0), (1, 1)]
    assert [layer.weight_at(s) for s in (-1, 0.5, 2)] == [0.0, 0.5, 1.0]
    layer.enabled = False
    assert [layer.weight_at(s) for s in (-1, 0, 0.5, 2)] == [0.0] * 4


def test_curve_and_offsets_are_copies(q):
    layer = q.CorrectiveLayer()
    layer.weight_curve = [[0, 0.5]]
    layer.weight_curve.append((1.0, 1.0))
    assert layer.weight_curve == [(0.0, 0.5)]
    offsets = layer.offsets
    offsets[3] = [(1, 2, 3)]
    assert layer.offsets == {}
    layer.offsets = offsets
    assert repr(layer) == "<CorrectiveLayer '' time=0.000000 guides=1>"
    layer.offsets[3][0].x = 9
    assert layer.offsets[3][0] == q.Vec3(1, 2, 3)
    layer.offsets = {7: [(0.5, 0, 0)]}
    assert list(layer.offsets) == [7] and len(layer.offsets[7]) == 1


def test_offsets_refused_and_kept(q):
    np = pytest.importorskip("numpy")
    layer = q.CorrectiveLayer()
    layer.offsets = {5: [(1, 1, 1)]}
    for bad in ({-1: [(0, 0, 0)]}, {1.0: [(0, 0, 0)]}, [(0, 0, 0)], {1: "xyz"}):
        with pytest.raises(TypeError):
            layer.offsets = bad
    with pytest.raises(ValueError, match="^point buffer length is not a multiple of 3$"):
        layer.offsets = {1: np.zeros(7, dtype=np.float32)}
    with pytest.raises(ValueError, match=r"^point buffer must be shaped \(n, 3\)$"):
        layer.offsets = {1: np.zeros((2, 6), dtype=np.float32)}
    assert list(layer.offsets) == [5]


def test_layers_copies_and_references(q):
    c = q.Correctives()
    assert c.empty and c.layers == [] and c.layer("a") is None and c.remove_layer("a") is False
    a = q.CorrectiveLayer()
    a.name = "a"
    c.add_layer(a)
    a.weight = 0.5
    assert c.layers[0].weight == 1.0
    assert c.empty
    copies = c.layers
    copies[0].time = 3.0
    assert c.layers[0].time == 0.0
    ref = c.layer("a")
    ref.time = 2.0
    assert c.layers[0].time == 2.0
    ref.offsets = {1: [(0, 0, 0)]}
    assert not c.empty
    c.add_layer(ref)
    assert [layer.time for layer in c.layers] == [2.0, 2.0]


def test_same_names_first_wins(q):
    c = q.Correctives()
    for t in (1.0, 2.0):
        layer = q.CorrectiveLayer()
        layer.name, layer.time = "x", t
        c.add_layer(layer)
    assert c.layer("x").time == 1.0
    assert c.remove_layer("x") is True
    assert [layer.time for layer in c.layers] == [2.0]


def test_reference_survives_growth_and_removal(q):
    c = q.Correctives()
    first = q.CorrectiveLayer()
    first.name = "first"
    c.add_layer(first)
    ref = c.layer("first")
    for i in range(20):
        extra = q.CorrectiveLayer()
        extra.name = "extra%d" % i
        c.add_layer(extra)
    ref.time = 4.5
    ref.offsets = {9: [(1, 0, 0)]}
    assert c.layers[0].time == 4.5 and list(c.layers[0].offsets) == [9]
    assert c.layer("first") is ref
    c.remove_layer("first")
    ref.time = 7.0
    assert ref.time == 7.0 and list(ref.offsets) == [9]
    assert all(layer.name != "first" for layer in c.layers)
    # Replacing the list detaches references too.
    other = c.layer("extra0")
    c.layers = [q.CorrectiveLayer()]
    other.name = "changed"
    assert [layer.name for layer in c.layers] == [""]
    # A reference keeps its Correctives alive.
    kept = q.Correctives()
    kept.add_layer(first)
    held = kept.layer("first")
    del kept
    gc.collect()
    held.time = 1.0
    assert held.time == 1.0


def test_layers_assignment_checks(q):
    c = q.Correctives()
    layer = q.CorrectiveLayer()
    layer.name = "kept"
    c.layers = (layer,)
    layer.name = "later"
    assert [x.name for x in c.layers] == ["kept"]
    for bad in ([1], "ab", [layer, None]):
        with pytest.raises(TypeError):
            c.layers = bad
    assert [x.name for x in c.layers] == ["kept"]


def test_json(q):
    for text in ("", "  \t\r\n", "{}"):
        assert q.Correctives.from_json(text).layers == []
    with pytest.raises(ValueError, match="^correctives: "):
        q.Correctives.from_json("[]")
    with pytest.raises(ValueError, match="^correctives: "):
        q.Correctives.from_json("{")
    c = q.Correctives()
    layer = q.CorrectiveLayer()
    layer.name, layer.time, layer.fade_in, layer.hold_after, layer.weight, layer.slot = "ü", 1.5, 0.25, True, 0.75, 2
    layer.weight_curve = [(0.0, 0.0), (2.0, 1.0)]
    layer.offsets = {4: [(0.5, -1, 2), (0, 0, 1)]}
    c.add_layer(layer)
    back = q.Correctives.from_json(c.to_json())
    assert back.to_json() == c.to_json()
    got = back.layers[0]
    assert (got.name, got.time, got.fade_in, got.hold_after, got.weight, got.slot) == ("ü", 1.5, 0.25, True, 0.75, 2)
    assert got.weight_curve == [(0.0, 0.0), (2.0, 1.0)]
    assert got.offsets == {4: [q.Vec3(0.5, -1, 2), q.Vec3(0, 0, 1)]}


def test_apply_skip_own(q):
    h, gid = hierarchy_with_guide(q)
    before = h.guide_points(gid)
    c = q.Correctives()
    layer = q.CorrectiveLayer()
    layer.name = "a"
    layer.offsets = {gid: [(0, 0, 0), (0.5, 0, 0), (0.5, 0, 0)], 999: [(1, 1, 1)]}
    c.add_layer(layer)
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type"):
        c.apply(h, 0.0, None, [gid])
    assert h.guide_points(gid) == before
    c.apply(h, 0.0, skip_own={gid})
    c.apply(h, 0.0, skip_own=frozenset({gid}))
    assert h.guide_points(gid) == before
    c.apply(h, 5.0)
    assert h.guide_points(gid) == before
    q.Correctives().apply(h, 0.0)
    assert h.guide_points(gid) == before
    c.apply(h, 0.0)
    assert h.guide_points(gid) != before
    with pytest.raises(TypeError):
        c.apply(None, 0.0)


def test_record(q):
    h, gid = hierarchy_with_guide(q)
    c = q.Correctives()
    assert c.record("new", h, h, 2.0) == []
    assert c.layer("new").time == 2.0
    disabled = q.CorrectiveLayer()
    disabled.name, disabled.enabled = "a", False
    c.add_layer(disabled)
    sculpted = h.copy()
    sculpted.set_points(gid, [(0, 0, 0), (0.3, 0, 1), (0.6, 0, 2)])
    sculpted.evaluate()
    with pytest.raises(ValueError) as error:
        c.record("a", h, sculpted, 0.0)
    assert error.value.args[0] == ("corrective layer 'a' has no weight on this frame: raise its weight (and key it) "
                                   "to sculpt here")
    assert [x.name for x in c.layers] == ["new", "a"] and c.layer("a").offsets == {}
    ref = c.layer("new")
    assert c.record(name="new", posed=h, sculpted=sculpted, seconds=2.0, scalp=None) == [gid]
    assert list(ref.offsets) == [gid]
    assert c.record("made", h, sculpted, 1.0) == [gid]
    assert [x.name for x in c.layers] == ["new", "a", "made"]
