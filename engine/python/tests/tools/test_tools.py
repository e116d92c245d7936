import json
import math
import threading

import pytest

np = pytest.importorskip("numpy")

from conftest import in_child
from tool_fixtures import COMB_PATH, grid_scalp, groom_session, guide_text, top_view
from thread_counting import counts_during

HOST_BUSY = "RuntimeError: the stroke host is busy in another thread"


def test_tool_view_camera_projection_and_matrix_forms(q):
    v = q.ToolView.look_at((0, 0, 10), (0, 0, 0))
    assert (v.width, v.height) == (800.0, 600.0)
    assert [v.eye.x, v.eye.y, v.eye.z] == pytest.approx([0, 0, 10], abs=1e-4)
    assert [v.view_direction.x, v.view_direction.y, v.view_direction.z] == pytest.approx([0, 0, -1], abs=1e-6)
    assert v.orthographic is False
    assert v.project((0, 0, 0)) == pytest.approx((400, 300))
    assert v.project((0, 0, 20)) is None  # behind the eye
    x, _ = v.project((100, 0, 0))
    assert x > 800  # beside the port: outside, not None
    origin, direction = v.ray(400, 300)
    assert [direction.x, direction.y, direction.z] == pytest.approx([0, 0, -1], abs=1e-5)
    assert q.ToolView.look_at((1, 2, 3), (1, 2, 3)).project((0, 0, 0)) is None

    rows = [v.matrix[r * 4:r * 4 + 4] for r in range(4)]
    assert q.ToolView(rows, 800, 600).matrix == v.matrix == q.ToolView(v.matrix, 800, 600).matrix
    for bad in (v.matrix[:15], v.matrix + [1.0], rows + [1.0]):
        with pytest.raises(ValueError, match=r"^a matrix is 16 numbers \(4 rows of 4, rows first\)$"):
            q.ToolView(bad, 800, 600)
    with pytest.raises(TypeError):
        q.ToolView(5, 800, 600)

    empty = q.ToolView(v.matrix, 0, 600)
    assert empty.project((0, 0, 0)) is None and empty.ray(1, 1) is None
    assert (empty.eye.x, empty.eye.y, empty.eye.z) == (0, 0, 0) and empty.orthographic is False
    singular = q.ToolView([0.0] * 16, 800, 600)
    assert singular.ray(1, 1) is None and singular.project((0, 0, 0)) is None
    ortho = q.ToolView([0.1, 0, 0, 0, 0, 0.1, 0, 0, 0, 0, -0.01, 0, 0, 0, 0, 1], 800, 600)
    assert ortho.orthographic is True
    _, d1 = ortho.ray(0, 0)
    _, d2 = ortho.ray(700, 500)
    assert (d1.x, d1.y, d1.z) == pytest.approx((d2.x, d2.y, d2.z))


def test_stroke_settings_defaults_repr_and_properties(q):
    s = q.StrokeSettings()
    assert repr(s) == "StrokeSettings(mode='comb', radius=0.25, strength=1, screen_radius=60)"
    assert (s.targets, s.symmetry, s.paint_kind) == ("guides", "none", "guides")
    assert s.mask_by_scalp and s.pressure and not s.selected_only and not s.solo_new_guides
    assert s.strength_profile == "" and s.falloff_profile == ""
    for keywords in ({"mode": "clump", "attribute": "density"}, {"attribute": "density", "mode": "clump"}):
        s = q.StrokeSettings(**keywords)
        assert (s.mode, s.attribute) == ("paint", "density")
    s = q.StrokeSettings(mode="paint")
    assert s.mode == "clump"
    s.attribute = "density"
    assert s.mode == "paint"
    assert q.StrokeSettings(mode="move").mode == "slide"
    s = q.StrokeSettings(mode="curl")
    s.mode = "place"
    assert s.mode == "place"
    s.mode = "curl"
    assert s.mode == "curl"
    s = q.StrokeSettings(targets="parts, flow")
    assert s.targets == "parts,flow"
    s.targets = ""
    assert s.targets == "none"
    s.symmetry = "topology"
    assert s.symmetry == "topology"


