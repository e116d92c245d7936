"""A NaN or an infinity handed to the module is refused with a ValueError naming the argument, and the object it
was handed to stays as it was: passed on, it would slip through the engine's clamps, be written to JSON as null, or
be made an integer (undefined behaviour)."""

import math
import os
import re

import pytest

from alembic_fixtures import PATCH
from asset_fixtures import clumped_strands, quad_scalp
from conftest import in_child
from ptex_files import build_ptex
from tool_fixtures import COMB_PATH, groom_session, top_view

BAD = [float("nan"), float("inf"), -float("inf")]


def snapshot(obj):
    """Every plain readable attribute, as text (NaN-safe)."""
    if obj is None:
        return None
    values = {}
    for name in dir(obj):
        if name.startswith("_"):
            continue
        try:
            value = getattr(obj, name)
        except Exception as error:  # a property that refuses to be read counts as its refusal
            value = type(error).__name__
        if not callable(value) and " at 0x" not in repr(value):  # an object's identity is no state
            values[name] = repr(value)
    return values


def float_members(obj):
    """The names of an object's properties that hold a float or a list of floats."""
    names = []
    for name in dir(obj):
        if name.startswith("_"):
            continue
        value = getattr(obj, name)
        if isinstance(value, float) or (isinstance(value, list) and value and all(isinstance(v, float) for v in value)):
            names.append(name)
    return names


def with_first(value, x):
    """`x` in place of a float property's value, or of the first number of a list one."""
    return [x] + list(value[1:]) if isinstance(value, list) else x


# Classes whose every float property is checked; the names a rule of their own gives a meaning to are left out.
SETTINGS = {
    "EvalContext": {"max_points"},  # a budget that is not positive and finite is none
    "CardSettings": set(),
    "CardBakeSettings": set(),
    "ScalpBakeSettings": {"reach", "strand_width"},  # not above 0 is the default; an infinite reach keeps all
    "LodCamera": set(),
    "LodSettings": set(),
    "UsdOptions": set(),
    "VrsceneOptions": set(),
    "DisplayTheme": set(),
    "DisplaySettings": set(),
    "StrokeSettings": set(),
}


def property_cases(q):
    cases = []
    for class_name, kept in SETTINGS.items():
        cls = getattr(q, class_name)
        for name in float_members(cls()):
            if name in kept:
                continue
            cases.append((class_name + "." + name, name, lambda q, t, cls=cls: cls(),
                          lambda q, o, x, name=name: setattr(o, name, with_first(getattr(o, name), x))))
    return cases


def scatter(q):
    return q.OperatorRegistry.instance().create("Scatter")


def noise(q):
    return q.OperatorRegistry.instance().create("Noise")


def vrscene_writer(q, tmp_path):
    return q.VrsceneWriter(str(tmp_path / "a.vrscene"), "hair")


def ptex_file(tmp_path):
    path = tmp_path / "one.ptx"
    path.write_bytes(build_ptex([("zipped", 1, 1, [0, 51, 102, 255])]))
    return str(path)


def nothing(q, tmp_path):
    return None


def host(q, tmp_path):
    """(a tool, a stroke host, its session)."""
    session = groom_session(q)
    return q.BrushTool(mode="comb", screen_radius=120), q.StrokeHost(session), session


def edits(target):
    return len(target[1].edits), target[2].data.hierarchy_json


VIEW_CASES = [
    ("view", "density", lambda s, x: s.view(density=x)),
    ("view", "time", lambda s, x: s.view(time=x)),
    ("view", "sculpt_density", lambda s, x: s.view(sculpt_density=x)),
    ("view", "card_density", lambda s, x: s.view(card_density=x)),
    ("evaluate", "density", lambda s, x: s.evaluate(density=x)),
    ("evaluate", "seconds", lambda s, x: s.evaluate(seconds=x)),
    ("evaluate_node", "density", lambda s, x: s.evaluate_node("", density=x)),
    ("evaluate_node", "seconds", lambda s, x: s.evaluate_node("", seconds=x)),
    ("set_controls", "width", lambda s, x: s.set_controls({"width": x})),
    ("set_preview_vertex_map", "values", lambda s, x: s.set_preview_vertex_map("density", [1.0, x])),
]

