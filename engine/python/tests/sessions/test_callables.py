"""Every Python callable a binding runs inside a call, with every method of the object that call runs over: a
simulation feed may read its session and set the moving inputs, a progress callable may read and change it but not
evaluate it, a brush weight or a lasso's projector may neither read nor change its hierarchy or set. What a callable is
refused raises a clear error and leaves the call's result as a run without it gives."""
import re
import threading
import time
import types
import weakref

import pytest

from held_hierarchy_calls import CALLS, IN_USE, SET_CALLS, SET_IN_USE, SET_READS_AND_VIEWS, STATIC, flow_scene, scene
from hierarchy_fixtures import grid_scalp, standing
from kept_objects import held_here, outcome

READS, MOVES, CHANGES, EVALUATES = "reads", "moves", "changes", "evaluates"

FEED_CHANGES = ("RuntimeError: the session is evaluating: a simulation feed only sets the moving inputs (set_scalp, "
                "set_scalp_mesh, update_scalp_points, set_guides, set_guide_poses, set_mesh, set_controls)")
FEED_EVALUATES = "RuntimeError: the session is evaluating: a simulation feed only sets inputs"
PROGRESS = ("RuntimeError: the session is simulating: a progress callable may read and change it, not evaluate or "
            "simulate it")
DATA_IN_USE = ("RuntimeError: the session's data is busy in a call on this thread: a callable it runs may read it, "
               "not change it")

SIMULATED = {
    "nodes": [{"name": "g", "type": "Guides"},
              {"name": "sim", "type": "Simulate", "params": {"groomedUnderGravity": False, "windSpeed": 40}}],
    "connections": [{"from": "g", "to": "sim", "input": "guides"}],
    "output": "sim",
}
A_WIDTH = {"nodes": [{"name": "sim", "type": "Width"}], "output": "sim"}


def simulated_groom(q):
    """A session stepping a Simulate node over guides it keeps, with a scalp, a collider, poses and a stroke host."""
    s = types.SimpleNamespace(q=q, scalp=grid_scalp(q, n=4), collider=grid_scalp(q, n=2))
    s.points = s.scalp.points
    s.triangles = s.scalp.triangles
    s.guides = q.GuideSet()
    for g in range(3):
        s.guides.add(g + 1, standing(-1.0 + g, 0.0, count=6))
    s.poses = q.GuideSet()
    s.h = q.GuideHierarchy()
    s.h.add_guide(s.h.add_group("primary"), standing(0.5))
    s.session = q.GroomSession()
    s.session.set_graph_json(SIMULATED)
    s.session.set_scalp(s.scalp)
    s.session.set_guides(s.guides)
    s.session.set_guide_poses(s.poses)
    s.session.set_mesh("collider", s.collider)
    s.host = q.StrokeHost(s.session)
    return s


