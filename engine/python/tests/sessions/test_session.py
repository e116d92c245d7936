import json
import os
import threading

import numpy as np
import pytest

from session_fixtures import simulate_session
from thread_counting import counts_during

REPO = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
PATCH = os.path.join(REPO, "examples", "patch", "patch.groom")
T1 = 1.0 / 24.0


def patch_graph():
    with open(PATCH) as f:
        return json.load(f)["graph"]


def with_param(graph, node, name, value):
    graph = json.loads(json.dumps(graph))
    for entry in graph["nodes"]:
        if entry["name"] == node:
            entry["params"][name] = value
    return graph


def flat_grid(q, n=3, size=1.0):
    points = [(x * size / (n - 1), y * size / (n - 1), 0.0) for y in range(n) for x in range(n)]
    triangles = []
    for y in range(n - 1):
        for x in range(n - 1):
            a = y * n + x
            triangles += [(a, a + 1, a + n + 1), (a, a + n + 1, a + n)]
    return points, triangles


@pytest.fixture()
def patch(q):
    return q.GroomSession.from_groom_file(PATCH)


def test_a_patch_view_its_versions_and_the_display(q, patch):
    s = patch
    v = s.view(time=T1)
    assert v.errors == []
    positions = np.asarray(v.strands.positions_view())
    assert positions.dtype == np.float32 and positions.shape[1] == 3 and not positions.flags.writeable
    again = s.view(time=T1)
    assert again.versions == v.versions
    assert np.shares_memory(positions, np.asarray(again.strands.positions_view()))

    s.set_graph_json(with_param(patch_graph(), "length", "keep", 0.5))
    v3 = s.view(time=T1)
    assert v3.errors == []
    assert v3.versions["strands"] > v.versions["strands"]
    assert v3.versions["evaluation"] > v.versions["evaluation"]
    assert v3.versions["cards"] == v.versions["cards"]

    b = q.DisplayBuilder()
    items = b.update(v3, q.DisplaySettings())
    assert len(items) == 17 and list(items) == [
        "dimStrands", "strands", "coloredStrands", "ribbons", "instanceMarkers", "instanceMeshes", "scales",
        "guides", "tubes", "selectedGuides", "softSelectedGuides", "parts", "flowArrows", "flowField", "cards",
        "scalpMap", "strandMesh"]
    shown = items["strands"]
    assert shown.shown and shown.rebuilt
    lines = np.asarray(shown.geometry.positions)
    assert lines.dtype == np.float32 and lines.shape == (shown.vertex_count, 3)
    version = shown.geometry_version
    items = b.update(v3, q.DisplaySettings())
    assert b.rebuilt_parts == [] and items["strands"].geometry_version == version

    evaluated = s.evaluate(seconds=T1)
    assert np.array_equal(np.asarray(evaluated.positions_view()), np.asarray(v3.strands.positions_view()))
    # The view's strands are copies: writing one leaves the next read alone.
    first, second = v3.strands, v3.strands
    before = np.asarray(second.positions_view()).copy()
    first.mutable_positions()[0] = (9.0, 9.0, 9.0)
    assert np.array_equal(np.asarray(second.positions_view()), before)


def test_view_result_fields(q, patch):
    v = patch.view(time=T1)
    assert v.clump_centers == [] and v.viewed_node == "" and v.viewed_roots is False
    scalp = v.scalp
    assert v.scalp is scalp  # shared, not copied
    low, high = v.bounds
    assert len(low) == 3 and all(a <= b for a, b in zip(low, high))
    assert list(v.versions) == ["evaluation", "strands", "hierarchy", "cards"]
    assert v.cards is None and v.card_strands is None and v.has_parts in (True, False)
    empty = q.GroomSession().view()
    assert empty.strands.strand_count == 0 and empty.bounds is None and empty.scalp is None
    with pytest.raises(TypeError, match="No constructor defined"):
        q.ViewResult()


