import json
import os
import shutil

import pytest

np = pytest.importorskip("numpy")

from tool_fixtures import grid_scalp, groom_session, guide_text, top_view


def test_palette_tables(q):
    assert q.brush_categories() == ["Create", "Shape", "Trim", "Paint", "Guides"]
    catalog = q.brush_catalog()
    assert [row["order"] for row in catalog] == list(range(21))
    comb = catalog[4]
    assert list(comb) == ["id", "label", "category", "order", "icon", "default_strength", "signed", "hint", "settings"]
    assert (comb["id"], comb["category"], comb["icon"], comb["signed"]) == ("comb", "Shape", "comb", False)
    assert comb["settings"][-2:] == ["stretch", "targets"]
    assert catalog[8]["default_strength"] == 0.5 and catalog[8]["signed"] is True
    cards = q.brush_settings()
    assert cards[0] == {"id": "radius", "label": "Radius", "hint": "The brush circle (middle-drag, or B held + drag, "
                                                                   "sets it)"}
    paintables = q.paintable_settings()
    assert [p["id"] for p in paintables][:3] == ["density", "width", "length"]
    assert list(paintables[0]) == ["id", "label", "type", "param", "hint"]


def test_combine_selection(q):
    cases = {"toggle": [1, 3], "add": [1, 2, 3], "deselect": [1], "replace": [2, 3]}
    for mode, want in cases.items():
        assert q.combine_selection([1, 2], [2, 3], mode) == want
    assert q.combine_selection([1, 2], [2, 3]) == [2, 3]
    with pytest.raises(ValueError, match="^a selection mode is replace, add, toggle or deselect, not swap$"):
        q.combine_selection([1], [2], "swap")


def test_pick_guides(q):
    session = groom_session(q)
    h = session.hierarchy()
    ids = h.guide_ids()
    view = top_view(q)
    assert q.pick_guides(h, ids, view, []) == []
    assert q.pick_guides(h, ids, view, [(5, 5)]) == []
    centre = view.project((0, 0, 0))
    picked = q.pick_guides(h, ids, view, [centre])
    assert len(picked) == 1
    lasso = [(0, 0), (800, 0), (800, 600), (0, 600)]
    assert q.pick_guides(h, ids, view, lasso) == ids
    assert q.pick_guides(h, ids, view, lasso, roots_only=True) == ids
    with pytest.raises(ValueError, match="^the view has no matrix$"):
        q.pick_guides(h, ids, q.ToolView(view.matrix, 0, 600), [(1, 1)])
    with pytest.raises(ValueError, match=r"^screen points are \(x, y\) pairs$"):
        q.pick_guides(h, ids, view, [(1, 2, 3)])


def test_scripted_and_brush_strokes(q):
    session = groom_session(q)
    host = q.StrokeHost(session)
    before = guide_text(session)
    settings = q.StrokeSettings(mode="comb", radius=0.8)
    assert q.scripted_stroke(host, settings, [(-1, 0, 0.6), (1, 0, 0.6)]) == 0
    assert len(host.edits) == 1 and guide_text(session) != before
    assert q.brush_stroke(host, "lift", np.array([(-1, 0, 0.5), (1, 0, 0.5)], dtype=np.float32), radius=0.8) == 0
    assert len(host.edits) == 2
    with pytest.raises(TypeError, match="^unknown stroke setting 'bogus'$"):
        q.brush_stroke(host, "comb", [(0, 0, 0)], bogus=1)
    assert len(host.edits) == 2
    with pytest.raises(TypeError):
        q.scripted_stroke(host, settings, None)
    with pytest.raises(RuntimeError, match="^the groom has no scalp mesh$"):
        q.scripted_stroke(q.StrokeHost(q.GroomSession()), settings, [(0, 0, 0)])


# A size below 0 is taken as the keyword table converts it and acts as a size of 0 wherever a stroke meets it: the
# brush sphere reaches nothing, a placed guide has no length, a new guide's tube no width.
NEGATIVE_SIZES = {"radius": -0.5, "screen_radius": -40.0, "length": -0.5, "tube_radius": -0.3, "spacing": -0.3}
SIZED_STROKES = ["comb", "length", "paint", "place", "draw", "flow", "part"]


