"""Objects a binding takes from its caller and keeps past the call (a session's guide sets and meshes, external
inputs, a mapping's meshes, the view a display builder updates from, a stroke host's texture paints, a bake's settings,
a scene's file): while a later call reads one without the interpreter lock, every method of it called from another
thread works (on the binding's own copy, or reading beside the call), or, when it would change what the call reads or
read what the call writes, is refused with the object and the call named; never a crash."""
import os
import threading
import time
import types

import pytest

from hierarchy_fixtures import grid_scalp, standing
from kept_objects import CHANGES, METHODS, NOUNS, held_elsewhere, members, outcome, spare

BUSY = "RuntimeError: the session is busy in another thread"


def big_scalp(q):
    from tool_fixtures import grid_scalp as uv_grid

    return uv_grid(q, n=40, size=4.0, uvs=True)


def rooted_guides(q, scalp, across=10):
    guides = q.GuideSet()
    step = 3.6 / (across - 1)
    for i in range(across):
        for j in range(across):
            guides.add(i * across + j + 1, standing(-1.8 + step * i, -1.8 + step * j, count=12))
    guides.root_on_mesh(scalp)
    return guides


# Scalp and flat guides into a simulation, scattered strands interpolated from it, a Part node after them.
GROOM = {
    "nodes": [
        {"name": "scalp", "type": "Scalp"},
        {"name": "guides", "type": "Guides"},
        {"name": "sim", "type": "Simulate", "params": {"groomedUnderGravity": False, "windSpeed": 40}},
        {"name": "scatter", "type": "Scatter", "params": {"density": 500.0}},
        {"name": "interpolate", "type": "Interpolate"},
        {"name": "part", "type": "Part"},
        {"name": "output", "type": "Output"},
    ],
    "connections": [
        {"from": "scalp", "to": "scatter", "input": "scalp"},
        {"from": "scatter", "to": "interpolate", "input": "strands"},
        {"from": "guides", "to": "sim", "input": "guides"},
        {"from": "sim", "to": "interpolate", "input": "guides"},
        {"from": "scalp", "to": "interpolate", "input": "scalp"},
        {"from": "interpolate", "to": "part", "input": "strands"},
        {"from": "part", "to": "output", "input": "strands"},
    ],
    "output": "output",
}

SESSION_CALLS = {
    "GroomSession.view": lambda s: s.session.view(time=0.0),
    "GroomSession.evaluate": lambda s: s.session.evaluate(1.0, 0.0),
    "GroomSession.evaluate_node": lambda s: s.session.evaluate_node("interpolate"),
    "GroomSession.hierarchy": lambda s: s.session.hierarchy(),
    "GroomSession.simulate_to": lambda s: s.session.simulate_to(2),
}


def a_hierarchy(q, across=30):
    h = q.GuideHierarchy()
    group = h.add_group("primary")
    step = 3.9 / across
    for i in range(across):
        for j in range(across):
            h.add_guide(group, standing(-1.9 + step * i, -1.9 + step * j, count=12))
    return h


def session_of_data(q):
    """A session made from a GroomData that shares its scalp, guides and collider, given guide poses to keep."""
    s = types.SimpleNamespace(q=q, scalp=big_scalp(q), collider=grid_scalp(q, n=12))
    s.guides = rooted_guides(q, s.scalp)
    s.poses = rooted_guides(q, s.scalp, across=3)
    data = q.GroomData(graph_json=GROOM, scalp=s.scalp, guides=s.guides)
    data.meshes = {"collider": s.collider}
    data.hierarchy_json = a_hierarchy(q).to_json()
    s.session = q.GroomSession(data)
    s.session.set_guide_poses(s.poses)
    return s


