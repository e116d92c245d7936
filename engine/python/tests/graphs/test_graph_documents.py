import json

import pytest

from graph_fixtures import PATCH_GRAPH, four_guides, flat_mesh


def test_default_graph_forms(q):
    default = q.GraphDocument()
    for text in ["", "  \n", None, "{}", {}]:
        doc = q.load_graph_json(text)
        assert doc.names == default.names and doc.to_json() == default.to_json()
    assert q.default_graph() == json.loads(q.default_graph_json())
    assert q.save_graph_json(default) == default.to_json()
    assert repr(default) == "<GraphDocument nodes=%d>" % len(default.names)
    with pytest.raises(RuntimeError):
        q.load_graph_json("{not json")
    with pytest.raises(q.GraphError):
        q.load_graph_json({"nodes": [{"name": "a", "type": "Nope"}]})


def test_names_and_lookups(q):
    doc = q.load_graph_json({"nodes": [{"name": "b", "type": "Length"}, {"name": "Z", "type": "Width"},
                                       {"name": "a", "type": "Length"}], "output": "b"})
    assert doc.names == ["Z", "a", "b"] and list(doc.nodes_by_name) == ["Z", "a", "b"]
    assert doc.node("b") == doc.output and doc.name_of(doc.output) == "b" and doc.name_of(999) == ""
    assert doc.has("a") and not doc.has("A")
    with pytest.raises(q.GraphError, match="^unknown node 'x'$"):
        doc.node("x")
    with pytest.raises(q.GraphError, match="^unknown node 'x'$"):
        doc.set_output("x")
    assert doc.output == doc.node("b")
    doc.set_output("a")
    assert doc.output == doc.node("a")
    doc.output = 12345
    assert doc.output == 12345
    assert doc.op("Z").type_name == "Width" and isinstance(doc.graph, q.Graph) and len(doc.graph) == 3


def test_add_rename_remove(q):
    doc = q.load_graph_json(PATCH_GRAPH)
    new = doc.add_node("trim", "Length")
    assert doc.node("trim") == new and doc.graph.label(new) == "trim"
    with pytest.raises(q.GraphError, match="^a node named 'trim' already exists$"):
        doc.add_node("trim", "Nope")  # the name is checked before the type
    with pytest.raises(q.GraphError, match="^unknown operator type 'Nope'$"):
        doc.add_node("other", "Nope")
    assert not doc.has("other")
    with pytest.raises(q.GraphError, match="^a node named 'trim' already exists$"):
        doc.rename_node("trim", "trim")
    with pytest.raises(q.GraphError, match="^unknown node 'nope'$"):
        doc.rename_node("nope", "fresh")
    doc.rename_node("trim", "cut")
    assert doc.node("cut") == new and not doc.has("trim") and doc.graph.label(new) == "cut"
    doc.remove_node("cut")
    assert not doc.has("cut") and not doc.graph.has_node(new)
    doc.remove_node("output")
    assert doc.output == 0
    with pytest.raises(q.GraphError, match="^the document has no output node$"):
        doc.evaluate()


def test_connect_by_name(q):
    doc = q.load_graph_json(PATCH_GRAPH)
    doc.add_node("extra", "Width")
    doc.connect("length", "extra", 0)
    first = doc.graph.input_source(doc.node("extra"), 0)
    doc.connect("interpolate", "extra", "strands", "out")
    assert first == doc.node("length") and doc.graph.input_source(doc.node("extra"), 0) == doc.node("interpolate")
    with pytest.raises(q.GraphError, match="^node has no input named 'Strands'$"):
        doc.connect("length", "extra", "Strands")
    with pytest.raises(q.GraphError, match="^unknown node 'nope'$"):
        doc.connect("nope", "extra", 0)
    for bad in [1.5, None]:
        with pytest.raises(RuntimeError):
            doc.connect("length", "extra", bad)
    doc.disconnect("extra", "strands")
    assert doc.graph.input_source(doc.node("extra"), 0) is None