def stroked_data(q, mode, **keywords):
    session = groom_session(q, grid_scalp(q, uvs=True))
    host = q.StrokeHost(session)
    settings = q.StrokeSettings(mode=mode, match_neighbors=False, **keywords)
    q.scripted_stroke(host, settings, [(-1, 0, 0.3), (-0.9, 0, 0.3), (0, 0.2, 0.3), (1, 0, 0.3)])
    data = session.data
    return {"guides": json.loads(data.hierarchy_json), "maps": session.scalp_maps_json, "parts": data.parts_json,
            "flow": data.flow_json}


@pytest.mark.parametrize("size", NEGATIVE_SIZES)
def test_a_negative_size_strokes_as_a_size_of_0(q, size):
    for mode in SIZED_STROKES:
        negative = stroked_data(q, mode, **{size: NEGATIVE_SIZES[size]})
        # No NaN or infinity in the guides (json writes them as bare names).
        json.loads(json.dumps(negative["guides"]), parse_constant=lambda name: pytest.fail(name))
        assert negative == stroked_data(q, mode, **{size: 0.0}), mode
    if size == "tube_radius":
        placed = stroked_data(q, "place", tube_radius=-0.3)["guides"]["guides"]
        assert placed[-1]["tube"]["width"] == [0.0, 0.0]


@pytest.mark.parametrize("length", [3e38, -3e38])
def test_a_length_near_the_largest_float_places_a_guide_of_finite_points(q, length):
    placed = stroked_data(q, "place", length=length)["guides"]["guides"][-1]["points"]
    json.loads(json.dumps(placed), parse_constant=lambda name: pytest.fail(name))
    tip = abs(placed[-1] - placed[2])
    assert tip == pytest.approx(max(length, 0.0), rel=1e-6)


def test_a_negative_spacing_spaces_a_placing_drag_as_0_does(q):
    placed = {}
    for spacing in (-0.3, 0.0, 0.3):
        session = groom_session(q)
        host = q.StrokeHost(session)
        view = top_view(q)
        tool = q.BrushTool(mode="place", spacing=spacing, match_neighbors=False)
        tool.press(host, view, 300, 300)
        for x in range(302, 340, 2):
            tool.drag(host, view, x, 300)
        tool.release(host, view)
        placed[spacing] = json.loads(guide_text(session))["guides"]
    assert placed[-0.3] == placed[0.0] and len(placed[0.0]) > len(placed[0.3])


SCALP_PATH = [(-0.5, 0, 0), (0.5, 0, 0)]
SCULPT_REFUSAL = (
    r"^Quorvane sculpt: only shaping brushes \(comb, smooth, lift, length, twist, curl, straighten, attract, cut, "
    r"direction, noise\) shape a Sculpt node's guides \(pick no Sculpt node to place, draw, erase, paint or part\)$"
)


def sculpting_session(q):
    session = groom_session(q)
    session.set_graph_json({
        "nodes": [{"name": "scalp", "type": "Scalp"}, {"name": "guides", "type": "Guides"},
                  {"name": "sculpt", "type": "Sculpt"}],
        "connections": [{"from": "guides", "to": "sculpt", "input": "guides"},
                        {"from": "scalp", "to": "sculpt", "input": "scalp"}],
        "output": "sculpt",
    })
    session.sculpt_target = "sculpt"
    return session


HOSTS = {
    "groom": lambda q: groom_session(q, grid_scalp(q, uvs=True)),
    "no scalp": lambda q: q.GroomSession(),
    "sculpting": sculpting_session,
}

