"""Rings of references through what the module's objects keep: a session's simulation feed (its own, or a scene's
session's), a stroke host's session, a brush tool's open stroke's host, the owner a view of an item or an array reads
through, and every object a reference to a field, an operator or a mesh keeps alive. A script's feed reaches the
script's names, and so the object that keeps it; the cycle collector frees such a ring once the script drops it, or at
the interpreter's end, so that writers in it still finish their files and objects in it end (their __del__ runs)."""

import gc
import inspect
import os
import sys

import pytest

from conftest import TESTS, run_python

REPO = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
PATCH = os.path.join(REPO, "examples", "patch", "patch.groom")

# Each holder of a kept object and the ring closed through it: the feed reaches `kept`, which holds the holder.
HOLDERS = {
    "a session's feed": "s = simulate_session(q)\ns.set_simulation_feed(lambda sec: kept is not None)\nkept.append(s)",
    "a scene's session's feed": "scene = q.GroomScene(PATCH)\n"
                                "scene.session.set_simulation_feed(lambda sec: kept is not None)\nkept.append(scene)",
    # The session is reached only through the host.
    "a stroke host's session": "s = simulate_session(q)\nhost = q.StrokeHost(s)\n"
                               "s.set_simulation_feed(lambda sec: kept is not None)\nkept.append(host)",
    # The host (and its session) only through the tool's open stroke.
    "a brush tool's open stroke": "s = groom_session(q)\nhost = q.StrokeHost(s)\n"
                                  "tool = q.BrushTool(mode='comb', screen_radius=120)\n"
                                  "tool.press(host, top_view(q), 300, 300)\n"
                                  "s.set_simulation_feed(lambda sec: kept is not None)\nkept.append(tool)",
    # A subclass's own names hold a view of the object, which holds it.
    "an array view's owner": "class Strands(q.StrandSet):\n    pass\nowner = Strands()\n"
                             "owner.add_strand(0, [(0, 0, 0), (0, 1, 0)], [0.1, 0.1])\n"
                             "owner.view = owner.positions_view()\nowner.kept = kept\nkept.append(owner.view)",
}

# An object of a subclass whose own names hold something that keeps the object alive: the view of one of its items, a
# reference to one of its fields, an operator of its graph, a mapping between its meshes... (`owner` is the object).
KEEPERS = {
    "a flow pin's root": ("q.FlowPin", "owner.root"),
    "a flow pin's direction": ("q.FlowPin", "owner.local"),
    "a flow sink's root": ("q.FlowSink", "owner.root"),
    "a part's root": ("q.Part", "(setattr(owner, 'points', [q.StrandRoot()]), owner.points[0])[1]"),
    "a part set's part": ("q.PartSet", "(setattr(owner, 'parts', [q.Part()]), owner.parts[0])[1]"),
    "a flow set's pin": ("q.FlowSet", "(setattr(owner, 'pins', [q.FlowPin()]), owner.pins[0])[1]"),
    "a transfer marker's point": ("q.TransferMarker", "owner.old_point"),
    "a transfer marker's root": ("q.TransferMarker", "owner.new_root"),
    "a groom file's marker": ("q.GroomFile",
                              "(setattr(owner, 'transfer_markers', [q.TransferMarker()]), owner.transfer_markers[0])[1]"),
    "a groom file's data": ("q.GroomFile", "owner.data"),
    "an instance's orientation": ("q.InstanceSet.Instance", "owner.orient"),
    "a brush tool's settings": ("q.BrushTool", "owner.settings"),
    "a graph's operator": ("q.Graph", "owner.node(owner.add_node('Length'))"),
    "an operator's parameters": ("q.Graph", "owner.node(owner.add_node('Length')).params"),
    "a graph document's operator": ("q.GraphDocument", "(owner.add_node('trim', 'Length'), owner.op('trim'))[1]"),
    "a graph document's graph": ("q.GraphDocument", "owner.graph"),
    "a correctives' layer": ("q.Correctives", "(owner.add_layer(layer_named('a')), owner.layer('a'))[1]"),
    "a scalp mapping's meshes": ("q.ScalpMesh", "q.ScalpMapping(owner, owner)", "QUAD"),
    "an external inputs' parent": ("q.ExternalInputs", "(lambda child: (child.set_parent(owner), child)[1])("
                                                       "q.ExternalInputs())"),
    "an evaluation context's inputs": ("q.ExternalInputs", "q.EvalContext(externals=owner)"),
}
for name, (base, kept_by, *arguments) in KEEPERS.items():
    HOLDERS[name] = "owner = type('Own', (%s,), {})(%s)\nowner.view = %s\nowner.kept = kept\nkept.append(owner.view)" % (
        base, "".join("*" + a for a in arguments), kept_by)

