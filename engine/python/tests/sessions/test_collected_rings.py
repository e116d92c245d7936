"""Rings of references through what the module's objects keep: a session's simulation feed (its own, or a scene's
session's), a stroke host's session, a brush tool's open stroke's host and an array view's owner. A script's feed reaches the script's
names, and so the object that keeps it; the cycle collector frees such a ring once the script drops it, or at the
interpreter's end, so that writers in it still finish their files and objects in it end (their __del__ runs)."""

import os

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

SETUP = """
import gc, os
import quorvane_core as q
from session_fixtures import simulate_session
from tool_fixtures import groom_session, top_view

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
