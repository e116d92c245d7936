"""One failed allocation at any point of every writer and save of the module: in the build whose own operator new a
test can arm, each write runs once counted, then with its n-th allocation failing, for every n over the first ones
and at a stride to the end. Two shortages are walked: one the memory reserve answers (the allocation is tried again
in the room it gave back), where the write goes on as if nothing had failed, and one past the reserve, where it
raises MemoryError or goes through. Either way the interpreter lives on, a write that raised left the user's old
files as they were and nothing of its own, one that went through left the new ones whole, and the same write then
works. A shortage that lasts (every allocation from the n-th on fails, as when the heap is spent) is walked too:
nothing that runs while the error unwinds may allocate, and a write whose new files are in place, whole, went through
and answers done."""

import concurrent.futures
import hashlib
import json
import os
import signal
import subprocess
import sys

import pytest

from allocation_walk_ends import ended_in_thread_start
from asset_fixtures import file_state
from conftest import TESTS, variant_dir

SHARED_RUNTIME = os.environ.get("QUORVANE_PYTHON_SHARED_RUNTIME", "")

CHILD = r"""
import hashlib, json, os, shutil, sys
import quorvane_core as q
if os.environ.get("QV_WORKERS_SHORT"):
    # Every thread but this one short of memory from before the first loop
    # starts the workers: none of them can make its thread-local data.
    import ctypes
    ctypes.CDLL(os.environ["QUORVANE_THREAD_DATA_SHORTAGE"]).qv_arm_thread_data_shortage()
from asset_fixtures import clumped_strands, file_state, quad_scalp, scaled_skin, write_frames, write_mesh_frames
from session_fixtures import simulate_session
from ptex_files import build_ptex
from tool_fixtures import grid_scalp

root = ROOT
FIRST, POINTS, TAIL = SWEEP
OLD = b"the user's old file\n"
os.environ["QUORVANE_USER_CARD_PRESETS"] = os.path.join(root, "presets")
os.environ["QUORVANE_USER_NODES"] = os.path.join(root, "nodes")

strands = q.StrandSet()
for i in range(6):
    strands.add_strand(i, [(i * 0.1, 0.1 * j, 0) for j in range(4)], [0.01] * 4)
clumped = clumped_strands(q, count=10)
cards = q.build_cards(clumped, None)
card_settings = q.CardBakeSettings()
card_settings.size = 16
card_preset = q.card_map_presets()[0]["name"]
user_preset = dict(q.card_map_presets()[0], name="Mine", builtin=False)
scalp = quad_scalp(q)
paint = q.TexturePaint(grid_scalp(q, uvs=True), 16, 16, 0.5)
pixels = bytes(8 * 8 * 4)
skin, scales = scaled_skin(q)
session = simulate_session(q)
session.simulate_to(2)
node_text = q.script_node_template()
os.makedirs(root, exist_ok=True)
node_source = os.path.join(root, "frizz_v2.qvnode")
with open(node_source, "w") as f:
    f.write(node_text)
ptex_source = os.path.join(root, "one.ptx")
with open(ptex_source, "wb") as f:
    f.write(build_ptex([("constant", [255, 0, 128])], channels=3))
groom = q.read_groom_file(GROOM)


# One frame: a block that raises after a frame leaves that frame's file by
# design, which is neither the old file nor the new one.
def frames(writer, timed=False):
    write_frames(writer, strands, timed, times=(1.0,))


def mesh_frames(writer):
    write_mesh_frames(writer, scalp)


# Each write: (the folder it writes into, the write given that folder).
WRITES = {
    "UsdCurvesWriter": ("usd", lambda d: frames(q.UsdCurvesWriter(d + "/a.usda", "hair"), True)),
    "VrsceneWriter": ("vrscene", lambda d: frames(q.VrsceneWriter(d + "/a.vrscene", "hair"), True)),
    "AlembicCurvesWriter": ("abc", lambda d: frames(q.AlembicCurvesWriter(d + "/a.abc", "hair"))),
    "UnrealGroomWriter": ("unreal", lambda d: frames(q.UnrealGroomWriter(d + "/u.abc", "groom", "hair"))),
    "AlembicMeshWriter": ("mesh", lambda d: mesh_frames(q.AlembicMeshWriter(d + "/m.abc", "scalp"))),
    "write_groom_file": ("groom", lambda d: q.write_groom_file(d + "/a.groom", groom)),
    "GroomFile.write": ("groom_method", lambda d: groom.write(d + "/b.groom")),
    "write_tga": ("tga", lambda d: q.write_tga(d + "/a.tga", 8, 8, 4, pixels)),
    "TexturePaint.save": ("paint", lambda d: paint.save(d + "/paint.png")),
    "write_card_maps": ("maps", lambda d: q.write_card_maps(clumped, cards, card_settings, card_preset, d, "m")),
    "save_card_map_preset": ("presets", lambda d: q.save_card_map_preset(user_preset)),
    "bake_scale_maps": ("scales", lambda d: q.bake_scale_maps(skin, scales, d + "/scales_", 16)),
    "save_node_file": ("nodes", lambda d: q.save_node_file(node_text, d)),
    "import_node_file": ("imported", lambda d: q.import_node_file(node_source, d)),
    "ptex_to_png": ("ptex", lambda d: q.ptex_to_png(ptex_source, [4], [0, 1, 2, 3], [0, 1, 1, 0], [0, 0, 1, 1],
                                                    d + "/ptex.png", 8, 8, 4)),
    "write_simulation_cache": ("sim", lambda d: q.write_simulation_cache(session, "sim", d + "/sim.abc", 1, 2)),
}


def run(write, folder):
    try:
        write(folder)
        return None
    except BaseException as error:
        return [type(error).__name__, str(error), type(error).__module__]


# Every n up to FIRST, about POINTS more at a stride, and every one of the last TAIL: a write's end, where its files
# are put in place and what it answers is made.
def points(count):
    chosen = set(range(1, min(count, FIRST) + 1)) | set(range(max(1, count - TAIL + 1), count + 1))
    if count > FIRST:
        step = max(1, (count - FIRST) // POINTS)
        chosen |= set(range(FIRST + 1, count + 1, step))
    return sorted(chosen)


old_digest = hashlib.sha256(OLD).hexdigest()[:16]
name, reserve_answers, lasting, start, single = WHICH
sub, write = WRITES[name]
folder = os.path.join(root, sub)
shutil.rmtree(folder, ignore_errors=True)
os.makedirs(folder)
assert run(write, folder) is None
new = file_state(folder)
q.fail_allocation_at(0, False)
outcome = run(write, folder)
count, _ = q.stop_allocation_count()
assert outcome is None and file_state(folder) == new, (name, outcome)
print(json.dumps({"new": new, "count": count, "folder": folder}), flush=True)
old = {file: old_digest for file in new}
for n in ([start] if single else [n for n in points(count) if n >= start]):
    # Where the process was, should it end.
    print(json.dumps({"at": n}), flush=True)
    shutil.rmtree(folder)
    for file in old:
        os.makedirs(os.path.dirname(os.path.join(folder, file)), exist_ok=True)
        with open(os.path.join(folder, file), "wb") as f:
            f.write(OLD)
    q.fail_allocation_at(n, reserve_answers, lasting)
    outcome = run(write, folder)
    _, failed = q.stop_allocation_count()
    after = file_state(folder)
    again = run(write, folder)
    print(json.dumps({"n": n, "failed": failed, "outcome": outcome,
                      "kept": {f: d for f, d in after.items() if f in new} == old,
                      "whole": {f: d for f, d in after.items() if f in new} == new,
                      "again": again, "again_whole": file_state(folder) == new,
                      "stray": sorted(set(after) - set(new))}), flush=True)
print(json.dumps({"done": True}), flush=True)
"""