# (id, the argument's name in the message, make(q, tmp_path) -> target, call(q, target, x)[, state(target)]).
CALL_CASES = [
    # graphs
    ("set_param int", "seed", lambda q, t: scatter(q), lambda q, o, x: o.set_param("seed", x),
     lambda o: repr(o.get_param("seed"))),
    ("set_param float", "amplitude", lambda q, t: noise(q), lambda q, o, x: o.set_param("amplitude", x),
     lambda o: repr(o.get_param("amplitude"))),
    ("set_param ramp", "profile", lambda q, t: noise(q), lambda q, o, x: o.set_param("profile", x),
     lambda o: repr(o.get_param("profile"))),
    ("set_param octaves", "octaves", lambda q, t: noise(q), lambda q, o, x: o.set_param("octaves", x),
     lambda o: repr(o.get_param("octaves"))),
    ("ParamSet.set", "w", lambda q, t: q.ParamSet(), lambda q, o, x: o.set("w", x), lambda o: o.has("w")),
    ("ParamSet[]", "w", lambda q, t: q.ParamSet(), lambda q, o, x: o.__setitem__("w", x), lambda o: o.has("w")),
    ("constant_field", "value", nothing, lambda q, o, x: q.constant_field(x)),
    ("EvalContext()", "preview_density", nothing, lambda q, o, x: q.EvalContext(preview_density=x)),
    ("EvalContext() time", "time", nothing, lambda q, o, x: q.EvalContext(time=x)),
    ("add_node x", "x", lambda q, t: q.GraphEdit(""), lambda q, o, x: o.add_node("Length", x=x), lambda o: o.to_json()),
    ("add_node y", "y", lambda q, t: q.GraphEdit(""), lambda q, o, x: o.add_node("Length", y=x), lambda o: o.to_json()),
    ("fit_preset_json", "size", nothing, lambda q, o, x: q.fit_preset_json(q.default_graph_json_for(None), x)),
    # assets
    ("write_frame matrix", "matrix", vrscene_writer,
     lambda q, o, x: o.write_frame(1, clumped_strands(q, 4), None, [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, x, 0, 1]),
     lambda o: o.frame_count()),
    ("set_look", "specular", lambda q, t: q.VrsceneOptions(), lambda q, o, x: o.set_look(specular=x)),
    ("set_look roughness", "roughness", lambda q, t: q.VrsceneOptions(), lambda q, o, x: o.set_look(roughness=x)),
    ("set_look tilt", "tilt", lambda q, t: q.VrsceneOptions(), lambda q, o, x: o.set_look(tilt=x)),
    ("layout_cards", "padding", lambda q, t: q.build_cards(clumped_strands(q, offset=0.0), None),
     lambda q, o, x: q.layout_cards(o, x), lambda o: o.padding),
    ("LodCamera.matrix", "matrix", lambda q, t: q.LodCamera(),
     lambda q, o, x: setattr(o, "matrix", [x] + [0.0] * 15), lambda o: o.matrix),
    ("ptex_sample u", "u", lambda q, t: ptex_file(t), lambda q, o, x: q.ptex_sample(o, 0, x, 0.5), lambda o: None),
    ("ptex_sample v", "v", lambda q, t: ptex_file(t), lambda q, o, x: q.ptex_sample(o, 0, 0.5, x), lambda o: None),
    ("ptex_to_png", "us", lambda q, t: ptex_file(t),
     lambda q, o, x: q.ptex_to_png(o, [3], [0, 1, 2], [0, 1, x], [0, 0, 1], o + ".png", 8, 8),
     lambda o: os.path.exists(o + ".png")),
    ("FlowSink.angle", "angle", lambda q, t: q.FlowSink(), lambda q, o, x: setattr(o, "angle", x)),
    ("FlowSink.radius", "radius", lambda q, t: q.FlowSink(), lambda q, o, x: setattr(o, "radius", x)),
    ("add_sink angle", "angle", lambda q, t: q.FlowSet(), lambda q, o, x: o.add_sink(q.StrandRoot(0, 0.3, 0.3), x),
     lambda o: o.to_json()),
    ("add_sink radius", "radius", lambda q, t: q.FlowSet(),
     lambda q, o, x: o.add_sink(q.StrandRoot(0, 0.3, 0.3), 70.0, x), lambda o: o.to_json()),
    ("auto_parts", "split_angle", nothing, lambda q, o, x: q.auto_parts(clumped_strands(q), quad_scalp(q), x, 0.1)),
    ("auto_parts length", "min_length", nothing,
     lambda q, o, x: q.auto_parts(clumped_strands(q), quad_scalp(q), 30.0, x)),
    # sessions
    ("hair_lobes", "specular", nothing, lambda q, o, x: q.hair_lobes(x, 0.5)),
    ("hair_lobes roughness", "roughness", nothing, lambda q, o, x: q.hair_lobes(0.3, x)),
    ("hair_lobes tilt", "tilt", nothing, lambda q, o, x: q.hair_lobes(0.3, 0.5, x)),
    ("melanin_color", "melanin", nothing, lambda q, o, x: q.melanin_color(x, 0.5)),
    ("melanin_color redness", "redness", nothing, lambda q, o, x: q.melanin_color(0.5, x)),
    ("melanin_color dye", "dye", nothing, lambda q, o, x: q.melanin_color(0.5, 0.5, [1, x, 1])),
    ("vary_hair_color rgb", "rgb", nothing, lambda q, o, x: q.vary_hair_color([0.8, x, 0.1], 0, 1, 1)),
    ("vary_hair_color", "hue_turn", nothing, lambda q, o, x: q.vary_hair_color([0.8, 0.3, 0.1], x, 1, 1)),
    ("vary_hair_color sat", "saturation_scale", nothing, lambda q, o, x: q.vary_hair_color([0.8, 0.3, 0.1], 0, x, 1)),
    ("vary_hair_color value", "value_scale", nothing, lambda q, o, x: q.vary_hair_color([0.8, 0.3, 0.1], 0, 1, x)),
    ("hair_appearance_color", "base_color", nothing, lambda q, o, x: q.hair_appearance_color([x, 0.2, 0.1])),
    ("hair_base_of_appearance", "appearance", nothing, lambda q, o, x: q.hair_base_of_appearance([0.3, 0.2, x])),
    ("wet_shading", "wetness", nothing, lambda q, o, x: q.wet_shading(x)),
    ("hair_highlight", "specular", nothing, lambda q, o, x: q.hair_highlight(x, 0.5)),
    ("hair_highlight roughness", "roughness", nothing, lambda q, o, x: q.hair_highlight(0.3, x)),
    ("overlay_pull_limits", "pull", nothing, lambda q, o, x: q.overlay_pull_limits([(0, 0, 0)], (0, 0, 10), x, [])),
    ("overlay_pull_limits camera", "camera", nothing,
     lambda q, o, x: q.overlay_pull_limits([(0, 0, 0)], (0, x, 10), 1.0, [])),
    # tools
    ("StrokeSettings strength_profile", "strength_profile", lambda q, t: q.StrokeSettings(),
     lambda q, o, x: setattr(o, "strength_profile", [(0, 1), (1, x)])),
    ("press x", "x", host, lambda q, o, x: o[0].press(o[1], top_view(q), x, 300), edits),
    ("press y", "y", host, lambda q, o, x: o[0].press(o[1], top_view(q), 300, x), edits),
    ("press pressure", "pressure", host, lambda q, o, x: o[0].press(o[1], top_view(q), 300, 300, pressure=x), edits),
    ("drag x", "x", host, lambda q, o, x: o[0].drag(o[1], top_view(q), x, 300), edits),
    ("stroke points", "points", host, lambda q, o, x: o[0].stroke(o[1], top_view(q), COMB_PATH + [(x, 300)]),
     edits),
    ("pick_level", "x", host, lambda q, o, x: o[0].pick_level(o[1], top_view(q), x, 300), edits),
    ("affected_lines", "y", host, lambda q, o, x: o[0].affected_lines(o[1], top_view(q), 300, x), edits),
    ("pick_guides lasso", "lasso", lambda q, t: groom_session(q).hierarchy(),
     lambda q, o, x: q.pick_guides(o, o.guide_ids(), top_view(q), [(x, 5)])),
    ("pick_guides click", "click_pixels", lambda q, t: groom_session(q).hierarchy(),
     lambda q, o, x: q.pick_guides(o, o.guide_ids(), top_view(q), [(5, 5)], click_pixels=x)),
    ("scripted_stroke", "points", host,
     lambda q, o, x: q.scripted_stroke(o[1], q.StrokeSettings(mode="comb"), [(0, 0, 1), (x, 0, 1)]), edits),
    ("brush_stroke", "points", host, lambda q, o, x: q.brush_stroke(o[1], "comb", [(0, 0, 1), (0, x, 1)]), edits),
    ("GroomScene.scalp_at", "seconds", lambda q, t: q.GroomScene(PATCH), lambda q, o, x: o.scalp_at(x),
     lambda o: None),
    ("GroomScene.evaluate", "seconds", lambda q, t: q.GroomScene(PATCH), lambda q, o, x: o.evaluate(x),
     lambda o: None),
    ("GroomScene.evaluate density", "density", lambda q, t: q.GroomScene(PATCH), lambda q, o, x: o.evaluate(0, x),
     lambda o: None),
    ("GroomScene.set_time", "seconds", lambda q, t: q.GroomScene(PATCH), lambda q, o, x: o.set_time(x),
     lambda o: None),
    ("AlembicCurvesWriter", "start_seconds", lambda q, t: str(t / "c.abc"),
     lambda q, o, x: q.AlembicCurvesWriter(o, "hair", x), os.path.exists),
    ("AlembicCurvesWriter step", "seconds_per_frame", lambda q, t: str(t / "c.abc"),
     lambda q, o, x: q.AlembicCurvesWriter(o, "hair", 0.0, x), os.path.exists),
    ("UnrealGroomWriter", "start_seconds", lambda q, t: str(t / "u.abc"),
     lambda q, o, x: q.UnrealGroomWriter(o, "hair", "g", x), os.path.exists),
    ("AlembicMeshWriter", "seconds_per_frame", lambda q, t: str(t / "m.abc"),
     lambda q, o, x: q.AlembicMeshWriter(o, "scalp", 0.0, x), os.path.exists),
    ("read_alembic_curves_at", "seconds", lambda q, t: str(t / "none.abc"),
     lambda q, o, x: q.read_alembic_curves_at(o, x), os.path.exists),
    # strands and guides
    ("Texture.sample u", "u", lambda q, t: q.Texture(1, 1, [1, 2, 3, 4]), lambda q, o, x: o.sample(x, 0.5),
     lambda o: None),
    ("Texture.sample v", "v", lambda q, t: q.Texture(1, 1, [1, 2, 3, 4]), lambda q, o, x: o.sample(0.5, x),
     lambda o: None),
    ("keep_off_scalp", "offset", nothing,
     lambda q, o, x: q.keep_off_scalp([(0.5, 0.5, 0), (0.5, 0.5, 1)], quad_scalp(q), x)),
    ("add_mirrored", "merge_distance", lambda q, t: q.TransferMarkerEditor(),
     lambda q, o, x: o.add_mirrored("old", (1, 0, 0), (-1, 0, 0), x), lambda o: repr(o.pairs())),
]

