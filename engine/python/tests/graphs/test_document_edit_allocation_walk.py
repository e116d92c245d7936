"""A document's node edits (add, rename, remove by name) with each of their allocations failing in turn, in the build
whose own operator new a test can arm: a call either raises MemoryError and leaves the document as it was (every
node still named, each id's name what its names say), or goes through whole. A rename once let the old name go
before the new one was in place, and an add put its node in the graph before naming it, so a shortage there left a
node with no name, which the saved JSON then left out."""

import json
import os
import subprocess
import sys

import pytest

from conftest import TESTS, variant_dir

SHARED_RUNTIME = os.environ.get("QUORVANE_PYTHON_SHARED_RUNTIME", "")

CHILD = r"""
import json
import quorvane_core as q

def state(doc):
    return {"names": doc.names, "by_name": doc.nodes_by_name, "ids": sorted(doc.graph.node_ids()),
            "labels": {name: doc.graph.label(id) for name, id in doc.nodes_by_name.items()}}

def problems_of(doc):
    by_name = doc.nodes_by_name
    found = []
    if sorted(set(by_name.values())) != sorted(doc.graph.node_ids()):
        found.append("a node without a name, or a name without a node")
    for id in sorted(doc.graph.node_ids()):
        first = min((name for name, named in by_name.items() if named == id), default="")
        if doc.name_of(id) != first:
            found.append("node %d is named %r, its names say %r" % (id, doc.name_of(id), first))
    return found

EDITS = {
    "add_node": lambda doc: doc.add_node("a-node-with-a-long-enough-name", "Noise"),
    "rename_node": lambda doc: doc.rename_node("noise", "a-new-name-long-enough-to-allocate"),
    "remove_node": lambda doc: doc.remove_node("noise"),
}
out = []
for name, edit in EDITS.items():
    expected = q.GraphDocument()
    edit(expected)
    n = 1
    while True:
        doc = q.GraphDocument()
        before = state(doc)
        q.fail_allocation_at(n, False)
        try:
            edit(doc)
            outcome = None
        except BaseException as error:
            outcome = [type(error).__name__, str(error)]
        _, failed = q.stop_allocation_count()
        after = state(doc)
        out.append({"edit": name, "n": n, "outcome": outcome, "problems": problems_of(doc),
                    "as_before": after == before, "as_expected": after == state(expected)})
        if not failed:
            break
        n += 1
print(json.dumps(out))
"""


@pytest.mark.skipif(bool(SHARED_RUNTIME), reason=SHARED_RUNTIME or "-")
def test_a_failed_allocation_in_a_node_edit_leaves_every_node_named():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([variant_dir("allocation_walk"), TESTS]))
    done = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr[-3000:]
    runs = json.loads(done.stdout.splitlines()[-1])
    problems = []
    for run in runs:
        where = (run["edit"], run["n"])
        if run["problems"]:
            problems.append((where, run["problems"]))
        if run["outcome"] is None and not run["as_expected"]:
            problems.append((where, "went through, but not whole"))
        if run["outcome"] is not None and (run["outcome"][0] != "MemoryError" or not run["as_before"]):
            problems.append((where, "raised, and the document is not as it was", run["outcome"]))
    assert {run["edit"] for run in runs} == {"add_node", "rename_node", "remove_node"}
    assert not problems, problems
