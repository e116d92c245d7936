"""Studios publish a groom by moving folders: two version folders exchanged in one step, or a new "current" link
renamed over the old one. While another process publishes, every way a script opens a groom reads one version
whole: version a's groom widens by one.pgm, b's by two.pgm, and each version holds both pictures in four greys, so
the width says which version's groom read which version's picture."""
import json
import os
import subprocess
import sys
import time

import numpy as np
import pytest

from alembic_fixtures import PATCH

PUBLISHER = r"""
import ctypes, os, sys, time
mode, a, b, current, interval, stop = sys.argv[1:7]
libc = ctypes.CDLL(None, use_errno=True)
to_b = True
open(stop + ".started", "w").close()
while not os.path.exists(stop):
    if mode == "exchanging":
        libc.renameat2(-100, a.encode(), -100, b.encode(), 2)  # AT_FDCWD, RENAME_EXCHANGE
    else:
        fresh = current + ".new"
        if os.path.lexists(fresh):
            os.unlink(fresh)
        os.symlink(os.path.basename(b if to_b else a), fresh)
        os.replace(fresh, current)
    to_b = not to_b
    time.sleep(float(interval))
"""

GREYS = {"a/one.pgm": 200, "a/two.pgm": 150, "b/one.pgm": 100, "b/two.pgm": 50}


@pytest.fixture()
def versions(q, tmp_path):
    for version, picture in (("a", "one.pgm"), ("b", "two.pgm")):
        (tmp_path / version).mkdir()
        f = q.read_groom_file(PATCH)
        graph = json.loads(f.data.graph_json)
        for node in graph["nodes"]:
            if node["name"] == "width":
                node["params"]["width"] = {"texture": picture}
        f.data.graph_json = json.dumps(graph)
        # A long read, so that versions are published inside it.
        f.source = version * (1 << 21)
        q.write_groom_file(str(tmp_path / version / "look.groom"), f)
    for name, grey in GREYS.items():
        (tmp_path / name).write_bytes(b"P5\n4 4\n255\n" + bytes([grey]) * 16)
    (tmp_path / "current").symlink_to("a")
    return tmp_path


def publishing(folder, mode, interval):
    stop = folder / "stop"
    if stop.exists():
        stop.unlink()
    child = subprocess.Popen([sys.executable, "-c", PUBLISHER, mode, str(folder / "a"), str(folder / "b"),
                              str(folder / "current"), str(interval), str(stop)])
    while not (folder / "stop.started").exists() and child.poll() is None:
        time.sleep(0.001)
    return child, stop


# A few rounds at 300 us and 20 ms; QV_PUBLISH_ROUNDS=N asks for N rounds at each of 300 us, 20 ms and 200 ms.
ASKED = int(os.environ.get("QV_PUBLISH_ROUNDS", "0") or 0)
RATES = [(0.0003, ASKED), (0.02, ASKED), (0.2, ASKED)] if 0 < ASKED <= 100000 else [(0.0003, 12), (0.02, 5)]


@pytest.mark.parametrize("interval,rounds", RATES)
@pytest.mark.parametrize("mode", ["exchanging", "relinking"])
def test_every_opener_reads_one_published_version_whole(q, versions, mode, interval, rounds):
    openers = {
        "GroomScene": lambda name: q.GroomScene(name).evaluate(),
        "read_groom_file": lambda name: q.GroomScene(q.read_groom_file(name)).evaluate(),
        "from_groom_file": lambda name: q.GroomSession.from_groom_file(name).evaluate(),
    }
    opened = str(versions / ("a" if mode == "exchanging" else "current") / "look.groom")
    child, stop = publishing(versions, mode, interval)
    counts = {}
    try:
        for opener, evaluate in openers.items():
            mixed = whole = refused = 0
            for _ in range(rounds):
                q.release_process_caches()
                try:
                    root = float(np.asarray(evaluate(opened).widths_view())[0]) * 255
                except RuntimeError as error:
                    assert "look.groom" in str(error)  # refused by name, never in silence
                    refused += 1
                    continue
                if abs(root - 200) < 1e-3 or abs(root - 50) < 1e-3:
                    whole += 1
                else:
                    mixed += 1
            counts[opener] = (mixed, whole, refused)
    finally:
        stop.touch()
        child.wait(timeout=10)
    for opener, (mixed, whole, refused) in counts.items():
        print(f"Python {opener}, {mode} every {round(interval * 1e6)} us: {mixed} mixed, {whole} whole, {refused} refused")
    assert {opener: mixed for opener, (mixed, _, _) in counts.items()} == dict.fromkeys(openers, 0), counts


def test_a_file_missing_from_the_version_is_named_as_the_groom_names_it(q, versions):
    (versions / "a" / "one.pgm").unlink()
    opened = versions / "current" / "look.groom"
    with pytest.raises(RuntimeError) as raised:
        q.GroomScene(str(opened)).evaluate()
    assert str(versions / "current" / "one.pgm") in str(raised.value)
    assert "/proc/self/fd" not in str(raised.value)
