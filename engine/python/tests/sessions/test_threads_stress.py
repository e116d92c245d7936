"""Shared objects that calls read or edit without the interpreter lock, used from several threads at once: each such
call holds what it reads or marks what it edits busy, so another thread's call on the same object is refused with a
busy error instead of crashing the interpreter.

Each case runs in a child interpreter, which must exit normally."""
from conftest import in_child

BUSY = "RuntimeError: the session is busy in another thread"
WRITER_BUSY = "RuntimeError: the writer is busy in another thread"

# Runs each thread's list of calls in turn for `seconds`; prints each distinct error, then "done".
RUNNER = """
import sys, threading, time

# Hand the lock over often: the threads' calls interleave more finely.
sys.setswitchinterval(0.0005)

def run_together(seconds, *lists):
    errors = set()
    stop = time.monotonic() + seconds

    def loop(calls):
        turn = 0
        while time.monotonic() < stop:
            try:
                calls[turn % len(calls)]()
            except Exception as error:
                errors.add(type(error).__name__ + ": " + str(error))
            turn += 1

    threads = [threading.Thread(target=loop, args=(calls,)) for calls in lists]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for error in sorted(errors):
        print(error)
    print("done")
"""

# The shared objects: a strand set and its cards, scalps, a hierarchy, flow and parts, a graph document and a graph
# with their contexts, a writer, a LOD plan, an editor, a session with its host and display builder.
SCENE = """
import itertools, json
from asset_fixtures import clumped_strands
from graph_fixtures import PATCH_GRAPH, flat_mesh, scalp_context, scatter_chain
from hierarchy_fixtures import grid_scalp, primaries, standing
from reference_fixtures import H, QUICK, W, editor_with, front_camera, sphere_scalp, striped_photo
from tool_fixtures import groom_session, top_view

strands = clumped_strands(q)
cards = q.build_cards(strands, None)
bake = q.CardBakeSettings()
bake.size = 8
preset = q.card_map_presets()[0]["name"]
uv_scalp = grid_scalp(q, 4)
uv_count = len(uv_scalp.triangles) * 3
quad = q.ScalpMesh([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [(0, 1, 2), (0, 2, 3)])

h, group, ids = primaries(q, [float(x) / 10 for x in range(-15, 16)])
few = q.ChildGenerationParams()
few.count = 2
kids = h.generate_children(group, "kids", few)
comb = q.BrushSettings(q.BrushMode.Comb, radius=0.5)
stroke_path = [(-1.0, 0, 0.5), (1.0, 0.2, 0.5)]
correctives = q.Correctives()

flow = q.FlowSet()
flow.add_pin(quad, quad.closest_point((0.3, 0.3, 0)), (1, 0, 0))
flow_comb = q.BrushSettings(q.BrushMode.Comb, radius=0.3)
parts = q.PartSet()
parts.add("a", [(0.1, 0.5, 0), (0.9, 0.5, 0)], quad)
first_part = parts.find("a")

doc = q.load_graph_json(PATCH_GRAPH)
doc_context = scalp_context(q)
graph, graph_scalp, scatter = scatter_chain(q)
graph_context = scalp_context(q, flat_mesh(q, 4.0))
meshes = itertools.cycle([flat_mesh(q, 5.0), flat_mesh(q, 3.0)])

writer = q.AlembicCurvesWriter(tmp + "/c.abc", "c")
lod_strands = clumped_strands(q)
plan = q.plan_lod(lod_strands, q.LodCamera(), q.LodSettings())
all_kept = list(plan.kept)
editor = editor_with(q, 5)
camera = front_camera(800.0, W, H)
head = sphere_scalp(q, rings=8, segments=12)
photo_head = sphere_scalp(q, rings=8, segments=12)
photo_head_uvs = len(photo_head.triangles) * 3
photo_views = [{"camera": front_camera(50.0, 64, 64), "image": striped_photo(tmp + "/photo.png", 64, 64)}]

session = groom_session(q)
host = q.StrokeHost(session)
tool = q.BrushTool(mode="comb", screen_radius=120)
view = top_view(q)
screen_path = [(300 + i, 300) for i in range(100)]
guides_text = session.data.hierarchy_json
display = q.DisplayBuilder()
display_settings = q.DisplaySettings()
shown = session.view()
from alembic_fixtures import PATCH
scene = q.GroomScene(PATCH)
scene_scalp = scene.file.data.scalp
counter = itertools.count()

def edit_strands():
    n = next(counter)
    strands.resize_uniform(40 - n % 3 * 10, 4 + n % 2)

def edit_scalp():
    n = next(counter) % 2
    uv_scalp.set_corner_uvs([(0.5, 0.5)] * (uv_count if n else 0))
    uv_scalp.set_polygons([2] * (len(uv_scalp.triangles) // 2) if n else [])
    photo_head.set_corner_uvs([(0.5, 0.5)] * (photo_head_uvs if n else 0))

def edit_hierarchy():
    h.generate_children(group, "kids", few)
    h.remove_guides(h.guides_in_group(kids)[:3])
    placed = h.guides_in_group(group)
    if len(placed) > 40:
        h.remove_guides(placed[31:])
    else:
        h.add_guide(group, standing(0.05 * (next(counter) % 20)))

def edit_flow_and_parts():
    flow.pins = flow.pins[:1]
    flow.add_pin(quad, quad.closest_point((0.5, 0.5, 0)), (0, 1, 0))
    parts.parts = [first_part]
    parts.add("b", [(0.5, 0.1, 0), (0.5, 0.9, 0)], quad)

# Puts a node into the chain before the output and takes it out again, every
# state a whole graph: an edit between two others that was refused is tried again.
fed_by_extra = [False]

def edit_document():
    if doc.has("renamed"):
        doc.rename_node("renamed", "extra")
    elif not doc.has("extra"):
        doc.add_node("extra", "Length")
    elif not fed_by_extra[0]:
        doc.connect("width", "extra", "strands")
        doc.connect("extra", "output", "strands")
        fed_by_extra[0] = True
    else:
        doc.connect("width", "output", "strands")
        doc.disconnect("extra", "strands")
        fed_by_extra[0] = False
        doc.rename_node("extra", "renamed")
        doc.remove_node("renamed")

def edit_contexts():
    n = next(counter) % 2
    doc_context.search_paths = [tmp] if n else []
    doc_context.externals.set_groom(scalp=next(meshes))
    graph_context.externals.set_groom(scalp=next(meshes))
    graph.node(scatter).set_param("density", 10.0 + n)

def edit_files():
    # A scene's file and a session's data are the records their evaluations
    # read: handed to Python by reference, their setters wait too.
    scene.file.search_paths = []
    scene.file.data.scalp = scene_scalp
    session.data.parts_json = ""

def edit_the_rest():
    n = next(counter) % 2
    plan.kept = all_kept[: len(all_kept) // 2] if n else all_kept
    bake.size = 8 if n else 16
    comb.radius = 0.5 if n else 0.4
    display_settings.color_mode = n
    editor.add_landmark("photo", (1.0, 2.0))
    editor.undo()
    session.set_hierarchy_json(guides_text)

def now_and_then(call):
    # The hierarchy's own calls keep it busy while they wait for the lock
    # again: these run now and then, so that it is free for the others too.
    return lambda: next(counter) % 10 == 0 and call()

weighted_stamp = now_and_then(lambda: q.apply_brush_stamp(h, uv_scalp, comb, (0, 0, 0.5), (0.1, 0, 0), lambda p: 1.0))

unlocked = [
    lambda: q.write_card_maps(strands, cards, bake, preset, tmp, "maps" + name()),
    lambda: q.bake_card_textures(strands, cards, bake),
    lambda: q.build_cards(strands, uv_scalp),
    lambda: q.apply_brush_stroke(h, uv_scalp, comb, stroke_path),
    lambda: h.evaluate(uv_scalp),
    lambda: correctives.apply(h, 0.0, uv_scalp),
    lambda: q.apply_brush_stroke_to_flow(flow, quad, flow_comb, [(0.2, 0.3, 0), (0.4, 0.3, 0)]),
    lambda: q.apply_brush_stroke_to_parts(parts, quad, flow_comb, [(0.2, 0.5, 0), (0.3, 0.5, 0)]),
    lambda: doc.evaluate(doc_context),
    lambda: graph.evaluate(scatter, graph_context),
    lambda: writer.write_frame(strands, uv_scalp),
    lambda: q.plan_lod(lod_strands, q.LodCamera(), q.LodSettings(), uv_scalp),
    lambda: q.apply_lod(lod_strands, plan),
    lambda: q.solve_reference_landmarks(editor, W, H, 800.0),
    lambda: q.reference_mesh_overlay(head, camera),
    lambda: tool.stroke(host, view, screen_path),
    lambda: session.view(),
    lambda: display.update(shown, display_settings),
    lambda: scene.evaluate(0.0),
    lambda: q.guides_from_reference(photo_head, photo_views, **QUICK),
]
"""


