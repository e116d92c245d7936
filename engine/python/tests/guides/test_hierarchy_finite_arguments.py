"""Numbers that are not finite are refused wherever floats go into a guide hierarchy: the hierarchy would take
them and then never save, as its JSON has no NaN or infinity."""

import re

import pytest

from hierarchy_fixtures import grid_scalp, standing

BAD = [float("nan"), float("inf"), -float("inf"), 1e39]  # 1e39 is an infinity as a float


def scene(q):
    """A primary guide (1) with a child (2) and a corrective layer over it; the scalp is 4 x 4 on z = 0."""
    h = q.GuideHierarchy()
    group = h.add_group("primary")
    h.add_guide(group, standing(0.5))
    kids = h.add_group("kids", group)
    h.add_child_guide(kids, 1, standing(0.52))
    h.evaluate(None)
    return h


def layer_with(q, **fields):
    layer = q.CorrectiveLayer()
    layer.name = "shot"
    layer.offsets = {1: [q.Vec3(0, 0, 0)] * 5}
    for name, value in fields.items():
        setattr(layer, name, value)
    correctives = q.Correctives()
    correctives.add_layer(layer)
    return correctives


def place_settings(q, **fields):
    settings = q.PlaceSettings()
    for name, value in fields.items():
        setattr(settings, name, value)
    return settings


def brush(q, **fields):
    settings = q.BrushSettings()
    settings.mode = q.BrushMode.Comb
    settings.radius = 1.0
    for name, value in fields.items():
        setattr(settings, name, value)
    return settings


def guide_set(q, points, attributes=None):
    guides = q.GuideSet()
    guides.add(7, points, attributes or {})
    return guides


def surface_point(q, scalp, position=None, normal=None):
    at = scalp.closest_point((0.3, 0.2, 0))
    if position is not None:
        at.position = position
    if normal is not None:
        at.normal = normal
    return at


# (method, argument, call(q, h, scalp, x)) for every float a hierarchy takes in.
CASES = [
    ("add_guide", "points", lambda q, h, s, x: h.add_guide(1, [(0, 0, 0), (0, x, 1)])),
    ("add_guide", "tube", lambda q, h, s, x: h.add_guide(1, standing(1), q.TubeProfile(width=[0.1, x]))),
    ("add_guides", "guides", lambda q, h, s, x: h.add_guides(1, guide_set(q, [(0, 0, 0), (x, 0, 1)]))),
    ("add_guides", "guides", lambda q, h, s, x: h.add_guides(1, guide_set(q, standing(1), {"a": x}))),
    ("add_guides", "tube", lambda q, h, s, x: h.add_guides(1, guide_set(q, standing(1)), q.TubeProfile(aspect=[x]))),
    ("add_child_guide", "points", lambda q, h, s, x: h.add_child_guide(2, 1, [(0, 0, 0), (0, 0, x)])),
    ("add_child_guide", "tube", lambda q, h, s, x: h.add_child_guide(2, 1, standing(0.6), q.TubeProfile(twist=[x]))),
    ("pose", "points", lambda q, h, s, x: h.pose(1, [(0, 0, 0), (x, 1, 0)])),
    ("set_points", "points", lambda q, h, s, x: h.set_points(1, [(0, 0, 0), (0, x, 0)])),
    ("set_tube", "tube", lambda q, h, s, x: h.set_tube(1, q.TubeProfile(width=[x]))),
    ("set_attribute", "value", lambda q, h, s, x: h.set_attribute(1, "density", x)),
    ("set_point_attribute", "values", lambda q, h, s, x: h.set_point_attribute(1, "w", [x, 1.0])),
    ("mirror_group", "center", lambda q, h, s, x: h.mirror_group(1, 0, x, True)),
    ("mirror_all", "center", lambda q, h, s, x: h.mirror_all(0, x, False)),
]
for field in ["root_spread", "tip_spread", "twist", "jitter", "child_tube_scale"]:
    CASES.append(
        (
            "generate_children",
            "params",
            lambda q, h, s, x, field=field: h.generate_children(1, "more", q.ChildGenerationParams(**{field: x})),
        )
    )
for field in ["scale", "from_center", "to_center"]:

    def transfer_with(q, h, s, x, field=field):
        fit = q.ScalpFit()
        setattr(fit, field, x if field == "scale" else q.Vec3(0, x, 0))
        h.transfer(s, s, fit)

    CASES.append(("transfer", "fit", transfer_with))


def place(q, h, s, settings=None, at=None):
    return q.place_guide(h, s, settings or q.PlaceSettings(), at or surface_point(q, s))


def straight(q, h, s, at=None, length=1.0, tube=None):
    return q.place_straight_guide(h, s, "primary", at or surface_point(q, s), length, 4, tube or q.TubeProfile())


def stamp(q, h, settings=None, center=(0.5, 0, 0.5), drag=(0, 0, 0)):
    return q.apply_brush_stamp(h, None, settings or brush(q), q.Vec3(*center), q.Vec3(*drag))


def stroke(q, h, settings=None, path=((0.5, 0, 0.5), (0.6, 0, 0.5))):
    return q.apply_brush_stroke(h, None, settings or brush(q), list(path))