SETUP = """
import gc, os
import quorvane_core as q
from session_fixtures import simulate_session
from tool_fixtures import groom_session, top_view

QUAD = ([(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)], [(0, 2, 1), (0, 3, 2)])


def layer_named(name):
    layer = q.CorrectiveLayer()
    layer.name = name
    return layer


class Ends:
    def __del__(self):
        print("ended", flush=True)
"""

# Writers left open in the ring, and an object that ends with it.
RING = """
kept = []
{holder}
strands = q.StrandSet()
strands.add_strand(0, [(0, 0, 0), (0, 1, 0)], [0.1, 0.1])
usd = q.UsdCurvesWriter(os.path.join(FOLDER, "feed.usda"), "x")
usd.write_frame(1.0, strands)
abc = q.AlembicCurvesWriter(os.path.join(FOLDER, "feed.abc"), "x")
abc.write_frame(strands)
kept += [usd, abc, Ends()]
"""


def script(holder, end, folder):
    ring = RING.format(holder=HOLDERS[holder])
    if end == "collected":
        # Made in a function and dropped with it, then collected in the script.
        body = "def make():\n" + "".join("    " + line + "\n" for line in ring.splitlines()) + \
            "make()\ngc.collect()\nprint('collected', sorted(os.listdir(FOLDER)), flush=True)\n"
    else:
        # The script's own names at its end.
        body = ring
    return "FOLDER = %r\nPATCH = %r\n" % (folder, PATCH) + SETUP + body


@pytest.mark.parametrize("end", ["collected", "at the end"])
@pytest.mark.parametrize("holder", sorted(HOLDERS))
def test_a_ring_through_a_kept_object_is_freed_and_its_writers_finish(q, tmp_path, holder, end):
    folder = str(tmp_path / "out")
    os.mkdir(folder)
    out = run_python(script(holder, end, folder), os.path.dirname(q.__file__) + os.pathsep + TESTS, timeout=120)
    assert out.returncode == 0, out.stderr[-3000:]
    expected = ["ended"] + (["collected ['feed.abc', 'feed.usda']"] if end == "collected" else [])
    assert out.stdout.splitlines() == expected, out.stderr[-3000:]
    # Finished and moved onto their names: no temporary or spool is left beside them.
    assert sorted(os.listdir(folder)) == ["feed.abc", "feed.usda"]


def module_classes(scope, seen):
    for name in dir(scope):
        value = getattr(scope, name, None)
        if isinstance(value, type) and value.__module__.startswith("quorvane_core") and value not in seen:
            seen.add(value)
            yield value
            yield from module_classes(value, seen)


def test_what_a_property_keeps_alive_is_shown_to_the_collector(q):
    # Every property of an object of each class made without arguments: an answer that keeps the object alive (a
    # reference to one of its fields, a view of one of its items) shows it to the collector.
    hidden = []
    for cls in module_classes(q, set()):
        try:
            owner = cls()
        except Exception:
            continue
        for name, attribute in inspect.getmembers(cls):
            if not isinstance(attribute, property):
                continue
            before = sys.getrefcount(owner)
            try:
                answer = getattr(owner, name)
            except Exception:
                continue
            if sys.getrefcount(owner) > before:
                items = answer if isinstance(answer, list) else [answer]
                hidden += ["%s.%s" % (cls.__qualname__, name) for item in items if owner not in gc.get_referents(item)]
            del answer
    assert hidden == []
