"""Every Python callable a binding runs inside a call, with every method of the object that call runs over: a
simulation feed may read its session and set the moving inputs, a progress callable may only read it, a brush weight
or a lasso's projector may neither read nor change its hierarchy or set. What a callable is refused raises a clear
error and leaves the call's result as a run without it gives."""
import re
import types

import pytest

from held_hierarchy_calls import CALLS, IN_USE, SET_CALLS, SET_IN_USE, SET_READS_AND_VIEWS, STATIC, flow_scene, scene
from hierarchy_fixtures import grid_scalp, standing
from kept_objects import held_here, outcome

READS, MOVES, CHANGES, EVALUATES = "reads", "moves", "changes", "evaluates"

FEED_CHANGES = ("RuntimeError: the session is evaluating: a simulation feed only sets the moving inputs (set_scalp, "
                "set_scalp_mesh, update_scalp_points, set_guides, set_guide_poses, set_mesh, set_controls)")
FEED_EVALUATES = "RuntimeError: the session is evaluating: a simulation feed only sets inputs"
PROGRESS = "RuntimeError: the session is simulating: a progress callable may read it, not change or evaluate it"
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
    if kind in (READS,) or (kind == MOVES and callable_name != "progress"):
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
    # It asks about a prototype's meshes and runs over no object of the module.
    "missing_instance_prototypes has": (lambda q: types.SimpleNamespace(q=q),
                                        lambda s, has: s.q.missing_instance_prototypes("sphere, mine", has),
                                        lambda mesh: False, {}),
}
# The bindings that take a callable, by what takes it.
TAKERS = {
    "progress": "GroomSession.simulate_to", "feed, simulate_to": "GroomSession.set_simulation_feed",
    "feed, view": "GroomSession.set_simulation_feed", "feed, evaluate": "GroomSession.set_simulation_feed",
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
        # The changes the callable is let through: a feed's moving inputs.
        allowed = {member: entry for member, entry in SESSION.items() if entry[0] == MOVES and
                   table[member][0] is None}
        answer = lambda *arguments: None  # noqa: E731
    else:
        make, run, answer, table = OTHER_CALLABLES[name]
        allowed = {}
    s = make(q)
    s.abc = str(tmp_path / "sim.abc")
    inside, walked = walking(table, s, answer)
    walked_answer = run(s, inside)
    assert "ran" in walked, "the callable never ran"
    assert walked["ran"] == {member: expected for member, (expected, _) in table.items()}
    # What the call answers and leaves is what a run gives whose callable does only what it is let do.
    twin = make(q)
    twin.abc = s.abc
    inside, _ = walking(allowed, twin, answer)
    assert walked_answer == run(twin, inside)