# Every member of a session (a property read and set apart), what it does to the session, and a call of it; then
# the other objects a session's call runs over: its data record and the guide set it keeps.
SESSION = {
    "input_errors": (READS, lambda s: s.session.input_errors),
    "graph_error": (READS, lambda s: s.session.graph_error),
    "scalp": (READS, lambda s: s.session.scalp),
    "cage_scalp": (READS, lambda s: s.session.cage_scalp),
    "scalp_subdivision": (READS, lambda s: s.session.scalp_subdivision),
    "scalp_subdivisions": (READS, lambda s: s.session.scalp_subdivisions),
    "scalp_maps_json": (READS, lambda s: s.session.scalp_maps_json),
    "scalp_maps_error": (READS, lambda s: s.session.scalp_maps_error),
    "sculpt_target": (READS, lambda s: s.session.sculpt_target),
    "follow_scalp": (READS, lambda s: s.session.follow_scalp),
    "following": (READS, lambda s: s.session.following),
    "scale_with_scalp": (READS, lambda s: s.session.scale_with_scalp),
    "scale_source": (READS, lambda s: s.session.scale_source),
    "scale_transform": (READS, lambda s: s.session.scale_transform),
    "scale_transform_reference": (READS, lambda s: s.session.scale_transform_reference),
    "scale_notice": (READS, lambda s: s.session.scale_notice),
    "scale_notice_serial": (READS, lambda s: s.session.scale_notice_serial),
    "scale_reference": (READS, lambda s: s.session.scale_reference),
    "scale_area": (READS, lambda s: s.session.scale_area),
    "groom_scale": (READS, lambda s: s.session.groom_scale),
    "reads_time": (READS, lambda s: s.session.reads_time),
    "data": (READS, lambda s: s.session.data),
    "has_preview": (READS, lambda s: s.session.has_preview),
    "stats": (READS, lambda s: s.session.stats()),
    "scalp_history_frames": (READS, lambda s: s.session.scalp_history_frames()),
    "has_cards_node": (READS, lambda s: s.session.has_cards_node),
    "hair_look": (READS, lambda s: s.session.hair_look()),
    "node_times": (READS, lambda s: s.session.node_times()),
    "node_notes": (READS, lambda s: s.session.node_notes()),
    "frames_per_second": (READS, lambda s: s.session.frames_per_second),
    "simulate_nodes": (READS, lambda s: s.session.simulate_nodes()),
    "simulation_status": (READS, lambda s: s.session.simulation_status()),
    "simulated_frame": (READS, lambda s: s.session.simulated_frame("sim", 1)),
    "simulation_stamp": (READS, lambda s: s.session.simulation_stamp("sim")),
    "evaluation_count": (READS, lambda s: s.session.evaluation_count),
    "rest_evaluations": (READS, lambda s: s.session.rest_evaluations),
    "scalp_map_view": (READS, lambda s: s.session.scalp_map_view("m")),
    "set_scalp": (MOVES, lambda s: s.session.set_scalp(s.scalp)),
    "set_scalp_mesh": (MOVES, lambda s: s.session.set_scalp_mesh(s.points, s.triangles)),
    "update_scalp_points": (MOVES, lambda s: s.session.update_scalp_points(s.points)),
    "set_guides": (MOVES, lambda s: s.session.set_guides(s.guides)),
    "set_guide_poses": (MOVES, lambda s: s.session.set_guide_poses(s.poses)),
    "set_mesh": (MOVES, lambda s: s.session.set_mesh("collider", s.collider)),
    "set_controls": (MOVES, lambda s: s.session.set_controls({})),
    "set_graph_json": (CHANGES, lambda s: s.session.set_graph_json(A_WIDTH)),
    "set_hierarchy_json": (CHANGES, lambda s: s.session.set_hierarchy_json(s.h.to_json())),
    "set_hierarchy": (CHANGES, lambda s: s.session.set_hierarchy(s.h)),
    "set_parts_json": (CHANGES, lambda s: s.session.set_parts_json("{}")),
    "set_flow_json": (CHANGES, lambda s: s.session.set_flow_json("{}")),
    "set_correctives_json": (CHANGES, lambda s: s.session.set_correctives_json("{}")),
    "set_sculpts_json": (CHANGES, lambda s: s.session.set_sculpts_json("{}")),
    "sculpt_target=": (CHANGES, lambda s: setattr(s.session, "sculpt_target", "sim")),
    "set_corrective_weights": (CHANGES, lambda s: s.session.set_corrective_weights({0: 0.5})),
    "clear_corrective_weights": (CHANGES, lambda s: s.session.clear_corrective_weights()),
    "set_scalp_fingerprint": (CHANGES, lambda s: s.session.set_scalp_fingerprint(12345)),
    "set_scalp_maps_json": (CHANGES, lambda s: s.session.set_scalp_maps_json("{}")),
    "set_search_paths": (CHANGES, lambda s: s.session.set_search_paths(["/"])),
    "set_card_maps": (CHANGES, lambda s: s.session.set_card_maps("Atlas=a.json")),
    "set_cache_intermediates": (CHANGES, lambda s: s.session.set_cache_intermediates(False)),
    "follow_scalp=": (CHANGES, lambda s: setattr(s.session, "follow_scalp", True)),
    "scale_with_scalp=": (CHANGES, lambda s: setattr(s.session, "scale_with_scalp", False)),
    "scale_source=": (CHANGES, lambda s: setattr(s.session, "scale_source", "off")),
    "scale_transform=": (CHANGES, lambda s: setattr(s.session, "scale_transform", 2.0)),
    "scale_transform_reference=": (CHANGES, lambda s: setattr(s.session, "scale_transform_reference", 2.0)),
    "scale_reference=": (CHANGES, lambda s: setattr(s.session, "scale_reference", 2.0)),
    "set_preview_hierarchy": (CHANGES, lambda s: s.session.set_preview_hierarchy(s.h)),
    "set_preview_vertex_map": (CHANGES, lambda s: s.session.set_preview_vertex_map("m", [0.5] * 25)),
    "set_live_stroke": (CHANGES, lambda s: s.session.set_live_stroke(True)),
    "frames_per_second=": (CHANGES, lambda s: setattr(s.session, "frames_per_second", 30.0)),
    "set_simulation_feed": (CHANGES, lambda s: s.session.set_simulation_feed(None)),
    "invalidate_simulation": (CHANGES, lambda s: s.session.invalidate_simulation()),
    "clear_baked_simulation": (CHANGES, lambda s: s.session.clear_baked_simulation("sim")),
    "view": (EVALUATES, lambda s: s.session.view(time=0.5)),
    "evaluate": (EVALUATES, lambda s: s.session.evaluate(1.0, 0.5)),
    "evaluate_node": (EVALUATES, lambda s: s.session.evaluate_node("sim")),
    "hierarchy": (EVALUATES, lambda s: s.session.hierarchy()),
    "simulate_to": (EVALUATES, lambda s: s.session.simulate_to(40)),
    "sculpt_input": (EVALUATES, lambda s: s.session.sculpt_input("sim")),
}
# Beyond the session's own members: what else reaches it.
AROUND_SESSION = {
    "StrokeHost.undo": (CHANGES, lambda s: s.host.undo()),
    "StrokeHost.redo": (CHANGES, lambda s: s.host.redo()),
    "write_simulation_cache": (EVALUATES, lambda s: s.q.write_simulation_cache(s.session, "sim", s.abc, 1, 1)),
    "attach_simulation_cache": (CHANGES, lambda s: s.q.attach_simulation_cache(s.session, "sim", s.abc)),
    "brush_stroke": (EVALUATES, lambda s: s.q.brush_stroke(s.host, "comb", [(0, 0, 0.5), (0.2, 0, 0.5)])),
}
DATA = "data"
KEPT_SET = "kept set"
AROUND_SESSION.update({
    "data.graph_json": (READS, lambda s: s.session.data.graph_json),
    "data.guides": (READS, lambda s: s.session.data.guides),
    "data.time=": (DATA, lambda s: setattr(s.session.data, "time", 9.0)),
    "data.guides=": (DATA, lambda s: setattr(s.session.data, "guides", None)),
    "data.controls=": (DATA, lambda s: setattr(s.session.data, "controls", {"x": 1.0})),
    "guides.guide": (READS, lambda s: s.guides.guide(0)),
    "guides.add": (KEPT_SET, lambda s: s.guides.add(99, standing(1.5))),
    "guides.set_points": (KEPT_SET, lambda s: s.guides.set_points(0, standing(1.5))),
})


