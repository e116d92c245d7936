import gc
import json
import os
import threading

import numpy as np
import pytest

from alembic_fixtures import PATCH, views_equal
from session_fixtures import simulate_session
from thread_counting import counts_during


def test_a_scene_its_file_and_its_session(q):
    sc = q.GroomScene(PATCH)
    assert sc.frames_per_second == sc.file.frames_per_second == 24.0
    a, b = sc.evaluate(), sc.evaluate()
    assert a is not b and views_equal(a, b)
    np.asarray(a.mutable_positions())[0] += 1.0
    assert not views_equal(a, b)
    assert views_equal(sc.evaluate(), b)
    scalp = sc.scalp_at(0.0)
    assert scalp is not None and scalp.point_count > 0
    sc.set_time(1 / 24)
    assert sc.node_times() and all(isinstance(n, str) and isinstance(ms, float) for n, ms in sc.node_times())
    assert isinstance(sc.node_notes(), list)

    session = sc.session
    assert sc.session is session
    del sc
    gc.collect()
    assert session.frames_per_second == 24.0  # the scene lives on in its session
    assert session.evaluate(1.0, 0.0).strand_count > 0


def test_scene_from_a_groom_file_and_errors(q, tmp_path):
    f = q.read_groom_file(PATCH)
    f.frames_per_second = 29.97
    sc = q.GroomScene(f)
    assert sc.frames_per_second == 29.97
    f.frames_per_second = 12.0
    assert sc.frames_per_second == 29.97  # the scene keeps its own copy
    with pytest.raises(q.GroomFileError):
        q.GroomScene(str(tmp_path / "missing.groom"))
    with pytest.raises(TypeError):
        q.GroomScene(None)


def test_another_thread_runs_while_a_scene_evaluates(q):
    sc = q.GroomScene(PATCH)
    _, during = counts_during(lambda: [sc.evaluate(i / 24.0) for i in range(3)])
    assert during > 0


def test_baking_and_attaching_simulation_caches(q, tmp_path):
    s = simulate_session(q)
    assert s.simulate_to(3)["errors"] == []
    path = str(tmp_path / "sim.abc")
    with pytest.raises(RuntimeError, match=r"^bake sim: no frames \(10 to 9\)$"):
        q.write_simulation_cache(s, "sim", path, 10, 9)
    with pytest.raises(RuntimeError, match=r"^bake sim: frame 4 is not simulated \(Simulate Range to 5 first\)$"):
        q.write_simulation_cache(s, "sim", path, 1, 5)
    assert not os.path.exists(path)
    assert q.write_simulation_cache(s, "sim", path, 1, 1) == 1
    assert q.write_simulation_cache(s, "sim", path, 1, 3) == 3
    frames = q.read_alembic_curves(path, "sim")
    assert [round(f.seconds * 24) for f in frames] == [1, 2, 3]

    stamp = s.simulation_stamp("sim")
    q.attach_simulation_cache(s, "sim", path, stamp=stamp.upper())
    q.attach_simulation_cache(s, "sim", path)
    assert s.simulation_status()[0]["baked"] is True
    with pytest.raises(q.AlembicError):
        q.attach_simulation_cache(s, "sim", str(tmp_path / "missing.abc"))
    with pytest.raises(TypeError):
        q.write_simulation_cache(None, "sim", path, 1, 1)


def test_a_stamp_that_is_no_key_attaches_the_bake_for_any_settings(q, tmp_path):
    baked = simulate_session(q)
    assert baked.simulate_to(2)["errors"] == []
    path = str(tmp_path / "sim.abc")
    assert q.write_simulation_cache(baked, "sim", path, 1, 2) == 2
    stamp = baked.simulation_stamp("sim")
    other = simulate_session(q, {"windSpeed": 10})
    assert other.simulation_stamp("sim") != stamp

    def attached(text):
        q.attach_simulation_cache(other, "sim", path, stamp=text)
        status = other.simulation_status()[0]
        return status["baked"], status["bake_stale"]

    assert attached(stamp) == (False, True)  # a key: the bake waits for its settings
    for no_key in (stamp + "0", "0" * 17, "f" * 40, " " + stamp, stamp + " ", "\t1", "0x1", "12g4", "-1", "+1",
                   "1_0", "\u00e91", "\uff11", "1\x00"):
        assert attached(no_key) == (True, False), no_key


def test_the_scenes_session_is_busy_while_it_evaluates(q):
    sc = q.GroomScene(PATCH)
    session = sc.session
    thread = threading.Thread(target=lambda: [sc.evaluate(i / 24.0, 1.0) for i in range(8)])
    refusals = set()
    thread.start()
    while thread.is_alive():
        try:
            session.set_controls({})
        except RuntimeError as error:
            refusals.add(str(error))
    thread.join()
    assert refusals == {"the session is busy in another thread"}


