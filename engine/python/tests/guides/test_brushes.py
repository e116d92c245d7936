import pytest

from conftest import in_child
from hierarchy_fixtures import grid_scalp, primaries, standing

HIERARCHY_IN_USE = (
    "RuntimeError: the guide hierarchy is busy in a call on this thread: a callable it runs may neither read nor change "
    "it")

DEFAULTS = {
    "radius": 0.25, "strength": 1.0, "level": 0, "group": "", "propagate": False, "attribute": "clump",
    "value": 1.0, "pointwise": False, "mask": None, "mirror_axis": -1, "mirror_center": 0.0, "collide": True,
    "collide_offset": 0.0, "stretch": False, "freeze": "freeze", "hidden_groups": set(),
}


def read_fields(settings):
    return {name: getattr(settings, name) for name in DEFAULTS}


def test_enumerations(q):
    assert not hasattr(q, "Comb") and not hasattr(q, "Width")
    assert [m.name for m in q.BrushMode.__members__.values()] == [
        "Comb", "Smooth", "Lift", "Length", "ShapeTube", "Attribute", "Twist", "Curl", "Straighten", "Attract",
        "Erase", "Cut", "Slide", "Direction", "Noise"]
    assert [int(m) for m in q.BrushMode.__members__.values()] == list(range(15))
    assert int(q.BrushMode.Cut) == 11 and q.BrushMode.Cut != 11 and q.BrushMode.Comb != 0
    assert q.BrushMode(3) == q.BrushMode.Length
    assert [int(c) for c in (q.TubeChannel.Width, q.TubeChannel.Flatness, q.TubeChannel.Twist)] == [0, 1, 2]
    with pytest.raises(TypeError):
        q.BrushMode(2**31)


def test_mode_names(q):
    for text, mode in (("move", "Slide"), ("clump", "Attribute"), ("attribute", "Attribute"), ("shape", "ShapeTube"),
                       ("comb", "Comb"), ("noise", "Noise")):
        assert q.brush_mode_from_string(text) == getattr(q.BrushMode, mode)
    for text in ("Comb", " comb", "", "comb "):
        with pytest.raises(ValueError) as error:
            q.brush_mode_from_string(text)
        assert error.value.args[0] == "unknown brush mode '" + text + "'"
    assert q.brush_mode_name(q.BrushMode.ShapeTube) == "shape"
    assert q.brush_mode_name(q.BrushMode.Attribute) == "paint"
    assert q.brush_mode_name(mode=q.BrushMode(20)) == "comb"
    for member in q.BrushMode.__members__.values():
        assert q.brush_mode_from_string(q.brush_mode_name(member)) == member
    with pytest.raises(TypeError):
        q.brush_mode_name(3)


def test_settings_defaults_and_constructors(q):
    s = q.BrushSettings()
    assert s.mode == q.BrushMode.Comb and s.tube_channel == q.TubeChannel.Width
    assert read_fields(s) == DEFAULTS
    smooth = q.BrushSettings(q.BrushMode.Smooth)
    assert smooth.mode == q.BrushMode.Smooth and read_fields(smooth) == DEFAULTS
    lift = q.BrushSettings(mode=q.BrushMode.Lift, radius=2.0)
    assert (lift.radius, lift.strength) == (2.0, 1.0)
    with pytest.raises(TypeError):
        q.BrushSettings(None)
    with pytest.raises(TypeError):
        s.mode = 3


def test_mode_reads_are_values(q):
    """An enumeration member is a value: a mode kept aside and assigned back restores it."""
    s = q.BrushSettings()
    mode = s.mode
    channel = s.tube_channel
    s.mode = q.BrushMode.Erase
    s.tube_channel = q.TubeChannel.Twist
    assert mode == q.BrushMode.Comb and channel == q.TubeChannel.Width
    s.mode, s.tube_channel = mode, channel
    assert s.mode == q.BrushMode.Comb and s.tube_channel == q.TubeChannel.Width
    del s
    assert mode == q.BrushMode.Comb