def session_expected(kind, callable_name, call):
    if kind in (READS, MOVES) or (kind == CHANGES and callable_name == "progress"):
        return None
    if kind == DATA:
        return DATA_IN_USE
    if kind == KEPT_SET:
        return held_here("the guide set", call)
    if callable_name == "progress":
        return PROGRESS
    return FEED_CHANGES if kind == CHANGES else FEED_EVALUATES


def simulated_answer(s, result):
    """What a run answers and leaves, less the times it took."""
    result = dict(result)
    result.pop("milliseconds")
    status = [{k: v for k, v in entry.items() if k != "step_ms"} for entry in s.session.simulation_status()]
    return result, status


def strands_answer(strands):
    return list(strands.positions_view().tolist()) if strands is not None else None


# Each callable a binding runs: the call that runs it (given the callable, returning what the call answers and
# leaves), the object it runs over, and the table of that object's methods.
SESSION_CALLABLES = {
    "progress": ("GroomSession.simulate_to",
                 lambda s, inside: simulated_answer(s, s.session.simulate_to(30, progress=inside))),
    "feed, simulate_to": ("GroomSession.simulate_to",
                          lambda s, inside: (s.session.set_simulation_feed(lambda t: inside() or True),
                                             simulated_answer(s, s.session.simulate_to(30)))[1]),
    "feed, view": ("GroomSession.view",
                   lambda s, inside: (s.session.set_simulation_feed(lambda t: inside() or True),
                                      strands_answer(s.session.view(time=0.5).strands))[1]),
    "feed, evaluate": ("GroomSession.evaluate",
                       lambda s, inside: (s.session.set_simulation_feed(lambda t: inside() or True),
                                          strands_answer(s.session.evaluate(1.0, 0.5)))[1]),
}


def scene_groom(q):
    """A GroomScene stepping a Simulate node: its session feeds itself the scene file's scalp at every frame."""
    s = types.SimpleNamespace(q=q, scalp=grid_scalp(q, n=4), other=grid_scalp(q, n=2))
    guides = q.GuideSet()
    for g in range(3):
        guides.add(g + 1, standing(-1.0 + g, 0.0, count=6))
    s.scene = q.GroomScene(q.GroomFile(q.GroomData(graph_json=SIMULATED, scalp=s.scalp, guides=guides)))
    s.file, s.session = s.scene.file, s.scene.session
    return s


def elsewhere(call):
    """Runs call on another thread; raises what it raised there."""
    raised = []

    def run():
        try:
            call()
        except Exception as error:
            raised.append(error)

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    if raised:
        raise raised[0]


SCENE_FILE_IN_USE = ("RuntimeError: the scene's file is busy in a call on this thread: a callable it runs may read "
                     "it, not change it")
# What else a scene's session's call runs over: the scene, and the file its session feeds itself from.
SCENE = {
    "file.data.scalp": (None, lambda s: s.file.data.scalp),
    "file.data.graph_json": (None, lambda s: s.file.data.graph_json),
    "file.frames_per_second": (None, lambda s: s.file.frames_per_second),
    "file.to_json": (None, lambda s: s.file.to_json()),
    "file.data.scalp=": (SCENE_FILE_IN_USE, lambda s: setattr(s.file.data, "scalp", s.other)),
    "file.data.guides=": (SCENE_FILE_IN_USE, lambda s: setattr(s.file.data, "guides", None)),
    "file.data.meshes=": (SCENE_FILE_IN_USE, lambda s: setattr(s.file.data, "meshes", {})),
    "file.frames_per_second=": (SCENE_FILE_IN_USE, lambda s: setattr(s.file, "frames_per_second", 30.0)),
    "file.search_paths=": (SCENE_FILE_IN_USE, lambda s: setattr(s.file, "search_paths", [])),
    "file.data.scalp= on another thread": (
        "RuntimeError: the session is busy in another thread",
        lambda s: elsewhere(lambda: setattr(s.file.data, "scalp", s.other))),
    "GroomScene.evaluate": (PROGRESS, lambda s: s.scene.evaluate(0.5)),
    "GroomScene.set_time": (PROGRESS, lambda s: s.scene.set_time(0.5)),
    "GroomScene.scalp_at": (PROGRESS, lambda s: s.scene.scalp_at(0.5)),
    "GroomScene.node_times": (None, lambda s: s.scene.node_times()),
}