STROKE_KEYWORDS = ["strength", "value", "symmetry_center", "alpha_angle", "hardness", "smooth_strength",
                   "alpha_spacing", "radius", "screen_radius", "length", "spacing", "tube_radius"]


def all_cases(q):
    cases = [(c[0], c[1], c[2], c[3], c[4] if len(c) > 4 else snapshot) for c in CALL_CASES]
    control = q.control_input_name("width")
    cases.append(("ExternalInputs.set_controls", "width", lambda q, t: q.ExternalInputs(),
                  lambda q, o, x: o.set_controls({"width": x}), lambda o: o.find(control) is None))
    cases += [(i, n, make, call, snapshot) for i, n, make, call in property_cases(q)]
    for method, argument, call in VIEW_CASES:
        cases.append(("GroomSession." + method + " " + argument, argument, lambda q, t: groom_session(q),
                      lambda q, o, x, call=call: call(o, x), lambda o: (o.data.hierarchy_json, o.has_preview)))
    for keyword in STROKE_KEYWORDS:
        cases.append(("StrokeSettings(" + keyword + ")", keyword, nothing,
                      lambda q, o, x, keyword=keyword: q.StrokeSettings(**{keyword: x}), lambda o: None))
        cases.append(("StrokeSettings.update(" + keyword + ")", keyword, lambda q, t: q.StrokeSettings(),
                      lambda q, o, x, keyword=keyword: o.update(**{keyword: x}), snapshot))
    cases.append(("DisplayBuilder.update selection", "selection",
                  lambda q, t: (q.DisplayBuilder(), q.GroomSession.from_groom_file(PATCH).view()),
                  lambda q, o, x: o[0].update(o[1], q.DisplaySettings(), selection={1: x}),
                  lambda o: (o[0].rebuilt_parts, list(o[0].items))))
    return cases