def test_scalp_maps_json_reads_back_the_text_as_set(q):
    s = q.GroomSession()
    assert s.scalp_maps_json == ""
    text = '{"v": {"values": [0.12345, 2]}, "c": {"channels": 4, "values": [0.1234567, 1e-07, 0.5, 1]}}'
    s.set_scalp_maps_json(text)
    assert s.scalp_maps_json == text  # not rounded, not re-written
    s.set_scalp_maps_json(s.scalp_maps_json)
    assert s.scalp_maps_json == text and s.scalp_maps_error == ""
    s.set_scalp_maps_json({"v": {"values": [0.12345]}})
    assert json.loads(s.scalp_maps_json) == {"v": {"values": [0.12345]}}
    s.set_scalp_maps_json("{")  # refused, yet kept as set
    assert s.scalp_maps_json == "{" and s.scalp_maps_error.startswith("scalpMaps")
    s.set_scalp_maps_json(None)
    assert s.scalp_maps_json == ""


def test_inputs_errors_and_graph_refusal(q, patch):
    s = patch
    s.set_parts_json("x")
    s.set_flow_json("x")
    s.set_correctives_json("x")
    s.set_scalp_maps_json("{")
    s.set_sculpts_json("x")
    labels = [e.split(":")[0] for e in s.input_errors]
    assert labels[:4] == ["partData", "flowData", "correctiveData", "scalpMaps"] and len(labels) == 5
    assert s.scalp_maps_error.startswith("scalpMaps")
    assert s.set_parts_json("") is None and not s.input_errors[0].startswith("partData")

    before = s.view(time=T1).strands.strand_count
    with pytest.raises(q.GraphError):
        s.set_graph_json('{"nodes": [{"name": "a", "type": "NoSuchNode"}]}')
    assert s.view(time=T1).strands.strand_count == before
    text = json.dumps(patch_graph())
    s.set_graph_json(text)
    assert s.data.graph_json == text if hasattr(q, "GroomData") else True


def test_scalp_buffers_and_scale(q):
    s = q.GroomSession()
    points, triangles = flat_grid(q)
    with pytest.raises(RuntimeError, match="^updateScalpPoints: the session has no scalp$"):
        s.update_scalp_points(points)
    s.set_scalp_mesh(np.array(points, np.float32), np.array(triangles, np.int32))
    scalp = s.scalp
    assert scalp.point_count == 9 and s.scale_area == pytest.approx(1.0)
    corners = 3 * len(triangles)
    with pytest.raises(ValueError, match="^ScalpMesh: expected one UV per triangle corner$"):
        s.set_scalp_mesh(points, triangles, uvs=[(0.0, 0.0)] * (corners - 1))
    assert s.scalp is scalp
    with pytest.raises(ValueError, match="^updateScalpPoints: 2 points for a scalp of 9$"):
        s.update_scalp_points(points[:2])
    s.update_scalp_points(points)
    assert s.scalp is scalp

    serial = s.scale_notice_serial
    s.update_scalp_points([(x * 2, y * 2, z) for x, y, z in points])
    assert s.groom_scale == 2.0 and s.scale_area == pytest.approx(4.0)
    assert s.scale_notice == ("Quorvane: the scalp's area changed 300%: the groom scaled x2.00. "
                              "Set Scale Reference to keep its sizes.")
    assert s.scale_notice_serial == serial + 1
    s.scale_source = "Transform"
    assert s.scale_source == "area"
    s.scale_reference = -5
    assert s.scale_reference == pytest.approx(1.0)
    s.scale_transform = float("nan")
    assert s.scale_transform == 0.0
    s.scale_with_scalp = False
    assert s.scale_source == "off" and s.groom_scale == 1.0
    assert s.scalp_subdivision == 0 and s.reads_time is False


def test_previews_and_readouts(q):
    assert q.GroomSession.from_groom_file(PATCH).hair_look() == {
        "specular": 0.30000001192092896, "roughness": 0.5, "tilt": 3.0, "node": ""}
    s = q.GroomSession()
    assert s.hair_look()["node"] == "color"  # the default graph's HairColor
    assert s.set_live_stroke(True) is False and s.set_live_stroke(True) is False
    assert s.has_preview
    assert s.set_live_stroke(False) is False and not s.has_preview
    with pytest.raises(TypeError, match="^expected a sequence of numbers or a numeric buffer$"):
        s.set_preview_vertex_map("density", "x")
    s.set_preview_vertex_map("density", [0.5, 0.25], channels=3)
    stats = s.stats()
    assert stats["strands"] == 0 and list(stats) == sorted(stats)
    assert s.node_times() == [] and s.node_notes() == []
    with pytest.raises(AttributeError):
        s.has_cards_node = True
    assert q.Groom is q.GroomSession and isinstance(q.Groom(), q.GroomSession)


