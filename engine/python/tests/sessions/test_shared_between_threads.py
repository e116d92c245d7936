"""Objects a script shares between threads: a call on one that another thread is using without the interpreter lock
raises "the session is busy in another thread" ("the writer is busy ..." for a writer) instead of racing it.

Each case that once killed the interpreter runs in a child interpreter for a bounded time."""
from conftest import in_child

BUSY = "the session is busy in another thread"
WRITER_BUSY = "the writer is busy in another thread"

# Runs the given callables on threads for `seconds`; prints each distinct error, then "done".
RUNNER = """
import threading, time

def run_together(seconds, *calls):
    errors = set()
    stop = time.monotonic() + seconds

    def loop(call):
        while time.monotonic() < stop:
            try:
                call()
            except Exception as error:
                errors.add(type(error).__name__ + ": " + str(error))

    threads = [threading.Thread(target=loop, args=(call,)) for call in calls]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for error in sorted(errors):
        print(error)
    print("done")
"""


def big_set(q):
    s = q.StrandSet()
    s.resize_uniform(20000, 16)
    return s


def test_closing_a_writer_while_another_thread_writes(q, tmp_path):
    for kind, make, write, closed in (
        ("curves", "q.AlembicCurvesWriter(path, 'c')", "w.write_frame(s)", "writer is closed"),
        ("unreal", "q.UnrealGroomWriter(path, 'g', 'grp')", "w.write_frame(s, s)", "writer is closed"),
        ("mesh", "q.AlembicMeshWriter(path, 'm')", "w.write_frame(m)", "the mesh writer is closed"),
        ("usd", "q.UsdCurvesWriter(path.replace('.abc', '.usda'), 'c')", "w.write_frame(len(frames), s)", None),
    ):
        path = str(tmp_path / (kind + ".abc"))
        lines = in_child(q, RUNNER + f"""
path = {path!r}
from alembic_fixtures import grid_mesh
s = q.StrandSet()
s.resize_uniform(20000, 16)
m = grid_mesh(q, 60)
w = {make}
frames = []
def write():
    {write}
    frames.append(1)
def close():
    if len(frames) > 3:
        w.close()
run_together(1.0, write, close)
""")
        assert lines[-1] == "done"
        assert "RuntimeError: " + BUSY not in lines, (kind, lines)
        allowed = {"RuntimeError: " + WRITER_BUSY}
        if closed:
            allowed.add("AlembicError: " + closed)
        assert set(lines[:-1]) <= allowed, (kind, lines)


def test_a_set_changed_while_another_thread_reads_it(q, tmp_path):
    lines = in_child(q, RUNNER + f"""
from alembic_fixtures import grid_mesh
s = q.StrandSet()
s.resize_uniform(20000, 16)
w = q.AlembicCurvesWriter({str(tmp_path / "c.abc")!r}, "c")
sizes = iter(range(10**9))
def resize():
    n = next(sizes)
    s.resize_uniform(20000 - n % 7 * 1000, 16 - n % 5)
def clear():
    s.clear()
    s.resize([3, 4, 5] * 1000)
run_together(1.5, lambda: w.write_frame(s), resize, clear, lambda: q.build_cards(s, None))
print(w.frame_count > 0)
w.close()
""")
    assert lines[-2:] == ["done", "True"]
    assert set(lines[:-2]) <= {"RuntimeError: " + BUSY}


def test_one_tool_graph_or_hierarchy_on_two_threads(q):
    lines = in_child(q, RUNNER + """
from graph_fixtures import flat_mesh, scalp_context, scatter_chain
from hierarchy_fixtures import grid_scalp, primaries
from tool_fixtures import groom_session, top_view

tool = q.BrushTool(mode="comb", screen_radius=120)
view = top_view(q)
hosts = [q.StrokeHost(groom_session(q)) for _ in range(2)]
path = [(300 + i, 300) for i in range(300)]
run_together(1.0, lambda: tool.stroke(hosts[0], view, path), lambda: tool.stroke(hosts[1], view, path),
             lambda: tool.press(hosts[0], view, 300, 300) or tool.release(hosts[1], view))
print(sum(len(h.edits) for h in hosts) > 0)

graph, scalp, scatter = scatter_chain(q)
graph.node(scatter).set_param("density", 40.0)
contexts = [scalp_context(q, flat_mesh(q, half)) for half in (5.0, 4.0)]
run_together(1.0, lambda: graph.evaluate(scatter, contexts[0]), lambda: graph.evaluate_strands(scatter, contexts[1]),
             lambda: graph.evaluate_output(scatter, 0, contexts[0]))

from graph_fixtures import PATCH_GRAPH
doc = q.load_graph_json(PATCH_GRAPH)
run_together(0.5, lambda: doc.evaluate(contexts[0]), lambda: doc.evaluate(contexts[1]))

h, group, ids = primaries(q, [float(x) / 10 for x in range(-15, 16)])
h.generate_children(group, "kids", q.ChildGenerationParams())
meshes = [grid_scalp(q), grid_scalp(q, 8)]
run_together(1.0, lambda: h.evaluate(meshes[0]), lambda: h.evaluate(meshes[1]),
             lambda: h.evaluate_subtrees(meshes[0], ids[:3]))
""")
    assert lines.count("done") == 4 and "True" in lines
    assert set(lines) - {"done", "True"} <= {"RuntimeError: " + BUSY}
    assert "RuntimeError: " + BUSY in lines


