"""The calls a guide hierarchy, a flow set and a part set answer to: every method of each and every function of the
module that takes one, with a scene they work on; the tests of what holds one (a call without the interpreter lock, a
callable such a call runs) walk them."""
import types

from hierarchy_fixtures import grid_scalp, standing

ELSEWHERE = "RuntimeError: the session is busy in another thread"
IN_USE = ("RuntimeError: the guide hierarchy is busy in a call on this thread: a callable it runs may neither read nor "
          "change it")
SET_IN_USE = "RuntimeError: the set is busy in a call on this thread: a callable it runs may neither read nor change it"


def scene(q, across=6, kids=2):
    """An evaluated hierarchy on a grid scalp: primaries, a child group, a library shape and an attribute."""
    s = types.SimpleNamespace(q=q, scalp=grid_scalp(q, n=8))
    s.h = q.GuideHierarchy()
    s.group = s.h.add_group("primary")
    step = 3.6 / max(across - 1, 1)
    s.ids = [s.h.add_guide(s.group, standing(-1.8 + step * i, -1.8 + step * j, count=8))
             for i in range(across) for j in range(across)]
    s.h.evaluate(s.scalp)
    params = q.ChildGenerationParams()
    params.count = kids
    s.kids = s.h.generate_children(s.group, "kids", params)
    s.h.set_tube_shape("leaf", [(0, 1), (1, -1), (-1, -1)])
    s.h.set_attribute(s.ids[0], "clump", 0.5)
    s.record = s.h.guide(s.ids[0])
    s.poses = q.GuideSet()
    s.poses.add(s.ids[0], standing(-1.8, -1.8, count=8))
    s.guide_set = q.GuideSet()
    s.guide_set.add(9001, standing(0.5, 0.5))
    s.view = q.ToolView.look_at((0, 0, 10), (0, 0, 0))
    # Read here: a call that holds the hierarchy through a mapping holds its scalp too.
    s.on_scalp = s.scalp.closest_point((0.5, 0.5, 0))
    s.brush = q.BrushSettings(q.BrushMode.Comb, radius=0.5)
    s.correctives = q.Correctives()
    layer = q.CorrectiveLayer()
    layer.name = "a"
    layer.offsets = {s.ids[0]: [(0.01, 0, 0)] * 8}
    s.correctives.add_layer(layer)
    s.session = q.GroomSession()
    s.inputs = q.ExternalInputs()
    return s


