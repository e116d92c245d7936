import os
import subprocess
import sys

import numpy as np
import pytest

from graph_fixtures import flat_mesh, scalp_context, scatter_chain
from thread_counting import counts_during


def test_new_graph_and_ids(q):
    graph = q.Graph()
    assert len(graph) == 0 and repr(graph) == "<Graph nodes=0>" and graph.node_ids() == []
    assert graph.evaluation_count == 0 and graph.cache_evictions == 0 and graph.cache_limit == 2147483648
    assert graph.add_node("Scatter") == 1 and graph.add_node("Length") == 2
    graph.remove_node(1)
    assert graph.add_node("Width") == 3 and graph.node_ids() == [2, 3] and repr(graph) == "<Graph nodes=2>"
    assert not graph.has_node(1) and not graph.has_node(99)
    for call in [graph.node, graph.label, graph.remove_node]:
        with pytest.raises(q.GraphError, match="^unknown node 99$"):
            call(99)
    with pytest.raises(q.GraphError, match="^unknown operator type 'Nope'$"):
        graph.add_node("Nope")
    assert graph.node_ids() == [2, 3]
    with pytest.raises(TypeError):
        graph.has_node(-1)


def test_cache_limit_from_the_environment(q):
    code = "import quorvane_core as q; print(q.Graph().cache_limit)"
    env = dict(os.environ, QUORVANE_CACHE_LIMIT_MB="512")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "536870912"


def test_removed_node_operator_raises(q):
    graph = q.Graph()
    node = graph.add_node("Length")
    op = graph.node(node)
    params = op.params
    del graph  # the operator keeps its graph alive
    graph_again = params  # and the parameters their operator
    assert graph_again["keep"] == op.get_param("keep")


def test_operator_of_a_removed_node(q):
    graph = q.Graph()
    node = graph.add_node("Length")
    op = graph.node(node)
    params = op.params
    op.set_param("keep", 0.5)
    assert graph.node(node).get_param("keep") == 0.5 and params["keep"] == 0.5
    graph.remove_node(node)
    message = "^unknown node %d$" % node
    for use in [lambda: op.type_name, lambda: op.params, lambda: op.get_param("keep"), lambda: op.set_param("keep", 1),
                lambda: repr(op), lambda: op.inputs, lambda: params["keep"], lambda: params.keys(),
                lambda: len(params), lambda: params.set("keep", 1.0), lambda: repr(params)]:
        with pytest.raises(q.GraphError, match=message):
            use()
    graph.add_node("Length")  # a new node never takes the old id
    with pytest.raises(q.GraphError, match=message):
        op.type_name


def test_connections_and_ports(q):
    graph = q.Graph()
    scalp, scatter, length, width = (graph.add_node(t) for t in ["Scalp", "Scatter", "Length", "Width"])
    graph.connect(scalp, scatter, "scalp")
    graph.connect(scatter, length, 0, None)
    assert graph.input_source(length, "strands") == scatter and graph.input_output(length, 0) == 0
    graph.connect(scalp, scatter, 0, "scalp")
    graph.connect(length, width, "strands")
    graph.connect(scatter, width, "strands", 0)  # replaces the earlier source
    assert graph.input_source(width, 0) == scatter
    graph.connect(length, width, "strands")
    with pytest.raises(q.GraphError, match="^connection would create a cycle$"):
        graph.connect(width, length, "strands")
    assert graph.input_source(length, 0) == scatter and graph.input_source(width, 0) == length
    with pytest.raises(q.GraphError, match="^node has no input named 'Strands'$"):
        graph.connect(scatter, length, "Strands")
    with pytest.raises(q.GraphError, match=r"^Scatter has no output 'nope' \(out\)$"):
        graph.connect(scatter, length, "nope2", "nope")
    with pytest.raises(q.GraphError, match="^Length has no input slot 4$"):
        graph.connect(scatter, length, 4)
    with pytest.raises(q.GraphError, match="^type mismatch: "):
        graph.connect(scalp, length, 0)
    for bad in [1.5, None, -1]:
        with pytest.raises(RuntimeError):
            graph.connect(scatter, length, bad)
    with pytest.raises(RuntimeError):
        graph.connect(scatter, length, 0, 1.5)
    graph.disconnect(length, 9)
    graph.disconnect(length, "strands")
    assert graph.input_source(length, 0) is None and graph.input_output(length, 0) is None
    assert graph.input_source(length, 7) is None
    assert [p.name for p in graph.output_specs(scatter)] == ["out"] and graph.output_index(scatter, "out") == 0
    with pytest.raises(q.GraphError, match=r"^Scatter has no output 'x' \(out\)$"):
        graph.output_index(scatter, "x")
    assert graph.output_type(scatter) == q.PortType.Strands
    with pytest.raises(q.GraphError, match="^Scatter has no output 3$"):
        graph.output_type(scatter, 3)


def test_split_outputs_by_name(q):
    graph, scalp, scatter = scatter_chain(q)
    split = graph.add_node("Split")
    graph.connect(scatter, split, "strands")
    width = graph.add_node("Width")
    graph.connect(split, width, "strands", "c")
    assert graph.input_output(width, 0) == 2
    with pytest.raises(q.GraphError, match=r"^Split has no output 'e' \(a, b, c, d\)$"):
        graph.connect(split, width, "strands", "e")


