import os

import numpy as np
import pytest

from graph_fixtures import flat_mesh, scatter_chain

PATCH = os.path.join(os.path.dirname(__file__), "..", "..", "..", "examples", "patch", "patch.groom")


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