def test_evaluate_and_resolutions(q):
    doc = q.load_graph_json(PATCH_GRAPH)
    inputs = q.ExternalInputs()
    inputs.set_groom(scalp=flat_mesh(q), guides=four_guides(q))
    strands = doc.evaluate(q.EvalContext(externals=inputs))
    assert strands.strand_count > 0
    assert doc.strand_resolution("scatter") == (0, None)
    assert "Resample" in doc.strand_resolution_note("scatter") and doc.strand_resolution_note("length") == ""
    resampled = q.load_graph_json(q.default_graph_json())
    segments, resample = resampled.strand_resolution("scatter")
    assert segments > 0 and resample == "resample"
    names = [name for name, ms in doc.node_times()]
    assert sorted(names) == doc.names and all(ms >= 0.0 for _, ms in doc.node_times())
    doc.set_output("scalp")
    assert doc.evaluate(q.EvalContext(externals=inputs)) is None


def test_operator_of_a_removed_named_node(q):
    doc = q.load_graph_json(PATCH_GRAPH)
    op = doc.op("length")
    params = op.params
    doc.remove_node("length")
    with pytest.raises(q.GraphError, match="^unknown node "):
        op.get_param("keep")
    with pytest.raises(q.GraphError, match="^unknown node "):
        params.keys()
    graph = q.load_graph_json(PATCH_GRAPH).graph  # the graph keeps its document alive
    assert len(graph) == len(PATCH_GRAPH["nodes"])


def test_catalog_and_shortcuts(q):
    specs = q.operator_specs()
    assert json.loads(q.operator_specs_json()) == specs and len(specs) == len(q.operator_type_names())
    categories = q.node_categories()
    assert categories[0] == {"id": "source", "title": "Sources"}
    maya = q.shortcuts()
    assert len(maya) == 23 and maya == q.shortcuts("maya")
    assert maya[0]["id"] == "brush.radius" and maya[-1]["id"] == "graph.menu"
    assert list(maya[0]) == ["id", "context", "keys", "action", "hotkey_set"]
    assert len(q.shortcuts("")) == 47 and q.shortcuts("Maya") == q.shortcuts("") == q.shortcuts("other")
    assert 0 < len(q.shortcuts("app")) < 47 and 0 < len(q.shortcuts("blender")) < 47


def test_graph_edit_basics(q):
    edit = q.GraphEdit("")
    assert edit.node_names() == [] and edit.to_json() == "{}" and edit.output_node() == ""
    for text in ["[]", "{"]:
        with pytest.raises(q.GraphError, match="^the graph is not a JSON object$"):
            q.GraphEdit(text)
    assert edit.unique_name("Scatter") == "scatter"
    first, second = edit.add_node("Scatter"), edit.add_node("Scatter")
    assert (first, second) == ("scatter", "scatter1") and edit.unique_name("Scatter") == "scatter2"
    nodes = json.loads(edit.to_json())["nodes"]
    assert [n["ui"]["x"] for n in nodes] == [0.0, 240.0]
    assert edit.node_type("scatter") == "Scatter" and edit.has_node("scatter1")
    with pytest.raises(q.GraphError, match="^no node named 'x'$"):
        edit.node_type("x")
    with pytest.raises(q.GraphError, match="^a node named 'scatter1' exists$"):
        edit.rename_node("scatter", "scatter1")
    with pytest.raises(q.GraphError, match="^a node needs a name$"):
        edit.rename_node("scatter", "")
    assert edit.moved_nodes() == []
    edit.rename_node("scatter", "grow")
    assert edit.moved_nodes() == [("scatter", "grow")]
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        edit.update_library_node("grow", "big")
    with pytest.raises(q.GraphError, match="^grow is not a Compound or a Script node$"):
        edit.update_library_node("grow")
    with pytest.raises(TypeError):
        edit.add_node("Length", x="left")