def test_a_failing_node_in_view_and_evaluate(q, patch):
    s = patch
    # Nothing feeds the patch's Scatter guides.
    s.set_graph_json(with_param(patch_graph(), "scatter", "guideRadius", 1.0))
    v = s.view(time=T1)
    message = "Scatter: guideRadius needs guides on the guides input (a Guides node)"
    assert any(message in e for e in v.errors)
    with pytest.raises(q.GraphError, match=r"^Scatter: guideRadius needs guides"):
        s.evaluate(seconds=T1)
    with pytest.raises(q.GraphError, match=r"^Scatter: guideRadius needs guides"):
        s.evaluate_node("", seconds=T1)
    assert s.evaluate_node("scalp", seconds=T1) is not None


def test_sculpt_input_and_its_refusals(q, patch):
    graph = json.loads(patch.data.graph_json)
    graph["nodes"] += [{"name": "sculpt", "type": "Sculpt", "params": {"strength": 0.5}},
                       {"name": "lonely", "type": "Sculpt"}]
    graph["connections"] += [{"from": "guides", "to": "sculpt", "input": "guides"},
                             {"from": "scalp", "to": "sculpt", "input": "scalp"}]
    patch.set_graph_json(graph)
    fed = patch.sculpt_input("sculpt")  # before any view: fed what a view would feed it
    assert list(fed) == ["guides", "scalp", "strength"] and fed["strength"] == 0.5
    assert isinstance(fed["guides"], q.GuideSet) and len(fed["guides"]) > 0
    assert isinstance(fed["scalp"], q.ScalpMesh)
    viewed = q.GroomSession.from_groom_file(PATCH)
    viewed.set_graph_json(graph)
    first = viewed.view()
    assert len(viewed.sculpt_input("sculpt")["guides"]) == len(fed["guides"])
    after = patch.view()  # reports as a first view does
    assert after.errors == first.errors == [] and after.messages == first.messages
    assert after.versions == first.versions
    for node, message in [
        ("nope", "^the graph has no node named 'nope'$"),
        ("", "^the graph has no node named ''$"),
        ("guides", "^node 'guides' is a Guides, not a Sculpt node$"),
        ("lonely", "^Sculpt node 'lonely' is fed no guides$"),
    ]:
        with pytest.raises(RuntimeError, match=message):
            patch.sculpt_input(node)


def test_simulation_feed_progress_and_presets(q):
    s = simulate_session(q)
    assert s.simulate_nodes() == ["sim"]
    seen = []
    s.set_simulation_feed(lambda t: seen.append(t))  # None: the time was set
    result = s.simulate_to(3)
    assert list(result) == ["frames", "cancelled", "milliseconds", "errors"]
    assert result["frames"] >= 3 and not result["cancelled"] and result["errors"] == [] and seen
    status = s.simulation_status()[0]
    assert status["node"] == "sim" and len(status["stamp"]) == 16 and status["ranges"]
    assert s.simulated_frame("sim", 999) is None and s.simulated_frame("sim", 3) is not None
    assert len(s.simulation_stamp("sim")) == 16

    s.invalidate_simulation()
    s.set_simulation_feed(lambda t: 0)
    assert s.simulate_to(2)["errors"] == []
    s.invalidate_simulation()
    s.set_simulation_feed(lambda t: [])
    errors = s.simulate_to(2)["errors"]
    assert errors and errors[-1].startswith("simulation: ") and "list" in errors[-1]
    s.set_simulation_feed(None)
    s.invalidate_simulation()
    result = s.simulate_to(5, progress=lambda done, count: False)
    assert result["frames"] == 1 and result["cancelled"] is True

    def raising(t):
        raise KeyError("feed broke")

    s.invalidate_simulation()
    s.set_simulation_feed(raising)
    errors = s.simulate_to(2)["errors"]
    assert errors and errors[-1].startswith("simulation: ") and "feed broke" in errors[-1]

    # Every Python session holds a graph (a refused text keeps the one before), so none answers "the groom has
    # no graph": the default graph has no Simulate node, and nothing is stepped.
    fresh = q.GroomSession()
    with pytest.raises(q.GraphError):
        fresh.set_graph_json("{")
    assert fresh.simulate_nodes() == []
    assert fresh.simulate_to(3) == {"frames": 0, "cancelled": False, "milliseconds": 0.0, "errors": []}
    assert [p["name"] for p in q.simulate_presets()] == ["default", "fur"]
    assert list(q.simulate_presets()[0]) == ["name", "title", "description"]
    assert "rootStiffness" in q.simulate_preset_params("fur")
    with pytest.raises(ValueError, match=r"^no Simulate preset 'Fur' \(default, fur\)$"):
        q.simulate_preset_params("Fur")


