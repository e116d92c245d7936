"""One failed allocation at any point of every constructor whose object the instance holds by a holder, and of every
call that keeps another object alive: in the build whose own operator new a test can arm, each runs once counted,
then with each of its allocations failing in turn, past the memory reserve. Registering the new instance allocates,
and a shortage there once left the object to the factory's holder and to the instance both, which freed it twice; a
shortage in listing what an object keeps alive once left it marked as keeping some, and its end crashed looking for
the list; a returned holder's object and a reference's keep-alive met the same in pybind11's own casts, also when
another module sharing pybind11's state was imported first (its copy of pybind11's code ends this module's instances).
Now each call either raises MemoryError saying so or goes through, the interpreter lives on, and the same call then
works; a writer whose making raised leaves the user's old file, and one made and let go finishes its scene.

A shortage that lasts (every allocation from the n-th on fails) is walked too, over the same calls and over those
that take back, as they end, what they lent to the engine: a constructor that gave pybind11 a value once had its
instance registered and its holder made where no error could reach Python, a strand set left empty by a move made
its offsets where nothing may throw, and an end that took back a lent layer or noted an open stroke allocated."""

import importlib.util
import json
import os
import signal
import subprocess
import sys

import pytest

from allocation_walk_ends import ended_in_thread_start
from conftest import TESTS, variant_dir

SHARED_RUNTIME = os.environ.get("QUORVANE_PYTHON_SHARED_RUNTIME", "")

CHILD = r"""
import json, os
name, reserve_answers, lasting, start, single, first = WHICH
if first:
    import quorvane_core_probe
import quorvane_core as q
from asset_fixtures import quad_scalp
from tool_fixtures import COMB_PATH, grid_scalp, groom_session, top_view

root = ROOT
scalp = quad_scalp(q)
uv_scalp = grid_scalp(q, n=2, size=2.0, uvs=True)
strands = q.StrandSet()
strands.add_strand(1, [(0, 0, 0), (0, 0.1, 0)], [0.01, 0.01])
guides = q.GuideSet()
guides.add(1, [(0, 0, 0), (0, 0.1, 0)])
session = groom_session(q)
groom = q.GroomFile(q.GroomData())
groom_path = os.path.join(root, "a.groom")
q.write_groom_file(groom_path, groom)
document = q.GraphDocument()
node = document.names[0]
graph = document.graph
inputs = q.ExternalInputs()
record = q.InstanceSet.Instance()
marked = q.GroomFile()
marked.transfer_markers = [q.TransferMarker(), q.TransferMarker()]
hierarchy = q.GuideHierarchy()
hierarchy.add_guide(hierarchy.add_group("primary"), [(0, 0, 0), (0, 0, 1), (0, 0, 2)])
hierarchy.evaluate()
stroke_host = q.StrokeHost(session)
view = top_view(q)


def press_and_release():
    tool = q.BrushTool(mode="comb", screen_radius=120)
    tool.press(stroke_host, view, *COMB_PATH[0])
    tool.release(stroke_host, view)


OLD = b"the user's old file\n"
# Each writer's target, which holds the user's old file before every run.
TARGETS = WRITER_TARGETS


def writer(make):
    # Made and let go with nothing written: a finished scene of no frames.
    return lambda: make(os.path.join(root, TARGETS[name]))


MAKES = {
    "GraphDocument": lambda: q.GraphDocument(),
    "EvalContext": lambda: q.EvalContext(),
    "PartLines": lambda: q.PartLines(q.PartSet(), scalp),
    "FlowField": lambda: q.FlowField(q.FlowSet(), scalp),
    "GroomSession": lambda: q.GroomSession(q.GroomData()),
    "GuideSet": lambda: q.GuideSet(guides),
    "StrandSet": lambda: q.StrandSet(strands),
    "ScalpMesh": lambda: q.ScalpMesh([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 1, 2)]),
    "Texture": lambda: q.Texture(1, 1, [0.5] * 4),
    "Texture(udim_pattern)": lambda: q.Texture(os.path.join(root, "t.<UDIM>.png")),
    "GuideHierarchy": lambda: q.GuideHierarchy(q.GuideHierarchy()),
    "ScalpMapping": lambda: q.ScalpMapping(scalp, scalp),
    "BrushTool": lambda: q.BrushTool(),
    "GroomScene": lambda: q.GroomScene(groom_path),
    "GroomScene(file)": lambda: q.GroomScene(groom),
    "TexturePaint": lambda: q.TexturePaint(uv_scalp, 2, 2, 0.5),
    "TexturePaint(color)": lambda: q.TexturePaint(uv_scalp, 2, 2, (1.0, 0.5, 0.25)),
    "StrokeHost": lambda: q.StrokeHost(session),
    "UsdCurvesWriter": writer(lambda p: q.UsdCurvesWriter(p, "hair")),
    "VrsceneWriter": writer(lambda p: q.VrsceneWriter(p, "hair")),
    "AlembicCurvesWriter": writer(lambda p: q.AlembicCurvesWriter(p, "hair")),
    "UnrealGroomWriter": writer(lambda p: q.UnrealGroomWriter(p, "groom", "hair")),
    "AlembicMeshWriter": writer(lambda p: q.AlembicMeshWriter(p, "scalp")),
    # What keeps another object alive.
    "GraphDocument.op": lambda: document.op(node),
    "Graph.node": lambda: graph.node(document.output),
    "Operator.params": lambda: document.op(node).params,
    "ExternalInputs.set_parent": lambda: q.ExternalInputs().set_parent(inputs),
    "InstanceSet.Instance.direction": lambda: record.direction,
    "GroomFile.transfer_markers": lambda: marked.transfer_markers,
    # What hands back a new holder, and a reference into its owner.
    "StrandSet.with_density": lambda: strands.with_density(1.0),
    "load_graph_json": lambda: q.load_graph_json(""),
    "GraphDocument.graph": lambda: document.graph.node(document.output),
    # What takes back, as the call ends, what it lent to the engine or noted.
    "Correctives.record": lambda: q.Correctives().record("new", hierarchy, hierarchy, 1.0),
    "BrushTool.press": press_and_release,
}


def run(make):
    try:
        made = make()
        del made
        return None
    except BaseException as error:
        return [type(error).__name__, str(error), type(error).__module__]


def target_bytes():
    target = os.path.join(root, TARGETS.get(name, "-"))
    if not os.path.exists(target):
        return None
    with open(target, "rb") as f:
        return f.read()


def old_target():
    if name in TARGETS:
        with open(os.path.join(root, TARGETS[name]), "wb") as f:
            f.write(OLD)


make = MAKES[name]
assert run(make) is None
new = target_bytes()
q.fail_allocation_at(0, False)
outcome = run(make)
count, _ = q.stop_allocation_count()
assert outcome is None, outcome
print(json.dumps({"count": count}), flush=True)
for n in ([start] if single else range(start, count + 1)):
    # Where the process was, should it end.
    print(json.dumps({"at": n}), flush=True)
    old_target()
    q.fail_allocation_at(n, reserve_answers, lasting)
    outcome = run(make)
    _, failed = q.stop_allocation_count()
    after = target_bytes()
    target = None if after is None else "old" if after == OLD else "new" if after == new else "other"
    left = sorted(os.listdir(root))
    print(json.dumps({"n": n, "failed": failed, "outcome": outcome, "target": target, "left": left,
                      "again": run(make)}), flush=True)
print(json.dumps({"done": True}), flush=True)
"""