def stamp_on_hierarchy(s, weight):
    changed = s.q.apply_brush_stamp(s.h, None, s.brush, (0.0, 0.0, 0.5), (0.1, 0, 0), weight)
    return changed, s.h.to_json()


def lasso(s, project):
    return s.q.guides_in_lasso(s.h, s.ids, project, [(-9, -9), (9, -9), (9, 9)])


def stamp_on_flow(s, weight):
    changed = s.q.apply_brush_stamp_to_flow(s.flow, s.scalp, s.brush, (0, 0.2, 0), (0.2, 0, 0), weight)
    return changed, s.flow.to_json()


def stamp_on_parts(s, weight):
    changed = s.q.apply_brush_stamp_to_parts(s.parts, s.scalp, s.brush, (0, 0.1, 0), (0.2, 0, 0), weight)
    return changed, s.parts.to_json()


def set_calls(kind):
    calls = {name: call for name, (_, call) in SET_CALLS[kind].items()}
    calls.update(SET_READS_AND_VIEWS[kind])
    static = {name for name, (what, _) in SET_CALLS[kind].items() if what == STATIC}
    return {name: (None if name in static else SET_IN_USE, call) for name, call in calls.items()}


HIERARCHY_CALLS = {name: (IN_USE, call) for name, (_, call) in CALLS.items()}
# (scene, the call given its callable (returning the call's answer), what the callable answers, the methods).
OTHER_CALLABLES = {
    "apply_brush_stamp weight": (scene, stamp_on_hierarchy, lambda point: 1.0, HIERARCHY_CALLS),
    "guides_in_lasso project": (scene, lasso, lambda point: (point.x, point.y), HIERARCHY_CALLS),
    "apply_brush_stamp_to_flow weight": (flow_scene, stamp_on_flow, lambda point: 1.0, set_calls("FlowSet")),
    "apply_brush_stamp_to_parts weight": (flow_scene, stamp_on_parts, lambda point: 1.0, set_calls("PartSet")),
    "progress, a scene's session": (scene_groom,
                                    lambda s, inside: simulated_answer(s, s.session.simulate_to(30, progress=inside)),
                                    lambda done, count: None, SCENE),
    # It asks about a prototype's meshes and runs over no object of the module.
    "missing_instance_prototypes has": (lambda q: types.SimpleNamespace(q=q),
                                        lambda s, has: s.q.missing_instance_prototypes("sphere, mine", has),
                                        lambda mesh: False, {}),
}
# The bindings that take a callable, by what takes it.
TAKERS = {
    "progress": "GroomSession.simulate_to", "feed, simulate_to": "GroomSession.set_simulation_feed",
    "feed, view": "GroomSession.set_simulation_feed", "feed, evaluate": "GroomSession.set_simulation_feed",
    "progress, a scene's session": "GroomSession.simulate_to",
    "apply_brush_stamp weight": "apply_brush_stamp", "guides_in_lasso project": "guides_in_lasso",
    "apply_brush_stamp_to_flow weight": "apply_brush_stamp_to_flow",
    "apply_brush_stamp_to_parts weight": "apply_brush_stamp_to_parts",
    "missing_instance_prototypes has": "missing_instance_prototypes",
}


def callable_takers(q):
    """Every function and method whose signature takes a callable (by its parameter's name or type)."""
    found = set()
    pattern = re.compile(r"\b(feed|progress|weight|project|has|callback): |: (function|Callable)")
    for name in dir(q):
        value = getattr(q, name)
        if isinstance(value, type):
            if value.__name__ != name:
                continue  # another name for a class
            entries = [(name + "." + m, getattr(value, m)) for m in dir(value) if not m.startswith("__")]
        elif callable(value):
            entries = [(name, value)]
        else:
            entries = []
        for label, entry in entries:
            if any(pattern.search(line) for line in (getattr(entry, "__doc__", "") or "").split("\n") if "->" in line):
                found.add(label)
    return found


def test_the_tables_name_every_callable_and_every_member(q):
    assert callable_takers(q) == set(TAKERS.values())
    assert set(TAKERS) == set(SESSION_CALLABLES) | set(OTHER_CALLABLES)
    members = {name for name in dir(q.GroomSession) if not name.startswith("__")} - {"from_groom_file"}
    assert {name.rstrip("=") for name in SESSION} == members