def test_hidden_groups_and_mask(q):
    s = q.BrushSettings()
    s.hidden_groups.add("x")
    assert s.hidden_groups == set()
    s.hidden_groups = {"a", "b"}
    s.hidden_groups = frozenset({"c"})
    assert s.hidden_groups == {"c"}
    with pytest.raises(TypeError):
        s.hidden_groups = ["a"]
    s.mask = {}
    assert s.mask == {}
    s.mask = {5: 1, 2: 0.5}
    assert list(s.mask) == [2, 5] and s.mask == {2: 0.5, 5: 1.0}
    for bad in ([1, 2], {1.0: 1.0}, {-1: 1.0}, {1: "x"}, "mask"):
        with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type"):
            s.mask = bad
        assert s.mask == {2: 0.5, 5: 1.0}
    s.mask = None
    assert s.mask is None


def test_mirror_functions(q):
    assert q.mirror_point((1, 2, 3), 0, 0.5) == q.Vec3(0, 2, 3)
    for axis in (3, -1):
        assert q.mirror_point(point=(1, 2, 3), axis=axis, center=0.5) == q.Vec3(1, 2, 3)
    assert q.mirror_vector((1, 2, 3), 1) == q.Vec3(1, -2, 3)
    assert str(q.mirror_vector((0, 0, 0), 2).z) == "-0.0"
    assert q.mirror_vector(q.Vec3(1, 2, 3), 7) == q.Vec3(1, 2, 3)


def test_keep_off_scalp(q):
    scalp = grid_scalp(q)
    under = [(0.5, 0.5, 0.0), (0.5, 0.5, -1.0)]
    out = q.keep_off_scalp(under, scalp)
    assert out[0] == q.Vec3(0.5, 0.5, 0) and out[1].z > -1e-5
    assert (out[1] - out[0]).length() == pytest.approx(1.0, abs=1e-5)
    assert q.keep_off_scalp([(0, 0, -1)], scalp, offset=0.1) == [q.Vec3(0, 0, -1)]
    assert q.keep_off_scalp(under, q.ScalpMesh()) == [q.Vec3(*p) for p in under]
    with pytest.raises(TypeError):
        q.keep_off_scalp(under, None)


def comb_scene(q):
    h, group, ids = primaries(q, [0.0, 0.1, 3.0])
    h.evaluate()
    return h, ids


def test_stamps_and_strokes(q):
    h, ids = comb_scene(q)
    s = q.BrushSettings(q.BrushMode.Comb, radius=0.5)
    before = [h.guide_points(i) for i in ids]
    assert q.apply_brush_stroke(h, None, s, []) == 0
    assert [h.guide_points(i) for i in ids] == before
    changed = q.apply_brush_stamp(h, None, s, (0.05, 0, 0.5), drag=(0.2, 0, 0))
    assert changed == 2
    assert h.guide_points(ids[2]) == before[2] and h.guide_points(ids[0]) != before[0]
    assert q.apply_brush_stroke(h, None, s, [(0.0, 0, 0.5), (0.1, 0.5, 0.5)]) == 2
    with pytest.raises(TypeError):
        q.apply_brush_stamp(h, settings=s, center=(0, 0, 0))
    with pytest.raises(TypeError, match="^expected a sequence of points"):
        q.apply_brush_stroke(h, None, s, None)


def test_collision_needs_a_scalp(q):
    h, ids = comb_scene(q)
    s = q.BrushSettings(q.BrushMode.Comb, radius=1.0)
    q.apply_brush_stamp(h, None, s, (0, 0, 0.5), (0, 0, -3))
    assert min(p.z for p in h.guide_points(ids[0])) < -0.01
    h2, ids2 = comb_scene(q)
    q.apply_brush_stamp(h2, grid_scalp(q), s, (0, 0, 0.5), (0, 0, -3))
    assert min(p.z for p in h2.guide_points(ids2[0])) > -1e-4