def test_every_float_setting_is_walked(q):
    # The walk finds the float properties by their values: a class that lost them all would walk nothing.
    found = {name: float_members(getattr(q, name)()) for name in SETTINGS}
    assert all(found.values()), found
    assert {"padding", "margin"} <= set(found["CardSettings"])
    assert {"strength", "radius", "screen_radius"} <= set(found["StrokeSettings"])
    assert {"preview_density", "time", "frames_per_second"} <= set(found["EvalContext"])


@pytest.mark.parametrize("bad", BAD, ids=["nan", "inf", "-inf"])
def test_a_non_finite_number_is_refused_and_changes_nothing(q, tmp_path, bad):
    failures = []
    for case_id, argument, make, call, state in all_cases(q):
        target = make(q, tmp_path)
        before = state(target)
        try:
            call(q, target, bad)
        except ValueError as error:
            if argument not in str(error):
                failures.append(f"{case_id}: the message does not name {argument!r}: {error}")
        except Exception as error:
            failures.append(f"{case_id}: {type(error).__name__} instead of ValueError: {error}")
        else:
            failures.append(f"{case_id}: accepted {bad}")
        if state(target) != before:
            failures.append(f"{case_id}: changed by the refused call")
    assert not failures, "\n".join(failures)


def test_what_a_rule_gives_a_meaning_keeps_it(q):
    # The point budget's rule, the session's scale rule and the frame-rate rule take NaN as their neutral value.
    context = q.EvalContext(max_points=math.nan)
    assert context.max_points == 0.0
    session = q.GroomSession()
    session.scale_transform = math.nan
    assert session.scale_transform == 0.0
    assert q.frame_to_seconds(24, math.nan) == 1.0
    assert q.keep_at_density(7, math.nan) is False