def session_of_setters(q):
    """A session handed its guides (kept), its scalp, a collider and a hierarchy (copied) through the setters."""
    s = types.SimpleNamespace(q=q, scalp=big_scalp(q), collider=grid_scalp(q, n=12), h=a_hierarchy(q))
    s.guides = rooted_guides(q, s.scalp)
    s.session = q.GroomSession()
    s.session.set_graph_json(GROOM)
    s.session.set_scalp(s.scalp)
    s.session.set_guides(s.guides)
    s.session.set_mesh("collider", s.collider)
    s.session.set_hierarchy(s.h)
    s.evaluated, s.cage = s.session.scalp, s.session.cage_scalp
    return s


def graph_with_inputs(q):
    """A graph document and an evaluation context whose external inputs share their scalp, guides and a mesh."""
    s = types.SimpleNamespace(q=q, scalp=big_scalp(q), extra=grid_scalp(q, n=12))
    s.guides = rooted_guides(q, s.scalp)
    s.doc = q.load_graph_json(GROOM)
    inputs = q.ExternalInputs()
    inputs.set_groom(scalp=s.scalp, guides=s.guides)
    inputs.set("extra", s.extra, 1)
    s.ctx = q.EvalContext(externals=inputs)
    return s


GRAPH_CALLS = {
    "Graph.evaluate": lambda s: s.doc.graph.evaluate(s.doc.node("output"), s.ctx),
    "Graph.evaluate_output": lambda s: s.doc.graph.evaluate_output(s.doc.node("interpolate"), 0, s.ctx),
    "Graph.evaluate_strands": lambda s: s.doc.graph.evaluate_strands(s.doc.node("output"), s.ctx),
    "Graph.part_lines": lambda s: s.doc.graph.part_lines(s.doc.node("part"), s.ctx),
    "GraphDocument.evaluate": lambda s: s.doc.evaluate(s.ctx),
}


def mapped_hierarchy(q, grow=1):
    """A hierarchy to move by a mapping; `grow` times as many guides across make its call last longer."""
    s = types.SimpleNamespace(q=q, h=a_hierarchy(q, across=30 * grow), old=big_scalp(q), new=big_scalp(q))
    s.mapping = q.ScalpMapping(s.old, s.new, "closest")
    return s


def viewed_groom(q):
    s = session_of_setters(q)
    s.view = s.session.view(time=0.0)
    s.settings = q.DisplaySettings()
    s.builder = q.DisplayBuilder()
    return s


def painted_groom(q):
    from tool_fixtures import groom_session, top_view

    s = types.SimpleNamespace(q=q, view=top_view(q))
    s.session = groom_session(q, big_scalp(q))
    s.host = q.StrokeHost(s.session)
    s.paint = q.TexturePaint(s.session.cage_scalp, 256, 256, 0.0)
    s.host.set_texture_paint("tex", s.paint)
    s.settings = q.StrokeSettings(mode="paint", attribute="tex", paint_kind="texture", radius=0.5)
    s.tool = q.BrushTool(mode="paint", attribute="tex", paint_kind="texture", screen_radius=80)
    s.path = [(-1.8 + 3.6 * k / 19, 0.5 * (k % 7) - 1.5, 0.0) for k in range(20)]
    s.pixels = [(150 + 10 * k, 200 + (k % 4) * 50) for k in range(30)]
    return s


def baked_cards(q):
    from asset_fixtures import clumped_strands

    s = types.SimpleNamespace(q=q, scalp=big_scalp(q), strands=clumped_strands(q, count=800))
    s.cards = q.build_cards(s.strands, None)
    s.bake = q.CardBakeSettings()
    s.bake.size = 256
    s.bake.scalp = s.scalp
    return s


def scene_of_file(q):
    s = types.SimpleNamespace(q=q, scalp=big_scalp(q))
    s.guides = rooted_guides(q, s.scalp)
    s.scene = q.GroomScene(q.GroomFile(q.GroomData(graph_json=GROOM, scalp=s.scalp, guides=s.guides)))
    s.session = s.scene.session
    return s


def scene_of_a_new_scalp(q):
    """A scene whose file was handed another scalp since: its session's feed hands that one in at every frame."""
    s = scene_of_file(q)
    s.new_scalp = big_scalp(q)
    s.scene.file.data.scalp = s.new_scalp
    return s