# Every n up to FIRST, then about POINTS more at a stride to the run's end, and every one of the last TAIL.
SWEEP = (120, 80, 40)


NAMES = ["UsdCurvesWriter", "VrsceneWriter", "AlembicCurvesWriter", "UnrealGroomWriter", "AlembicMeshWriter",
         "write_groom_file", "GroomFile.write", "write_tga", "TexturePaint.save", "write_card_maps",
         "save_card_map_preset", "bake_scale_maps", "save_node_file", "import_node_file", "ptex_to_png",
         "write_simulation_cache"]


GROOM_FILE = os.path.abspath(os.path.join(TESTS, "..", "..", "..", "examples", "patch", "patch.groom"))
OLD_DIGEST = hashlib.sha256(b"the user's old file\n").hexdigest()[:16]


def run_child(root, which, sweep=SWEEP, env_extra=None):
    """One child's walk of one write from a point on: its end and its lines."""
    env = dict(os.environ, PYTHONPATH=variant_dir("allocation_walk") + os.pathsep + TESTS, **(env_extra or {}))
    code = (CHILD.replace("ROOT", repr(str(root))).replace("SWEEP", repr(sweep))
            .replace("GROOM", repr(GROOM_FILE)).replace("WHICH", repr(which)))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=600)
    lines = [json.loads(line) for line in out.stdout.splitlines()]
    assert lines and "new" in lines[0], (which, out.returncode, out.stderr[-3000:])
    return out, lines