def test_a_stepping_past_what_memory_holds_is_refused_by_every_call_that_steps(q):
    # Every stepped frame stays cached: frame 2147483647 (where a later time is held) would grow the process until
    # it dies. Each call refuses it before the first frame, naming the frame, and steps on as before afterwards.
    far = 3e9 / 24.0
    refusal = "simulation: simulating to frame 2147483647 (Simulate 'sim' 2147483647 frames) needs "

    def view(s, seconds):
        return " | ".join(s.view(time=seconds).errors)

    def evaluate(s, seconds):
        try:
            s.evaluate(seconds=seconds)
        except RuntimeError as error:
            return str(error)
        return ""

    def simulate_to(s, seconds):
        return " | ".join(s.simulate_to(min(round(seconds * 24.0), 2**31 - 1))["errors"])

    for call in (view, evaluate, simulate_to):
        s = simulate_session(q)
        assert call(s, far).startswith(refusal), call.__name__
        assert s.simulation_status()[0]["frames"] == 0, call.__name__
        assert call(s, 3 / 24.0) == "", call.__name__
        assert s.simulation_status()[0]["ranges"] == [(1, 3)], call.__name__


def test_a_feed_may_set_inputs_but_not_reenter_or_share_the_session(q):
    s = simulate_session(q)
    answers = {}

    def feed(t):
        s.set_controls({"x": float(t)})  # setters work from the feed
        try:
            s.view(time=t)
        except RuntimeError as error:
            answers["same"] = str(error)

        def elsewhere():
            try:
                s.view(time=t)
            except RuntimeError as error:
                answers["other"] = str(error)
            try:
                s.set_controls({})
            except RuntimeError as error:
                answers["other setter"] = str(error)

        thread = threading.Thread(target=elsewhere)
        thread.start()
        thread.join()
        return True

    s.set_simulation_feed(feed)
    assert s.simulate_to(2)["errors"] == []
    assert answers == {
        "same": "the session is evaluating: a simulation feed only sets inputs",
        "other": "the session is busy in another thread",
        "other setter": "the session is busy in another thread",
    }
    s.set_simulation_feed(None)
    assert s.view(time=T1).errors == []  # the mark is gone once the call returns


def test_another_thread_runs_while_a_view_evaluates(q):
    s = q.GroomSession.from_groom_file(PATCH)
    s.set_graph_json(with_param(patch_graph(), "scatter", "density", 4000))
    _, during = counts_during(lambda: s.view(time=T1))
    assert during > 0