NAMES = ["GraphDocument", "EvalContext", "PartLines", "FlowField", "GroomSession", "GuideSet", "StrandSet",
         "ScalpMesh", "Texture", "Texture(udim_pattern)", "GuideHierarchy", "ScalpMapping", "BrushTool", "GroomScene",
         "GroomScene(file)", "TexturePaint", "TexturePaint(color)", "StrokeHost", "UsdCurvesWriter", "VrsceneWriter",
         "AlembicCurvesWriter", "UnrealGroomWriter", "AlembicMeshWriter", "GraphDocument.op", "Graph.node",
         "Operator.params", "ExternalInputs.set_parent", "InstanceSet.Instance.direction",
         "GroomFile.transfer_markers", "StrandSet.with_density", "load_graph_json", "GraphDocument.graph",
         "Correctives.record", "BrushTool.press"]

# What pybind11's own casts set up, walked again with another module that
# shares pybind11's state imported before this one.
SET_UP_BY_PYBIND11 = ["InstanceSet.Instance.direction", "GroomFile.transfer_markers", "StrandSet.with_density",
                      "load_graph_json", "GraphDocument.graph"]

READ_ERRORS = {"GroomScene": "GroomFileError"}
# Makings that say what they were making wherever their shortage begins in the binding, the reading of their
# arguments and their check among it; with how many allocations pybind11's dispatch makes before the binding runs
# (the call's argument lists; for the colour, the value's overload tried first too). Those and the new instance's
# registration after it, the last, are every call's and say "out of memory".
MAP_WORDS = "not enough memory to make a texture map of width 2 x height 2: fewer strands or points, or more memory"
SAID = {"TexturePaint": (MAP_WORDS, 3), "TexturePaint(color)": (MAP_WORDS, 7)}
# Each writer's file.
TARGETS = {"UsdCurvesWriter": "w.usda", "VrsceneWriter": "w.vrscene", "AlembicCurvesWriter": "w.abc",
           "UnrealGroomWriter": "w_u.abc", "AlembicMeshWriter": "w_m.abc"}


WALKED = [(name, False) for name in NAMES] + [(name, True) for name in SET_UP_BY_PYBIND11]


