import pytest


@pytest.fixture
def noise(q):
    # float amplitude, int octaves, ramp profile
    return q.OperatorRegistry.instance().create("Noise")


def test_module_attributes(q):
    assert q.OPERATORS["Scatter"] == "Scatter"
    assert list(q.OPERATORS) == sorted(q.OPERATORS, key=lambda name: name.encode())
    assert all(key == value for key, value in q.OPERATORS.items())
    assert type(q.DEFAULTS_SCALP_SIZE) is float and q.DEFAULTS_SCALP_SIZE == 20.0
    assert type(q.SCRIPT_STEP_BUDGET) is int and q.SCRIPT_STEP_BUDGET == 10000
    assert q.operator_type_names() == q.OperatorRegistry.instance().type_names()
    assert set(q.OPERATORS) <= set(q.operator_type_names())


def test_port_and_value_kind_matching(q):
    P, V = q.PortType, q.ValueKind
    assert q.port_types_match(P.Value, P.Field) and not q.port_types_match(P.Field, P.Value)
    assert q.port_types_match(P.Guides, P.Curves) and q.port_types_match(P.Curves, P.Strands)
    assert not q.port_types_match(P.Mesh, P.Curves)
    assert q.value_kinds_match(V.Number, V.Vec3) and not q.value_kinds_match(V.Vec3, V.Number)
    assert q.value_kinds_match(V.Text, V.Choice) and not q.value_kinds_match(V.Bool, V.Text)
    assert q.value_kinds_match(V.Vec3, V.Any)
    assert q.port_type_name(P(9)) == "Unknown" and q.port_type_name(P.Curves) == "Curves"
    assert q.value_kind_name(V(9)) == "any" and q.value_kind_name(V.Any) == "any"
    assert q.value_kind_name(V.Integer) == "integer"
    with pytest.raises(TypeError, match="incompatible function arguments"):
        q.port_types_match(0, 3)
    assert not hasattr(q, "Strands")


def test_port_spec(q):
    port = q.PortSpec()
    assert (port.name, port.type, port.optional, port.value_kind) == ("", q.PortType.Strands, False, q.ValueKind.Any)
    assert repr(port) == "<PortSpec '' Strands>"
    port.type, port.value_kind = q.PortType.Curves, q.ValueKind.Number
    assert repr(port) == "<PortSpec '' Curves>"
    port.name, port.type, port.optional = "mix", q.PortType.Value, True
    assert repr(port) == "<PortSpec 'mix' Value number optional>"
    with pytest.raises(TypeError):
        port.type = 3
    assert port.type == q.PortType.Value


def test_param_spec(q, noise):
    with pytest.raises(TypeError):
        q.ParamSpec()
    specs = {spec.name: spec for spec in noise.param_specs}
    profile = specs["profile"]
    assert profile.kind == "ramp" and repr(profile) == "<ParamSpec 'profile' ramp>"
    assert isinstance(profile.default, q.Ramp) and profile.default is not profile.default
    assert profile.default == profile.default
    amplitude = specs["amplitude"].to_dict()
    assert list(amplitude) == ["name", "kind", "default", "description", "unit", "unit_when", "choices", "animatable",
                               "group", "advanced", "world_direction", "channel", "min", "max", "soft_min", "soft_max"]
    assert amplitude["name"] == "amplitude" and amplitude["kind"] == "float"
    scatter = {spec.name: spec.to_dict() for spec in q.OperatorRegistry.instance().create("Scatter").param_specs}
    assert (scatter["density"]["min"], scatter["density"]["max"]) == (0.0, None)
    assert scatter["density"]["unit"] and scatter["density"]["unit_when"] is None
    everything = [spec.to_dict() for name in q.operator_type_names()
                  for spec in q.OperatorRegistry.instance().create(name).param_specs]
    conditional = [d for d in everything if d["unit_when"] is not None]
    assert conditional and list(conditional[0]["unit_when"]) == ["param", "in"]
    assert {d["channel"] for d in everything} == {"", "reads", "writes"}
    assert all(d["min"] is None and d["max"] is None and d["soft_min"] is None and d["soft_max"] is None
               for d in everything if d["kind"] == "string")