# (host, call, error, message): each stroke fails before any edit is kept.
STROKE_FAILURES = {
    "scripted, no scalp": ("no scalp", lambda q, h: q.scripted_stroke(h, q.StrokeSettings(), SCALP_PATH),
                           RuntimeError, "^the groom has no scalp mesh$"),
    "brush, no scalp": ("no scalp", lambda q, h: q.brush_stroke(h, "comb", SCALP_PATH),
                        RuntimeError, "^the groom has no scalp mesh$"),
    "vertex map, no attribute": (
        "groom", lambda q, h: q.brush_stroke(h, "paint", SCALP_PATH, attribute="", paint_kind="vertices"),
        ValueError, "^-attribute names the map to paint$"),
    "texture map, no attribute": (
        "groom", lambda q, h: q.scripted_stroke(h, q.StrokeSettings(mode="paint", attribute="", paint_kind="texture"),
                                                SCALP_PATH),
        ValueError, "^-attribute names the map to paint$"),
    "texture map without a paint": (
        "groom", lambda q, h: q.brush_stroke(h, "paint", SCALP_PATH, attribute="tex", paint_kind="texture"),
        RuntimeError, r"^no paint for texture map tex \(SessionStrokeHost::setTexturePaint\)$"),
    "placing on a Sculpt node": ("sculpting", lambda q, h: q.brush_stroke(h, "place", SCALP_PATH),
                                 ValueError, SCULPT_REFUSAL),
    "painting on a Sculpt node": (
        "sculpting", lambda q, h: q.scripted_stroke(h, q.StrokeSettings(mode="paint", attribute="m"), SCALP_PATH),
        ValueError, SCULPT_REFUSAL),
    "a bad keyword value": ("groom", lambda q, h: q.brush_stroke(h, "comb", SCALP_PATH, radius=float("nan")),
                            ValueError, r"^stroke setting 'radius' is a finite number, not nan$"),
    "brush points None": ("groom", lambda q, h: q.brush_stroke(h, "comb", None),
                          TypeError, r"^brush_stroke\(\): incompatible function arguments"),
}


@pytest.mark.parametrize("case", STROKE_FAILURES)
def test_stroke_failures(q, case):
    host_kind, call, error, message = STROKE_FAILURES[case]
    session = HOSTS[host_kind](q)
    host = q.StrokeHost(session)
    maps = session.scalp_maps_json
    with pytest.raises(error, match=message):
        call(q, host)
    assert host.edits == [] and session.scalp_maps_json == maps


def test_a_vertex_map_stroke_counts_the_vertex_changes(q):
    session = groom_session(q)
    host = q.StrokeHost(session)
    settings = q.StrokeSettings()
    q.paint_param_map(host, settings, "scatter", "density")
    # The new map is 1 everywhere: painting toward 1 changes nothing.
    assert q.scripted_stroke(host, settings, SCALP_PATH) == 0
    changed = q.brush_stroke(host, "paint", SCALP_PATH, radius=0.8, attribute="scatter_density",
                             paint_kind="vertices", value=0.0)
    values = json.loads(session.scalp_maps_json)["scatter_density"]["values"]
    # Counted per dab: a vertex that several dabs change counts each time.
    assert changed >= sum(1 for v in values if v != 1.0) > 0
    assert [edit.mode for edit in host.edits] == ["map scatter.density", "paint", "paint"]


@pytest.mark.parametrize("name, maps", [
    ("clump", ""),  # the groom has no maps at all
    ("dirt", '{"dirt":{"kind":"texture","texture":"dirt.png"}}'),  # a texture map's name
])
def test_a_vertex_map_stroke_makes_the_map_it_names(q, name, maps):
    # The stroke makes a vertex map of that name for the scalp's vertices,
    # painted from black, and counts the vertices it changed; its undo gives
    # the maps back as they were.
    session = groom_session(q)
    session.set_scalp_maps_json(maps)
    host = q.StrokeHost(session)
    changed = q.brush_stroke(host, "paint", [(0, 0, 0)], radius=1.2, attribute=name, paint_kind="vertices")
    made = json.loads(session.scalp_maps_json)[name]
    assert made["kind"] == "vertices" and "texture" not in made
    assert len(made["values"]) == 49
    assert changed == sum(1 for v in made["values"] if v > 0) == 5  # the vertex under it and its four neighbours
    assert host.undo()
    assert json.loads(session.scalp_maps_json or "{}") == json.loads(maps or "{}")