def test_mask_reaches_and_weighs(q):
    h, ids = comb_scene(q)
    s = q.BrushSettings(q.BrushMode.Comb, radius=0.5)
    s.mask = {}
    assert q.apply_brush_stamp(h, None, s, (0.05, 0, 0.5), (0.2, 0, 0)) == 0
    s.mask = {ids[0]: 5, ids[1]: 0}
    assert q.apply_brush_stamp(h, None, s, (0.05, 0, 0.5), (0.2, 0, 0)) == 1
    moved = h.guide_points(ids[0])
    h2, ids2 = comb_scene(q)
    s.mask = {ids2[0]: 1.0}
    q.apply_brush_stamp(h2, None, s, (0.05, 0, 0.5), (0.2, 0, 0))
    assert h2.guide_points(ids2[0]) == moved


def test_weight_callable(q):
    h, ids = comb_scene(q)
    s = q.BrushSettings(q.BrushMode.Comb, radius=0.5)
    asked = []

    def weight(point):
        asked.append(point)
        return 1.0 if point.x < 1.0 else 0.0

    assert q.apply_brush_stamp(h, None, s, (0.05, 0, 0.5), (0.2, 0, 0), weight) == 2
    assert asked and all(isinstance(p, q.Vec3) for p in asked)

    def raising(point):
        raise KeyError("from the callable")

    with pytest.raises(KeyError, match="from the callable"):
        q.apply_brush_stamp(h, None, s, (0, 0, 0.5), (0.2, 0, 0), weight=raising)
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type"):
        q.apply_brush_stamp(h, None, s, (0, 0, 0.5), (0.2, 0, 0), weight=lambda p: "heavy")
    with pytest.raises(TypeError):
        q.apply_brush_stamp(h, None, s, (0, 0, 0.5), (0.2, 0, 0), weight=3)
    assert q.apply_brush_stamp(q.GuideHierarchy(), None, s, (0, 0, 0.5), weight=3) == 0


def test_raising_weight_keeps_earlier_edits(q):
    h, ids = comb_scene(q)
    before = h.guide_points(ids[0])
    s = q.BrushSettings(q.BrushMode.Comb, radius=0.5)
    calls = []

    def weight(point):
        calls.append(point)
        if len(calls) > 40:
            raise ValueError("enough")
        return 1.0

    with pytest.raises(ValueError, match="enough"):
        for _ in range(10):
            q.apply_brush_stamp(h, None, s, (0.05, 0, 0.5), (0.1, 0, 0), weight)
    assert h.guide_points(ids[0]) != before


# What a weight callable may try on the hierarchy its stamp is editing: each
# is refused, and the stamp ends with the hierarchy as it was.
CALLABLE_EDITS = {
    "add_guide": "h.add_guide(group, standing(0.5))",
    "generate_children": "h.generate_children(group, 'kids')",
    "remove_guides": "h.remove_guides([ids[0]])",
    "set_attribute": "h.set_attribute(ids[0], 'clump', 0.5)",
    "pose": "h.pose(ids[0], standing(0.2))",
    "evaluate": "h.evaluate()",
    "place_guide": "q.place_guide(h, scalp, q.PlaceSettings(), scalp.closest_point((0.5, 0.5, 0)))",
    "draw_guide": "q.draw_guide(h, scalp, q.PlaceSettings(), [(0.5, 0.5, 0.05), (0.5, 0.5, 1.0)])",
    "apply_guide_poses": "q.apply_guide_poses(h, poses)",
    "apply_brush_stamp": "q.apply_brush_stamp(h, None, s, (0.05, 0, 0.5), (0.2, 0, 0))",
    "apply_brush_stroke": "q.apply_brush_stroke(h, None, s, [(0.0, 0, 0.5), (0.1, 0, 0.5)])",
}


def test_a_weight_callable_cannot_change_the_hierarchy_it_weighs(q):
    lines = in_child(q, """
from hierarchy_fixtures import grid_scalp, primaries, standing
scalp = grid_scalp(q)
s = q.BrushSettings(q.BrushMode.Comb, radius=0.5)
edits = """ + repr(CALLABLE_EDITS) + """
for name, edit in edits.items():
    h, group, ids = primaries(q, [0.0, 0.1, 3.0])
    h.evaluate()
    poses = q.GuideSet()
    poses.add(ids[0], standing(0.3))
    before = h.to_json()
    def weight(point):
        h.guide_points(ids[0])  # reading is fine
        exec(edit)
        return 1.0
    try:
        q.apply_brush_stamp(h, None, s, (0.05, 0, 0.5), (0.2, 0, 0), weight)
        print(name, "went through")
    except Exception as error:
        print(name, type(error).__name__ + ": " + str(error), h.to_json() == before)
    exec(edit)  # the stamp over, the edit is taken
print("done")
""")
    assert lines == [f"{name} {HIERARCHY_IN_USE} True" for name in CALLABLE_EDITS] + ["done"]