def test_mutators_wait_for_another_threads_call_on_the_same_object(q):
    lines = in_child(q, RUNNER + """
from graph_fixtures import flat_mesh, scalp_context, scatter_chain
from hierarchy_fixtures import grid_scalp, primaries
from tool_fixtures import groom_session, top_view

graph, scalp, scatter = scatter_chain(q)
context = scalp_context(q, flat_mesh(q, 5.0))
densities = iter(range(10**9))
node = graph.node(scatter)
params = node.params

def edit_graph():
    node.set_param("density", 20.0 + next(densities) % 20)
    graph.set_label(scatter, "scatter")
    graph.set_cache_intermediates(True)
    graph.clear_cache()

run_together(1.0, lambda: graph.evaluate(scatter, context), edit_graph)

h, group, ids = primaries(q, [float(x) / 10 for x in range(-15, 16)])
h.generate_children(group, "kids", q.ChildGenerationParams())
mesh = grid_scalp(q)

def edit_hierarchy():
    h.rename_group(group, "primary")
    h.lock(ids[0])
    h.unlock(ids[0])
    h.set_attribute(ids[0], "width", 1.0)

run_together(1.0, lambda: h.evaluate(mesh), edit_hierarchy)

tool = q.BrushTool(mode="comb", screen_radius=120)
settings = tool.settings
view = top_view(q)
host = q.StrokeHost(groom_session(q))
path = [(300 + i, 300) for i in range(300)]

def edit_settings():
    settings.strength = 0.5
    settings.radius = 0.25
    settings.update(mode="comb")
    settings.pressure = True

run_together(1.0, lambda: tool.stroke(host, view, path), edit_settings)
edit_graph(), edit_hierarchy(), edit_settings()  # nothing runs now: each goes through
print(settings.strength, h.group(group).name)
""")
    assert lines.count("done") == 3 and lines[-1] == "0.5 primary"
    assert set(lines[:-1]) - {"done"} == {"RuntimeError: " + BUSY}
    assert lines.count("RuntimeError: " + BUSY) == 3


def test_what_a_graphs_last_run_left_waits_for_another_threads_evaluation(q):
    """The times, cached results and counts an evaluation writes: each reader on a thread of its own beside a
    thread that evaluates the graph again and again (once a heap corrupted within a second)."""
    lines = in_child(q, RUNNER + """
from graph_fixtures import PATCH_GRAPH, flat_mesh, scalp_context

doc = q.load_graph_json(PATCH_GRAPH)
graph = doc.graph
context = scalp_context(q, flat_mesh(q, 5.0))
ids = graph.node_ids()
scatter = graph.node(doc.node("scatter"))
densities = iter(range(10**9))

def evaluate():
    scatter.set_param("density", 200.0 + next(densities) % 7)
    doc.evaluate(context)

readers = {
    "Graph.last_evaluation_times": graph.last_evaluation_times,
    "Graph.cached_channels": lambda: [graph.cached_channels(i) for i in ids],
    "Graph.cached_bytes": lambda: graph.cached_bytes,
    "Graph.cache_evictions": lambda: graph.cache_evictions,
    "Graph.evaluation_count": lambda: graph.evaluation_count,
    "GraphDocument.node_times": doc.node_times,
}
for name, read in readers.items():
    print(name)
    run_together(0.3, evaluate, read)
""")
    assert lines.count("done") == 6
    assert set(lines) - {"done", "RuntimeError: " + BUSY} == {"Graph.last_evaluation_times", "Graph.cached_channels",
                                                              "Graph.cached_bytes", "Graph.cache_evictions",
                                                              "Graph.evaluation_count", "GraphDocument.node_times"}
    assert lines.count("RuntimeError: " + BUSY) == 6