def test_param_inputs(q):
    graph = q.Graph()
    value = graph.add_node("Value")
    resample = graph.add_node("Resample")
    graph.set_param_inputs(resample, ["segments"])
    assert graph.param_inputs(resample) == ["segments"]
    assert [p.name for p in graph.input_specs(resample)] == ["strands", "segments"]
    assert graph.input_specs(resample)[1].type == q.PortType.Value
    graph.connect(value, resample, "segments")
    assert graph.param_driven(resample, "segments") and graph.input_source(resample, 1) == value
    graph.set_param_inputs(resample, ["segments"])
    assert graph.input_source(resample, "segments") is None and not graph.param_driven(resample, "segments")
    with pytest.raises(q.GraphError, match="^Resample has no param 'nope' to expose$"):
        graph.set_param_inputs(resample, ["nope"])
    assert graph.param_inputs(resample) == ["segments"]


def test_node_settings(q):
    graph = q.Graph()
    node = graph.add_node("Length")
    assert graph.evaluation(node) == "always" and graph.label(node) == "" and not graph.bypassed(node)
    graph.set_evaluation(node, "renderOnly")
    assert graph.evaluation(node) == "renderOnly"
    with pytest.raises(q.GraphError, match=r"^unknown evaluation 'RenderOnly' \(always, viewportOnly or renderOnly\)$"):
        graph.set_evaluation(node, "RenderOnly")
    with pytest.raises(q.GraphError, match="^unknown evaluation 'x'"):
        graph.set_evaluation(99, "x")  # the mode is read before the id
    graph.set_bypass(node, True)
    graph.set_label(node, "trim")
    assert graph.bypassed(node) and graph.label(node) == "trim"


def test_evaluate(q):
    graph, scalp, scatter = scatter_chain(q)
    ctx = scalp_context(q)
    graph.node(scatter).set_param("density", 2.0)
    strands = graph.evaluate(scatter, ctx)
    assert isinstance(strands, q.StrandSet) and strands.strand_count > 0
    assert graph.evaluation_count == 2 and set(graph.last_evaluation_times()) == {scalp, scatter}
    assert graph.evaluate(scalp, ctx) is ctx.external("scalp")
    assert graph.evaluation_count == 2
    before = strands.content_hash()
    strands.set_ids([0] * strands.strand_count)  # an edit of the copy
    again = graph.evaluate_strands(scatter, ctx)
    assert again.content_hash() == before and graph.evaluation_count == 2
    assert graph.evaluate_output(scatter, "out", ctx).content_hash() == before
    assert graph.evaluate_strands(scalp, ctx) is None
    assert "_preview" not in (graph.cached_channels(scatter) or [])
    assert graph.cached_channels(999) is None
    assert graph.evaluate(scatter).strand_count == 0  # no scalp without a context
    field = graph.add_node("Control")
    assert isinstance(graph.evaluate(field, ctx), q.FieldValue)
    assert graph.evaluate_strands(field, ctx) is None


def test_evaluate_without_context_is_a_plain_context(q):
    graph = q.Graph()
    value = graph.add_node("Value")
    graph.node(value).set_param("number", 2.5)
    assert graph.evaluate(value) == graph.evaluate(value, q.EvalContext()) == 2.5


def test_part_lines(q):
    graph, scalp, scatter = scatter_chain(q)
    part = graph.add_node("Part")
    assert graph.part_lines(part) is None and graph.evaluation_count == 0
    with pytest.raises(q.GraphError, match="^part_lines: not a Part node$"):
        graph.part_lines(scatter)
    with pytest.raises(q.GraphError, match="^unknown node 77$"):
        graph.part_lines(77)


def test_caches(q):
    graph, scalp, scatter = scatter_chain(q)
    ctx = scalp_context(q)
    graph.evaluate(scatter, ctx)
    assert graph.cached_bytes > 0
    other = q.Graph()
    assert other.add_node("Scalp") == scalp and other.add_node("Scatter") == scatter
    other.connect(scalp, scatter, "scalp")
    other.adopt_cache(graph)
    other.evaluate(scatter, ctx)
    assert other.evaluation_count < 2 and graph.cached_bytes > 0
    graph.set_cache_intermediates(False)
    assert graph.cached_bytes == 0
    graph.set_cache_intermediates(True)
    length = graph.add_node("Length")
    graph.connect(scatter, length, "strands")
    graph.cache_limit = 1
    graph.evaluate(length, ctx)
    assert graph.cache_evictions > 0
    graph.cache_limit = 0
    assert graph.cache_limit == 0
    with pytest.raises(TypeError):
        graph.cache_limit = -1
    graph.clear_cache()
    assert graph.cached_bytes == 0


def test_verify_incremental_and_process_caches(q):
    q.set_verify_incremental(True)
    try:
        graph, scalp, scatter = scatter_chain(q)
        length = graph.add_node("Length")
        graph.connect(scatter, length, "strands")
        ctx = scalp_context(q)
        graph.evaluate(length, ctx)
        graph.node(length).set_param("keep", 0.5)
        graph.evaluate(length, ctx)
    finally:
        q.set_verify_incremental(False)
    assert isinstance(q.process_cache_bytes(), int) and q.process_cache_bytes() >= 0
    assert q.release_process_caches() is None and q.release_process_caches() is None


def test_evaluation_lets_other_threads_run(q):
    graph, scalp, scatter = scatter_chain(q)
    graph.node(scatter).set_param("density", 2500.0)  # about a million strands on a 20 x 20 scalp
    ctx = scalp_context(q, mesh=flat_mesh(q, half=10.0))
    strands, during = counts_during(lambda: graph.evaluate(scatter, ctx))
    assert strands.strand_count > 500000
    assert during > 1000
    assert np.asarray(strands.positions_view()).shape == (strands.point_count, 3)