def run_scene(q, tmp_path, body):
    return in_child(q, RUNNER + f"tmp = {str(tmp_path)!r}\n" + "import threading\n"
                    "def name():\n    return str(threading.get_ident())\n" + SCENE + body)


def test_card_maps_while_another_thread_resizes_the_set_or_lays_the_cards_out(q, tmp_path):
    lines = run_scene(q, tmp_path, """
run_together(1.0, [unlocked[0], unlocked[1]], [edit_strands, lambda: q.layout_cards(cards)])
""")
    assert lines == ["done"]


def test_brushes_on_one_hierarchy_flow_or_parts_from_several_threads(q, tmp_path):
    lines = run_scene(q, tmp_path, """
hierarchy_brushes = [unlocked[3], lambda: q.apply_brush_stamp(h, None, comb, (0, 0, 0.5), (0.1, 0, 0))]
set_brushes = unlocked[6:8]
run_together(1.0, hierarchy_brushes, hierarchy_brushes, hierarchy_brushes, [edit_hierarchy])
run_together(1.0, set_brushes, set_brushes, [edit_flow_and_parts])
print(len(h.guides) >= 31, len(flow.pins) >= 1, len(parts) >= 1)
""")
    assert lines[-1] == "True True True" and lines.count("done") == 2
    assert set(lines[:-1]) - {"done"} == {BUSY}