def test_param_set_basics(q):
    params = q.ParamSet()
    assert len(params) == 0 and params.keys() == [] and params.values() == {} and repr(params) == "<ParamSet>"
    params.set("b", 2)
    params["a"] = True
    params["mode"] = "clump"
    assert params.keys() == ["a", "b", "mode"] and list(params) == ["a", "b", "mode"]
    assert repr(params) == "<ParamSet a=True b=2 mode=clump>"
    names = iter(params)
    params["0first"] = 1
    assert list(names) == ["a", "b", "mode"]
    params["b"] = "text"
    assert len(params) == 4 and params["b"] == "text"
    assert params.values() == {"0first": 1, "a": True, "b": "text", "mode": "clump"}


def test_param_set_values_and_getters(q):
    params = q.ParamSet()
    params["n"] = 3
    params["f"] = 0.25
    params["v"] = [1, 2, 3]
    params["s"] = "abc"
    assert type(params.get("n")) is int and params.get_float("n") == 3.0 and params.get_int("n") == 3
    assert params.get_bool("n") is False and params.get_string("n") == ""
    # The engine's getter normalises ramps to [0, 1]: a stored 3 is a constant ramp of 1.
    assert params.get_ramp("n").keys == [(0.0, 1.0)]
    assert params.get_ramp("f").keys == [(0.0, 0.25)] and params.get_int("f") == 0
    assert isinstance(params.get("v"), q.Vec3) and params.get("v") == (1, 2, 3)
    assert params.get("s") == "abc"
    assert params.get_vec3("missing") == (0, 0, 0)
    ramp = params.get_ramp("missing")
    assert ramp.keys == [(0.0, 1.0)] and not ramp.straight
    assert "missing" not in params and "n" in params and params.has("n")
    with pytest.raises(q.GraphError, match="^unknown parameter 'missing'$"):
        params.get("missing")
    with pytest.raises(q.GraphError, match="^unknown parameter 'missing'$"):
        params["missing"]
    for bad in [(1, 2), None, {}]:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            params.set("bad", bad)
    assert "bad" not in params
    with pytest.raises(TypeError):
        params.get_int("n", "x")
    copy = params.get("v")
    copy.x = 9
    assert params.get("v") == (1, 2, 3)


def test_param_set_hash(q):
    a, b = q.ParamSet(), q.ParamSet()
    for s in (a, b):
        s["x"] = 1.5
        s["y"] = "t"
    assert a.hash() == b.hash()
    b["x"] = 1.25
    assert a.hash() != b.hash()


@pytest.mark.parametrize(
    "name, value, stored",
    [
        ("amplitude", 1, 1.0),
        ("octaves", 2.9, 2),
        ("octaves", -2.9, -2),
        ("octaves", True, True),
        ("amplitude", "text", "text"),
        ("undeclared", 7, 7),
        ("undeclared", [1, 2, 3], (1, 2, 3)),
        ("amplitude", "abc", "abc"),
    ],
)
def test_set_param_coercion(q, noise, name, value, stored):
    noise.set_param(name, value)
    got = noise.get_param(name)
    assert got == stored and type(got) is (q.Vec3 if isinstance(stored, tuple) else type(stored))


def test_set_param_ramps_bools_and_refusals(q):
    registry = q.OperatorRegistry.instance()
    noise = registry.create("Noise")
    noise.set_param("profile", 0.5)
    ramp = noise.get_param("profile")
    assert isinstance(ramp, q.Ramp) and ramp.keys == [(0.0, 0.5)] and not ramp.straight
    blend = registry.create("Blend")
    blend.set_param("keepLength", 0)
    assert blend.get_param("keepLength") is False
    blend.set_param("keepLength", 3)
    assert blend.get_param("keepLength") is True
    blend.set_param("keepLength", 1.0)
    assert blend.get_param("keepLength") == 1.0 and type(blend.get_param("keepLength")) is float
    before = noise.params.hash()
    for bad in [(1, 2), None, {}]:
        with pytest.raises(TypeError) as caught:
            noise.set_param("n", bad)
        assert str(caught.value) == "parameter 'n': expected bool, int, float, str, (x, y, z), Ramp or MapRef"
    # An int past 64 bits has no accepted form either: set_param says so in its own words.
    for bad in [2**63, -(2**63) - 1]:
        with pytest.raises(TypeError) as caught:
            noise.set_param("n", bad)
        assert str(caught.value) == "parameter 'n': expected bool, int, float, str, (x, y, z), Ramp or MapRef"
    assert noise.params.hash() == before and not noise.has_param("n")