def test_map_targets(q):
    graph = '{"nodes": [{"name": "scatter", "type": "Scatter", "params": {}}], "connections": [], "output": "scatter"}'
    assert q.first_node_of_type(graph, "Scatter") == "scatter"
    assert q.first_node_of_type(graph, "Clump") == ""
    assert q.param_map(graph, "", "scatter", "density") == {"map": "", "kind": ""}
    with pytest.raises(RuntimeError, match="^the graph has no node named nope$"):
        q.param_map(graph, "", "nope", "density")

    session = groom_session(q, grid_scalp(q, uvs=True))
    session.set_graph_json(graph)
    host = q.StrokeHost(session)
    settings = q.StrokeSettings()
    made = q.paint_param_map(host, settings, "scatter", "density")
    assert made == {"node": "scatter", "map": "scatter_density", "kind": "vertices", "made": True}
    assert (settings.mode, settings.attribute, settings.paint_kind) == ("paint", "scatter_density", "vertices")
    assert len(host.edits) == 1 and host.edits[0].mode == "map scatter.density"
    again = q.paint_param_map(host, q.StrokeSettings(), "scatter", "density")
    assert again["made"] is False and len(host.edits) == 1
    bare = q.GroomSession()
    bare.set_graph_json(graph)
    untouched = q.StrokeSettings()
    with pytest.raises(RuntimeError, match="^no scalp to paint the density map on$"):
        q.paint_param_map(q.StrokeHost(bare), untouched, "scatter", "density")
    assert untouched.mode == "comb"


def gray_png(q, path):
    q.TexturePaint(grid_scalp(q, uvs=True), 8, 8, 0.5).save(str(path), 0)
    return str(path)


def test_brush_alphas(q, tmp_path, monkeypatch):
    monkeypatch.delenv("QUORVANE_USER_ALPHAS", raising=False)
    monkeypatch.delenv("QUORVANE_ALPHA_PATH", raising=False)
    monkeypatch.setenv("HOME", str(tmp_path / "home"))
    assert q.brush_alpha_user_dir() == str(tmp_path / "home") + "/Documents/Quorvane/alphas"
    monkeypatch.setenv("HOME", "")
    assert q.brush_alpha_user_dir() == ""
    source = gray_png(q, tmp_path / "Dots.png")
    with pytest.raises(ValueError, match=r"^no folder for alphas \(set QUORVANE_USER_ALPHAS\)$"):
        q.add_brush_alpha(source)

    user, shipped, extra = tmp_path / "user", tmp_path / "shipped", tmp_path / "extra"
    shipped.mkdir()
    extra.mkdir()
    monkeypatch.setenv("QUORVANE_USER_ALPHAS", str(user))
    monkeypatch.setenv("QUORVANE_ALPHA_PATH", f"{extra};  ;{extra}")
    old_shipped = q.shipped_brush_alpha_dir()
    q.set_shipped_brush_alpha_dir(str(shipped))
    try:
        assert q.shipped_brush_alpha_dir() == str(shipped)
        assert q.brush_alpha_dirs() == [str(extra), str(extra), str(user), str(shipped)]
        in_shipped = gray_png(q, shipped / "dots.png")
        gray_png(q, shipped / "Zebra.png")
        assert q.add_brush_alpha(in_shipped) == in_shipped  # already in the library: nothing copied
        copied = q.add_brush_alpha(source)
        assert copied == str(user) + "/Dots 2.png" and os.path.exists(copied)
        listing = q.list_brush_alphas()
        assert [(a["name"], a["shipped"]) for a in listing] == [("Dots 2", False), ("dots", True), ("Zebra", True)]
        assert list(listing[0]) == ["name", "path", "shipped"]
        gray_png(q, user / "zebra.png")
        assert [(a["name"], a["shipped"]) for a in q.list_brush_alphas()] == [("Dots 2", False), ("zebra", False),
                                                                              ("dots", True)]
        (tmp_path / "notes.txt").write_text("x")
        with pytest.raises(ValueError, match="^not an image Quorvane reads: "):
            q.add_brush_alpha(str(tmp_path / "notes.txt"))
        assert len(q.brush_alpha_thumbnail(copied)) == 64 * 64
        assert len(q.brush_alpha_thumbnail(copied, 0)) == 1
        with pytest.raises(ValueError):
            q.brush_alpha_thumbnail(str(tmp_path / "missing.png"))
    finally:
        q.set_shipped_brush_alpha_dir(old_shipped)