def files_torn(lines):
    """Whether a child that ended where it was left the user's files neither the old ones nor the new ones."""
    new = lines[0]["new"]
    left = {f: d for f, d in file_state(lines[0]["folder"]).items() if f in new}
    return left if left != new and left != {f: OLD_DIGEST for f in new} else None


@pytest.mark.skipif(bool(SHARED_RUNTIME), reason=SHARED_RUNTIME or "-")
def test_one_failed_allocation_anywhere_in_a_write_raises_or_writes_and_loses_no_file(tmp_path):
    def child(name, reserve_answers, start, single=False):
        return run_child(tmp_path, (name, reserve_answers, False, start, single))

    problems = []
    swept = by_signal = room_needed = 0
    for name in NAMES:
        for reserve_answers in (True, False):
            shortage = "reserve" if reserve_answers else "past the reserve"
            start = 1
            while True:
                out, lines = child(name, reserve_answers, start)
                new = lines[0]["new"]
                for run in (line for line in lines if "n" in line):
                    swept += 1
                    where = (name, shortage, run["n"], lines[0]["count"])
                    outcome = run["outcome"]
                    if reserve_answers and outcome is not None:
                        problems.append((where, "the reserve's room was not enough", outcome))
                    if outcome is None and not run["whole"]:
                        problems.append((where, "went through without its files whole"))
                    if outcome is not None:
                        if outcome[0] != "MemoryError" or "memory" not in outcome[1]:
                            problems.append((where, "raised other than a MemoryError saying so", outcome))
                        if not run["kept"]:
                            problems.append((where, "raised, and the old files are not as they were"))
                    if run["stray"]:
                        problems.append((where, "left files of its own behind", run["stray"]))
                    if run["again"] is not None or not run["again_whole"]:
                        problems.append((where, "the same write then failed", run["again"]))
                if out.returncode == 0 and lines[-1] == {"done": True}:
                    break
                # Ended where it was: the user's files are the old ones or the new ones, whole.
                at = [line["at"] for line in lines if "at" in line][-1]
                where = (name, shortage, at, lines[0]["count"])
                swept += 1
                torn = files_torn(lines)
                if torn:
                    problems.append((where, "ended with the user's files torn", torn))
                # A failure where nothing may throw (a destructor, a library's
                # own thread) has only the reserve's room: the reserve must
                # answer it.
                answered = False
                if not reserve_answers:
                    again, again_lines = child(name, True, at, single=True)
                    answered = again.returncode == 0 and again_lines[-1] == {"done": True} and all(
                        line["outcome"] is None and line["whole"] for line in again_lines if "n" in line)
                if answered:
                    room_needed += 1
                else:
                    by_signal += 1
                    problems.append((where, "ended by signal", -out.returncode, out.stderr[-2000:]))
                start = at + 1
    print("allocation walk: %d points swept, %d ended by signal, %d answered only by the reserve"
          % (swept, by_signal, room_needed))
    assert swept and not problems, problems[:20]