def test_an_integer_param_takes_a_double_inside_its_range_only(q):
    op = scatter(q)
    op.set_param("seed", -2.0 ** 63)
    assert op.get_param("seed") == -(2 ** 63)
    for outside in (2.0 ** 63, 1e300, -1e300):
        with pytest.raises(ValueError, match="^set_param: 'seed' is outside the range of a 64-bit integer$"):
            op.set_param("seed", outside)
        assert op.get_param("seed") == -(2 ** 63)


def sized(settings, side):
    settings.size = side
    return settings


REFUSED = r" needs \d+(\.\d (GB|MB)| bytes) of memory, more than the \d+(\.\d (GB|MB)| bytes) this process can take$"


def test_a_bake_or_image_the_process_cannot_hold_is_refused_before_it_starts(q, tmp_path):
    # 2^20 texels a side: terabytes, past any machine the tests run on; and as
    # many strands, points or vertices.
    side = 1 << 20
    strands, scalp, path = clumped_strands(q), quad_scalp(q), ptex_file(tmp_path)
    cards = q.build_cards(clumped_strands(q, offset=0.0), None)
    square = f"width {side} x height {side}"
    many = 2 ** 31 - 1
    calls = [
        (f"size {side}", lambda: q.bake_card_textures(strands, cards, sized(q.CardBakeSettings(), side))),
        (f"size {side}", lambda: q.bake_scalp_textures(strands, scalp, sized(q.ScalpBakeSettings(), side))),
        (square, lambda: q.ptex_to_png(path, [3], [0, 1, 2], [0, 1, 0], [0, 0, 1], path + ".png", side, side)),
        (square, lambda: q.TexturePaint(scalp, side, side)),
        (square, lambda: q.TexturePaint(scalp, side, side, (1, 0, 0))),
        (f"vertex_count {many} x channels 4", lambda: q.ptex_vertex_values(path, [3], [0, 1, 2], many, 4)),
        (f"strands {side} x points_per_strand {side}", lambda: q.StrandSet().resize_uniform(side, side)),
        (f"strands {side ** 2} and points {side ** 2}", lambda: q.StrandSet().reserve(side ** 2, side ** 2)),
        (f"points_per_strand of 2 strands and {2 * side ** 2} points",
         lambda: q.StrandSet().resize([side ** 2, side ** 2])),
        (f"placeGuide: segments {many}", lambda: place_with_segments(q, "place_straight_guide", many)),
        (f"placeGuide: segments {many}", lambda: place_with_segments(q, "place_guide", many)),
        (f"placeGuide: segments {many}", lambda: place_with_segments(q, "place_guides", many)),
        (f"drawGuide: segments {many}", lambda: place_with_segments(q, "draw_guide", many)),
        (f"generateChildren: count {many} for 2 parents", lambda: children_of_two(q, many)),
    ]
    for what, call in calls:
        with pytest.raises(ValueError, match="^" + re.escape(what) + REFUSED):
            call()
    assert not os.path.exists(path + ".png")