def walking(table, s, answer):
    """A callable that, the first time it is called, calls every method of the table on s and keeps what each
    answered; then answers as `answer` does."""
    seen = {}

    def inside(*arguments):
        if "ran" not in seen:
            seen["ran"] = {member: outcome(lambda: method(s)) for member, (_, method) in table.items()}
        return answer(*arguments)

    return inside, seen


@pytest.mark.parametrize("name", sorted(TAKERS))
def test_every_callable_with_every_method_of_what_its_call_runs_over(q, name, tmp_path):
    if name in SESSION_CALLABLES:
        call, run = SESSION_CALLABLES[name]
        make = simulated_groom
        table = {member: (session_expected(kind, name.split(",")[0], call), method)
                 for member, (kind, method) in list(SESSION.items()) + list(AROUND_SESSION.items())}
        # The changes the callable is let through: a feed's moving inputs, a progress callable's every change.
        allowed = {member: entry for member, entry in list(SESSION.items()) + list(AROUND_SESSION.items())
                   if entry[0] in (MOVES, CHANGES) and table[member][0] is None}
        answer = lambda *arguments: None  # noqa: E731
    else:
        make, run, answer, table = OTHER_CALLABLES[name]
        allowed = {}
    s = make(q)
    s.abc = str(tmp_path / "sim.abc")
    if name in SESSION_CALLABLES:
        # A cache of the node for attach_simulation_cache, from a groom of its own.
        baked = simulated_groom(q).session
        baked.simulate_to(1)
        q.write_simulation_cache(baked, "sim", s.abc, 1, 1)
    inside, walked = walking(table, s, answer)
    walked_answer = run(s, inside)
    assert "ran" in walked, "the callable never ran"
    assert walked["ran"] == {member: expected for member, (expected, _) in table.items()}
    # What the call answers and leaves is what a run gives whose callable does only what it is let do.
    twin = make(q)
    twin.abc = s.abc
    inside, _ = walking(allowed, twin, answer)
    assert walked_answer == run(twin, inside)



# The callables a call runs only while it lasts: a progress callable, a brush weight, a lasso's projector, a prototype
# question (a simulation feed is its session's until replaced).
@pytest.mark.parametrize("name", sorted(set(OTHER_CALLABLES) | {"progress"}))
def test_a_callable_a_call_runs_is_not_kept_after_it(q, name, tmp_path):
    if name in SESSION_CALLABLES:
        make, run, answer = simulated_groom, SESSION_CALLABLES[name][1], lambda *arguments: None
    else:
        make, run, answer, _ = OTHER_CALLABLES[name]
    s = make(q)
    s.abc = str(tmp_path / "sim.abc")
    calls = []

    def inside(*arguments):
        calls.append(arguments)
        return answer(*arguments)

    released = weakref.ref(inside)
    run(s, inside)
    del inside
    assert calls, "the callable never ran"
    assert released() is None

def other_wind(graph, speed=10):
    changed = {**graph, "nodes": [dict(node) for node in graph["nodes"]]}
    changed["nodes"][1]["params"] = {**changed["nodes"][1]["params"], "windSpeed": speed}
    return changed


def moved_guides(s):
    guides = s.q.GuideSet()
    for g in range(3):
        guides.add(g + 1, standing(-1.0 + g, 0.2, count=6))
    return guides


# What a progress callable changes at its k-th call, whether that drops the frames the run reached, and the Simulate
# nodes' cached ranges the run of twelve frames leaves. Whatever it changes, the run goes on over the session it left:
# a change of what it stands on (its graph, the frame rate, the frames it keeps) has it step again from the first frame
# a node lacks, every frame stepped again counted and reported with the frames in all, so the callable can stop it
# there too. A node the graph no longer has is stepped no further, and with none left the run ends there.
PROGRESS_CHANGES = {
    "a graph with other settings": (lambda s, k: s.session.set_graph_json(other_wind(SIMULATED, 10 + k)), True, True),
    "the same graph written otherwise": (
        lambda s, k: s.session.set_graph_json({**SIMULATED, "nodes": SIMULATED["nodes"][::-1 if k % 2 else 1]}), True,
        False),
    "a graph without a Simulate node": (lambda s, k: s.session.set_graph_json(A_WIDTH), True, False),
    "its frames dropped": (lambda s, k: s.session.invalidate_simulation(), True, True),
    "another frame rate": (
        lambda s, k: setattr(s.session, "frames_per_second", 30.0 if k % 2 else 25.0), True, True),
    "its controls": (lambda s, k: s.session.set_controls({"x": float(k)}), False, False),
    "its guides": (lambda s, k: s.session.set_guides(moved_guides(s)), False, False),
    "its poses": (lambda s, k: s.session.set_guide_poses(moved_guides(s)), False, False),
    "its feed": (lambda s, k: s.session.set_simulation_feed(lambda t: False), False, False),
    "its bake": (lambda s, k: s.session.clear_baked_simulation("sim"), False, False),
}

# The calls (done, in all) of a run of twelve frames whose frames the callable drops: each drop sends it back to frame
# 1, twelve frames to go from there.
DROPPED_CALLS = {
    "after the fourth frame": [(done, 12) for done in range(1, 5)] + [(done, 16) for done in range(5, 17)],
    "at every call": [(done, 11 + done) for done in range(1, 101)] + [(done, 111) for done in range(101, 112)],
}


