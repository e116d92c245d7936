"""A call that runs a Python callable over a guide hierarchy, or works on one without the interpreter lock, holds it:
every method of the hierarchy and every function that takes one, readers included, is refused meanwhile, from another
thread and from the call's own callable alike; an exception each time, never a crash. Flow and part sets, which a
stroke holds the same way, refuse the same way."""

import threading
import time
import types

import pytest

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

# The calls that hold a hierarchy: those that run a callable over it (each given the walk to run inside its
# callable), and those that work on it without the interpreter lock (each given a scene large enough to take a
# while).
def with_weight(s, inside):
    q = s.q
    return q.apply_brush_stamp(s.h, None, s.brush, (0.0, 0.0, 0.5), (0.1, 0, 0), lambda point: inside() or 1.0)


def with_projector(s, inside):
    return s.q.guides_in_lasso(s.h, s.ids, lambda point: inside() or (point.x, point.y), [(-9, -9), (9, -9), (9, 9)])


RUN_CALLABLES = {"apply_brush_stamp": with_weight, "guides_in_lasso": with_projector}

UNLOCKED = {
    "GuideHierarchy.evaluate": lambda s: s.h.evaluate(s.scalp),
    "GuideHierarchy.evaluate_subtrees": lambda s: s.h.evaluate_subtrees(s.scalp, s.ids),
    "GuideHierarchy.evaluate_descendants": lambda s: s.h.evaluate_descendants(s.scalp, s.ids),
    "GuideHierarchy.generate_children": lambda s: s.h.generate_children(s.group, "more", s.many_children),
    "GuideHierarchy.transfer": lambda s: s.h.transfer(s.scalp, s.scalp),
    "GuideHierarchy.transfer(mapping)": lambda s: s.h.transfer(s.mapping),
    "Correctives.apply": lambda s: s.correctives.apply(s.h, 0.0, s.scalp),
    "apply_brush_stroke Length": lambda s: s.q.apply_brush_stroke(s.h, s.scalp, s.length_brush, s.path),
    "apply_brush_stroke Erase": lambda s: s.q.apply_brush_stroke(s.h, s.scalp, s.erase_brush, s.path),
}


def listing(q):
    """What the module offers that takes a guide hierarchy: the hierarchy's own methods and properties, the
    functions that name one in their signatures and the methods of other classes that do."""
    names = set()
    for name in dir(q.GuideHierarchy):
        if name == "from_json" or (name.startswith("__") and name not in ("__init__", "__copy__", "__deepcopy__",
                                                                          "__len__", "__repr__")):
            continue
        names.add(name)
    for name in dir(q):
        value = getattr(q, name)
        if isinstance(value, type):
            if value is q.GuideHierarchy or value.__name__ != name:
                continue  # the hierarchy's own, or another name for a class
            for method in dir(value):
                if not method.startswith("__") and takes_a_hierarchy(getattr(value, method)):
                    names.add(name + "." + method)
        elif takes_a_hierarchy(value):
            names.add(name)
    return names


def takes_a_hierarchy(value):
    """Whether a function's signatures (the first lines of its overloads) have a GuideHierarchy parameter."""
    if isinstance(value, property) or not callable(value):
        return False
    return any(": quorvane_core.GuideHierarchy" in line for line in (value.__doc__ or "").split("\n") if "->" in line)


def outcome(call, s):
    try:
        call(s)
    except Exception as error:
        return type(error).__name__ + ": " + str(error)
    return None


def test_the_table_names_everything_that_takes_a_hierarchy(q):
    listed = listing(q)
    assert listed <= set(CALLS), sorted(listed - set(CALLS))
    assert set(CALLS) - listed == {"ExternalInputs.set", "ExternalInputs.set_groom"}
    # Whatever takes a callable with a hierarchy holds it while the callable runs.
    takes_callables = {name for name in dir(q) if takes_a_hierarchy(getattr(q, name)) and
                       any(word in getattr(q, name).__doc__.split("\n")[0] for word in (": function", "weight:"))}
    assert takes_callables == set(RUN_CALLABLES)


@pytest.mark.parametrize("holder", sorted(RUN_CALLABLES))
def test_every_call_is_refused_from_a_callable_and_from_another_thread(q, holder):
    s = scene(q)
    from_callable, from_thread = {}, {}

    def inside():
        if from_callable:
            return None  # the walk runs on the first call of the callable only
        for name, (_, call) in CALLS.items():
            from_callable[name] = outcome(call, s)
        walker = threading.Thread(target=lambda: from_thread.update(
            (name, outcome(call, s)) for name, (_, call) in CALLS.items()))
        walker.start()
        walker.join()
        return None

    RUN_CALLABLES[holder](s, inside)
    assert from_callable == {name: IN_USE for name in CALLS}
    assert from_thread == {name: ELSEWHERE for name in CALLS}
    # Held no longer: the hierarchy takes changes again.
    assert outcome(CALLS["add_guide"][1], s) is None


def big_scene(q):
    s = scene(q, across=24, kids=8)
    s.many_children = q.ChildGenerationParams()
    s.many_children.count = 12
    s.mapping = q.ScalpMapping(s.scalp, s.scalp, "closest")
    s.length_brush = q.BrushSettings(q.BrushMode.Length, radius=0.3)
    s.erase_brush = q.BrushSettings(q.BrushMode.Erase, radius=0.3)
    s.path = [(-2 + 4 * k / 299, 0.5 * (k % 5) - 1, 0.5) for k in range(300)]
    return s