def test_operator_from_registry(q):
    registry = q.OperatorRegistry.instance()
    assert registry.contains("Curl") and not registry.contains("Nope")
    with pytest.raises(q.GraphError, match="^unknown operator type 'Nope'$"):
        registry.create("Nope")
    curl = registry.create("Curl")
    assert repr(curl) == "<Operator Curl>" and curl.type_name == "Curl" and curl.category == "look"
    for spec in curl.param_specs:
        assert curl.has_param(spec.name) and curl.get_param(spec.name) == spec.default
    assert curl.has_param("affect") and not curl.has_param("nothing")
    values = curl.params.values()
    curl.apply_defaults()
    curl.apply_defaults()
    assert curl.params.values() == values
    assert curl.cache_salt() == 0
    assert [p.name for p in curl.inputs] == ["strands"] and curl.output.name == "out"
    assert curl.outputs[0].name == curl.output.name and "scalp" in curl.external_inputs
    curl.inputs[0].name = "changed"
    assert curl.inputs[0].name == "strands"


def test_operator_params_are_live(q):
    length = q.OperatorRegistry.instance().create("Length")
    params = length.params
    params["keep"] = 0.5
    assert length.get_param("keep") == 0.5
    length.set_param("keep", 1)
    assert params["keep"] == 1.0
    del length
    assert params["keep"] == 1.0  # the set keeps its operator alive


def test_fields(q):
    field = q.constant_field(0.25)
    strands = q.StrandSet()
    strands.add_strand(1, [(0, 0, 0), (0, 1, 0)])
    assert field.at_root(q.StrandRoot()) == 0.25 and field.at(strands, 0) == 0.25 and field.maximum() == 0.25
    field.validate(strands)
    assert q.constant_field(0.1).maximum() == 0.10000000149011612
    with pytest.raises(IndexError, match="^strand index out of range$"):
        field.at(strands, 1)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        field.at(strands, -1)
    with pytest.raises(TypeError):
        q.FieldValue()
    assert q.control_input_name("") == "control:" and q.control_input_name("Length") == "control:Length"


GRAPH_UNIT_ORDER = """
PortType port_types_match port_type_name set_verify_incremental release_process_caches process_cache_bytes
ValueKind value_kinds_match value_kind_name PortSpec ParamSpec ParamSet FieldValue constant_field control_input_name
Operator OperatorRegistry operator_type_names ExternalInputs EvalContext Graph GraphDocument load_graph_json
save_graph_json default_graph_json default_graph operator_specs_json operator_specs node_categories shortcuts GraphEdit
graph_channels complete_graph_json node_spec_json fit_preset_json DEFAULTS_SCALP_SIZE default_graph_json_for
preset_graph_json insert_preset_json preset_node_name preset_fields preset_categories preset_title preset_user_dir
check_node_file node_id_error suggest_node_id node_user_dir set_shipped_node_dir shipped_node_dir refresh_node_library
node_search_dirs library_nodes node_file_from_compound save_node_file import_node_file is_script_node_file
script_node_errors script_node_template library_node_name script_builtin_names script_functions SCRIPT_STEP_BUDGET
OPERATORS
""".split()


def test_registration_order(q):
    wanted = set(GRAPH_UNIT_ORDER)
    assert len(GRAPH_UNIT_ORDER) == 64
    assert [name for name in vars(q) if name in wanted] == GRAPH_UNIT_ORDER
    # Classes registered first appear by name in later signatures.
    assert "-> quorvane_core.Operator" in q.Graph.node.__doc__
    assert "ctx: quorvane_core.EvalContext = None" in q.GraphDocument.evaluate.__doc__
