import json
import os

import numpy as np
import pytest

from graph_fixtures import PATCH_GRAPH, flat_mesh, scatter_chain

PATCH = os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "examples", "patch", "patch.groom")


def test_patch_groom_session(q, tmp_path):
    groom = q.read_groom_file(PATCH)
    doc = q.load_graph_json(groom.data.graph_json)
    assert doc.names == ["guides", "interpolate", "length", "output", "scalp", "scatter", "width"]
    inputs = q.ExternalInputs()
    inputs.set_groom(scalp=groom.data.scalp, guides=groom.data.guides)
    ctx = q.EvalContext(time=q.frame_to_seconds(1, 24.0), externals=inputs)
    first = doc.evaluate(ctx)
    positions = np.asarray(first.positions_view())
    assert positions.dtype == np.float32 and positions.shape == (first.point_count, 3) and first.strand_count > 0
    runs = doc.graph.evaluation_count
    again = doc.evaluate(ctx)
    assert doc.graph.evaluation_count == runs
    assert np.shares_memory(positions, np.asarray(again.positions_view()))
    doc.op("length").set_param("keep", 0.5)
    second = doc.evaluate(ctx)
    assert doc.graph.evaluation_count == runs + 3  # length, width and output: nothing grows again
    assert second.strand_count == first.strand_count and second.point_count == first.point_count
    assert not np.array_equal(positions, np.asarray(second.positions_view()))
    target = tmp_path / "patch.usda"
    with q.UsdCurvesWriter(str(target), "patch") as writer:
        writer.write_frame(1.0, first, groom.data.scalp)
        writer.write_frame(2.0, second, groom.data.scalp)
        assert writer.frame_count() == 2
    text = target.read_text()
    assert "BasisCurves" in text and "patch" in text


def test_groom_inputs_are_shared(q):
    mesh = flat_mesh(q)
    parts = q.PartSet()
    parts.add("a", [(-4, 0, 0), (4, 0, 0)], mesh)
    lines = q.PartLines(parts, mesh)
    pins = q.FlowSet()
    pins.add_pin(mesh, mesh.closest_point((0.3, 0.3, 0)), (1, 0, 0))
    flow = q.FlowField(pins, mesh)
    hierarchy = q.GuideHierarchy()
    hierarchy.add_guide(hierarchy.add_group("g"), [(0, 0, 0), (0, 0, 1)])
    inputs = q.ExternalInputs()
    inputs.set_groom(scalp=mesh, hierarchy=hierarchy, parts=lines, flow=flow)
    assert inputs.find("parts") is lines and inputs.hash_of("parts") == lines.content_hash()
    assert inputs.find("flow") is flow and inputs.hash_of("flow") == flow.content_hash()
    # The hierarchy, which Python may edit while an evaluation reads it unlocked, is copied.
    assert inputs.find("hierarchy") is not hierarchy and inputs.find("hierarchy").to_json() == hierarchy.to_json()
    assert inputs.hash_of("hierarchy") == hierarchy.content_hash()
    empty = q.ExternalInputs()
    empty.set_groom(hierarchy=q.GuideHierarchy(), parts=q.PartLines(q.PartSet(), mesh))
    assert empty.find("hierarchy") is None and empty.find("parts") is None
    with pytest.raises(TypeError):
        empty.set_groom(parts=flow)


def test_part_lines_of_a_part_node(q):
    mesh = flat_mesh(q)
    parts = q.PartSet()
    parts.add("a", [(-4, 0, 0), (4, 0, 0)], mesh)
    lines = q.PartLines(parts, mesh)
    inputs = q.ExternalInputs()
    inputs.set_groom(scalp=mesh, parts=lines)
    graph, scalp, scatter = scatter_chain(q)
    part = graph.add_node("Part")
    graph.connect(scatter, part, "strands")
    ctx = q.EvalContext(externals=inputs)
    assert graph.node(part).get_param("partsFrom") == "painted"
    assert graph.part_lines(part, ctx) is lines
    assert graph.part_lines(part) is None  # no scalp without a context
    assert graph.evaluate(part, ctx).strand_count > 0