@pytest.mark.parametrize("value", [float("inf"), float("-inf"), float("nan")])
def test_non_finite_sizes_and_positions_are_refused(q, value):
    # Written to JSON they would come back as null.
    edit = q.GraphEdit("")
    edit.add_node("Scatter")
    before = edit.to_json()
    graph = json.dumps({"nodes": [{"name": "c", "type": "Compound", "params": {}}], "output": "c"})
    size_calls = [
        ("update_library_node: 'groom_size'", lambda: edit.update_library_node("scatter", value)),
        ("fit_preset_json: 'size'", lambda: q.fit_preset_json(before, value)),
        ("preset_graph_json: 'size'", lambda: q.preset_graph_json(before, value)),
        ("insert_preset_json: 'size'", lambda: q.insert_preset_json(before, before, value)),
        ("default_graph_json_for: 'size'", lambda: q.default_graph_json_for(value)),
        ("node_file_from_compound: 'size'", lambda: q.node_file_from_compound(graph, "c", "", value)),
    ]
    for named, call in size_calls:
        with pytest.raises(ValueError, match="^" + named + " has a value that is not a finite number$"):
            call()
    for axis in ["x", "y"]:
        with pytest.raises(ValueError, match="^add_node: '" + axis + "' has a value that is not a finite number$"):
            edit.add_node("Length", **{axis: value})
    assert edit.to_json() == before


@pytest.mark.parametrize("size", [float("nan"), float("inf"), float("-inf"), 0.0, -40.0])
def test_a_groom_size_that_is_no_positive_number_fits_nothing(q, size):
    # The node is added with its own defaults, as without a size.
    for node_type in ["Curl", "Clump", "Scatter"]:
        plain, sized = q.GraphEdit(""), q.GraphEdit("")
        plain.add_node(node_type)
        assert sized.add_node(node_type, groom_size=size) == node_type.lower()
        assert sized.to_json() == plain.to_json()
        fitted = q.GraphEdit("")
        fitted.add_node(node_type, groom_size=40.0)
        assert fitted.to_json() != plain.to_json()


def test_graph_edit_connections(q):
    edit = q.GraphEdit(json.dumps(PATCH_GRAPH))
    assert edit.node_names() == [n["name"] for n in PATCH_GRAPH["nodes"]] and edit.output_node() == "output"
    assert edit.upstream("length") == ["guides", "interpolate", "scalp", "scatter"]
    with pytest.raises(q.GraphError, match="^connecting width to length would create a cycle$"):
        edit.connect("width", "length", "strands")
    assert edit.disconnect("output", "strands") and not edit.disconnect("output", "strands")
    edit.connect("width", "output", "strands")
    edit.check_connections()
    assert edit.output_type("width") == "Strands"
    edit.add_node("Length", "trim", '{"keep": 0.5}', x=10.0, y=20.0)
    trim = [n for n in json.loads(edit.to_json())["nodes"] if n["name"] == "trim"][0]
    assert trim["ui"] == {"x": 10.0, "y": 20.0} and trim["params"]["keep"] == 0.5
    assert edit.node_version("trim") >= 1 and edit.upgrade_node("trim") is False
    spec = json.loads(edit.node_spec_json("trim"))
    assert spec["inputs"][0]["name"] == "strands"
    channels = edit.channels()
    assert isinstance(channels, dict) and channels == q.graph_channels(edit.to_json())
    edit.remove_node("output")
    assert edit.output_node() == "" and not edit.has_node("output")
    compound = edit.collapse(["length", "width"])
    assert edit.node_type(compound) == "Compound"
    assert sorted(edit.expand(compound)) == ["length", "width"]


def test_graph_analysis_functions(q):
    complete = q.complete_graph_json(json.dumps(PATCH_GRAPH))
    assert q.complete_graph_json(complete) == complete
    edit = q.GraphEdit(json.dumps(PATCH_GRAPH))
    edit.complete_params()
    assert edit.to_json() == complete
    with pytest.raises(q.GraphError, match="^the graph is not a JSON object$"):
        q.complete_graph_json("[")
    with pytest.raises(q.GraphError, match="^the graph is not a JSON object$"):
        q.graph_channels("[")
    assert q.graph_channels("") == q.graph_channels("{}")
    for text in ["[1]", "not json"]:
        with pytest.raises(q.GraphError, match="^a node is a JSON object$"):
            q.node_spec_json(text)
    assert json.loads(q.node_spec_json('{"type": "Length"}'))["inputs"][0]["name"] == "strands"