def test_a_scalp_changed_while_another_thread_writes_or_keeps_it(q, tmp_path):
    lines = in_child(q, RUNNER + f"""
from alembic_fixtures import few_strands, grid_mesh
scalp = grid_mesh(q, 40)
count = len(scalp.triangles) * 3
strands = few_strands(q)
curves = q.AlembicCurvesWriter({str(tmp_path / "c.abc")!r}, "c")
mesh = q.AlembicMeshWriter({str(tmp_path / "m.abc")!r}, "m")
flips = iter(range(10**9))

def edit_scalp():
    n = next(flips) % 2
    scalp.set_corner_uvs([(0.5, 0.5)] * (count if n else 0))
    scalp.set_corner_colors("c", [(float(n), 0.0, 0.0, 1.0)] * count)
    scalp.set_rest_points(None if n else scalp.points)

run_together(1.0, lambda: curves.write_frame(strands, scalp), lambda: mesh.write_frame(scalp), edit_scalp)
curves.close()
mesh.close()

s = q.GroomSession()
kept = grid_mesh(q)
s.set_scalp(kept)
kept.set_rest_points(kept.points)
print(kept.has_rest, s.scalp.has_rest)  # the session keeps its own copy
""")
    assert lines == ["done", "True False"]


def test_read_outs_wait_for_another_threads_evaluation(q):
    lines = in_child(q, RUNNER + """
from alembic_fixtures import PATCH
s = q.GroomSession.from_groom_file(PATCH)
reads = [lambda: s.node_times(), lambda: s.stats(), lambda: s.hair_look(), lambda: s.input_errors,
         lambda: s.simulation_status(), lambda: s.graph_error, lambda: s.groom_scale, lambda: s.evaluation_count,
         lambda: s.node_notes()]
times = iter(range(10**9))
run_together(1.0, lambda: s.evaluate(1.0, next(times) / 24.0), lambda: [read() for read in reads])
""")
    assert lines[-1] == "done"
    assert lines[:-1] == ["RuntimeError: " + BUSY]


def test_four_threads_share_one_writer_set_and_tool(q, tmp_path):
    lines = in_child(q, RUNNER + f"""
from tool_fixtures import groom_session, top_view
s = q.StrandSet()
s.resize_uniform(5000, 8)
w = q.AlembicCurvesWriter({str(tmp_path / "c.abc")!r}, "c")
tool = q.BrushTool(mode="comb", screen_radius=120)
view = top_view(q)
host = q.StrokeHost(groom_session(q))
path = [(300 + i, 300) for i in range(100)]
counts = iter(range(10**9))
def edit_set():
    n = next(counts)
    s.resize_uniform(5000 - n % 3 * 1000, 8)
def stroke():
    tool.stroke(host, view, path)
def write_and_stroke():
    w.write_frame(s)
    tool.press(host, view, 310, 300)
    tool.drag(host, view, 320, 300)
    tool.release(host, view)
run_together(2.0, lambda: w.write_frame(s), edit_set, stroke, write_and_stroke)
print(w.frame_count > 0, len(host.edits) > 0)
w.close()
""")
    assert lines[-2:] == ["done", "True True"]
    assert set(lines[:-2]) <= {"RuntimeError: " + BUSY, "RuntimeError: " + WRITER_BUSY}


def test_a_busy_writer_is_named_in_the_refusal(q, tmp_path):
    lines = in_child(q, f"""
import itertools, threading, time
s = q.StrandSet()
s.resize_uniform(20000, 16)
alembic = q.AlembicCurvesWriter({str(tmp_path / "c.abc")!r}, "c")
usd = q.UsdCurvesWriter({str(tmp_path / "c.usda")!r}, "c")
times = itertools.count()
for w, frame, count in ((alembic, lambda: alembic.write_frame(s), lambda: alembic.frame_count),
                        (usd, lambda: usd.write_frame(next(times), s), lambda: usd.frame_count())):
    done = threading.Event()
    def write():
        while not done.is_set():
            frame()
    writer = threading.Thread(target=write)
    writer.start()
    message, stop = None, time.monotonic() + 10.0
    while message is None and time.monotonic() < stop:
        try:
            count()
        except RuntimeError as error:
            message = str(error)
    done.set()
    writer.join()
    w.close()
    print(message)
""")
    assert lines == [WRITER_BUSY, WRITER_BUSY]