# A name in bytes no UTF-8 text holds (copied from another system), as the
# listings show it.
STRAY = b"bad\xff"
STRAY_SHOWN = "bad\\xff"


def stray_copy(path):
    """A copy of the file beside it, named STRAY with its extension."""
    source = os.fsencode(str(path))
    folder, name = os.path.split(source)
    shutil.copyfile(source, os.path.join(folder, STRAY + os.path.splitext(name)[1]))


@pytest.mark.parametrize("listing", ["library_nodes", "list_brush_alphas", "card_map_presets"])
def test_a_file_named_in_bytes_that_are_not_utf8_is_listed_escaped(q, tmp_path, monkeypatch, listing):
    folder = tmp_path / "folder"
    folder.mkdir()
    for variable in ("QUORVANE_NODE_PATH", "QUORVANE_ALPHA_PATH", "QUORVANE_CARD_PRESET_PATH"):
        monkeypatch.setenv(variable, str(folder))
    for variable in ("QUORVANE_USER_NODES", "QUORVANE_USER_ALPHAS", "QUORVANE_USER_CARD_PRESETS"):
        monkeypatch.setenv(variable, str(tmp_path / "none"))
    if listing == "library_nodes":
        (folder / "good.qvnode").write_text(q.script_node_template("Good", "T"))
        with open(os.path.join(os.fsencode(str(folder)), STRAY + b".qvnode"), "w") as stray:
            stray.write(q.script_node_template("Stray", "T"))
        nodes = [n for n in q.library_nodes()["nodes"] if n["path"].startswith(str(folder))]
        assert sorted(os.path.basename(n["path"]) for n in nodes) == [STRAY_SHOWN + ".qvnode", "good.qvnode"]
    elif listing == "list_brush_alphas":
        stray_copy(gray_png(q, folder / "good.png"))
        alphas = [a for a in q.list_brush_alphas() if a["path"].startswith(str(folder))]
        assert [a["name"] for a in alphas] == [STRAY_SHOWN, "good"]
        # A brush takes the alpha by the path listed.
        assert len(q.brush_alpha_thumbnail(alphas[0]["path"], 4)) == 16
    else:
        (folder / "good.json").write_text(json.dumps({"name": "Good", "files": [{"map": "AO", "channels": "ao"}]}))
        with open(os.path.join(os.fsencode(str(folder)), STRAY + b".json"), "w") as broken:
            broken.write("not a preset")
        listed = [(p["name"], os.path.basename(p["path"])) for p in q.card_map_presets() if not p["builtin"]]
        assert sorted(listed) == [("Good", "good.json"), (STRAY_SHOWN, STRAY_SHOWN + ".json")]


def test_add_brush_alpha_refusals_reach_python_whole(q):
    with pytest.raises(ValueError) as refused:
        q.add_brush_alpha("alpha.png\0x")
    assert str(refused.value) == "not an image Quorvane reads: alpha.png\\0x"


# Each function that answers a folder the environment names: a folder named
# in bytes that are not UTF-8 is answered as the listings show it, never a
# UnicodeDecodeError that loses the others.
@pytest.mark.parametrize(
    "variable, function",
    [
        ("QUORVANE_NODE_PATH", "node_search_dirs"),
        ("QUORVANE_USER_NODES", "node_user_dir"),
        ("QUORVANE_ALPHA_PATH", "brush_alpha_dirs"),
        ("QUORVANE_USER_ALPHAS", "brush_alpha_user_dir"),
        ("QUORVANE_USER_PRESETS", "preset_user_dir"),
        ("QUORVANE_USER_CARD_PRESETS", "card_map_preset_user_dir"),
    ],
)
def test_a_folder_named_in_bytes_that_are_not_utf8_is_answered_shown(q, tmp_path, monkeypatch, variable, function):
    folder = os.path.join(os.fsencode(str(tmp_path)), STRAY)
    os.mkdir(folder)
    monkeypatch.setitem(os.environb, os.fsencode(variable), folder)
    answer = getattr(q, function)()
    shown = str(tmp_path / STRAY_SHOWN)
    assert shown in (answer if isinstance(answer, list) else [answer])