def place_with_segments(q, how, segments):
    """A guide placed on a flat square by one of the placing functions, with
    `segments` segments; the hierarchy must stay empty when it is refused."""
    scalp = q.ScalpMesh([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [(0, 1, 2), (0, 2, 3)])
    h = q.GuideHierarchy()
    settings = q.PlaceSettings()
    settings.segments = segments
    at = scalp.closest_point((0.5, 0.5, 0))
    try:
        if how == "place_straight_guide":
            return q.place_straight_guide(h, scalp, "primary", at, 1.0, segments)
        if how == "place_guide":
            return q.place_guide(h, scalp, settings, at)
        if how == "place_guides":
            return q.place_guides(h, scalp, settings, [(0.5, 0.5, 0)])
        return q.draw_guide(h, scalp, settings, [(0.5, 0.5, 0), (0.5, 0.5, 1)])
    finally:
        assert len(h) == 0


def children_of_two(q, count):
    h = q.GuideHierarchy()
    group = h.add_group("primary")
    for x in (0.0, 1.0):
        h.add_guide(group, [(x, 0, 0), (x, 0, 1)])
    params = q.ChildGenerationParams()
    params.count = count
    try:
        return h.generate_children(group, "kids", params)
    finally:
        assert len(h) == 2 and h.find_group("kids") == 0


def test_card_maps_the_process_cannot_hold_are_refused_before_the_bake(q):
    # The maps bake at most at 8192 a side: gigabytes, which a process held
    # to 1.5 GB more than it has cannot take. Refused before the bake, not
    # ended in MemoryError; a size that fits is written.
    lines = in_child(q, """
        import os, resource, tempfile
        from asset_fixtures import clumped_strands
        strands = clumped_strands(q)
        cards = q.build_cards(strands, None)
        preset = q.card_map_presets()[0]["name"]
        folder = tempfile.mkdtemp()
        pages = int(open("/proc/self/statm").read().split()[0])
        bound = pages * os.sysconf("SC_PAGESIZE") + (3 << 29)
        resource.setrlimit(resource.RLIMIT_AS, (bound, bound))
        for size, supersample in ((8192, 1), (20000, 1), (4096, 2), (16, 1)):
            settings = q.CardBakeSettings()
            settings.size = size
            try:
                print(len(q.write_card_maps(strands, cards, settings, preset, folder, "m", supersample=supersample)))
            except (ValueError, MemoryError) as error:
                print(type(error).__name__, error)
    """)
    assert len(lines) == 4, lines
    for line, what in zip(lines, ("size 8192", "size 20000 (baked at 8192)", "size 4096 (baked at 8192)")):
        assert re.match("^ValueError " + re.escape(what) + REFUSED, line), line
    assert int(lines[3]) > 0


def test_a_feather_cards_triangles_are_counted_or_refused(q):
    assert [q.feather_card_triangles(n, spine) for n in (0, 3, 536870911) for spine in (True, False)] == [
        0, 0, 12, 6, 2147483644, 1073741822]
    for segments, spine in ((536870912, True), (2 ** 31 - 1, True), (2 ** 31 - 1, False)):
        with pytest.raises(ValueError, match=f"^segments {segments} make more triangles than a 32-bit integer holds$"):
            q.feather_card_triangles(segments, spine)
    with pytest.raises(ValueError, match="^segments must be 0 or more, not -5$"):
        q.feather_card_triangles(-5)