def compound_width_graph(width):
    """Scalp, Scatter, then a Compound holding one Width whose width is `width`. Its repeat of 2 keeps it a Compound
    in a session, which otherwise lays a plain Compound's nodes out as graph nodes; Width sets the widths, so the
    second pass gives what the first did."""
    inner = {"nodes": [{"name": "in", "type": "Input", "params": {"name": "strands", "type": "Strands"}},
                       {"name": "w", "type": "Width", "params": {"width": width}}],
             "connections": [{"from": "in", "to": "w", "input": "strands"}], "output": "w"}
    definition = {"graph": inner, "inputs": [{"name": "strands", "type": "Strands"}]}
    return {"nodes": [{"name": "scalp", "type": "Scalp"}, {"name": "scatter", "type": "Scatter"},
                      {"name": "c", "type": "Compound", "params": {"definition": json.dumps(definition), "repeat": 2}}],
            "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"},
                            {"from": "scatter", "to": "c", "input": "strands"}],
            "output": "c"}


@pytest.mark.parametrize("through", ["graph", "session"])
@pytest.mark.parametrize("change", ["frame", "texture"])
def test_a_compound_follows_what_its_inner_params_read(q, tmp_path, through, change):
    image = tmp_path / "width.pgm"

    def save(value, stamp):
        image.write_bytes(b"P5\n4 4\n255\n" + bytes([value]) * 16)
        os.utime(image, (stamp, stamp))

    save(255, 1_000_000_000)
    width = {"expression": "$frame * 0.01 + 0.01"} if change == "frame" else {"texture": str(image)}
    graph = compound_width_graph(width)
    groom = q.read_groom_file(PATCH)
    if through == "graph":
        doc = q.load_graph_json(json.dumps(graph))
        inputs = q.ExternalInputs()
        inputs.set_groom(scalp=groom.data.scalp, guides=groom.data.guides)
    else:
        session = q.GroomSession.from_groom_file(PATCH)
        session.set_graph_json(graph)
    frames = (1, 5) if change == "frame" else (1, 1)
    roots = []
    for step, frame in enumerate(frames):
        if step == 1 and change == "texture":
            save(40, 1_000_000_500)
        time = q.frame_to_seconds(frame, 24.0)
        if through == "graph":
            strands = doc.evaluate(q.EvalContext(time=time, externals=inputs))
        else:
            view = session.view(time=time)
            assert not view.errors
            strands = view.strands
        roots.append(float(np.asarray(strands.widths_view())[0]))
    expected = (0.02, 0.06) if change == "frame" else (1.0, 40 / 255)
    assert roots == pytest.approx(expected, rel=1e-5)


def without_output(q, how):
    """The patch graph saved with no output node, in each way a script leaves one."""
    if how == "edit":
        # A graph edit that removed the output leaves the member out.
        edit = q.GraphEdit(json.dumps(PATCH_GRAPH))
        edit.remove_node("output")
        assert "output" not in json.loads(edit.to_json())
        return edit.to_json()
    doc = q.load_graph_json(PATCH_GRAPH)
    if how == "removed":
        doc.remove_node(doc.name_of(doc.output))
    else:
        doc.output = 12345  # an id no node carries
    return q.save_graph_json(doc)


@pytest.mark.parametrize("how", ["removed", "unknown id", "edit"])
def test_a_graph_saved_without_its_output_reads_back(q, how):
    text = without_output(q, how)
    doc = q.load_graph_json(text)
    assert doc.output == 0 and "width" in doc.names
    saved = q.save_graph_json(doc)
    assert json.loads(saved)["output"] == ""
    assert q.save_graph_json(q.load_graph_json(saved)) == saved
    with pytest.raises(q.GraphError, match="^the document has no output node$"):
        doc.evaluate()

    session = q.GroomSession.from_groom_file(PATCH)
    session.set_graph_json(text)
    assert any("the document has no output node" in e for e in session.view().errors)
    # Plugged again, the same session evaluates.
    doc.set_output("width")
    session.set_graph_json(q.save_graph_json(doc))
    view = session.view()
    assert view.errors == [] and view.strands.strand_count > 0