# Strands scattered on a scalp with an instance on each of some of them.
INSTANCED = {
    "nodes": [{"name": "scalp", "type": "Scalp"}, {"name": "scatter", "type": "Scatter", "params": {"density": 400.0}},
              {"name": "inst", "type": "Instance"}, {"name": "output", "type": "Output"}],
    "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"},
                    {"from": "scatter", "to": "inst", "input": "strands"},
                    {"from": "inst", "to": "output", "input": "strands"}],
    "output": "output",
}


def instanced_strands(q):
    """A strand set whose instances (the caller's own object, as StrandSet.instances shares it) writers and graph
    inputs read."""
    s = types.SimpleNamespace(q=q, scalp=big_scalp(q))
    session = q.GroomSession()
    session.set_graph_json(INSTANCED)
    session.set_scalp(s.scalp)
    s.strands = session.evaluate()
    s.instances = s.strands.instances
    # A graph that stands for a compound: its Input node reads the strands handed to it.
    s.doc = q.load_graph_json({"nodes": [{"name": "in", "type": "Input", "params": {"name": "strands"}},
                                         {"name": "output", "type": "Output"}],
                               "connections": [{"from": "in", "to": "output", "input": "strands"}],
                               "output": "output"})
    inputs = q.ExternalInputs()
    inputs.set("__input:strands", s.strands, 1)
    s.ctx = q.EvalContext(externals=inputs)
    return s


HELD, COPY = "held", "copy"
# Each binding that keeps what its caller hands it: the scene, the objects it keeps (kind, how to reach the caller's
# own, kept itself or copied), the calls that read them without the lock, and a call that is refused while one of
# them runs (None: nothing is, the copies are walked as long as the call lasts).
KEEPERS = {
    "a session of a GroomData": (session_of_data, {
        "GroomData.scalp": ("ScalpMesh", lambda s: s.scalp, HELD),
        "GroomData.guides": ("GuideSet", lambda s: s.guides, HELD),
        "GroomData.meshes": ("ScalpMesh", lambda s: s.collider, HELD),
        "GroomSession.set_guide_poses": ("GuideSet", lambda s: s.poses, HELD),
    }, SESSION_CALLS, lambda s: s.session.graph_error),
    "a session's setters": (session_of_setters, {
        "GroomSession.set_guides": ("GuideSet", lambda s: s.guides, HELD),
        "GroomSession.set_scalp": ("ScalpMesh", lambda s: s.scalp, COPY),
        "GroomSession.set_mesh": ("ScalpMesh", lambda s: s.collider, COPY),
        # Handed back, and read again by the next evaluation.
        "GroomSession.scalp": ("ScalpMesh", lambda s: s.evaluated, HELD),
        "GroomSession.cage_scalp": ("ScalpMesh", lambda s: s.cage, HELD),
    }, SESSION_CALLS, lambda s: s.session.graph_error),
    "external inputs": (graph_with_inputs, {
        "ExternalInputs.set_groom scalp": ("ScalpMesh", lambda s: s.scalp, HELD),
        "ExternalInputs.set_groom guides": ("GuideSet", lambda s: s.guides, HELD),
        "ExternalInputs.set": ("ScalpMesh", lambda s: s.extra, HELD),
    }, GRAPH_CALLS, lambda s: s.doc.graph.node(s.doc.node("scatter"))),
    "a mapping": (mapped_hierarchy, {
        "ScalpMapping from_mesh": ("ScalpMesh", lambda s: s.old, HELD),
        "ScalpMapping to_mesh": ("ScalpMesh", lambda s: s.new, HELD),
    }, {"GuideHierarchy.transfer": lambda s: s.h.transfer(s.mapping)}, lambda s: len(s.h)),
    "a display builder's view": (viewed_groom, {
        "ViewResult.scalp": ("ScalpMesh", lambda s: s.view.scalp, HELD),
    }, {"DisplayBuilder.update": lambda s: s.builder.update(s.view, s.settings)}, lambda s: s.builder.items),
    "a stroke host's paint": (painted_groom, {
        "StrokeHost.set_texture_paint": ("TexturePaint", lambda s: s.paint, HELD),
    }, {
        "scripted_stroke": lambda s: s.q.scripted_stroke(s.host, s.settings, s.path),
        "BrushTool.stroke": lambda s: s.tool.stroke(s.host, s.view, s.pixels),
    }, lambda s: s.host.edits),
    "a bake's settings": (baked_cards, {
        "CardBakeSettings.scalp": ("ScalpMesh", lambda s: s.scalp, COPY),
    }, {
        "bake_card_textures": lambda s: s.q.bake_card_textures(s.strands, s.cards, s.bake),
        "write_card_maps": lambda s: s.q.write_card_maps(s.strands, s.cards, s.bake, s.q.card_map_presets()[0]["name"],
                                                         s.out, "c"),
    }, None),
    "a strand set's instances": (instanced_strands, {
        "StrandSet.instances": ("InstanceSet", lambda s: s.instances, COPY),
    }, {
        "AlembicCurvesWriter.write_frame": lambda s: s.q.AlembicCurvesWriter(s.out + "/c.abc", "c").write_frame(s.strands),
        "UsdCurvesWriter.write_frame": lambda s: s.q.UsdCurvesWriter(s.out + "/c.usda", "c").write_frame(1, s.strands),
        "ExternalInputs.set, Graph.evaluate": lambda s: s.doc.evaluate(s.ctx),
    }, None),
    "a scene's file": (scene_of_file, {
        "GroomFile.data scalp": ("ScalpMesh", lambda s: s.scalp, HELD),
        "GroomFile.data guides": ("GuideSet", lambda s: s.guides, HELD),
    }, {
        # scalp_at and set_time hold the same, for a moment too short to walk.
        "GroomScene.evaluate": lambda s: s.scene.evaluate(0.0),
        "GroomSession.simulate_to": lambda s: s.session.simulate_to(2),
    }, lambda s: s.session.graph_error),
    "a scene's file, given a scalp since": (scene_of_a_new_scalp, {
        "GroomFile.data scalp": ("ScalpMesh", lambda s: s.new_scalp, HELD),
    }, {
        "GroomSession.simulate_to": lambda s: s.session.simulate_to(2),
        "GroomSession.view": lambda s: s.session.view(time=0.0),
    }, lambda s: s.session.graph_error),
}

