import math

import pytest


@pytest.mark.parametrize(
    "value, kind, back",
    [
        (True, "bool", True),
        (1, "int", 1),
        (1.0, "float", 1.0),
        ("s", "string", "s"),
        ((1, 2, 3), "vec3", (1, 2, 3)),
        (-(2**63), "int", -(2**63)),
        (2**63 - 1, "int", 2**63 - 1),
        (0.1, "float", 0.1),
    ],
)
def test_param_values_round_trip(q, probe, value, kind, back):
    assert probe.param_kind(value) == kind
    echoed = probe.echo_param(value)
    assert echoed == back and type(echoed) is (q.Vec3 if kind == "vec3" else type(back))


def test_param_values_refused_or_copied(q, probe):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        probe.echo_param((1, 2))
    with pytest.raises(TypeError, match="incompatible function arguments"):
        probe.echo_param(b"bytes")
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        probe.echo_param(2**70)
    ramp = q.Ramp.linear(0, 2)
    echoed = probe.echo_param(ramp)
    assert echoed == ramp and echoed is not ramp
    assert probe.param_kind(ramp) == "ramp" and probe.param_kind(q.MapRef.attribute("a")) == "map"
    assert probe.echo_param(q.MapRef.attribute("a")) == q.MapRef.attribute("a")
    assert probe.valueless_param_is_valueless()
    assert probe.valueless_param_kind() == "unknown"


def test_node_values(q, probe):
    assert probe.echo_value(None) is None
    ramp = q.Ramp([(0, 1), (1, 3)])
    echoed = probe.echo_value(ramp)
    assert echoed == ramp and echoed is not ramp and probe.value_index(ramp) == 7
    for index in range(1, 13):
        assert probe.null_value(index) is None
    with pytest.raises(TypeError, match="incompatible function arguments"):
        probe.echo_value(5)


def test_strand_set_values_are_copies(q, probe):
    strands = q.StrandSet()
    strands.add_strand(4, [(0, 0, 0), (0, 1, 0)])
    assert probe.value_index(strands) == 1
    echoed = probe.echo_value(strands)
    assert isinstance(echoed, q.StrandSet) and echoed is not strands
    assert echoed.content_hash() == strands.content_hash()
    echoed.set_ids([5])
    assert strands.ids == [4]
    strands.set_widths([2.0, 2.0])
    assert echoed.widths == [1.0, 1.0]


@pytest.mark.parametrize(
    "param, expected",
    [(3, 3), ("abc", "abc"), ((1, 2, 3), (1, 2, 3)), (True, True), (0.1, 0.1)],
)
def test_uniform_values_give_their_parameter(q, probe, param, expected):
    assert probe.uniform_value(param) == expected
    assert isinstance(probe.uniform_value((1, 2, 3)), q.Vec3)
    assert isinstance(probe.uniform_value(q.MapRef.guide("g")), q.MapRef)


def test_values_python_cannot_hold(q, probe):
    for kind in ["ScalpHistory", "SculptEdits", "MapCatalogValue"]:
        with pytest.raises(TypeError, match="^Unregistered type : quorvane::" + kind):
            probe.unregistered_value(kind)
    with pytest.raises(UnicodeDecodeError):
        probe.invalid_utf8_param()
    with pytest.raises(RuntimeError, match="^bad variant access$"):
        probe.valueless_param()
    with pytest.raises(RuntimeError, match="^bad variant access$"):
        probe.valueless_value()
    assert math.isnan(probe.echo_param(float("nan")))


def test_scalp_mesh_values_are_shared(q, probe):
    mesh = q.ScalpMesh([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [0, 1, 2])
    assert probe.value_index(mesh) == 3
    assert probe.echo_value(mesh) is mesh


def test_guide_set_values_are_shared(q, probe):
    guides = q.GuideSet()
    guides.add(4, [(0, 0, 0), (0, 0, 1)])
    assert probe.value_index(guides) == 2
    assert probe.echo_value(guides) is guides


def test_guide_hierarchy_values_are_copies(q, probe):
    # An evaluation reads the value without the interpreter lock: Python must not edit the very object meanwhile.
    hierarchy = q.GuideHierarchy()
    hierarchy.add_guide(hierarchy.add_group("primary"), [(0, 0, 0), (0, 0, 1)])
    assert probe.value_index(hierarchy) == 4
    echoed = probe.echo_value(hierarchy)
    assert echoed is not hierarchy and isinstance(echoed, q.GuideHierarchy)
    assert echoed.to_json() == hierarchy.to_json()
    echoed.add_guide(echoed.add_group("more"), [(1, 0, 0), (1, 0, 1)])
    assert len(hierarchy.guide_ids()) == 1


def test_field_values_are_shared(q, probe):
    field = q.constant_field(0.5)
    assert probe.value_index(field) == 6
    assert probe.echo_value(field) is field
    inputs = q.ExternalInputs()
    inputs.set_controls({"Length": 2.0})
    control = inputs.find("control:Length")
    assert isinstance(control, q.FieldValue) and probe.echo_value(control) is control
    assert inputs.find("control:Length") is control