def run_child(root, name, first, reserve_answers, lasting, start, single=False):
    """One child's walk of one call from a point on: its end and its lines."""
    path = [variant_dir("allocation_walk"), TESTS]
    if first:
        path.append(os.path.dirname(importlib.util.find_spec("quorvane_core_probe").origin))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path))
    if lasting:
        env["QV_ALLOCATION_BACKTRACE"] = "1"
    which = (name, reserve_answers, lasting, start, single, first)
    code = (CHILD.replace("ROOT", repr(str(root))).replace("WHICH", repr(which))
            .replace("WRITER_TARGETS", repr(TARGETS)))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=600)
    lines = [json.loads(line) for line in out.stdout.splitlines()]
    assert lines and "count" in lines[0], (which, out.returncode, out.stderr[-3000:])
    return out, lines


def said_memory_ran_out(name, outcome, root):
    """Whether a call that raised said memory ran out: a MemoryError, or a file read's own error naming the file."""
    return "memory" in outcome[1] and (
        outcome[0] == "MemoryError" or (outcome[0] == READ_ERRORS.get(name) and str(root) in outcome[1]))


def problems_of_run(name, run, root, where):
    """What one point's run did wrong, whatever the shortage."""
    problems = []
    outcome = run["outcome"]
    if outcome is not None and not said_memory_ran_out(name, outcome, root):
        problems.append((where, "raised other than a MemoryError saying so", outcome))
    if outcome is not None and name in SAID and SAID[name][1] < where[1] < where[2]:
        if outcome[:2] != ["MemoryError", SAID[name][0]]:
            problems.append((where, "did not say what it was making", outcome))
    if outcome is not None and not run["failed"]:
        problems.append((where, "raised though no allocation failed", outcome))
    if run["again"] is not None:
        problems.append((where, "the same call then failed", run["again"]))
    # A writer let go leaves its target and nothing else: the old file where
    # its making raised, else that or its finished scene (a close at
    # collection that ran out only tells the hook).
    if set(run["left"]) - {"a.groom", TARGETS.get(name)}:
        problems.append((where, "left files", run["left"]))
    if name in TARGETS and outcome is not None and run["target"] != "old":
        problems.append((where, "raised, and the old file is not as it was", run["target"]))
    if name in TARGETS and run["target"] not in ("old", "new"):
        problems.append((where, "the target is neither the old file nor the finished scene", run["target"]))
    return problems


def walk(root, name, first, lasting, end_is_sound):
    """Every point of one call, a child from the next point after each that ended the process: the problems found,
    the points swept and the ends end_is_sound(out, at) took as sound."""
    problems = []
    swept = sound_ends = 0
    start = 1
    while True:
        out, lines = run_child(root, name, first, False, lasting, start)
        for run in (line for line in lines if "n" in line):
            swept += 1
            problems += problems_of_run(name, run, root, (name, run["n"], lines[0]["count"]))
        if out.returncode == 0 and lines[-1] == {"done": True}:
            return problems, swept, sound_ends
        at = [line["at"] for line in lines if "at" in line][-1]
        swept += 1
        if end_is_sound(out, at):
            sound_ends += 1
        else:
            problems.append(((name, at, lines[0]["count"]), "ended by signal", -out.returncode, out.stderr[-2500:]))
        start = at + 1


@pytest.mark.skipif(bool(SHARED_RUNTIME), reason=SHARED_RUNTIME or "-")
@pytest.mark.parametrize("name,first", WALKED)
def test_one_failed_allocation_anywhere_in_a_constructor_or_keep_alive_raises_or_goes_through(tmp_path, name, first):
    # A failure where nothing may throw (a destructor, a library's own
    # thread) ends in terminate and has only the reserve's room: the reserve
    # must answer it. Any other end (a double free) is a fault.
    def answered_by_the_reserve(out, at):
        if "terminate called" not in out.stderr:
            return False
        again, again_lines = run_child(tmp_path, name, first, True, False, at, single=True)
        return again.returncode == 0 and again_lines[-1] == {"done": True} and all(
            line["outcome"] is None and line["again"] is None for line in again_lines if "n" in line)

    problems, swept, room_needed = walk(tmp_path, name, first, False, answered_by_the_reserve)
    print("%s: %d points swept, %d answered only by the reserve" % (name, swept, room_needed))
    assert swept and not problems, problems[:20]


@pytest.mark.skipif(bool(SHARED_RUNTIME), reason=SHARED_RUNTIME or "-")
@pytest.mark.parametrize("name,first", WALKED)
def test_a_shortage_that_lasts_ends_each_constructor_or_keep_alive_by_memory_error_or_goes_through(
        tmp_path, name, first):
    # Every allocation from the n-th on fails: nothing that runs while the
    # error unwinds may allocate, and nothing pybind11 does after the call
    # may either, as no error it raises there reaches Python.
    def in_a_thread_start(out, at):
        return out.returncode == -signal.SIGABRT and ended_in_thread_start(out.stderr)

    problems, swept, in_thread_start = walk(tmp_path, name, first, True, in_a_thread_start)
    print("%s: %d points swept, %d ended in a thread's start" % (name, swept, in_thread_start))
    assert swept and not problems, problems[:20]