@pytest.mark.parametrize("when", ["after the fourth frame", "at every call"])
@pytest.mark.parametrize("case", sorted(PROGRESS_CHANGES))
def test_what_a_progress_callable_changes_the_run_goes_on_over(q, case, when):
    change, stands_on, drops = PROGRESS_CHANGES[case]
    ranges = [] if case == "a graph without a Simulate node" else [("sim", [(1, 12)])]
    first_change = 4 if when == "after the fourth frame" else 1
    # One that changed the run at every call would have it step frame 1 for ever: past a bound it stops changing.
    changing = {4} if when == "after the fourth frame" else set(range(1, 100))
    s = simulated_groom(q)
    calls = []

    def progress(done, count):
        calls.append((done, count))
        if len(calls) in changing:
            change(s, len(calls))
        return len(calls) < 500

    result = s.session.simulate_to(12, progress=progress)
    if not ranges:
        expected = [(done, 12) for done in range(1, first_change + 1)]
    else:
        expected = DROPPED_CALLS[when] if drops else [(done, 12) for done in range(1, 13)]
    assert (result["frames"], result["cancelled"], result["errors"]) == (len(expected), False, [])
    assert calls == expected
    status = s.session.simulation_status()
    assert [(entry["node"], entry["ranges"]) for entry in status] == ranges
    assert [entry["frames"] for entry in status] == [last - first + 1 for _, runs in ranges for first, last in runs]
    if ranges and stands_on:
        # The frames are those of the graph and rate the callable left, as a run over them alone steps them.
        twin = simulated_groom(q)
        twin.session.set_graph_json(s.session.data.graph_json)
        twin.session.frames_per_second = s.session.frames_per_second
        twin.session.simulate_to(12)
        assert [entry["stamp"] for entry in twin.session.simulation_status()] == [entry["stamp"] for entry in status]
        assert (s.session.simulated_frame("sim", 12).content_hash() ==
                twin.session.simulated_frame("sim", 12).content_hash())


# A frame stepped again is a frame like another: the callable that moved the start far back hears of the first one
# and stops the run there, where the run stepped every frame back to the one reached before it was asked again.
def test_a_progress_callable_stops_the_frames_it_has_stepped_again(q):
    s = simulated_groom(q)
    calls = []

    def progress(done, count):
        calls.append((done, count))
        if done == 6:
            graph = {**SIMULATED, "nodes": [dict(node) for node in SIMULATED["nodes"]]}
            graph["nodes"][1]["params"] = {**graph["nodes"][1]["params"], "startFrame": -1000}
            s.session.set_graph_json(graph)
        return done < 7

    result = s.session.simulate_to(12, progress=progress)
    assert (result["frames"], result["cancelled"], result["errors"]) == (7, True, [])
    assert calls == [(done, 12) for done in range(1, 7)] + [(7, 6 + 1013)]
    assert [entry["ranges"] for entry in s.session.simulation_status()] == [[(-1000, -1000)]]


def test_a_progress_callable_that_changes_the_plan_and_stops(q):
    s = simulated_groom(q)

    def progress(done, count):
        if done == 4:
            s.session.invalidate_simulation()
            return False

    result = s.session.simulate_to(12, progress=progress)
    assert (result["frames"], result["cancelled"], result["errors"]) == (4, True, [])
    assert [entry["ranges"] for entry in s.session.simulation_status()] == [[]]


def test_a_progress_callable_that_raises_after_a_change(q):
    s = simulated_groom(q)

    def progress(done, count):
        if done == 4:
            s.session.set_graph_json(A_WIDTH)
            raise ValueError("no more")

    result = s.session.simulate_to(12, progress=progress)
    assert (result["frames"], result["cancelled"], result["errors"]) == (4, False, ["simulation: ValueError: no more"])
    assert s.session.simulation_status() == []


# Beside the callables a binding is handed: the Python it runs while it reads an argument (a sequence's own items, a
# mapping's items as JSON writes it out, a value's __bool__). That Python may change the object the call is about to
# change, or let another thread start a call that reads it without the interpreter lock; the call then works on the
# object as it is by then, or refuses.
class Items:
    """A sequence whose first item read runs `first`, as a careless or hostile caller's own may."""

    def __init__(self, items, first):
        self.items, self.first, self.ran = list(items), first, False

    def __len__(self):
        return len(self.items)

    def __getitem__(self, index):
        if not self.ran:
            self.ran = True
            self.first()
        return self.items[index]


class Mapping(dict):
    """A dict whose items, read as JSON writes it out, first run `first`."""

    def __init__(self, values, first):
        super().__init__(values)
        self.first, self.ran = first, False

    def items(self):
        if not self.ran:
            self.ran = True
            self.first()
        return dict.items(self)


def long_strands(q):
    s = types.SimpleNamespace(q=q, strands=q.StrandSet())
    for i in range(50):
        s.strands.add_strand(i, [(0, 0, k) for k in range(200)])
    return s