def test_stroke_settings_keyword_values_and_errors(q):
    s = q.StrokeSettings(hardness=2, alpha_spacing=10, smooth_strength=-1, strength_profile=[(0, 1), (1, 1)])
    assert s.strength_profile == ""
    s.strength_profile = [(0, 0), (1, 1)]
    assert s.strength_profile == "[[0.0,0.0],[1.0,1.0]]"
    s.falloff_profile = None
    assert s.falloff_profile == ""
    errors = [
        ({"strength_profile": [(0, 1, 2)]}, ValueError, r"^a curve's keys are \(position, value\) pairs$"),
        ({"x": 1}, TypeError, r"^unknown stroke setting 'x'$"),
        ({"radus": 1}, TypeError, r"^unknown stroke setting 'radus' \(closest: radius, tube_radius\)$"),
        ({"paint_kind": "hair"}, ValueError, r"^paint_kind is guides, vertices or texture$"),
        ({"mode": "width"}, ValueError, r"^the Width and Density brushes are gone"),
        ({"mode": "brushy"}, ValueError, r"^unknown brush mode 'brushy'$"),
        ({"symmetry": "w"}, ValueError, r"^-symmetry takes x, y, z, topology or none$"),
        ({"tube_channel": "hue"}, ValueError, r"^the Shape brush paints width, flatness or twist, not 'hue'$"),
        ({"flow_sink": "drain"}, ValueError, r"^flow sink: unknown kind 'drain' \(whorl, whorlcw, converge, part\)$"),
        ({"targets": "guides,hair"}, ValueError, r"^-targets takes guides, parts, flow \(comma separated\) or none$"),
        ({"paint_color": (1, 0)}, ValueError, r"^a color is \(r, g, b\) or \(r, g, b, a\)$"),
        (
            {"paint_color": (1, float("inf"), 0)},
            ValueError,
            r"^stroke settings: 'paint_color' has a value that is not a finite number$",
        ),
        ({"paint_channels": ""}, ValueError, r"^name at least one channel of rgba$"),
        ({"paint_channels": "rgx"}, ValueError, r"^channels are letters of rgba, not 'rgx'$"),
        ({"paint_mode": "mix"}, ValueError, r"^paint mode takes replace, add, subtract or clampMaximum$"),
        ({"alpha_rotation": "spin"}, ValueError, r"^the alpha's rotation is fixed, stroke or random, not 'spin'$"),
        ({"tube": "[1]"}, ValueError, r"^placement tube: a JSON object$"),
        ({"radius": "big"}, RuntimeError, r"^stroke setting 'radius' cannot be a str$"),
    ]
    for keywords, error, message in errors:
        with pytest.raises(error, match=message):
            q.StrokeSettings(**keywords)
    s = q.StrokeSettings()
    s.paint_kind = "hair"  # the property stores what it is given
    assert s.paint_kind == "hair"
    s = q.StrokeSettings()
    with pytest.raises(ValueError):
        s.update(radius=0.5, targets="guides,hair")
    assert s.radius == 0.5  # what came before the failure stays
    with pytest.raises(TypeError):
        q.StrokeSettings(1)
    with pytest.raises(TypeError):
        s.radius = None
    s.pressure = None
    assert s.pressure is False


def test_a_comb_stroke_undo_and_redo(q):
    session = groom_session(q)
    host = q.StrokeHost(session)
    view = top_view(q)
    tool = q.BrushTool(mode="comb", screen_radius=120)
    assert host.undo() is False and tool.release(host, view) == "none"
    original = guide_text(session)
    assert tool.stroke(host, view, COMB_PATH) is True
    edits = host.edits
    assert len(edits) == 1 and host.edits is not edits
    edit = edits[0]
    assert edit.mode == "comb" and list(edit.before) == list(edit.after) == ["guideData"] and not edit.empty
    assert edit.bytes == len(edit.after["guideData"].encode()) + len(edit.before["guideData"].encode())
    after = guide_text(session)
    assert after == edit.after["guideData"] != original
    assert host.undo() is True and guide_text(session) == original and host.edits == []
    assert host.redo() is True and guide_text(session) == after
    assert host.undo() is True
    assert tool.stroke(host, view, COMB_PATH) is True
    assert host.redo() is False  # a new stroke empties the redo list

    with pytest.raises(ValueError, match=r"^screen points are \(x, y\) pairs$"):
        tool.stroke(host, view, [(1, 2, 3)])
    count = len(host.edits)
    assert tool.stroke(host, view, []) is False and len(host.edits) == count
    with pytest.raises(TypeError):
        tool.stroke(session, view, COMB_PATH)