@pytest.mark.parametrize("holder", sorted(UNLOCKED))
def test_every_call_is_refused_from_another_thread_while_the_lock_is_released(q, holder):
    refused, left = {}, list(CALLS)
    for _ in range(400):
        if not left:
            break
        s = big_scene(q)
        worker = threading.Thread(target=UNLOCKED[holder], args=(s,))
        worker.start()
        # Until the call has marked the hierarchy (a reader refused), then each call in turn while it runs; one that
        # went through after the call ended is tried again on a fresh scene.
        while worker.is_alive() and outcome(CALLS["__len__"][1], s) is None:
            time.sleep(0)
        while left and worker.is_alive():
            answer = outcome(CALLS[left[0]][1], s)
            if answer is None and not worker.is_alive():
                break
            refused[left.pop(0)] = answer
        worker.join()
    assert not left, "the call never ran long enough for " + ", ".join(left)
    assert refused == {name: ELSEWHERE for name in CALLS}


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

SET_STAMPS = {
    "FlowSet": lambda s, weight: s.q.apply_brush_stamp_to_flow(s.flow, s.scalp, s.brush, (0, 0.2, 0), (0.2, 0, 0),
                                                                weight),
    "PartSet": lambda s, weight: s.q.apply_brush_stamp_to_parts(s.parts, s.scalp, s.brush, (0, 0.1, 0), (0.2, 0, 0),
                                                                 weight),
}


@pytest.mark.parametrize("kind", sorted(SET_CALLS))
def test_a_set_a_stamp_holds_refuses_every_member_from_its_callable_and_from_another_thread(q, kind):
    cls = getattr(q, kind)
    methods = {name for name in dir(cls) if not name.startswith("__") and name != "from_json"} | {"__len__"} & set(
        dir(cls))
    assert methods == set(SET_CALLS[kind])
    calls = {name: call for name, (_, call) in SET_CALLS[kind].items()}
    calls.update(SET_READS_AND_VIEWS[kind])
    s = flow_scene(q)
    for name, call in calls.items():
        assert outcome(call, flow_scene(q)) is None, name  # each call works on a set no stroke holds
    before = s.flow.to_json() + s.parts.to_json()
    from_callable, from_thread = {}, {}

    def weight(point):
        if not from_callable:
            for name, call in calls.items():
                from_callable[name] = outcome(call, s)
            walker = threading.Thread(target=lambda: from_thread.update(
                (name, outcome(call, s)) for name, call in calls.items()))
            walker.start()
            walker.join()
        return 1.0

    SET_STAMPS[kind](s, weight)
    static = {name for name, (what, _) in SET_CALLS[kind].items() if what == STATIC}
    assert from_callable == {name: (None if name in static else SET_IN_USE) for name in calls}
    assert from_thread == {name: (None if name in static else ELSEWHERE) for name in calls}
    # Only the stroke changed the set.
    assert s.flow.to_json() + s.parts.to_json() != before
    assert len(s.flow.pins) == 6 and len(s.parts) == 2


SET_STROKES = {
    "FlowSet": lambda s: s.q.apply_brush_stroke_to_flow(s.flow, s.scalp, s.brush, s.path),
    "PartSet": lambda s: s.q.apply_brush_stroke_to_parts(s.parts, s.scalp, s.brush, s.path),
}


@pytest.mark.parametrize("kind", sorted(SET_STROKES))
def test_every_member_of_a_set_is_refused_from_another_thread_while_its_stroke_runs_unlocked(q, kind):
    calls = {name: call for name, (what, call) in SET_CALLS[kind].items() if what != STATIC}
    calls.update(SET_READS_AND_VIEWS[kind])
    probe = calls["to_json"]
    refused, left = {}, list(calls)
    for _ in range(400):
        if not left:
            break
        s = flow_scene(q)
        s.path = [(-1.5 + 3 * (k % 100) / 99, 0.2 * (k % 3), 0) for k in range(3000)]
        worker = threading.Thread(target=SET_STROKES[kind], args=(s,))
        worker.start()
        while worker.is_alive() and outcome(probe, s) is None:
            time.sleep(0)
        while left and worker.is_alive():
            answer = outcome(calls[left[0]], s)
            if answer is None and not worker.is_alive():
                break
            refused[left.pop(0)] = answer
        worker.join()
    assert not left, "the stroke never ran long enough for " + ", ".join(left)
    assert refused == {name: ELSEWHERE for name in calls}


def test_a_projector_that_adds_guides_is_refused_and_the_lasso_reads_what_was_there(q):
    s = scene(q)
    before = s.h.to_json()
    refusals = set()

    def project(point):
        for k in range(4000):
            try:
                s.h.add_guide(s.group, standing(0.01 * k, 1.9))
            except RuntimeError as error:
                refusals.add(str(error))
        return (1000.0, 1000.0)  # outside the polygon: the lasso goes on to the guide's next point

    assert q.guides_in_lasso(s.h, s.ids, project, [(-9, -9), (9, -9), (9, 9)], roots_only=False) == []
    assert refusals == {IN_USE[len("RuntimeError: "):]}
    assert s.h.to_json() == before
