import json
import os

import pytest

from alembic_fixtures import PATCH

# Scalp, guides and scattered strands grown by Interpolate, cut and widened:
# the look is Length and Width, authored on a 10-unit scalp.
PRESET = {
    "version": 1, "size": 10, "about": "short hair",
    "nodes": [{"name": "scalp", "type": "Scalp"}, {"name": "guides", "type": "Guides"},
              {"name": "scatter", "type": "Scatter"}, {"name": "interpolate", "type": "Interpolate"},
              {"name": "length", "type": "Length"}, {"name": "width", "type": "Width", "params": {"width": 0.02}},
              {"name": "out", "type": "Output"}],
    "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"},
                    {"from": "scatter", "to": "interpolate", "input": "strands"},
                    {"from": "guides", "to": "interpolate", "input": "guides"},
                    {"from": "interpolate", "to": "length", "input": "strands"},
                    {"from": "length", "to": "width", "input": "strands"},
                    {"from": "width", "to": "out", "input": "strands"}],
    "output": "out", "exposed": [{"node": "width", "param": "width"}],
}

GRAPH = {
    "version": 1,
    "nodes": [{"name": "scalp", "type": "Scalp"}, {"name": "guides", "type": "Guides"},
              {"name": "scatter", "type": "Scatter"}, {"name": "interpolate", "type": "Interpolate"},
              {"name": "output", "type": "Output"}],
    "connections": [{"from": "scalp", "to": "scatter", "input": "scalp"},
                    {"from": "scatter", "to": "interpolate", "input": "strands"},
                    {"from": "guides", "to": "interpolate", "input": "guides"},
                    {"from": "interpolate", "to": "output", "input": "strands"}],
    "output": "output",
}


def node_of(graph, name):
    return [n for n in graph["nodes"] if n["name"] == name][0]


def test_fitting(q):
    text = json.dumps(PRESET)
    unscaled = json.loads(q.fit_preset_json(text, None))
    assert "size" not in unscaled and node_of(unscaled, "width")["params"]["width"] == 0.02
    expected = dict(PRESET)
    del expected["size"]
    assert unscaled == expected
    doubled = json.loads(q.fit_preset_json(text, 20))
    assert node_of(doubled, "width")["params"]["width"] == pytest.approx(0.04)
    assert q.default_graph_json_for(None) == json.dumps(json.loads(q.default_graph_json()), separators=(",", ":"))
    graph = json.loads(q.preset_graph_json(text, 20.0))
    assert "about" not in graph and "size" not in graph
    for call in [lambda: q.fit_preset_json("[1]", None), lambda: q.preset_graph_json("{", None)]:
        with pytest.raises(RuntimeError, match="^the preset is not a JSON object$"):
            call()
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        q.fit_preset_json(text, "big")
    with pytest.raises(TypeError):
        q.fit_preset_json(text)


def test_insertion(q):
    graph, first = q.insert_preset_json(json.dumps(GRAPH), json.dumps(PRESET), 20.0)
    assert first == "look"
    look = node_of(json.loads(graph), "look")
    assert look["type"] == "Compound" and look["params"]["width"] == pytest.approx(0.04)
    graph, second = q.insert_preset_json(graph, json.dumps(PRESET), None)
    assert second == "look1"
    _, named = q.insert_preset_json(json.dumps(GRAPH), json.dumps(PRESET), None, "interpolate", "Cards Mid")
    assert named == "cards Mid"
    with pytest.raises(q.GraphError, match="^the graph is not a JSON object$"):
        q.insert_preset_json("[1]", json.dumps(PRESET), None)
    unfed = dict(GRAPH, connections=GRAPH["connections"][:-1])
    with pytest.raises(RuntimeError, match="^nothing feeds the graph's Output: pick a node to insert after$") as caught:
        q.insert_preset_json(json.dumps(unfed), json.dumps(PRESET), None)
    assert not isinstance(caught.value, q.GraphError)
    with pytest.raises(RuntimeError, match="^no node named ghost to insert after$"):
        q.insert_preset_json(json.dumps(GRAPH), json.dumps(PRESET), None, "ghost")
    with pytest.raises(RuntimeError, match="^the preset is not a JSON object$"):
        q.insert_preset_json(json.dumps(GRAPH), "[", None)