def test_an_undo_the_session_refuses_keeps_the_edit(q):
    session = groom_session(q)
    host = q.StrokeHost(session)
    q.paint_param_map(host, q.StrokeSettings(), "scatter", "density")
    graph = json.loads(host.edits[0].after["graph"])
    host.undo()
    # A graph text written straight into the session's data (never loaded) that the loader refuses; the map
    # made for the density replaces the refused value, so the edit applies, but undoing writes the text back.
    next(n for n in graph["nodes"] if n["name"] == "scatter")["params"]["density"] = None
    session.data.graph_json = json.dumps(graph)
    q.paint_param_map(host, q.StrokeSettings(), "scatter", "density")
    after, maps = session.data.graph_json, session.scalp_maps_json
    with pytest.raises(q.GraphError, match="^unsupported value for param 'density'$"):
        host.undo()
    # Nothing is lost: the edit stays done and the session keeps what it showed.
    assert len(host.edits) == 1 and host.redo() is False
    assert session.data.graph_json == after and session.scalp_maps_json == maps


def test_interactive_presses_and_notes(q):
    session = groom_session(q)
    host = q.StrokeHost(session)
    view = top_view(q)
    tool = q.BrushTool(mode="comb", screen_radius=120)
    tool.press(host, view, 300, 300)
    assert tool.stroking
    for x, y in COMB_PATH[1:]:
        tool.drag(host, view, x, y)
    assert tool.release(host, view) == "stroke" and len(host.edits) == 1 and tool.changed

    tool.press(host, view, 300, 300, shift=True)  # a comb's Shift selects: nothing here
    assert tool.release(host, view) == "none"
    painter = q.BrushTool(mode="paint", attribute="density")
    painter.press(host, view, 300, 300, shift=True)
    painter.drag(host, view, 302, 301)
    assert painter.release(host, view) == "none" and len(host.edits) == 1
    # The placing tools have nothing for Shift to smooth: their Shift press waits however far the drag goes.
    guides = guide_text(session)
    placer = q.BrushTool(mode="place")
    placer.press(host, view, 300, 300, shift=True)
    for x, y in COMB_PATH[1:31]:
        placer.drag(host, view, x, y)
        assert not placer.stroking
    assert placer.release(host, view) == "none" and len(host.edits) == 1 and guide_text(session) == guides

    empty = q.BrushTool(mode="paint", attribute="", paint_kind="vertices")
    empty.press(host, view, 300, 300)
    assert host.warnings[-1] == "Quorvane paint: pick a map to paint (Groom Tools > Paint)"
    assert empty.release(host, view) == "none"
    host.clear_warnings()
    assert host.warnings == []

    assert tool.pick_level(host, view, 5, 5) == -2
    assert tool.pick_level(host, view, 400, 300) == 0
    lines = tool.affected_lines(host, view, 400, 300)
    assert lines and all(len(line) >= 2 for line in lines)
    assert q.BrushTool().mode_name == "comb"
    assert tool.drawn_path == [] or all(hasattr(p, "x") for p in tool.drawn_path)


def test_the_guides_are_not_replaced_while_a_stroke_is_open(q):
    # The release commits the stroke's copy of the guides: a setter between
    # press and release would be written over.
    session = groom_session(q)
    host = q.StrokeHost(session)
    view = top_view(q)
    other = q.GuideHierarchy()
    other.add_guide(other.add_group("other"), [(2, 2, 0), (2, 2, 1)])
    tool = q.BrushTool(mode="comb", screen_radius=120)
    tool.press(host, view, 300, 300)
    for x, y in COMB_PATH[1:]:
        tool.drag(host, view, x, y)
    open_stroke = "^a brush stroke is open on the session: release it first$"
    for setter in (lambda: session.set_hierarchy_json(other.to_json()), lambda: session.set_hierarchy(other)):
        with pytest.raises(RuntimeError, match=open_stroke):
            setter()
    assert tool.release(host, view) == "stroke" and len(host.edits) == 1
    session.set_hierarchy_json(other.to_json())
    assert guide_text(session) == other.to_json()

    left_open = q.BrushTool(mode="comb", screen_radius=120)
    left_open.press(host, view, 300, 300)
    with pytest.raises(RuntimeError, match=open_stroke):
        session.set_hierarchy(None)
    del left_open  # a tool collected with its stroke open no longer holds the session
    session.set_hierarchy(None)