@pytest.mark.parametrize("texture", ["textures/w.pgm", "w.pgm"])
def test_every_name_of_a_groom_reads_its_own_images(q, tmp_path, monkeypatch, texture):
    """p holds the groom and its images, o other images of the same names. Read by any name from either folder,
    through every reader, the groom's widths come from its own image: from its folder, or through its relative
    search path "assets"."""
    for folder in ("p/textures", "p/assets", "o/textures", "o/assets"):
        (tmp_path / folder).mkdir(parents=True)
    for name, value in (("p/textures/w.pgm", 200), ("p/assets/w.pgm", 120),
                        ("o/textures/w.pgm", 40), ("o/assets/w.pgm", 60)):
        (tmp_path / name).write_bytes(b"P5\n4 4\n255\n" + bytes([value]) * 16)
    f = q.read_groom_file(PATCH)
    graph = json.loads(f.data.graph_json)
    for node in graph["nodes"]:
        if node["name"] == "width":
            node["params"]["width"] = {"texture": texture}
    f.data.graph_json = json.dumps(graph)
    f.search_paths = ["assets"]
    hero = tmp_path / "p" / "hero.groom"
    q.write_groom_file(str(hero), f)
    readers = {
        "GroomScene": lambda name: q.GroomScene(name).evaluate(),
        "read_groom_file": lambda name: q.GroomScene(q.read_groom_file(name)).evaluate(),
        "from_groom_file": lambda name: q.GroomSession.from_groom_file(name).evaluate(),
    }
    root = (120 if texture == "w.pgm" else 200) / 255
    for folder, name in (("p", "hero.groom"), ("p", "./hero.groom"), ("o", "../p/hero.groom"), ("o", str(hero))):
        monkeypatch.chdir(tmp_path / folder)
        for reader, evaluate in readers.items():
            widths = np.asarray(evaluate(name).widths_view())
            assert widths[0] == pytest.approx(root, rel=1e-5), (reader, folder, name)


def test_a_groom_opened_by_a_bare_name_reads_its_own_files_after_the_working_folder_changes(q, tmp_path, monkeypatch):
    """p holds the groom, its image and its scalp cache; o holds another image and another cache of the same names.
    Read by a bare name, the file keeps no folder and its cache path as stored; opened in p by that name, each
    opener evaluates from p's files after the process moves to o."""
    for folder in ("p/caches", "o/caches"):
        (tmp_path / folder).mkdir(parents=True)
    f = q.read_groom_file(PATCH)
    scalp = f.data.scalp
    for folder, value, lift in (("p", 200, 0.0), ("o", 40, 3.0)):
        (tmp_path / folder / "w.pgm").write_bytes(b"P5\n4 4\n255\n" + bytes([value]) * 16)
        posed = scalp.with_points([(x, y + lift, z) for x, y, z in scalp.points])
        with q.AlembicMeshWriter(str(tmp_path / folder / "caches/scalp.abc"), "scalp") as w:
            w.write_frame(posed)
            w.write_frame(posed)
    graph = json.loads(f.data.graph_json)
    for node in graph["nodes"]:
        if node["name"] == "width":
            node["params"]["width"] = {"texture": "w.pgm"}
    f.data.graph_json = json.dumps(graph)
    f.scalp_cache = q.CacheRef("caches/scalp.abc", "scalp")
    hero = tmp_path / "p" / "hero.groom"
    q.write_groom_file(str(hero), f)
    own = q.GroomScene(str(hero)).evaluate(1 / 24)
    # The file read by the bare name has no folder and its cache as stored.
    monkeypatch.chdir(tmp_path / "p")
    bare = q.read_groom_file("hero.groom")
    assert bare.directory == ""
    assert bare.scalp_cache.file == "caches/scalp.abc"
    openers = {
        "GroomScene": lambda name: q.GroomScene(name).evaluate,
        "read_groom_file": lambda name: q.GroomScene(q.read_groom_file(name)).evaluate,
        "from_groom_file": lambda name: (lambda session: lambda seconds: session.evaluate())(
            q.GroomSession.from_groom_file(name)),
    }
    for opener, opened in openers.items():
        monkeypatch.chdir(tmp_path / "p")
        evaluate = opened("hero.groom")
        monkeypatch.chdir(tmp_path / "o")
        strands = evaluate(1 / 24)
        assert np.asarray(strands.widths_view())[0] == pytest.approx(200 / 255, rel=1e-5), opener
        if opener != "from_groom_file":  # a session opens no caches
            assert views_equal(strands, own), opener