def test_the_default_graph_goes_in_after_itself(q):
    # Its look ends in Resample, whose output is typed Curves: the Compound
    # made of it gives strands, and the second goes after the first.
    graph, first = q.insert_preset_json(q.default_graph_json(), q.default_graph_json(), None)
    graph, second = q.insert_preset_json(graph, q.default_graph_json(), None)
    assert (first, second) == ("look", "look1")
    links = [(link["from"], link["to"], link["input"]) for link in json.loads(graph)["connections"]]
    assert ("resample", "look", "strands") in links and ("look", "look1", "strands") in links
    assert ("look1", "output", "strands") in links
    session = q.GroomSession.from_groom_file(PATCH)
    session.set_graph_json(graph)
    view = session.view()
    assert view.errors == [] and view.strands.strand_count > 0


@pytest.mark.parametrize("name, expected", [("_cards", "cards"), ("a__b", "aB"), ("", "look"), ("--", "look"),
                                            ("cards_mid", "cardsMid"), ("soft-frizz", "softFrizz"),
                                            ("Big Hair", "BigHair")])
def test_preset_node_name(q, name, expected):
    assert q.preset_node_name(name) == expected


def test_preset_words(q, monkeypatch, tmp_path):
    assert q.preset_title("_hair_long_") == "Hair long" and q.preset_title("cards_mid") == "Cards mid"
    assert q.preset_title("  ") == "" and q.preset_title("__") == ""
    assert q.preset_fields() == ["size", "about", "requires", "backdrops", "controls", "exposed"]
    assert q.preset_categories() == ["Hair", "Fur", "Feathers", "Scales", "Motion", "Techniques", "Games", "Add-ons"]
    monkeypatch.setenv("QUORVANE_USER_PRESETS", str(tmp_path / "mine"))
    assert q.preset_user_dir() == str(tmp_path / "mine")
    monkeypatch.setenv("QUORVANE_USER_PRESETS", "")
    monkeypatch.setenv("HOME", "/home/someone")
    assert q.preset_user_dir() == "/home/someone/Documents/maya/quorvane/presets"


def test_node_ids_and_names(q):
    assert q.node_id_error("") == 'a node needs an id (like "yourname.soft_frizz")'
    for bad in ["a", "a..b", "a.B", "../x"]:
        assert q.node_id_error(bad).startswith("the id '%s'" % bad)
    assert len({q.node_id_error(bad) for bad in ["a", "a..b", "a.B"]}) == 3
    assert q.node_id_error("a.b") == ""
    assert q.suggest_node_id("") == "my.node" and q.suggest_node_id("Soft Frizz") == "my.soft_frizz"
    assert q.suggest_node_id("Soft  Frizz!", "Hair Team") == "hair_team.soft_frizz"
    for label, name in [("Soft Frizz", "softFrizz"), ("3 Curls", "node3Curls"), ("--", "node"), ("", "node")]:
        assert q.library_node_name(label) == name


def test_node_folders(q, monkeypatch, tmp_path):
    monkeypatch.setenv("QUORVANE_NODE_PATH", "a;;b")
    monkeypatch.setenv("QUORVANE_USER_NODES", "")
    monkeypatch.delenv("HOME", raising=False)
    monkeypatch.delenv("USERPROFILE", raising=False)
    previous = q.shipped_node_dir()
    try:
        q.set_shipped_node_dir("")
        assert q.node_user_dir() == "" and q.node_search_dirs() == ["a", "b"]
        q.set_shipped_node_dir(str(tmp_path))
        assert q.shipped_node_dir() == str(tmp_path) and q.node_search_dirs() == ["a", "b", str(tmp_path)]
        with pytest.raises(q.GraphError, match=r"^no folder to save the node in \(set QUORVANE_USER_NODES\)$"):
            q.save_node_file(q.script_node_template())
    finally:
        q.set_shipped_node_dir(previous)
    monkeypatch.setenv("HOME", "/home/someone")
    assert q.node_user_dir() == "/home/someone/Documents/Quorvane/nodes"
    monkeypatch.setenv("QUORVANE_USER_NODES", str(tmp_path / "user"))
    assert q.node_user_dir() == str(tmp_path / "user")