def walk_lasting(root, name, env_extra=None):
    """Every point of one write under a lasting shortage, a child after each that ended by signal: the problems
    found, the points swept and the ends inside a thread's start."""
    problems = []
    swept = in_thread_start = 0
    start = 1
    while True:
        out, lines = run_child(root, (name, False, True, start, False),
                               env_extra=dict({"QV_ALLOCATION_BACKTRACE": "1"}, **(env_extra or {})))
        for run in (line for line in lines if "n" in line):
            swept += 1
            where = (name, run["n"], lines[0]["count"])
            outcome = run["outcome"]
            if outcome is None and not run["whole"]:
                problems.append((where, "went through without its files whole"))
            if outcome is not None:
                own = outcome[0] == "MemoryError" or outcome[2] == "quorvane_core"
                if not own or "memory" not in outcome[1]:
                    problems.append((where, "raised other than an error saying memory ran out", outcome))
                if run["whole"]:
                    problems.append((where, "raised, though its new files were in place, whole", outcome))
                elif not run["kept"]:
                    problems.append((where, "raised, and the old files are not as they were"))
            if run["stray"]:
                problems.append((where, "left files of its own behind", run["stray"]))
            if run["again"] is not None or not run["again_whole"]:
                problems.append((where, "the same write then failed once memory was there", run["again"]))
        if out.returncode == 0 and lines[-1] == {"done": True}:
            return problems, swept, in_thread_start
        at = [line["at"] for line in lines if "at" in line][-1]
        where = (name, at, lines[0]["count"])
        swept += 1
        torn = files_torn(lines)
        if torn:
            problems.append((where, "ended with the user's files torn", torn))
        if out.returncode == -signal.SIGABRT and ended_in_thread_start(out.stderr):
            in_thread_start += 1
        else:
            problems.append((where, "ended by signal", -out.returncode, out.stderr[-2500:]))
        start = at + 1


@pytest.mark.skipif(bool(SHARED_RUNTIME), reason=SHARED_RUNTIME or "-")
def test_a_shortage_that_lasts_ends_each_write_by_its_own_error_and_loses_no_file(tmp_path):
    # A write that went through (its new files in place, whole) answers done
    # however little memory is left after; one that raised left the old
    # files as they were. Neither may end the interpreter, tear a file or
    # leave one of its own.
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        walks = list(pool.map(lambda name: walk_lasting(tmp_path / name, name), NAMES))
    problems = [p for found, _, _ in walks for p in found]
    swept = sum(w[1] for w in walks)
    in_thread_start = sum(w[2] for w in walks)
    print("lasting allocation walk: %d points swept, %d ended in a thread's start" % (swept, in_thread_start))
    assert swept and not problems, problems[:20]


THREAD_DATA_SHORTAGE = os.environ.get("QUORVANE_THREAD_DATA_SHORTAGE", "")


@pytest.mark.skipif(bool(SHARED_RUNTIME), reason=SHARED_RUNTIME or "-")
@pytest.mark.skipif(not THREAD_DATA_SHORTAGE or bool(os.environ.get("LD_PRELOAD")),
                    reason="the shortage library is built with the tests, and serves only without a sanitizer")
def test_a_shortage_that_lasts_on_several_threads_ends_each_write_by_its_own_error(tmp_path):
    # The writes whose walk once ended in the loader's "cannot allocate memory
    # for thread-local data", on a pool of four threads whose workers start
    # with no room for that data: they take no work, and the walk goes on
    # as on one thread.
    problems = []
    short = {"QUORVANE_THREADS": "4", "LD_PRELOAD": THREAD_DATA_SHORTAGE, "QV_WORKERS_SHORT": "1"}
    for name in ("save_node_file", "UsdCurvesWriter"):
        found, swept, _ = walk_lasting(tmp_path / name, name, short)
        problems += found
        assert swept, name
    assert not problems, problems[:20]