def test_tool_settings_are_the_tools_own(q):
    tool = q.BrushTool(radius=0.5)
    settings = tool.settings
    settings.strength = 0.25
    assert tool.settings.strength == 0.25
    del tool
    assert settings.radius == 0.5  # the settings keep the tool alive
    tool = q.BrushTool()
    mine = q.StrokeSettings(mode="curl")
    tool.settings = mine
    mine.mode = "lift"
    assert tool.mode_name == "curl"


def test_host_setters_and_the_session_it_keeps(q):
    import gc
    import weakref

    session = groom_session(q)
    host = q.StrokeHost(session)
    ref = weakref.ref(session)
    del session
    gc.collect()
    assert ref() is not None
    host.set_selection([3, 1, 3], soft_radius=0.5)
    host.set_hidden_groups({"kids"})
    host.set_guide_smoothing(4)
    host.set_shot_sculpt(True, 1.0, 24, "shot")
    host.set_corrective_weights({0: 0.5})
    host.set_texture_paint("never", None)
    with pytest.raises(TypeError):
        host.set_selection(["a"])


def test_texture_paint(q):
    scalp = grid_scalp(q, uvs=True)
    gray = q.TexturePaint(scalp, 4, 2)
    assert gray.channels == 1 and gray.values() == [0.0] * 8
    assert q.TexturePaint(scalp, 4, 2, 1.5).values() == [1.0] * 8
    red = q.TexturePaint(scalp, 4, 2, (1, 0, 0))
    assert red.channels == 4 and red.values() == [1.0, 0.0, 0.0, 1.0] * 8
    assert q.TexturePaint(scalp, 4, 2, (2, 0.5, -1, 0.5)).values()[:4] == [1.0, 0.5, 0.0, 0.5]
    for w, h in ((0, 2), (4, -1)):
        with pytest.raises(ValueError, match="^TexturePaint: the image needs a positive size$"):
            q.TexturePaint(scalp, w, h)
    with pytest.raises(ValueError, match=r"^a color is \(r, g, b\) or \(r, g, b, a\)$"):
        q.TexturePaint(scalp, 4, 2, (1, 0))
    with pytest.raises(TypeError):
        q.TexturePaint(scalp, 4, 2, [1, 0, 0])
    for value, argument in (
        (float("nan"), "value"),
        (float("-inf"), "value"),
        ((1, float("nan"), 0), "color"),
        ((1, 0, 0, float("inf")), "color"),
    ):
        with pytest.raises(ValueError, match=f"^TexturePaint: '{argument}' has a value that is not a finite number$"):
            q.TexturePaint(scalp, 4, 2, value)
    with pytest.raises(ValueError, match="^the scalp has no UVs to paint a texture map on$"):
        q.TexturePaint(grid_scalp(q), 4, 2)
    with pytest.raises(RuntimeError, match="^can.t write /nonexistent/dir/x.png"):
        gray.save("/nonexistent/dir/x.png")


def test_another_thread_runs_during_a_stroke(q):
    session = groom_session(q)
    host = q.StrokeHost(session)
    view = top_view(q)
    tool = q.BrushTool(mode="comb", screen_radius=120)
    points = [(300 + i * 0.5, 300 + 50 * math.sin(i / 20)) for i in range(2000)]
    _, during = counts_during(lambda: tool.stroke(host, view, points))
    assert during > 0


def test_the_session_is_busy_while_a_stroke_runs(q):
    session = groom_session(q)
    host = q.StrokeHost(session)
    view = top_view(q)
    tool = q.BrushTool(mode="comb", screen_radius=120)
    points = [(300 + i * 0.5, 300 + 50 * math.sin(i / 20)) for i in range(4000)]
    thread = threading.Thread(target=lambda: tool.stroke(host, view, points))
    refusals = set()
    thread.start()
    while thread.is_alive():
        try:
            session.set_controls({})
        except RuntimeError as error:
            refusals.add(str(error))
    thread.join()
    assert refusals == {"the session is busy in another thread"}
    assert len(host.edits) == 1 and host.undo()


# Every setter and reader of a host: each either does its work or is refused
# while another thread's stroke runs on the host (`turn` varies the values).
HOST_CALLS = [
    "host.set_selection([1, 2, turn], 0.5)",
    "host.set_hidden_groups({'elsewhere'} if turn % 2 else set())",
    "host.set_guide_smoothing(turn % 4)",
    "host.set_shot_sculpt(False, 0.0, 0, 'layer')",
    "host.set_corrective_weights({turn % 3: 0.5})",
    "host.set_texture_paint('tex', paint if turn % 2 else None)",
    "[edit.after for edit in host.edits]",
    "host.warnings",
    "host.clear_warnings()",
]

