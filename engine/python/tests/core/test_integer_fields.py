"""Integers read at their whole value through the module: one its field cannot hold is refused naming the field,
never wrapped (a slot of 4294967303 was slot 7); a compared one (a version) is compared whole; and a number made a
float (a ramp given as a number, a param fitted to a groom size) is refused past float's range."""

import json
import struct

import pytest

from graph_fixtures import scalp_context, scatter_chain

RANGE = "[json.exception.out_of_range.406] the number in '"


def hierarchy(groups, guides="[]"):
    return '{"groups":' + groups + ',"guides":' + guides + ',"version":1}'


GUIDE = '{"id":1,"group":%s,"root":[%s,0,0],"frameUp":[1,0,0],"points":[0,0,0,0,1,0]}'


def test_every_reader_refuses_an_integer_its_field_cannot_hold(q):
    rows = [
        # (reader, text, error class, message)
        (q.GuideHierarchy.from_json, hierarchy('[{"id":4294967297,"name":"a"}]'), RuntimeError,
         "invalid guide data: " + RANGE + "id' is out of range"),
        (q.GuideHierarchy.from_json, hierarchy('[{"id":1,"name":"a"}]', "[" + GUIDE % ("4294967297", "-1") + "]"),
         RuntimeError, "invalid guide data: " + RANGE + "group' is out of range"),
        (q.GuideHierarchy.from_json, hierarchy('[{"id":1,"name":"a"}]', "[" + GUIDE % ("1", "4294967296") + "]"),
         RuntimeError, "invalid guide data: " + RANGE + "root' is out of range"),
        (q.Correctives.from_json, '{"layers":[{"name":"a","slot":4294967303}]}', ValueError,
         "correctives: " + RANGE + "slot' is out of range"),
        (q.FlowSet.from_json, '{"pins":[{"face":4294967296,"u":0,"v":0,"dir":[1,0,0]}]}', ValueError,
         "flow: " + RANGE + "face' is out of range"),
        (q.PartSet.from_json, '{"parts":[{"name":"a","points":[[4294967296,0,0]]}]}', RuntimeError,
         "invalid part data: " + RANGE + "face' is out of range"),
        (q.PartSet.from_json, '{"parts":[],"version":4294967297}', RuntimeError,
         "part data version is newer than this Quorvane supports"),
    ]
    failures = []
    for read, text, error, message in rows:
        try:
            read(text)
        except error as caught:
            if str(caught) != message:
                failures.append(f"{text}: {caught}")
        except Exception as caught:
            failures.append(f"{text}: {type(caught).__name__} {caught}")
        else:
            failures.append(f"{text}: read")
    assert not failures, "\n".join(failures)


def test_a_group_id_reads_in_either_of_its_spellings(q):
    h = q.GuideHierarchy.from_json(hierarchy('[{"id":4294967291,"name":"a"},{"id":-6,"name":"b"}]'))
    assert [g.id for g in h.groups] == [4294967291, 4294967290]
    # Read back as written: the counter stays where 1 is next.
    assert q.GuideHierarchy.from_json(h.to_json()).to_json() == h.to_json()
    assert h.add_group("c") == 1


def test_after_the_largest_group_id_no_id_is_left(q):
    h = q.GuideHierarchy.from_json(hierarchy('[{"id":2147483647,"name":"a"}]'))
    with pytest.raises(ValueError, match="^addGroup: no group ids left$"):
        h.add_group("b")


def test_a_version_is_compared_at_its_whole_value(q):
    for version in (4294967297, 2**64 - 1):
        node = {"name": "n", "type": "Input", "version": version}
        node_spec = json.loads(q.node_spec_json(json.dumps(node)))
        assert node_spec["nodeVersion"] == version and node_spec["outdated"] is False
        edit = q.GraphEdit(json.dumps({"nodes": [node]}))
        assert edit.node_version("n") == min(version, 2**63 - 1)
        assert edit.upgrade_node("n") is False


def test_set_param_refuses_a_number_its_param_cannot_hold_naming_it(q):
    registry = q.OperatorRegistry.instance()
    scatter = registry.create("Scatter")
    width = registry.create("Width")
    before = (scatter.params.hash(), width.params.hash())
    for op, name, value, error, message in [
        (scatter, "seed", 2**63, TypeError,
         "parameter 'seed': expected bool, int, float, str, (x, y, z), Ramp or MapRef"),
        (scatter, "seed", -(2**63) - 1, TypeError,
         "parameter 'seed': expected bool, int, float, str, (x, y, z), Ramp or MapRef"),
        (scatter, "seed", 2.0**63, ValueError, "set_param: 'seed' is outside the range of a 64-bit integer"),
        (width, "profile", 1e39, ValueError, "set_param: 'profile' is outside the range of a 32-bit float"),
        (width, "profile", -1e39, ValueError, "set_param: 'profile' is outside the range of a 32-bit float"),
    ]:
        with pytest.raises(error) as caught:
            op.set_param(name, value)
        assert str(caught.value) == message, (name, value)
    assert (scatter.params.hash(), width.params.hash()) == before
    scatter.set_param("seed", 2**63 - 1)
    assert scatter.get_param("seed") == 2**63 - 1
    width.set_param("profile", 3.4e38)
    assert width.get_param("profile").keys == [(0.0, pytest.approx(3.4e38))]
    # The largest float's shortest text lies just past it and rounds to it.
    largest = struct.unpack("<f", struct.pack("<I", 0x7F7FFFFF))[0]
    width.set_param("profile", 3.4028235e38)
    assert width.get_param("profile").keys == [(0.0, largest)]


def test_a_ramp_param_given_a_number_past_floats_range_is_refused_when_evaluated(q):
    graph, scalp, scatter = scatter_chain(q)
    width = graph.add_node("Width")
    graph.connect(scatter, width, "strands")
    graph.node(width).params.set("profile", 1e39)  # stored as given: no coercion here
    with pytest.raises(q.GraphError, match=r"param 'profile': 1e\+39 is out of range for a float"):
        graph.evaluate(width, scalp_context(q))


def test_a_param_fitted_past_floats_range_is_refused_naming_it(q):
    edit = q.GraphEdit("")
    fitted_past = r"^param '\w+': fitted to the groom size it would be [0-9.e+]+, out of range for a float$"
    with pytest.raises(q.GraphError, match=fitted_past):
        edit.add_node("Clump", groom_size=1e308)
    assert "Clump" not in edit.to_json()
    preset = {"size": 20, "nodes": [{"name": "c", "type": "Clump"}]}
    with pytest.raises(q.GraphError, match=fitted_past):
        q.fit_preset_json(json.dumps(preset), 1e308)
    # A size the params fit in scales them as before.
    edit.add_node("Clump", groom_size=40.0)
    assert json.loads(edit.to_json())["nodes"][0]["params"]["repelRadius"] == pytest.approx(1.0)