def shrink(s):
    s.strands.clear()
    s.strands.add_strand(1, [(0, 0, 0), (0, 0, 1)])


def two_widths(q):
    s = types.SimpleNamespace(q=q, doc=q.load_graph_json(A_WIDTH))
    s.node = s.doc.node("sim")
    return s


def viewed_session(q):
    from test_kept_objects import session_of_setters

    s = session_of_setters(q)
    s.points = [(p.x, p.y, p.z) for p in s.scalp.points]
    s.triangles = [tuple(t) for t in s.scalp.triangles]
    return s


def evaluated_hierarchy(q):
    from test_kept_objects import a_hierarchy, big_scalp

    s = types.SimpleNamespace(q=q, h=a_hierarchy(q), scalp=big_scalp(q))
    s.first = s.h.guides[0].id
    s.group = s.h.guides[0].group
    s.settings = q.PlaceSettings()
    return s


def stroked_sets(q):
    from held_hierarchy_calls import flow_scene

    s = flow_scene(q)
    s.path = [(-1.5 + 3.0 * k / 1999, 0.3 * ((k // 50) % 3) - 0.3, 0) for k in range(2000)]
    return s


def meanwhile(call, busy):
    """What the argument's Python does: another thread's call, once it runs without the lock (`busy` refused)."""

    def first(s):
        thread = threading.Thread(target=lambda: s.other.append(outcome(lambda: call(s))))
        s.threads.append(thread)
        thread.start()
        while thread.is_alive() and outcome(lambda: busy(s)) is None:
            time.sleep(0.0005)
        s.ran = thread.is_alive()

    return first


ELSEWHERE_BUSY = "RuntimeError: the session is busy in another thread"
VIEW = meanwhile(lambda s: s.session.view(time=0.25), lambda s: s.session.graph_error)
EVALUATE = meanwhile(lambda s: s.h.evaluate(s.scalp), lambda s: len(s.h))
PARTS_STROKE = meanwhile(lambda s: s.q.apply_brush_stroke_to_parts(s.parts, s.scalp, s.brush, s.path),
                         lambda s: len(s.parts))
FLOW_STROKE = meanwhile(lambda s: s.q.apply_brush_stroke_to_flow(s.flow, s.scalp, s.brush, s.path),
                        lambda s: s.flow.empty)
SCENE_EVALUATE = meanwhile(lambda s: s.scene.evaluate(0.0), lambda s: s.scene.file.search_paths)
STROKE_SETTINGS = meanwhile(lambda s: s.tool.stroke(s.host, s.view, s.pixels), lambda s: s.tool.drawn_path)


def a_scene(q):
    from test_kept_objects import scene_of_file

    return scene_of_file(q)


def a_tool(q):
    from test_kept_objects import painted_groom

    s = painted_groom(q)
    s.settings = s.tool.settings
    return s


SAME_THREAD, OTHER_THREAD = "this thread", "another thread"
# Each binding that reads an argument's Python after it looked at what it changes: the scene, the call given the
# argument's first-item action, that action, on which thread it works, and what the call answers.
ARGUMENT_READERS = {
    "StrandSet.set_widths": (long_strands, lambda s, f: s.strands.set_widths(Items([2.0] * 10000, f)), shrink,
                             SAME_THREAD, "ValueError: widths: expected 2 values, got 10000"),
    "StrandSet.set_strand_points": (long_strands,
                                    lambda s, f: s.strands.set_strand_points(49, Items([(1, 2, 3)] * 200, f)),
                                    shrink, SAME_THREAD, "IndexError: strand index out of range"),
    "StrandSet.set_point_channel": (long_strands,
                                    lambda s, f: s.strands.set_point_channel("c", Items([1.0] * 10000, f)),
                                    shrink, SAME_THREAD, "ValueError: point channel: expected 2 values, got 10000"),
    "StrandSet.set_strand_channel": (long_strands,
                                     lambda s, f: s.strands.set_strand_channel("c", Items([1.0] * 50, f)),
                                     lambda s: (shrink(s), s.strands.remove_strand_channel("c")), SAME_THREAD,
                                     "ValueError: strand channel: expected 1 values, got 50"),
    "Operator.set_param": (two_widths,
                           lambda s, f: s.doc.graph.node(s.node).set_param("randomness", Items([1, 2, 3], f)),
                           lambda s: s.doc.remove_node("sim"), SAME_THREAD, None),
    "GroomSession.set_graph_json": (viewed_session, lambda s, f: s.session.set_graph_json(Mapping(A_WIDTH, f)),
                                    VIEW, OTHER_THREAD, ELSEWHERE_BUSY),
    "GroomSession.set_scalp_maps_json": (viewed_session,
                                         lambda s, f: s.session.set_scalp_maps_json(Mapping({"maps": []}, f)), VIEW,
                                         OTHER_THREAD, ELSEWHERE_BUSY),
    "GroomSession.set_scalp_mesh": (viewed_session,
                                    lambda s, f: s.session.set_scalp_mesh(Items(s.points, f), s.triangles), VIEW,
                                    OTHER_THREAD, ELSEWHERE_BUSY),
    "GroomSession.update_scalp_points": (viewed_session,
                                         lambda s, f: s.session.update_scalp_points(Items(s.points, f)), VIEW,
                                         OTHER_THREAD, ELSEWHERE_BUSY),
    "GuideHierarchy.set_points": (evaluated_hierarchy,
                                  lambda s, f: s.h.set_points(s.first, Items(standing(0.1, count=12), f)), EVALUATE,
                                  OTHER_THREAD, ELSEWHERE_BUSY),
    "GuideHierarchy.pose": (evaluated_hierarchy, lambda s, f: s.h.pose(s.first, Items(standing(0.1, count=12), f)),
                            EVALUATE, OTHER_THREAD, ELSEWHERE_BUSY),
    "GuideHierarchy.add_guide": (evaluated_hierarchy, lambda s, f: s.h.add_guide(s.group, Items(standing(0.1), f)),
                                 EVALUATE, OTHER_THREAD, ELSEWHERE_BUSY),
    "GuideHierarchy.add_child_guide": (evaluated_hierarchy,
                                       lambda s, f: s.h.add_child_guide(s.group, s.first, Items(standing(0.1), f)),
                                       EVALUATE, OTHER_THREAD, ELSEWHERE_BUSY),
    "place_guides": (evaluated_hierarchy,
                     lambda s, f: s.q.place_guides(s.h, s.scalp, s.settings, Items([(0.05, 0.05, 0)], f)), EVALUATE,
                     OTHER_THREAD, ELSEWHERE_BUSY),
    "draw_guide": (evaluated_hierarchy,
                   lambda s, f: s.q.draw_guide(s.h, s.scalp, s.settings, Items([(0.05, 0.05, 0), (0.05, 0.05, 1)], f)),
                   EVALUATE, OTHER_THREAD, ELSEWHERE_BUSY),
    "pick_guides": (evaluated_hierarchy,
                    lambda s, f: s.q.pick_guides(s.h, [s.first], s.q.ToolView.look_at((0, 0, 10), (0, 0, 0)),
                                                 Items([(0, 0), (900, 0), (900, 900)], f)),
                    EVALUATE, OTHER_THREAD, ELSEWHERE_BUSY),
    "PartSet.add": (stroked_sets, lambda s, f: s.parts.add("c", Items([(-1, 1, 0), (1, 1, 0)], f), s.scalp),
                    PARTS_STROKE, OTHER_THREAD, ELSEWHERE_BUSY),
    "PartSet.parts=": (stroked_sets, lambda s, f: setattr(s.parts, "parts", Items(s.parts.parts, f)), PARTS_STROKE,
                       OTHER_THREAD, ELSEWHERE_BUSY),
    "FlowSet.pins=": (stroked_sets, lambda s, f: setattr(s.flow, "pins", Items(s.flow.pins, f)), FLOW_STROKE,
                      OTHER_THREAD, ELSEWHERE_BUSY),
    "FlowSet.sinks=": (stroked_sets, lambda s, f: setattr(s.flow, "sinks", Items(s.flow.sinks, f)), FLOW_STROKE,
                       OTHER_THREAD, ELSEWHERE_BUSY),
    "GroomFile.search_paths=": (a_scene, lambda s, f: setattr(s.scene.file, "search_paths", Items(["a", "b"], f)),
                                SCENE_EVALUATE, OTHER_THREAD, ELSEWHERE_BUSY),
    "StrokeSettings.update": (a_tool, lambda s, f: s.settings.update(tube=Mapping({"width": [0.1, 0.1]}, f)),
                              STROKE_SETTINGS, OTHER_THREAD, ELSEWHERE_BUSY),
    "StrokeSettings.mask_by_scalp=": (a_tool, lambda s, f: setattr(s.settings, "mask_by_scalp", Truth(f)),
                                      STROKE_SETTINGS, OTHER_THREAD, ELSEWHERE_BUSY),
}


class Truth:
    """A value whose truth runs `first`."""

    def __init__(self, first):
        self.first = first

    def __bool__(self):
        self.first()
        return True


@pytest.mark.parametrize("name", sorted(ARGUMENT_READERS))
def test_the_python_an_argument_runs_with_what_its_call_changes(q, name):
    make, call, first, thread, expected = ARGUMENT_READERS[name]
    if thread == SAME_THREAD:
        s = make(q)
        assert outcome(lambda: call(s, lambda: first(s))) == (
            expected if expected is not None else "GraphError: unknown node {}".format(s.node))
        return
    # Another thread's call must have started and still run when the argument was read: tried on fresh scenes until
    # one was refused; a call whose other one had ended meanwhile goes through.
    answers = set()
    for _ in range(40):
        s = make(q)
        s.other, s.threads, s.ran = [], [], False
        answer = outcome(lambda: call(s, lambda: first(s)))
        for other in s.threads:
            other.join()
        assert s.other == [None], s.other
        if s.ran:
            answers.add(answer)
        if expected in answers:
            break
    assert answers - {None} == {expected}