WRITES = {"scripted_stroke", "BrushTool.stroke"}
# The scenes that take how much larger to make them.
GROWING = {mapped_hierarchy}
# Under the sanitizers a hierarchy's call, and a simulation of two frames, is over before a read of another thread and
# the probe after it: a read that passes there is never known to have passed while the call ran. Walked in the
# release run.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
TOO_SHORT_SANITIZED = {"GroomSession.hierarchy", "GroomSession.simulate_to"}
RUNS = [(keeper, call) for keeper, (_, _, calls, _) in KEEPERS.items() for call in calls
        if not (SANITIZED and call in TOO_SHORT_SANITIZED)]


def test_the_tables_name_every_method(q):
    for kind, methods in METHODS.items():
        assert set(methods) == members(q, kind), kind


@pytest.mark.parametrize("keeper, call", RUNS, ids=[keeper + ": " + call for keeper, call in RUNS])
def test_every_method_of_a_kept_object_from_another_thread_while_a_call_reads_it(q, keeper, call, tmp_path):
    make, kept, calls, probe = KEEPERS[keeper]
    left = [(label, name) for label, (kind, _, _) in kept.items() for name in METHODS[kind]]
    answers = {}
    # A read that passes says nothing unless the call still ran after it, so a loaded machine (the sanitizers' run
    # beside other tests) may need many fresh scenes: tried for a while, not a count.
    # A call that a loaded machine ends before a single read passes is made longer where its scene can grow.
    attempts, deadline, grow = 0, time.monotonic() + 90, 1
    while left and (attempts < 200 or time.monotonic() < deadline):
        attempts += 1
        s = make(q, grow) if make in GROWING else make(q)
        walked = len(left)
        s.out = str(tmp_path)
        args = spare(q, str(tmp_path))
        failed = []
        worker = threading.Thread(target=lambda: failed.append(outcome(lambda: calls[call](s))))
        worker.start()
        # Until the call works without the lock (its probe refused), then each method in turn while it runs; one
        # that went through once the call had ended is tried again on a fresh scene. The call's thread lives on a
        # little after the call let go (its own Python), so for a held object the probe says whether it still ran:
        # refused after the method, it was refused before it too.
        while probe and worker.is_alive() and outcome(lambda: probe(s)) is None:
            time.sleep(0)
        while left and worker.is_alive():
            label, name = left[0]
            kind, reach, how = kept[label]
            answer = outcome(lambda: METHODS[kind][name][1](reach(s), args))
            if answer is None and (not worker.is_alive() or (how == HELD and probe and outcome(lambda: probe(s)) is None)):
                break
            answers[left.pop(0)] = answer
        worker.join()
        assert failed == [None], failed
        if len(left) == walked and grow < 4:
            grow += 1
    assert not left, "the call never ran long enough for " + ", ".join(label + " " + name for label, name in left)
    writes = call in WRITES
    verb = "writes" if writes else "reads"
    # A held object's reads go on beside a call that reads it too; what changes it waits for the call's end.
    expected = {(label, name): held_elsewhere(NOUNS[kind], call, verb)
                if how == HELD and (writes or METHODS[kind][name][0] == CHANGES) else None
                for label, (kind, _, how) in kept.items() for name in METHODS[kind]}
    assert answers == expected