def test_document_edits_while_another_thread_evaluates_it(q, tmp_path):
    lines = run_scene(q, tmp_path, """
run_together(1.5, [unlocked[8]], [edit_document])
run_together(0.5, [unlocked[8]], [unlocked[8]])
print(doc.evaluate(doc_context).strand_count > 0)
""")
    assert lines[-1] == "True" and lines.count("done") == 2
    assert set(lines[:-1]) - {"done"} == {BUSY}


def test_four_threads_on_every_binding_that_releases_the_lock(q, tmp_path):
    lines = run_scene(q, tmp_path, """
edits = [edit_strands, edit_scalp, now_and_then(edit_hierarchy), edit_flow_and_parts, edit_document, edit_contexts,
         edit_the_rest, edit_files, lambda: q.layout_cards(cards)]
mixed = [weighted_stamp, edit_strands,
         edit_scalp, now_and_then(lambda: h.generate_children(group, "kids", few)), edit_flow_and_parts,
         edit_contexts]
run_together(2.0, unlocked, unlocked[::-1], edits, mixed)
print(writer.frame_count > 0, len(host.edits) > 0)
writer.close()
""")
    assert lines[-2:] == ["done", "True True"]
    assert set(lines[:-2]) <= {BUSY, WRITER_BUSY}
    assert BUSY in lines