DRAWN = [(0, 0, 0), (0, 0, 0.5), (0, 0, 1)]
CASES += [
    ("place_guide", "settings", lambda q, h, s, x: place(q, h, s, place_settings(q, length=x))),
    ("place_guide", "settings", lambda q, h, s, x: place(q, h, s, place_settings(q, tube=q.TubeProfile(width=[x])))),
    ("place_guide", "at", lambda q, h, s, x: place(q, h, s, at=surface_point(q, s, q.Vec3(x, 0, 0)))),
    ("place_guide", "at", lambda q, h, s, x: place(q, h, s, at=surface_point(q, s, normal=q.Vec3(0, x, 1)))),
    ("place_guides", "settings", lambda q, h, s, x: q.place_guides(h, s, place_settings(q, spacing=x), [(0, 0, 0)])),
    ("place_guides", "path", lambda q, h, s, x: q.place_guides(h, s, q.PlaceSettings(), [(0, 0, 0), (x, 0, 0)])),
    ("draw_guide", "settings", lambda q, h, s, x: q.draw_guide(h, s, place_settings(q, length=x), DRAWN)),
    ("draw_guide", "path", lambda q, h, s, x: q.draw_guide(h, s, q.PlaceSettings(), DRAWN[:2] + [(0, x, 1)])),
    ("place_straight_guide", "at", lambda q, h, s, x: straight(q, h, s, at=surface_point(q, s, q.Vec3(0, 0, x)))),
    ("place_straight_guide", "length", lambda q, h, s, x: straight(q, h, s, length=x)),
    ("place_straight_guide", "tube", lambda q, h, s, x: straight(q, h, s, tube=q.TubeProfile(width=[x]))),
    ("apply_brush_stamp", "center", lambda q, h, s, x: stamp(q, h, center=(0.5, x, 0.5))),
    ("apply_brush_stamp", "drag", lambda q, h, s, x: stamp(q, h, drag=(x, 0, 0))),
    ("apply_brush_stamp", "settings", lambda q, h, s, x: stamp(q, h, brush(q, mask={1: x}))),
    ("apply_brush_stroke", "settings", lambda q, h, s, x: stroke(q, h, brush(q, radius=x))),
    ("apply_brush_stroke", "path", lambda q, h, s, x: stroke(q, h, path=[(0.5, 0, 0.5), (x, 0, 0.5)])),
    ("apply_guide_poses", "poses", lambda q, h, s, x: q.apply_guide_poses(h, guide_set(q, [(0, 0, 0), (x, 0, 1)]))),
    ("apply", "seconds", lambda q, h, s, x: layer_with(q).apply(h, x)),
    ("record", "seconds", lambda q, h, s, x: q.Correctives().record("new", h, h.copy(), x)),
]
for field in ["radius", "strength", "value", "mirror_center", "collide_offset"]:
    CASES.append(("apply_brush_stamp", "settings", lambda q, h, s, x, field=field: stamp(q, h, brush(q, **{field: x}))))


@pytest.mark.parametrize("method,argument,call", CASES, ids=[f"{m}-{a}-{i}" for i, (m, a, _) in enumerate(CASES)])
def test_non_finite_numbers_are_refused_and_change_nothing(q, method, argument, call):
    scalp = grid_scalp(q)
    # Seconds are doubles: 1e39 is a time like any other.
    for x in BAD if argument != "seconds" else BAD[:3]:
        h = scene(q)
        before = h.to_json()
        message = f"^{method}: '{argument}' has a value that is not a finite number$"
        with pytest.raises(ValueError, match=re.escape(message[1:-1])) as error:
            call(q, h, scalp, x)
        assert re.match(message, str(error.value)), str(error.value)
        assert h.to_json() == before


# Applying moves guides by a layer's weight, weight curve and offsets: those are checked before it starts.
# Key times are doubles: 1e39 is a time like any other.
LAYER_CASES = [
    ("weight", BAD, lambda q, x: layer_with(q, weight=x)),
    ("weightCurve", BAD, lambda q, x: layer_with(q, weight_curve=[(0.0, 1.0), (1.0, x)])),
    ("weightCurve", BAD[:3], lambda q, x: layer_with(q, weight_curve=[(x, 1.0), (1.0, 0.5)])),
    ("offsets", BAD, lambda q, x: layer_with(q, offsets={1: [q.Vec3(0, 0, x)] * 5})),
]


@pytest.mark.parametrize("key,values,make", LAYER_CASES, ids=[f"{k}-{i}" for i, (k, _, _) in enumerate(LAYER_CASES)])
def test_correctives_refuse_to_apply_non_finite_layers(q, key, values, make):
    for x in values:
        h = scene(q)
        before = h.to_json()
        with pytest.raises(ValueError) as error:
            make(q, x).apply(h, 0.0)
        assert str(error.value) == f"apply: layer 'shot' has a value in '{key}' that is not a finite number"
        assert h.to_json() == before


def test_finite_numbers_still_go_in(q):
    h = scene(q)
    h.set_attribute(1, "density", 1e38)
    h.set_point_attribute(1, "w", [-3.4e38, 0.0])
    h.set_points(1, standing(0.25))
    assert h.mirror_all(0, 0.0, True)
    q.Correctives.from_json(layer_with(q, weight=0.5).to_json()).apply(h, 0.0)
    assert q.GuideHierarchy.from_json(h.to_json()).to_json() == h.to_json()