def test_a_session_evaluating_beside_a_thread_that_adds_to_its_guides(q):
    """The loop that crashed the interpreter: evaluate on one thread, GuideSet.add on another."""
    from conftest import in_child

    lines = in_child(q, """
import threading, time
from hierarchy_fixtures import grid_scalp, standing
scalp = grid_scalp(q, n=20)
guides = q.GuideSet()
for i in range(100):
    guides.add(i + 1, standing(-1.8 + 0.36 * (i % 10), -1.8 + 0.36 * (i // 10), count=8))
s = q.GroomSession()
s.set_scalp(scalp)
s.set_guides(guides)
stop = time.monotonic() + 2.0
errors = set()
def add():
    k = 1000
    while time.monotonic() < stop:
        try:
            guides.add(k, standing(0.1, 0.1, count=8))
            k += 1
        except RuntimeError as error:
            errors.add(str(error))
adder = threading.Thread(target=add)
adder.start()
n = 0
while time.monotonic() < stop:
    s.evaluate(1.0, n / 24.0)
    s.view(time=n / 24.0)
    n += 1
adder.join()
for error in sorted(errors):
    print(error)
print("done")
""")
    assert lines[-1] == "done"
    assert set(lines[:-1]) <= {"the guide set is busy in another thread: GroomSession.evaluate reads it",
                               "the guide set is busy in another thread: GroomSession.view reads it"}


def test_a_guide_set_a_feed_hands_in_is_held_for_the_rest_of_the_run(q):
    from session_fixtures import simulate_session

    s = simulate_session(q)
    handed = q.GuideSet()
    for g in range(3):
        handed.add(g + 1, [(float(g), 0.0, float(j)) for j in range(6)])
    answers = []

    def feed(seconds):
        if not answers:
            s.set_guide_poses(handed)
            answers.append(outcome(lambda: handed.add(9, [(0, 0, 0), (0, 0, 1)])))
        elif len(answers) == 1:
            other = threading.Thread(target=lambda: answers.extend(
                [outcome(lambda: len(handed.guides)), outcome(lambda: handed.set_points(0, [(0, 0, 0), (0, 0, 1)]))]))
            other.start()
            other.join()
        return True

    s.set_simulation_feed(feed)
    assert s.simulate_to(4)["errors"] == []
    call = "GroomSession.simulate_to"
    assert answers == ["RuntimeError: the guide set is busy in a call on this thread: " + call + " reads it, and a "
                       "callable it runs may not change it", None, held_elsewhere("the guide set", call)]
    assert outcome(lambda: handed.add(9, [(0, 0, 0), (0, 0, 1)])) is None  # held no longer


