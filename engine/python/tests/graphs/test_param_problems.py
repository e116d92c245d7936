"""A param a node does not have, or one of a kind its param cannot read, is evaluated as before but named in the
node's notes, in the words the MCP server refuses it with, whichever way it reached the node."""

import json
import os
import subprocess

import pytest

from alembic_fixtures import PATCH, views_equal

LENGTH_PARAMS = "keep, fraction, randomness, seed, affect"
WRONG = [
    ("length", "randomnes", 0.5, "'length' has no param 'randomnes' (its params: " + LENGTH_PARAMS + ")"),
    ("length", "randomness", "lots", 'length.randomness takes a float, not "lots"'),
    ("length", "keep", True, "length.keep takes a float (or a map object), not true"),
    ("length", "seed", "lots", 'length.seed takes a int, not "lots"'),
    ("width", "profile", "zzz", 'width.profile takes a ramp, not "zzz"'),
    ("width", "profile", [0.0, 1.0, 0.5], "width.profile takes a ramp, not [0.0,1.0,0.5]"),
    ("width", "profile", False, "width.profile takes a ramp, not false"),
    ("interpolate", "blend", "nowhere", 'interpolate.blend is one of ["offsets","directions"], not "nowhere"'),
    ("scatter", "layout", "UVGrid", 'scatter.layout is one of ["random","uvGrid"], not "UVGrid"'),
]


def patch_with(node_name, name, value):
    groom = json.load(open(PATCH))
    for node in groom["graph"]["nodes"]:
        if node["name"] == node_name:
            node["params"][name] = value
    return groom


def session_notes(session, node="length"):
    session.view()
    return dict(session.node_notes()).get(node, "")


def through_the_file(q, tmp_path, node, name, value):
    path = tmp_path / "wrong.groom"
    path.write_text(json.dumps(patch_with(node, name, value)))
    return session_notes(q.GroomSession.from_groom_file(str(path)), node)


def through_set_graph_json(q, tmp_path, node, name, value):
    session = q.GroomSession.from_groom_file(PATCH)
    session.set_graph_json(json.dumps(patch_with(node, name, value)["graph"]))
    return session_notes(session, node)


def through_set_param(q, tmp_path, node, name, value):
    document = q.load_graph_json(json.dumps(json.load(open(PATCH))["graph"]))
    document.op(node).set_param(name, value)
    session = q.GroomSession.from_groom_file(PATCH)
    session.set_graph_json(document.to_json())
    return session_notes(session, node)


def through_the_console(q, tmp_path, node, name, value):
    cli = os.environ.get("QUORVANE_CLI")
    if not cli:
        pytest.skip("QUORVANE_CLI names no console program")
    path = tmp_path / "wrong.groom"
    path.write_text(json.dumps(patch_with(node, name, value)))
    info = subprocess.run([cli, "info", str(path)], capture_output=True, text=True, check=True).stdout
    notes = [line.split(": ", 2)[2] for line in info.splitlines() if line.startswith("  note: " + node + ": ")]
    run = subprocess.run([cli, "eval", str(path), "-o", str(tmp_path / "x.abc"), "--stats"], capture_output=True,
                         text=True, check=True)
    stats = json.loads(next(line for line in (run.stdout + run.stderr).splitlines() if line.startswith("stats: "))[7:])
    assert stats["notes"][node] == "; ".join(notes)
    return "; ".join(notes)


ENTRIES = [through_the_file, through_set_graph_json, through_set_param, through_the_console]


@pytest.mark.parametrize("entry", ENTRIES, ids=lambda e: e.__name__)
@pytest.mark.parametrize("node,name,value,note", WRONG, ids=[w[0] + "." + w[1] + "=" + repr(w[2]) for w in WRONG])
def test_a_param_the_node_cannot_read_is_named(q, tmp_path, entry, node, name, value, note):
    assert entry(q, tmp_path, node, name, value) == note


def test_the_notes_stay_while_the_graph_holds_the_problem(q):
    # Each edit leaves the node's result to be reused: the same graph again,
    # and a change after the node; the notes go only with the problem.
    graph = patch_with("interpolate", "blend", "nowhere")["graph"]
    note = WRONG[7][3]
    session = q.GroomSession.from_groom_file(PATCH)
    session.set_graph_json(json.dumps(graph))
    assert session_notes(session, "interpolate") == note
    session.set_graph_json(json.dumps(graph))
    assert session_notes(session, "interpolate") == note
    for node in graph["nodes"]:
        if node["name"] == "width":
            node["params"]["width"] = 0.01
    session.set_graph_json(json.dumps(graph))
    assert session_notes(session, "interpolate") == note
    for node in graph["nodes"]:
        if node["name"] == "interpolate":
            node["params"]["blend"] = "offsets"
    session.set_graph_json(json.dumps(graph))
    assert session_notes(session, "interpolate") == ""


def test_a_groom_file_byte_that_is_not_utf8_is_named(q, tmp_path):
    path = tmp_path / "byte.groom"
    path.write_bytes(b'{"version": 1, "graph": {"nodes": [{"name": "\xff"}]}}')
    with pytest.raises(q.GroomFileError) as caught:
        q.read_groom_file(str(path))
    # The reader's message, the byte it stopped at escaped.
    assert str(caught.value).startswith(str(path) + ": groom file: invalid JSON: ")
    assert str(caught.value).endswith("ill-formed UTF-8 byte; last read: '\"\\xff'")


def test_the_evaluation_reads_them_as_before_and_a_right_param_says_nothing(q):
    plain = q.GroomSession.from_groom_file(PATCH)
    misspelt = q.GroomSession.from_groom_file(PATCH)
    misspelt.set_graph_json(json.dumps(patch_with("length", "randomnes", 0.5)["graph"]))
    assert views_equal(misspelt.evaluate(), plain.evaluate())
    right = q.GroomSession.from_groom_file(PATCH)
    right.set_graph_json(json.dumps(patch_with("length", "randomness", 0.5)["graph"]))
    assert session_notes(plain) == "" and session_notes(right) == ""