def test_hair_look_helpers(q):
    lobes = q.hair_lobes(0.6, 0.5)
    assert lobes == {"specular_tint": 1.0, "roughness": 0.30000001192092896,
                     "azimuthal_roughness": 0.20000000298023224, "ior": 1.5499999523162842, "shift": 3.0}
    assert q.hair_lobes(-0.3, 0.5)["specular_tint"] == -1.0
    assert q.melanin_color(0.35, 0.2) == q.DEFAULT_HAIR_COLOR
    assert q.melanin_color(0, 0) == [1.0, 1.0, 1.0]
    assert q.melanin_color(0.5, 0.5, [1, 0, 1])[1] == 0.0
    assert q.wet_shading(2.0) == q.wet_shading(1.0) == {"absorption": 2.0, "specular": 1.25, "roughness": 0.5}
    assert q.vary_hair_color([0.2, 0.4, 1.5], 0, 1, 1) == pytest.approx([0.2, 0.4, 1.0])
    assert q.vary_hair_color([0.5, 0.5, 0.5], 0.3, 2.0, 1) == [0.5, 0.5, 0.5]
    assert q.hair_appearance_color([1, 1, 1]) == [1.0, 1.0, 1.0]
    c = [0.3, 0.1, 0.05]
    assert q.hair_base_of_appearance(q.hair_appearance_color(c)) == pytest.approx(c, rel=1e-4)
    assert (q.HAIR_FULL_SPECULAR, q.HAIR_ROUGHNESS_MIN, q.HAIR_ROUGHNESS_RANGE) == (
        0.30000001192092896, 0.10000000149011612, 0.4000000059604645)
    assert (q.DEFAULT_HAIR_SPECULAR, q.DEFAULT_HAIR_ROUGHNESS, q.DEFAULT_HAIR_TILT) == (0.30000001192092896, 0.5, 3.0)
    assert q.ARNOLD_BASE_COLOR_GAMMA == 1.0839999914169312
    assert (q.WET_ABSORPTION, q.WET_SPECULAR, q.WET_ROUGHNESS) == (1.0, 0.25, 0.5)
    for bad in ([1, 2], "abc", None):
        with pytest.raises(TypeError):
            q.hair_appearance_color(bad)


def test_hierarchies_go_in_and_come_out_as_copies(q):
    h = q.GuideHierarchy()
    group = h.add_group("primary")
    first = h.add_guide(group, [(0.0, 0.0, 0.1 * k) for k in range(5)])
    s = q.GroomSession.from_groom_file(PATCH)
    s.set_hierarchy(h)
    h.add_guide(group, [(0.5, 0.0, 0.1 * k) for k in range(5)])  # not seen until set again
    v = s.view(time=T1)
    assert len(v.hierarchy) == 1 and v.hierarchy.guide(first) is not None
    copy = v.hierarchy
    copy.remove_guides([first])
    assert len(v.hierarchy) == 1 and len(s.hierarchy()) == 1
    s.set_hierarchy_json(h.to_json())
    assert len(s.view(time=T1).authored_hierarchy) == 2
    s.set_preview_hierarchy(q.GuideHierarchy(), final=True)
    assert s.has_preview and len(s.view(time=T1).hierarchy) == 0
    s.set_preview_hierarchy(None, True)
    assert not s.has_preview and len(s.view(time=T1).hierarchy) == 2
    s.set_hierarchy(None)
    assert s.hierarchy() is None


def test_sessions_of_groom_data_and_files(q, tmp_path):
    f = q.read_groom_file(PATCH)
    data = f.data if hasattr(f, "data") else None
    if data is None:
        pytest.skip("the groom file's data is not exposed")
    s = q.GroomSession(data)
    assert s.view(time=q.frame_to_seconds(1, 24.0)).errors == []
    text = json.dumps(patch_graph())
    s.set_graph_json(text)
    assert s.data.graph_json == text
    data.graph_json = "{"
    with pytest.raises(q.GraphError):
        q.GroomSession(data)
    assert s.data.graph_json == text  # the session copied its data
    bad = q.GroomData()
    bad.hierarchy_json = "not json"
    with pytest.raises(RuntimeError):
        q.GroomSession(bad)
    missing = str(tmp_path / "missing.groom")
    with pytest.raises(q.GroomFileError, match="^cannot read '%s': No such file or directory$" % missing):
        q.GroomSession.from_groom_file(missing)
    s = q.GroomSession.from_groom_file(PATCH)
    assert s.frames_per_second == 24.0
    s.frames_per_second = 23.976
    assert s.frames_per_second == 24000 / 1001
    d = s.data
    del s
    assert d.graph_json  # the data keeps its session alive