def heap_in_use():
    """What the process holds of the C heap (glibc's mallinfo2), or None where that is not known."""
    import ctypes
    import platform

    if platform.system() != "Linux" or platform.libc_ver()[0] != "glibc":
        return None

    class Mallinfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in
                    "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()]

    libc = ctypes.CDLL(None)
    if not hasattr(libc, "mallinfo2"):
        return None
    libc.mallinfo2.restype = Mallinfo2
    info = libc.mallinfo2()
    # A sanitizer's allocator answers with zeros: no counts to read.
    return (info.uordblks + info.hblkhd) or None


def test_a_feed_that_hands_in_a_guide_set_at_every_frame_leaves_the_run_the_cost_of_its_frames(q):
    # The run holds what the feed hands in while the session reads it; what it let go of goes, so a run grows by the
    # frames it caches (what the same run without a feed grows by), not by one handed-in set a frame as well.
    from session_fixtures import simulate_session

    if heap_in_use() is None:
        pytest.skip("reads glibc's heap counts")

    def guides(shift):
        handed = q.GuideSet()
        for g in range(200):
            handed.add(g + 1, [(float(g % 10) + shift, float(g // 10), 0.1 * j) for j in range(5 + g % 16)])
        return handed

    frames = 100

    def growth(fed):
        s = simulate_session(q)
        s.set_guides(guides(0.0))
        if fed:
            s.set_simulation_feed(lambda seconds: s.set_guide_poses(guides(seconds)))
        assert s.simulate_to(10)["errors"] == []
        heap, peak = heap_in_use(), []
        result = s.simulate_to(10 + frames,
                               progress=lambda done, count: peak.append(heap_in_use()) if done == count else None)
        assert result["errors"] == [] and peak
        return peak[0] - heap

    cached = growth(False)
    # Beside the frames: the few sets in use (the session's, the one handed in last), each about a frame's size.
    assert growth(True) - cached < 5 * cached / frames, cached


RESULTS = {
    "GroomSession.evaluate": lambda s: s.session.evaluate(),
    "ViewResult.strands": lambda s: s.session.view().strands,
    "Graph.evaluate": lambda s: s.doc.graph.evaluate(s.doc.node("output"), s.ctx),
    "Graph.evaluate_strands": lambda s: s.doc.graph.evaluate_strands(s.doc.node("output"), s.ctx),
    "GraphDocument.evaluate": lambda s: s.doc.evaluate(s.ctx),
    "GroomScene.evaluate": lambda s: s.scene.evaluate(0.0),
}


@pytest.mark.parametrize("result", sorted(RESULTS))
def test_instances_of_strands_handed_back_are_the_callers_to_edit(q, result):
    """A result's strands share their arrays copy-on-write with what the engine keeps, and have instances of their
    own: editing them leaves the next result as it was."""
    s = types.SimpleNamespace(q=q, scalp=big_scalp(q))
    s.session = q.GroomSession()
    s.session.set_graph_json(INSTANCED)
    s.session.set_scalp(s.scalp)
    s.doc = q.load_graph_json(INSTANCED)
    s.ctx = q.EvalContext(externals=q.ExternalInputs())
    s.ctx.externals.set_groom(scalp=s.scalp)
    s.scene = q.GroomScene(q.GroomFile(q.GroomData(graph_json=INSTANCED, scalp=s.scalp)))
    first = RESULTS[result](s)
    before = (len(first.instances), first.instances.content_hash())
    first.instances.instances[0].scale = 5.0
    first.instances.append(first.instances)
    again = RESULTS[result](s)
    assert (len(again.instances), again.instances.content_hash()) == before