def test_saving_and_listing_nodes(q, monkeypatch, tmp_path):
    user = tmp_path / "user"
    monkeypatch.setenv("QUORVANE_USER_NODES", str(user))
    monkeypatch.setenv("QUORVANE_NODE_PATH", "")
    template = q.script_node_template("Soft Frizz", "Hair Team")
    assert json.loads(template)["id"] == "hair_team.soft_frizz" and q.is_script_node_file(template)
    assert q.script_node_errors(template) == []
    assert json.loads(q.check_node_file(template))
    path = q.save_node_file(template)
    assert path == str(user / "hair_team.soft_frizz.qvnode")
    assert open(path).read() == template + "\n"
    listing = q.library_nodes()
    assert list(listing) == ["nodes", "errors", "dirs", "userDir"] and listing["userDir"] == str(user)
    assert [n["type"] for n in listing["nodes"]] == ["node:hair_team.soft_frizz"]
    other = tmp_path / "other"
    copied = q.import_node_file(path, str(other))
    assert copied == str(other / "hair_team.soft_frizz.qvnode")
    broken = tmp_path / "broken.qvnode"
    broken.write_text("{")
    with pytest.raises(q.GraphError, match="^broken.qvnode: the node file is not valid JSON$"):
        q.import_node_file(str(broken), str(other))
    with pytest.raises(q.GraphError, match="^cannot read "):
        q.import_node_file(str(tmp_path / "missing.qvnode"))
    escaping = json.loads(template)
    escaping["id"] = "../x"
    with pytest.raises(q.GraphError, match="the id '../x'"):
        q.save_node_file(json.dumps(escaping), str(user))
    assert sorted(os.listdir(user)) == ["hair_team.soft_frizz.qvnode"] and not (tmp_path / "x.qvnode").exists()
    q.refresh_node_library()


def test_script_nodes(q):
    assert not q.is_script_node_file("not json") and q.is_script_node_file('{"script": 1}')
    assert not q.is_script_node_file("{}")
    errors = q.script_node_errors("{")
    assert len(errors) == 1 and errors[0]["part"] == "json" and errors[0]["message"] == "the node file is not valid JSON"
    assert json.loads(q.script_node_template(""))["label"] == "My Script"
    with pytest.raises(q.GraphError, match="^the node file is not valid JSON$"):
        q.check_node_file("{")
    names = q.script_builtin_names()
    assert len(names) == 54 and "P" in names
    functions = q.script_functions()
    assert [f["name"] for f in functions][:1] == ["strandPoint"]
    assert all(list(f) == ["name", "arguments", "about"] for f in functions)


def test_node_files_from_compounds(q):
    edit = q.GraphEdit(json.dumps(GRAPH))
    edit.add_node("Length", "length")
    compound = edit.collapse(["length"], "trim")
    text = q.node_file_from_compound(edit.to_json(), compound, json.dumps({"id": "a.trim", "label": "Trim"}), 20.0)
    assert json.loads(text)["id"] == "a.trim" and json.loads(q.check_node_file(text))
    with pytest.raises(q.GraphError, match="^no node named 'nope'$"):
        q.node_file_from_compound(edit.to_json(), "nope")
    with pytest.raises(q.GraphError, match="^scatter is not a Compound$"):
        q.node_file_from_compound(edit.to_json(), "scatter")
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        q.node_file_from_compound(edit.to_json(), compound, "", "big")