# Strokes the other thread runs on the host, a bounded number of each.
HOST_STROKES = {
    "brush_stroke": "q.brush_stroke(host, 'comb', path, radius=0.8)",
    "BrushTool.stroke": "tool.stroke(host, view, pixels)",
}


@pytest.mark.parametrize("stroke", HOST_STROKES)
def test_the_host_is_busy_while_another_thread_strokes_on_it(q, stroke):
    lines = in_child(q, """
import math, threading
from tool_fixtures import grid_scalp, groom_session, top_view
scalp = grid_scalp(q, uvs=True)
session = groom_session(q, scalp)
host = q.StrokeHost(session)
paint = q.TexturePaint(scalp, 8, 8)
view = top_view(q)
tool = q.BrushTool(mode="comb", screen_radius=120)
path = [(-1 + i / 200, 0.3 * math.sin(i / 20), 0.6) for i in range(400)]
pixels = [(300 + i * 0.5, 300 + 50 * math.sin(i / 20)) for i in range(2000)]
calls = """ + repr(HOST_CALLS) + """

def strokes():
    for _ in range(12):
        """ + HOST_STROKES[stroke] + """

thread = threading.Thread(target=strokes)
errors = set()
turn = 0
thread.start()
while thread.is_alive():
    try:
        eval(calls[turn % len(calls)])
    except Exception as error:
        errors.add(type(error).__name__ + ": " + str(error))
    turn += 1
thread.join()
for error in sorted(errors):
    print(error)
for call in calls:
    eval(call)  # the strokes over, each goes through
print(len(host.edits) > 0, all(edit.after for edit in host.edits))
""")
    assert lines == [HOST_BUSY, "True True"], lines


def test_a_tools_settings_are_busy_while_it_strokes(q):
    # paint_param_map sets the settings it is given: a tool's own are refused
    # while the tool strokes in another thread, even for another session.
    lines = in_child(q, """
import math, threading
from tool_fixtures import grid_scalp, groom_session, top_view
host = q.StrokeHost(groom_session(q))
other = groom_session(q, grid_scalp(q, uvs=True))
other.set_graph_json('{"nodes": [{"name": "scatter", "type": "Scatter", "params": {}}], "connections": [], '
                     '"output": "scatter"}')
other_host = q.StrokeHost(other)
view = top_view(q)
tool = q.BrushTool(mode="comb", screen_radius=120)
settings = tool.settings  # taken before: reading it is refused while the tool strokes
pixels = [(300 + i * 0.5, 300 + 50 * math.sin(i / 20)) for i in range(2000)]

def strokes():
    for _ in range(12):
        tool.stroke(host, view, pixels)

thread = threading.Thread(target=strokes)
errors = set()
thread.start()
while thread.is_alive():
    try:
        q.paint_param_map(other_host, settings, "scatter", "density")
    except Exception as error:
        errors.add(type(error).__name__ + ": " + str(error))
thread.join()
print(sorted(errors))
""")
    assert lines == [repr(["RuntimeError: the session is busy in another thread"])]


def test_a_texture_stroke_its_tiles_and_undo(q):
    scalp = grid_scalp(q, uvs=True)
    session = groom_session(q, scalp)
    host = q.StrokeHost(session)
    view = top_view(q)
    paint = q.TexturePaint(scalp, 64, 64)
    tool = q.BrushTool(mode="paint", attribute="tex", paint_kind="texture")
    tool.press(host, view, 300, 300)
    assert host.warnings[-1].startswith("Quorvane paint: no paint for texture map tex")
    tool.release(host, view)
    host.set_texture_paint("tex", paint)
    assert tool.stroke(host, view, COMB_PATH) is True
    edit = host.edits[-1]
    assert (edit.mode, edit.texture_map, edit.after, edit.empty) == ("paint", "tex", {}, False)
    assert edit.texture_tiles > 0 and edit.bytes > 4 * edit.texture_tiles
    painted = paint.values()
    assert sum(painted) > 0  # the host paints the object Python holds
    assert host.undo() and sum(paint.values()) == 0
    assert host.redo() and paint.values() == painted