# How to call each method of a hierarchy, and each function of the module that takes one (the listing below must
# name them all); whether it only reads.
READS, CHANGES = "reads", "changes"
CALLS = {
    "__init__": (READS, lambda s: s.q.GuideHierarchy(s.h)),
    "__copy__": (READS, lambda s: s.h.__copy__()),
    "__deepcopy__": (READS, lambda s: s.h.__deepcopy__({})),
    "__len__": (READS, lambda s: len(s.h)),
    "__repr__": (READS, lambda s: repr(s.h)),
    "attribute_names": (READS, lambda s: s.h.attribute_names()),
    "bound_topology": (READS, lambda s: s.h.bound_topology()),
    "children_of": (READS, lambda s: s.h.children_of(s.ids[0])),
    "content_hash": (READS, lambda s: s.h.content_hash()),
    "copy": (READS, lambda s: s.h.copy()),
    "effective_attribute": (READS, lambda s: s.h.effective_attribute(s.ids[0], "clump")),
    "effective_attributes": (READS, lambda s: s.h.effective_attributes(s.record)),
    "effective_point_attributes": (READS, lambda s: s.h.effective_point_attributes(s.record)),
    "find_group": (READS, lambda s: s.h.find_group("kids")),
    "flatten": (READS, lambda s: s.h.flatten()),
    "flatten_group": (READS, lambda s: s.h.flatten_group(s.group)),
    "group": (READS, lambda s: s.h.group(s.group)),
    "group_depth": (READS, lambda s: s.h.group_depth(s.kids)),
    "groups": (READS, lambda s: s.h.groups),
    "guide": (READS, lambda s: s.h.guide(s.ids[0])),
    "guide_ids": (READS, lambda s: s.h.guide_ids()),
    "guide_points": (READS, lambda s: s.h.guide_points(s.ids[0])),
    "guides": (READS, lambda s: s.h.guides),
    "guides_in_group": (READS, lambda s: s.h.guides_in_group(s.kids)),
    "has_attributes": (READS, lambda s: s.h.has_attributes()),
    "has_point_attributes": (READS, lambda s: s.h.has_point_attributes()),
    "load_warnings": (READS, lambda s: s.h.load_warnings),
    "max_depth": (READS, lambda s: s.h.max_depth()),
    "point_attribute_names": (READS, lambda s: s.h.point_attribute_names()),
    "to_json": (READS, lambda s: s.h.to_json()),
    "tube_shapes": (READS, lambda s: s.h.tube_shapes()),
    "add_child_guide": (CHANGES, lambda s: s.h.add_child_guide(s.kids, s.ids[0], standing(-1.7, -1.8))),
    "add_group": (CHANGES, lambda s: s.h.add_group("more")),
    "add_guide": (CHANGES, lambda s: s.h.add_guide(s.group, standing(0.3, 0.3))),
    "add_guides": (CHANGES, lambda s: s.h.add_guides(s.group, s.guide_set)),
    "demote_group": (CHANGES, lambda s: s.h.demote_group(s.kids, s.group)),
    "evaluate": (CHANGES, lambda s: s.h.evaluate(s.scalp)),
    "evaluate_descendants": (CHANGES, lambda s: s.h.evaluate_descendants(s.scalp, s.ids)),
    "evaluate_subtrees": (CHANGES, lambda s: s.h.evaluate_subtrees(s.scalp, s.ids)),
    "generate_children": (CHANGES, lambda s: s.h.generate_children(s.group, "kids")),
    "lock": (CHANGES, lambda s: s.h.lock(s.ids[0])),
    "mirror_all": (CHANGES, lambda s: s.h.mirror_all(0, 0.0, True)),
    "mirror_group": (CHANGES, lambda s: s.h.mirror_group(s.group, 0, 0.0, True)),
    "pose": (CHANGES, lambda s: s.h.pose(s.ids[0], standing(-1.8, -1.8, count=8))),
    "promote_group": (CHANGES, lambda s: s.h.promote_group(s.kids)),
    "remove_attribute": (CHANGES, lambda s: s.h.remove_attribute("clump")),
    "remove_group": (CHANGES, lambda s: s.h.remove_group(s.kids)),
    "remove_guides": (CHANGES, lambda s: s.h.remove_guides(s.ids[:3])),
    "remove_tube_shape": (CHANGES, lambda s: s.h.remove_tube_shape("leaf")),
    "rename_attribute": (CHANGES, lambda s: s.h.rename_attribute("clump", "bunch")),
    "rename_group": (CHANGES, lambda s: s.h.rename_group(s.kids, "children")),
    "rename_tube_shape": (CHANGES, lambda s: s.h.rename_tube_shape("leaf", "petal")),
    "reparent": (CHANGES, lambda s: s.h.reparent(s.h.children_of(s.ids[0]), s.ids[1])),
    "resample": (CHANGES, lambda s: s.h.resample(s.ids, 4)),
    "reset_group_segments": (CHANGES, lambda s: s.h.reset_group_segments(s.group)),
    "set_attribute": (CHANGES, lambda s: s.h.set_attribute(s.ids[1], "clump", 0.2)),
    "set_group_segments": (CHANGES, lambda s: s.h.set_group_segments(s.group, 6)),
    "set_point_attribute": (CHANGES, lambda s: s.h.set_point_attribute(s.ids[0], "wave", [0.0, 1.0])),
    "set_points": (CHANGES, lambda s: s.h.set_points(s.ids[0], standing(-1.8, -1.8, count=3))),
    "set_tube": (CHANGES, lambda s: s.h.set_tube(s.ids[0], s.q.TubeProfile())),
    "set_tube_shape": (CHANGES, lambda s: s.h.set_tube_shape("leaf", [(0, 2), (1, -1), (-1, -1)])),
    "set_tube_shape_of": (CHANGES, lambda s: s.h.set_tube_shape_of(s.ids[0], "leaf")),
    "transfer": (CHANGES, lambda s: s.h.transfer(s.scalp, s.scalp)),
    "unlock": (CHANGES, lambda s: s.h.unlock(s.ids[0])),
    # Functions of the module, and methods of other classes, that take a hierarchy.
    "guides_at": (READS, lambda s: s.q.guides_at(s.h, -1)),
    "guides_in_lasso": (READS, lambda s: s.q.guides_in_lasso(s.h, s.ids, lambda p: (p.x, p.y),
                                                             [(-9, -9), (9, -9), (9, 9)])),
    "mirror_selection": (READS, lambda s: s.q.mirror_selection(s.h, s.ids[:2], 0, 0.0, 0.1)),
    "param_map": (READS, lambda s: s.q.param_map('{"nodes": [{"name": "w", "type": "Width"}]}', "{}", "w",
                                                 "width", s.h)),
    "pick_guides": (READS, lambda s: s.q.pick_guides(s.h, s.ids, s.view, [(400, 300)])),
    "soft_selection": (READS, lambda s: s.q.soft_selection(s.h, s.ids[:1], 1.0)),
    "apply_brush_stamp": (CHANGES, lambda s: s.q.apply_brush_stamp(s.h, None, s.brush, (0, 0, 0.5), (0.1, 0, 0))),
    "apply_brush_stroke": (CHANGES, lambda s: s.q.apply_brush_stroke(s.h, None, s.brush, [(0, 0, 0.5), (0.1, 0, 0.5)])),
    "apply_guide_poses": (CHANGES, lambda s: s.q.apply_guide_poses(s.h, s.poses)),
    "draw_guide": (CHANGES, lambda s: s.q.draw_guide(s.h, s.scalp, s.q.PlaceSettings(), [(0.5, 0.5, 0), (0.5, 0.5, 1)])),
    "place_guide": (CHANGES, lambda s: s.q.place_guide(s.h, s.scalp, s.q.PlaceSettings(), s.on_scalp)),
    "place_guides": (CHANGES, lambda s: s.q.place_guides(s.h, s.scalp, s.q.PlaceSettings(), [(0.5, 0.5, 0)])),
    "place_straight_guide": (CHANGES,
                             lambda s: s.q.place_straight_guide(s.h, s.scalp, "primary", s.on_scalp, 1.0, 4)),
    "Correctives.apply": (CHANGES, lambda s: s.correctives.apply(s.h, 0.0, s.scalp)),
    "Correctives.record": (READS, lambda s: s.correctives.record("b", s.h, s.h, 0.0)),
    "GroomSession.set_hierarchy": (READS, lambda s: s.session.set_hierarchy(s.h)),
    "GroomSession.set_preview_hierarchy": (READS, lambda s: s.session.set_preview_hierarchy(s.h)),
    # These take any value, a hierarchy among them: not named in the signatures.
    "ExternalInputs.set": (READS, lambda s: s.inputs.set("hierarchy", s.h, 1)),
    "ExternalInputs.set_groom": (READS, lambda s: s.inputs.set_groom(hierarchy=s.h)),
}