@pytest.mark.skipif(bool(SHARED_RUNTIME), reason=SHARED_RUNTIME or "-")
def test_the_module_allocates_nothing_as_it_loads():
    # Its static initialisers run inside the import's dlopen, where a failed
    # allocation could only end the interpreter.
    env = dict(os.environ, PYTHONPATH=variant_dir("allocation_walk"))
    out = subprocess.run([sys.executable, "-c", "import quorvane_core as q; print(q.allocations_before_entry())"],
                         env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0 and out.stdout.strip() == "0", (out.stdout, out.stderr[-2000:])


RESERVE_AGAIN = r"""
import os
import quorvane_core as q
strands = q.StrandSet()
for i in range(50):
    strands.add_strand(i, [(i, 0, 0), (i, 1, 0)], [0.1, 0.1])
groom_path = os.path.join(ROOT, "a.groom")
q.write_groom_file(groom_path, q.GroomFile(q.GroomData()))
# Each call, and how many of its first points to walk (a reader's last ones
# are its ends, where a shortage past the reserve may only terminate).
CALLS = {"StrandSet": (lambda: q.StrandSet(strands), None), "GroomScene": (lambda: q.GroomScene(groom_path), 200)}
call, points = CALLS[NAME]
q.fail_allocation_at(0, False)
call()
count, _ = q.stop_allocation_count()
outcomes = []
for n in range(1, min(count, points or count) + 1):
    # A shortage past the reserve, raised (as the call's own error where it
    # names what it read); then one the reserve answers, in a call that
    # writes nothing (which takes the reserve again of itself).
    q.fail_allocation_at(n, False)
    try:
        call()
        first = None
    except (MemoryError, q.GroomFileError) as error:
        first = type(error).__name__ if "memory" in str(error) else repr(error)
    q.stop_allocation_count()
    q.fail_allocation_at(1, True)
    try:
        q.StrandSet(strands)
        second = None
    except MemoryError:
        second = "MemoryError"
    q.stop_allocation_count()
    outcomes.append((n, first, second))
print([o for o in outcomes if o[1] and o[2]])
print(sum(1 for o in outcomes if o[1]))
"""


@pytest.mark.skipif(bool(SHARED_RUNTIME), reason=SHARED_RUNTIME or "-")
@pytest.mark.parametrize("name", ["StrandSet", "GroomScene"])
def test_the_reserve_is_taken_again_after_a_shortage_raised(tmp_path, name):
    env = dict(os.environ, PYTHONPATH=variant_dir("allocation_walk"))
    code = RESERVE_AGAIN.replace("ROOT", repr(str(tmp_path))).replace("NAME", repr(name))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-2000:]
    unanswered, raised = out.stdout.split("\n")[:2]
    assert int(raised) > 0 and unanswered == "[]", out.stdout


SHARED_FOLDER_WALK = r"""
import os
import quorvane_core as q
groom_path = os.path.join(ROOT, "a.groom")
q.write_groom_file(groom_path, q.GroomFile(q.GroomData()))

def folders_open():
    # Only folders: other descriptors come and go of their own.
    names = os.listdir("/proc/self/fd")
    return sum(1 for n in names if os.path.isdir(os.path.join("/proc/self/fd", n)))

def open_and_close():
    # The first of the folder's sessions makes its held folder, the second
    # shares it, and the folder is let go with the last; then made again.
    first = q.GroomSession.from_groom_file(groom_path)
    second = q.GroomSession.from_groom_file(groom_path)
    del first, second
    again = q.GroomSession.from_groom_file(groom_path)
    del again

before = folders_open()
q.fail_allocation_at(0, False)
open_and_close()
count, _ = q.stop_allocation_count()
bad = []
raised = 0
for n in range(1, count + 1):
    q.fail_allocation_at(n, False)
    try:
        open_and_close()
    except (MemoryError, q.GroomFileError) as error:
        raised += 1
        if not isinstance(error, MemoryError) and "memory" not in str(error):
            bad.append((n, repr(error)))
    q.stop_allocation_count()
    if folders_open() != before:
        bad.append((n, "folders held after all were let go: %d" % (folders_open() - before)))
    # The table still shares: two sessions of the folder hold it once.
    kept = [q.GroomSession.from_groom_file(groom_path) for _ in range(2)]
    if folders_open() != before + 1 or any(s.node_notes() for s in kept):
        bad.append((n, "not shared after the shortage"))
    del kept
print(bad)
print(raised)
"""


@pytest.mark.skipif(bool(SHARED_RUNTIME), reason=SHARED_RUNTIME or "-")
def test_the_shared_held_folders_survive_a_shortage_at_every_allocation(tmp_path):
    # A failed allocation at any point of opening and letting go sessions of
    # one folder raises or goes through, never ends or stops the process, and
    # leaves the table sharing one folder with none held once all are gone.
    env = dict(os.environ, PYTHONPATH=variant_dir("allocation_walk"))
    code = SHARED_FOLDER_WALK.replace("ROOT", repr(str(tmp_path)))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=240)
    assert out.returncode == 0, out.stderr[-2000:]
    bad, raised = out.stdout.split("\n")[:2]
    assert bad == "[]" and int(raised) > 0, out.stdout
