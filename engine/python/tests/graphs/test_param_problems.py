"""A param a node does not have, or one of a kind its param cannot read, is evaluated as before but named in the
node's notes, in the words the MCP server refuses it with, whichever way it reached the node."""

import json
import os
import subprocess

import pytest

from alembic_fixtures import PATCH, views_equal

LENGTH_PARAMS = "keep, fraction, randomness, seed, affect"
WRONG = [
    ("randomnes", 0.5, "'length' has no param 'randomnes' (its params: " + LENGTH_PARAMS + ")"),
    ("randomness", "lots", 'length.randomness takes a float, not "lots"'),
    ("keep", True, "length.keep takes a float (or a map object), not true"),
    ("seed", "lots", 'length.seed takes a int, not "lots"'),
]


def patch_with(name, value):
    groom = json.load(open(PATCH))
    for node in groom["graph"]["nodes"]:
        if node["name"] == "length":
            node["params"][name] = value
    return groom


def session_notes(session):
    session.view()
    return dict(session.node_notes()).get("length", "")


def through_the_file(q, tmp_path, name, value):
    path = tmp_path / "wrong.groom"
    path.write_text(json.dumps(patch_with(name, value)))
    return session_notes(q.GroomSession.from_groom_file(str(path)))


def through_set_graph_json(q, tmp_path, name, value):
    session = q.GroomSession.from_groom_file(PATCH)
    session.set_graph_json(json.dumps(patch_with(name, value)["graph"]))
    return session_notes(session)


def through_set_param(q, tmp_path, name, value):
    document = q.load_graph_json(json.dumps(json.load(open(PATCH))["graph"]))
    document.op("length").set_param(name, value)
    session = q.GroomSession.from_groom_file(PATCH)
    session.set_graph_json(document.to_json())
    return session_notes(session)


def through_the_console(q, tmp_path, name, value):
    cli = os.environ.get("QUORVANE_CLI")
    if not cli:
        pytest.skip("QUORVANE_CLI names no console program")
    path = tmp_path / "wrong.groom"
    path.write_text(json.dumps(patch_with(name, value)))
    info = subprocess.run([cli, "info", str(path)], capture_output=True, text=True, check=True).stdout
    notes = [line.split(": ", 2)[2] for line in info.splitlines() if line.startswith("  note: length: ")]
    run = subprocess.run([cli, "eval", str(path), "-o", str(tmp_path / "x.abc"), "--stats"], capture_output=True,
                         text=True, check=True)
    stats = json.loads(next(line for line in (run.stdout + run.stderr).splitlines() if line.startswith("stats: "))[7:])
    assert stats["notes"]["length"] == "; ".join(notes)
    return "; ".join(notes)


ENTRIES = [through_the_file, through_set_graph_json, through_set_param, through_the_console]


@pytest.mark.parametrize("entry", ENTRIES, ids=lambda e: e.__name__)
@pytest.mark.parametrize("name,value,note", WRONG, ids=[w[0] + "=" + repr(w[1]) for w in WRONG])
def test_a_param_the_node_cannot_read_is_named(q, tmp_path, entry, name, value, note):
    assert entry(q, tmp_path, name, value) == note


def test_the_evaluation_reads_them_as_before_and_a_right_param_says_nothing(q):
    plain = q.GroomSession.from_groom_file(PATCH)
    misspelt = q.GroomSession.from_groom_file(PATCH)
    misspelt.set_graph_json(json.dumps(patch_with("randomnes", 0.5)["graph"]))
    assert views_equal(misspelt.evaluate(), plain.evaluate())
    right = q.GroomSession.from_groom_file(PATCH)
    right.set_graph_json(json.dumps(patch_with("randomness", 0.5)["graph"]))
    assert session_notes(plain) == "" and session_notes(right) == ""
