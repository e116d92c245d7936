"""Each failure as the module's tables give it: the call, the exception's class and, where the table pins one, its
text. A script's `except RuntimeError` catches what the table says is a RuntimeError: the binding library's failed
conversion of a value inside a call (a keyword, a dictionary's value, a callable's result, a state's item) and None
where a call takes an object of a bound class, which fails with no message. A clearer text that names the key stays
where the table pins none."""

import re

import pytest

from tool_fixtures import grid_scalp, groom_session, top_view


def fresh(cls, state):
    made = cls.__new__(cls)
    made.__setstate__(state)
    return made


def one_guide(q):
    guides = q.GuideSet()
    guides.add(1, [(0, 0, 0), (0, 0, 1)])
    return guides


def one_strand(q):
    strands = q.StrandSet()
    strands.add_strand(1, [(0, 0, 0), (0, 1, 0)], [0.1, 0.1])
    return strands


def connect_within(document, port):
    name = document.names[0]
    return document.connect(name, name, port)


FRONT = {"width": 48, "height": 48, "focal_px": 40.0, "position": [0, 0, 5], "rotation": [[1, 0, 0], [0, 1, 0], [0, 0, 1]]}

# name: (call, class, text the table pins or None: a regular expression over the whole message).
ROWS = {
    # Values that do not convert inside a call: the binding library's cast error.
    "stroke keyword of the wrong type": (lambda q: q.StrokeSettings(radius="big"), RuntimeError, None),
    "brush tool keyword of the wrong type": (lambda q: q.BrushTool(strength="full"), RuntimeError, None),
    "stroke keyword in update": (lambda q: q.StrokeSettings().update(level="x"), RuntimeError, None),
    "camera dict value not a number": (
        lambda q: q.reference_mesh_overlay(grid_scalp(q, uvs=True), dict(FRONT, width="5"), False), RuntimeError, None),
    "camera dict number past a double": (
        lambda q: q.reference_mesh_overlay(grid_scalp(q, uvs=True), dict(FRONT, height=10**400), False),
        RuntimeError, None),
    "camera dict list that is a number": (
        lambda q: q.reference_mesh_overlay(grid_scalp(q, uvs=True), dict(FRONT, position=5), False), RuntimeError,
        None),
    "camera dict rotation row that is a number": (
        lambda q: q.reference_mesh_overlay(grid_scalp(q, uvs=True), dict(FRONT, rotation=[5, 5, 5]), False),
        RuntimeError, None),
    "initial camera of solve_camera with no matrix list": (
        lambda q: q.solve_camera([[0, 0]] * 6, [[0, 0, 0]] * 6, 48, 48, initial=dict(FRONT, matrix=None)),
        RuntimeError, None),
    "initial camera of solve_camera not a number": (
        lambda q: q.solve_camera([[0, 0]] * 6, [[0, 0, 0]] * 6, 48, 48, initial=dict(FRONT, position=[0, "a", 5])),
        RuntimeError, None),
    "Vec3 state item not a number": (lambda q: fresh(q.Vec3, (1, "a", 3)), RuntimeError, None),
    "StrandRoot state item not a number": (lambda q: fresh(q.StrandRoot, (1, "a", 3)), RuntimeError, None),
    "float list holding a text": (lambda q: q.StrandSet().set_strand_channel("a", ["x"]), RuntimeError,
                                  r"Unable to cast Python instance of type .*"),
    "has() answering a text": (lambda q: q.missing_instance_prototypes("mesh:a", lambda name: "yes"),
                               RuntimeError, None),
    "brush mask a list": (lambda q: setattr(q.BrushSettings(), "mask", [1]), RuntimeError,
                          r"Unable to cast Python instance of type .*"),
    "TexturePaint color item not a number": (
        lambda q: q.TexturePaint(grid_scalp(q, uvs=True), 2, 2, (1, "a", 0)), RuntimeError, None),
    "interactive stroke screen point not a number": (
        lambda q: q.BrushTool().stroke(q.StrokeHost(groom_session(q)), top_view(q), [(0, "a")]), RuntimeError, None),
    "GroomData hierarchy_json a dict": (lambda q: q.GroomData(hierarchy_json={}), RuntimeError,
                                        r"Unable to cast Python instance of type .*"),
    "connect input a float": (lambda q: connect_within(q.GraphDocument(), 1.5), RuntimeError, None),
    "preset size not a number": (lambda q: q.fit_preset_json("{}", "big"), RuntimeError, None),
    # None where an object of a bound class is taken: the failed reference conversion, no message.
    "StrandSet copy of None": (lambda q: q.StrandSet(None), RuntimeError, r""),
    "StrandSet.append(None)": (lambda q: q.StrandSet().append(None), RuntimeError, r""),
    "InstanceSet.append(None)": (lambda q: q.InstanceSet().append(None), RuntimeError, r""),
    "InstanceSet.resolve(None)": (lambda q: q.InstanceSet().resolve(None), RuntimeError, r""),
    "GuideSet copy of None": (lambda q: q.GuideSet(None), RuntimeError, r""),
    "GuideSet.set_guide(None)": (lambda q: one_guide(q).set_guide(0, None), RuntimeError, r""),
    "GuideSet.root_on_mesh(None)": (lambda q: one_guide(q).root_on_mesh(None), RuntimeError, r""),
    "GuideSet.orient_and_root(None)": (lambda q: one_guide(q).orient_and_root(None), RuntimeError, r""),
    "Guide.root = None": (lambda q: setattr(q.Guide(), "root", None), RuntimeError, r""),
    "GroomFile of None": (lambda q: q.GroomFile(None), RuntimeError, r""),
    "groom_file_to_json(None)": (lambda q: q.groom_file_to_json(None), RuntimeError, r""),
    "apply_guide_poses of no hierarchy": (lambda q: q.apply_guide_poses(None, q.GuideSet()), RuntimeError, r""),
    "apply_guide_poses of no poses": (lambda q: q.apply_guide_poses(q.GuideHierarchy(), None), RuntimeError, r""),
    "scalp_looks_symmetric(None)": (lambda q: q.scalp_looks_symmetric(None), RuntimeError, r""),
    "guides_from_reference of no scalp": (lambda q: q.guides_from_reference(None, []), RuntimeError, r""),
    "solve_reference_landmarks of no editor": (lambda q: q.solve_reference_landmarks(None, 48, 48, 40.0),
                                               RuntimeError, r""),
    "reference_mesh_overlay of no mesh": (lambda q: q.reference_mesh_overlay(None, FRONT, False), RuntimeError, r""),
    "preview_reference_view of no scalp": (lambda q: q.preview_reference_view(None, {}), RuntimeError, r""),
    "plan_lod of no strands": (lambda q: q.plan_lod(None, q.LodCamera(), q.LodSettings()), RuntimeError, r""),
    "plan_lod of no camera": (lambda q: q.plan_lod(q.StrandSet(), None, q.LodSettings()), RuntimeError, r""),
    "plan_lod of no settings": (lambda q: q.plan_lod(q.StrandSet(), q.LodCamera(), None), RuntimeError, r""),
    "apply_lod of no plan": (lambda q: q.apply_lod(q.StrandSet(), None), RuntimeError, r""),
    "build_cards of no strands": (lambda q: q.build_cards(None, None), RuntimeError, r""),
    "build_cards of no settings": (lambda q: q.build_cards(q.StrandSet(), None, None), RuntimeError, r""),
    "bake_card_textures of no cards": (lambda q: q.bake_card_textures(q.StrandSet(), None), RuntimeError, r""),
    "bake_card_textures of no settings": (
        lambda q: q.bake_card_textures(q.StrandSet(), q.build_cards(q.StrandSet(), None), None), RuntimeError, r""),
    "write_card_maps of no cards": (
        lambda q: q.write_card_maps(q.StrandSet(), None, q.CardBakeSettings(), "default", "unwritten", "cards"),
        RuntimeError, r""),
    "bake_scalp_textures of no scalp": (lambda q: q.bake_scalp_textures(q.StrandSet(), None), RuntimeError, r""),
    "ScalpMesh.contains(None)": (lambda q: grid_scalp(q).contains(None), RuntimeError, r""),
    "ScalpMesh.position(None)": (lambda q: grid_scalp(q).position(None), RuntimeError, r""),
    "ScalpMesh.normal(None)": (lambda q: grid_scalp(q).normal(None), RuntimeError, r""),
    "ScalpMesh.closest_point(None)": (lambda q: grid_scalp(q).closest_point(None), RuntimeError, r""),
    "ScalpMesh.closest_point_brute_force(None)": (lambda q: grid_scalp(q).closest_point_brute_force(None),
                                                  RuntimeError, r""),
    "ScalpMesh.intersect_ray of no origin": (lambda q: grid_scalp(q).intersect_ray(None, (0, 0, -1)), RuntimeError,
                                             r""),
    "ScalpMesh.intersect_ray of no direction": (lambda q: grid_scalp(q).intersect_ray((0, 0, 1), None),
                                                RuntimeError, r""),
    "ScalpMesh.uv_at(None)": (lambda q: grid_scalp(q, uvs=True).uv_at(None), RuntimeError, r""),
    "ScalpMesh.color_at of no root": (lambda q: grid_scalp(q).color_at("a", None), RuntimeError, r""),
    "ScalpMesh.rest_position_or of no root": (lambda q: grid_scalp(q).rest_position_or(None, (0, 0, 0)),
                                              RuntimeError, r""),
    "ScalpMesh.rest_position_or of no fallback": (
        lambda q: grid_scalp(q).rest_position_or(q.StrandRoot(0, 0.2, 0.2), None), RuntimeError, r""),
    "SurfacePoint.root = None": (lambda q: setattr(q.SurfacePoint(), "root", None), RuntimeError, r""),
    "SurfacePoint.position = None": (lambda q: setattr(q.SurfacePoint(), "position", None), RuntimeError, r""),
    "SurfacePoint.normal = None": (lambda q: setattr(q.SurfacePoint(), "normal", None), RuntimeError, r""),
    "roots view element set to None": (lambda q: one_strand(q).mutable_roots().__setitem__(0, None), RuntimeError,
                                       r""),
    "guides_from_reference root None": (
        lambda q: q.guides_from_reference(grid_scalp(q), [{"camera": FRONT}], roots=[None]), RuntimeError, r""),
    "ScalpMesh.position of another class": (lambda q: grid_scalp(q).position(q.Vec3()), TypeError,
                                            r"position\(\): incompatible function arguments.*"),
    "another class where a set is taken": (lambda q: q.StrandSet().append(q.GuideSet()), TypeError,
                                           r"append\(\): incompatible function arguments.*"),
    # A side that is neither a text nor a MarkerSide, None among them: the cast error naming its type.
    **{
        "ReferencePhotoEditor.%s of side %s" % (name, label): (
            (lambda call, side: lambda q: call(q.ReferencePhotoEditor(), side))(call, side), RuntimeError,
            r"Unable to cast Python instance of type <class '%s'> to C\+\+ type .*" % kind)
        for name, call in [
            ("points", lambda e, side: e.points(side)),
            ("count", lambda e, side: e.count(side)),
            ("matched", lambda e, side: e.matched(side, 0)),
            ("add_landmark", lambda e, side: e.add_landmark(side, (0.5, 0.5))),
            ("remove_landmark", lambda e, side: e.remove_landmark(side, 0)),
            ("move_landmark", lambda e, side: e.move_landmark(side, 0, (0.5, 0.5))),
        ]
        for label, side, kind in [("None", None, "NoneType"), ("3", 3, "int"), ("b'photo'", b"photo", "bytes")]
    },
    # A card layer that is no CardMesh is an argument of the wrong type.
    **{
        "StrandSet.add_card_layer(%s)" % label: ((lambda layer: lambda q: q.StrandSet().add_card_layer(layer))(layer),
                                                  TypeError, None)
        for label, layer in [("'zz'", "zz"), ("{}", {}), ("object()", object()), ("10**400", 10**400),
                             ("None", None)]
    },
    # Plain-object arguments that take an object of a bound class, as their tables give them.
    "StrokeHost of another class": (lambda q: q.StrokeHost(3), TypeError, None),
    "StrokeHost of None": (lambda q: q.StrokeHost(None), TypeError, None),
    "EvalContext.externals of another class": (lambda q: setattr(q.EvalContext(), "externals", 3), RuntimeError,
                                               r"Unable to cast Python instance of type <class 'int'> to C\+\+ .*"),
    "EvalContext(externals=) of another class": (lambda q: q.EvalContext(externals=3), RuntimeError, None),
    "TransferMarkerEditor side None": (lambda q: q.TransferMarkerEditor().count(None), TypeError, None),
    "TransferMarkerEditor side of another class": (lambda q: q.TransferMarkerEditor().count(3), RuntimeError,
                                                   r"Unable to cast Python instance of type <class 'int'> to C\+\+ .*"),
    "TransferMarkerEditor point None": (lambda q: q.TransferMarkerEditor().add("old", None), TypeError, None),
    "TransferMarkerEditor point that does not convert": (lambda q: q.TransferMarkerEditor().add("old", "zz"),
                                                         RuntimeError, None),
    "set_groom of another class": (lambda q: q.ExternalInputs().set_groom(scalp=3), TypeError, None),
    # Engine failures the tables name.
    "guide data that is not JSON": (lambda q: q.GuideHierarchy.from_json("{"), RuntimeError, r"invalid guide data: .*"),
    "unknown stroke keyword": (lambda q: q.StrokeSettings(radus=1), TypeError,
                               r"unknown stroke setting 'radus' \(closest: radius, tube_radius\)"),
    "stroke property of the wrong type": (lambda q: setattr(q.StrokeSettings(), "radius", "big"), TypeError, None),
    "Vec3 state too short": (lambda q: fresh(q.Vec3, (1, 2)), IndexError, None),
}


@pytest.mark.parametrize("row", ROWS)
def test_each_failure_raises_its_rows_class(q, row):
    call, error, text = ROWS[row]
    with pytest.raises(Exception) as raised:
        call(q)
    assert type(raised.value) is error, (type(raised.value), str(raised.value))
    if text is not None:
        assert re.fullmatch(text, str(raised.value), re.S), str(raised.value)