def test_flow_and_parts_refuse_none_scalp(q):
    s = q.BrushSettings()
    for call in (q.apply_brush_stamp_to_flow, q.apply_brush_stamp_to_parts):
        with pytest.raises(TypeError):
            call(None, None, s, (0, 0, 0))
    for call in (q.apply_brush_stroke_to_flow, q.apply_brush_stroke_to_parts):
        with pytest.raises(TypeError):
            call(None, None, s, [])


def unit_quad(q):
    return q.ScalpMesh([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [(0, 1, 2), (0, 2, 3)])


def test_flow_stamps_and_strokes(q):
    scalp = unit_quad(q)
    flow = q.FlowSet()
    flow.add_pin(scalp, scalp.closest_point((0.3, 0.3, 0)), (1, 0, 0))
    flow.add_pin(scalp, scalp.closest_point((0.35, 0.3, 0)), (1, 0, 0))
    flow.add_sink(scalp.closest_point((0.3, 0.32, 0)).root, 180.0, 0.5)
    before = flow.content_hash()
    comb = q.BrushSettings(q.BrushMode.Comb, radius=0.3)
    assert q.apply_brush_stamp_to_flow(flow, scalp, comb, (0.3, 0.3, 0), (0, 0.1, 0)) >= 2
    assert flow.content_hash() != before
    after = flow.content_hash()
    assert q.apply_brush_stamp_to_flow(flow, scalp, comb, (0.3, 0.3, 0), (0, 0.1, 0), lambda p: 0.0) == 0
    assert flow.content_hash() == after
    assert q.apply_brush_stroke_to_flow(flow, scalp, comb, []) == 0


def test_flow_erase_stroke_sums_its_stamps(q):
    # Each pin is pin 0 when its stamp erases it: counted as distinct items
    # the two removals would be one.
    scalp = unit_quad(q)
    flow = q.FlowSet()
    flow.add_pin(scalp, scalp.closest_point((0.1, 0.5, 0)), (0, 1, 0))
    flow.add_pin(scalp, scalp.closest_point((0.9, 0.5, 0)), (0, 1, 0))
    erase = q.BrushSettings(q.BrushMode.Erase, radius=0.1)
    assert q.apply_brush_stroke_to_flow(flow, scalp, erase, [(0.1, 0.5, 0), (0.95, 0.5, 0)]) == 2
    assert flow.pins == []


def test_part_stamps_and_strokes(q):
    scalp = unit_quad(q)
    parts = q.PartSet()
    parts.add("a", [(0.1, 0.5, 0), (0.9, 0.5, 0)], scalp)
    comb = q.BrushSettings(q.BrushMode.Comb, radius=0.2)
    before = parts.content_hash()
    assert q.apply_brush_stroke_to_parts(parts, scalp, comb, [(0.2, 0.5, 0), (0.3, 0.5, 0)]) == 1
    assert parts.content_hash() != before
    with pytest.raises(KeyError):
        q.apply_brush_stamp_to_parts(parts, scalp, comb, (0.2, 0.5, 0), (0, 0.1, 0), lambda p: {}["x"])


def test_part_erase_stroke_sums_its_stamps(q):
    scalp = unit_quad(q)
    parts = q.PartSet()
    parts.add("b", [(0.2, 0.1, 0), (0.2, 0.9, 0)], scalp)
    parts.add("c", [(0.8, 0.1, 0), (0.8, 0.9, 0)], scalp)
    erase = q.BrushSettings(q.BrushMode.Erase, radius=0.1)
    assert q.apply_brush_stroke_to_parts(parts, scalp, erase, [(0.15, 0.1, 0), (0.9, 0.1, 0)]) == 2
    assert parts.parts == []