# Flow and part sets: a stroke edits a copy that replaces the set at its end, so a change would be lost and a read see
# what is about to be replaced; every member is refused while one holds the set (the class's static makers take none).
def flow_scene(q):
    s = types.SimpleNamespace(q=q, scalp=grid_scalp(q, n=8))
    s.flow = q.FlowSet()
    for k in range(6):
        s.flow.add_pin(s.scalp, s.scalp.closest_point((-1.5 + 0.6 * k, 0.2, 0)), (1, 0, 0))
    s.flow.add_sink(q.StrandRoot())
    s.pin, s.sink = s.flow.pins[0], s.flow.sinks[0]
    s.parts = q.PartSet()
    s.parts.add("a", [(-1.5, 0.1, 0), (1.5, 0.1, 0)], s.scalp)
    s.parts.add("b", [(-1.5, -0.5, 0), (1.5, -0.5, 0)], s.scalp)
    s.part = s.parts.parts[0]
    s.brush = q.BrushSettings(q.BrushMode.Comb, radius=1.0)
    return s


STATIC = "static"
SET_CALLS = {
    "FlowSet": {
        "add_pin": (CHANGES, lambda s: s.flow.add_pin(s.scalp, s.scalp.closest_point((0, 0, 0)), (1, 0, 0))),
        "add_sink": (CHANGES, lambda s: s.flow.add_sink(s.q.StrandRoot(), 0.0, 1.0)),
        "pins": (CHANGES, lambda s: setattr(s.flow, "pins", [])),
        "sinks": (CHANGES, lambda s: setattr(s.flow, "sinks", [])),
        "content_hash": (READS, lambda s: s.flow.content_hash()),
        "empty": (READS, lambda s: s.flow.empty),
        "to_json": (READS, lambda s: s.flow.to_json()),
        "make_pin": (STATIC, lambda s: s.flow.make_pin(s.scalp, s.scalp.closest_point((0, 0, 0)), (1, 0, 0))),
        "transferred": (READS, lambda s: s.flow.transferred(s.q.ScalpMapping(s.scalp, s.scalp, "closest"))),
    },
    "PartSet": {
        "add": (CHANGES, lambda s: s.parts.add("c", [(-1, 1, 0), (1, 1, 0)], s.scalp)),
        "remove": (CHANGES, lambda s: s.parts.remove("a")),
        "parts": (CHANGES, lambda s: setattr(s.parts, "parts", [])),
        "__len__": (READS, lambda s: len(s.parts)),
        "content_hash": (READS, lambda s: s.parts.content_hash()),
        "empty": (READS, lambda s: s.parts.empty),
        "find": (READS, lambda s: s.parts.find("a")),
        "from_points": (STATIC, lambda s: s.parts.from_points("c", [(-1, 1, 0), (1, 1, 0)], s.scalp)),
        "to_json": (READS, lambda s: s.parts.to_json()),
        "transferred": (READS, lambda s: s.parts.transferred(s.q.ScalpMapping(s.scalp, s.scalp, "closest"))),
    },
}

# Beside the members: the property reads, the live views of the set's marks, both ways, and what is built from a set.
SET_READS_AND_VIEWS = {
    "FlowSet": {
        "pins (read)": lambda s: s.flow.pins,
        "sinks (read)": lambda s: s.flow.sinks,
        "a pin's line": lambda s: s.pin.line,
        "a pin's line set": lambda s: setattr(s.pin, "line", 3),
        "a sink's radius set": lambda s: setattr(s.sink, "radius", 2.0),
        "FlowField": lambda s: s.q.FlowField(s.flow, s.scalp),
    },
    "PartSet": {
        "parts (read)": lambda s: s.parts.parts,
        "a part's name": lambda s: s.part.name,
        "a part's name set": lambda s: setattr(s.part, "name", "z"),
        "PartLines": lambda s: s.q.PartLines(s.parts, s.scalp),
    },
}
