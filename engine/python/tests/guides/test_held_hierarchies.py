"""A call that runs a Python callable over a guide hierarchy, or works on one without the interpreter lock, holds it:
every method of the hierarchy and every function that takes one, readers included, is refused meanwhile, from another
thread and from the call's own callable alike; an exception each time, never a crash. Flow and part sets, which a
stroke holds the same way, refuse the same way."""

import threading
import time

import pytest

from held_hierarchy_calls import (CALLS, ELSEWHERE, IN_USE, SET_CALLS, SET_IN_USE, SET_READS_AND_VIEWS, STATIC,
                                  flow_scene, scene)
from hierarchy_fixtures import standing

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
