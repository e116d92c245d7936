"""A process forked after an evaluation, or while another thread evaluates: the child has none of the parent's
threads (the engine's release thread and its loops' workers among them), evaluates on its own and exits at once, its
interpreter shut down in full."""

import os
import shutil
import sys

import pytest

from conftest import in_child

# Under AddressSanitizer a fork that lands while another thread holds a lock of the sanitizer's own allocator leaves
# the child waiting for it, whatever the engine does.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

REPO = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
PATCH = os.path.join(REPO, "examples", "patch", "patch.groom")

# A forked child's exit code as text, or "hung" for one that does not end within a minute (then killed).
END_OF = """
def end_of(child):
    for _ in range(1200):
        done, status = os.waitpid(child, os.WNOHANG)
        if done:
            return str(os.waitstatus_to_exitcode(status))
        time.sleep(0.05)
    os.kill(child, 9)
    os.waitpid(child, 0)
    return "hung"
"""
TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def test_a_child_forked_after_an_evaluation_evaluates_and_exits(q):
    # The child ends through sys.exit, so that the interpreter and the
    # engine's statics shut down as at any exit; the wait is bounded, so that
    # a child that hangs fails the test instead of holding it up.
    lines = in_child(q, """
import os, sys, time
""" + END_OF + """

def strands(session):
    # Two frames: the second evaluation lets go of the first's results.
    session.view(time=1.0 / 24.0)
    return session.view(time=2.0 / 24.0).strands.strand_count

parent = q.GroomSession.from_groom_file(""" + repr(PATCH) + """)
expected = strands(parent)
for round in range(2):
    child = os.fork()
    if child == 0:
        code = 0 if strands(q.GroomSession.from_groom_file(""" + repr(PATCH) + """)) == expected else 3
        sys.exit(code)
    print(round, end_of(child))
    strands(parent)  # the parent evaluates on between the forks
print("done", expected > 0)
""")
    assert lines == ["0 0", "1 0", "done True"]


@pytest.mark.skipif(SANITIZED, reason="a fork at any moment under AddressSanitizer can stop in its allocator")
def test_a_child_forked_while_another_thread_evaluates_evaluates_and_exits(q):
    # The other thread evaluates with the interpreter lock released, so the forks land inside its loops (in an
    # engine arena of two threads, read from the environment at the first loop), its cache fills and its releases;
    # each child evaluates a session of its own to the same strands.
    lines = in_child(q, """
import os, sys, threading, time
os.environ["QUORVANE_THREADS"] = "2"
""" + END_OF + """

def strands(session):
    return session.view(time=1.0 / 24.0).strands.strand_count

expected = strands(q.GroomSession.from_groom_file(""" + repr(PATCH) + """))
stop = threading.Event()

def evaluate_on():
    while not stop.is_set():
        strands(q.GroomSession.from_groom_file(""" + repr(PATCH) + """))
        q.release_process_caches()

worker = threading.Thread(target=evaluate_on)
worker.start()
ended = []
for round in range(12):
    time.sleep(0.003 * (round % 5))
    child = os.fork()
    if child == 0:
        code = 0 if strands(q.GroomSession.from_groom_file(""" + repr(PATCH) + """)) == expected else 3
        sys.exit(code)
    ended.append(end_of(child))
stop.set()
worker.join()
print(" ".join(ended))
""", timeout=900)
    assert lines == [" ".join(["0"] * 12)]


# The kinds of work another thread of the parent is in the middle of when the forks land, each the body of its loop
# (`folder` is the parent's scratch folder, `held` a guide set that session `kept` evaluates).
WORK_KINDS = {
    "scatter and interpolate": "view_of('')",
    "clump": "view_of('Clump')",
    "simulate": "simulated().view(time=1.0 / 24.0)",
    "cards": "view_of('Cards')",
    "feathers": "view_of('Plume')",
    "scales": "view_of('Scales')",
    "instances": "view_of('Instance')",
    "a simulation run": "simulated().simulate_to(8)",
    "a USD write": "write_with('usd', folder + '/parent')",
    "a V-Ray write": "write_with('vray', folder + '/parent')",
    "an Alembic write": "write_with('abc', folder + '/parent')",
    "an Unreal groom write": "write_with('unreal', folder + '/parent')",
    "a groom file read and write": "q.write_groom_file(folder + '/parent.groom', q.read_groom_file(PATCH))",
    "UDIM texture loads": "q.release_process_caches(); q.load_texture(folder + '/t.<UDIM>.png').sample(1.5, 0.5)",
    "a Ptex read": "q.ptex_sample(folder + '/a.ptx', 0, 0.3, 0.3)",
    "an Alembic read": "q.read_alembic_curves(ABC)",
    "a node library scan": "q.refresh_node_library(); q.library_nodes()",
    "a cache release": "q.release_process_caches(); q.process_cache_bytes()",
    # A view that reads the caller's guide set without the interpreter lock: the set is held meanwhile.
    "a view holding the caller's guide set": "kept.view(time=1.0 / 24.0)",
}

WALK = r"""
import json, os, shutil, sys, threading, time
sys.path.insert(0, TESTS)
from ptex_files import build_ptex
from session_fixtures import simulate_session

PATCH_GRAPH = json.loads(q.read_groom_file(PATCH).data.graph_json)
ABC = os.path.join(REPO, "testdata", "alembic", "curves_animated.abc")
os.makedirs(folder, exist_ok=True)
with open(folder + "/a.ptx", "wb") as ptx:
    ptx.write(build_ptex([("zipped", 1, 1, [0, 51, 102, 255]), ("constant", [204])]))
for tile in (1001, 1002):
    shutil.copy(os.path.join(REPO, "engine", "core", "src", "image", "testdata", "seeds", "images", "rgba.png"),
                folder + "/t.%d.png" % tile)


def graph_with(node):
    # The patch graph with `node` between its last node and the output.
    graph = json.loads(json.dumps(PATCH_GRAPH))
    if node:
        last = next(link for link in graph["connections"] if link["to"] == "output")
        graph["nodes"].append({"name": "extra", "type": node, "params": {}})
        graph["connections"].append({"from": last["from"], "input": "strands", "to": "extra"})
        last["from"] = "extra"
    return json.dumps(graph)


def view_of(node):
    session = q.GroomSession.from_groom_file(PATCH)
    session.set_graph_json(graph_with(node))
    return session.view(time=1.0 / 24.0).strands.strand_count


def simulated():
    return simulate_session(q, {"windSpeed": 40})


strands = q.GroomSession.from_groom_file(PATCH).view(time=1.0 / 24.0).strands
expected = strands.strand_count
scalp = q.GroomSession.from_groom_file(PATCH).scalp


def write_with(kind, stem):
    if kind == "usd":
        w = q.UsdCurvesWriter(stem + ".usda", "hair")
        frame = lambda i: w.write_frame(float(i), strands, scalp)
    elif kind == "vray":
        w = q.VrsceneWriter(stem + ".vrscene", "hair")
        frame = lambda i: w.write_frame(float(i), strands)
    elif kind == "abc":
        w = q.AlembicCurvesWriter(stem + ".abc", "hair")
        frame = lambda i: w.write_frame(strands, scalp)
    else:
        w = q.UnrealGroomWriter(stem + ".unreal.abc", "groom", "hair")
        frame = lambda i: w.write_frame(strands)
    for i in range(3):
        frame(i + 1)
    w.close()


held = q.GuideSet()
for g in range(40):
    held.add(g + 1, [(g * 0.1, 0.0, 0.0), (g * 0.1, 0.0, 0.5), (g * 0.1, 0.0, 1.0)])
kept = q.GroomSession.from_groom_file(PATCH)
kept.set_guides(held)


def child_run(mode):
    # Everything a child does: evaluate, write with every writer, read, and use from threads of its own what a
    # thread of the parent held (a guide set it only read is free here; a session it evaluated stays refused).
    code = 0
    try:
        if view_of("Clump") != expected or view_of("") != expected:
            code = 3
        for kind in ("usd", "vray", "abc", "unreal"):
            write_with(kind, folder + "/child%d" % os.getpid())
        q.load_texture(folder + "/t.<UDIM>.png").sample(1.5, 0.5)
        q.ptex_sample(folder + "/a.ptx", 0, 0.3, 0.3)
        q.read_alembic_curves(ABC)
        q.release_process_caches()
        answers = []

        def change_held():
            try:
                held.add(1000 + len(answers), [(0.0, 0.0, 0.0), (0.0, 0.0, 1.0)])
                answers.append("added")
            except RuntimeError as error:
                answers.append(str(error))

        for _ in range(4):
            thread = threading.Thread(target=change_held)
            thread.start()
            thread.join()
        change_held()
        if answers != ["added"] * 5:
            sys.stderr.write("child: %r\n" % answers)
            code = 5
        try:
            kept.view(time=1.0 / 24.0)
        except RuntimeError as error:
            if "busy in another thread" not in str(error):
                code = 6
    except BaseException as error:
        sys.stderr.write("child: %r\n" % error)
        code = 4
    sys.stdout.flush()
    sys.stderr.flush()
    if mode == 0:
        sys.exit(code)
    if mode == 1:
        os._exit(code)
    return code  # Python's own end, through the rest of the program

""" + END_OF + r"""

ends = {}
in_child = False
for kind, body in KINDS.items():
    stop = threading.Event()
    problems = []

    def loop():
        while not stop.is_set():
            try:
                exec(body)
            except Exception as error:
                problems.append(repr(error))
                return

    worker = threading.Thread(target=loop)
    worker.start()
    for round in range(FORKS):
        time.sleep(0.002 * (round + 1))
        child = os.fork()
        if child == 0:
            in_child = True
            child_code = child_run(round % 3)
            break
        ends.setdefault(kind, []).append(end_of(child))
    if in_child:
        break
    stop.set()
    worker.join()
    if problems:
        ends[kind].append("the parent's work failed: " + problems[0])
if in_child:
    # A child that failed says so; one that did everything just ends.
    if child_code:
        sys.exit(child_code)
else:
    # The parent works on after the forks.
    ok = view_of("Clump") == expected and kept.view(time=1.0 / 24.0).strands.strand_count > 0
    print(json.dumps({"ends": ends, "parent": ok}))
"""


@pytest.mark.skipif(SANITIZED, reason="a fork at any moment under AddressSanitizer can stop in its allocator")
def test_a_child_forked_during_each_kind_of_work_evaluates_writes_reads_and_exits(q, tmp_path):
    # Each kind runs on a thread of its own while three children are forked, each ending another way (sys.exit,
    # os._exit, the end of the program); every child does everything and exits 0, and the parent works on.
    forks = 3
    code = "\n".join([
        "REPO = " + repr(REPO),
        "PATCH = " + repr(PATCH),
        "TESTS = " + repr(TESTS),
        "folder = " + repr(str(tmp_path / "forks")),
        "KINDS = " + repr(WORK_KINDS),
        "FORKS = " + repr(forks),
    ]) + WALK
    lines = in_child(q, code, timeout=600)
    import json
    answer = json.loads(lines[-1])
    assert answer["parent"]
    assert answer["ends"] == {kind: ["0"] * forks for kind in WORK_KINDS}
    # Each child's exports are checked in the child; passed, the near gigabyte of them goes.
    shutil.rmtree(tmp_path / "forks")


# Writers whose first call in a process fills tables the encoders share (the deflate codes, the hex digits, the PNG
# checksums); `folder` is the scratch folder, `strands` the patch's strands, `ptx` a Ptex file there.
FIRST_USES = {
    "a V-Ray write": "w = q.VrsceneWriter(stem + '.vrscene', 'hair'); w.write_frame(1.0, strands); w.close()",
    "a Ptex to PNG write": "q.ptex_to_png(ptx, [4], [0, 1, 2, 3], [0, 1, 1, 0], [0, 0, 1, 1], stem + '.png', 512, 512, 3)",
}

FIRST_USE = r"""
import os, sys, threading, time
sys.path.insert(0, TESTS)
from ptex_files import build_ptex
if CLOSED_STDIN:
    # As a daemon starts it: every file the engine opens then opens with the standard streams held.
    os.close(0)
os.makedirs(folder, exist_ok=True)
ptx = folder + "/one.ptx"
with open(ptx, "wb") as out:
    out.write(build_ptex([("constant", [255, 0, 128])], channels=3))
strands = q.GroomSession.from_groom_file(PATCH).view(time=1.0 / 24.0).strands


def write(stem):
    exec(BODY)


# The first write runs on another thread with the interpreter lock released; the forks land while it goes, some of
# them while it fills its tables.
started = threading.Event()


def first():
    started.set()
    write(folder + "/parent")


worker = threading.Thread(target=first)
worker.start()
started.wait()
# One fork after another, waited for only afterwards, so that they come close together. A loaded machine may keep
# this thread off the processor until the write is over: one child is forked then all the same, and the round says
# how many came while the write still went.
children = []
while_writing = 0
while len(children) < 40 and (worker.is_alive() or not children):
    writing = worker.is_alive()
    child = os.fork()
    if child == 0:
        try:
            write(folder + "/child%d" % os.getpid())
            os._exit(0)
        except BaseException as error:
            sys.stderr.write("child: %r\n" % error)
            os._exit(4)
    children.append(child)
    while_writing += writing
worker.join()
# Waited for within one minute for all of them, then killed.
ends = {}
for _ in range(1200):
    for child in children:
        if child not in ends:
            done, status = os.waitpid(child, os.WNOHANG)
            if done:
                ends[child] = str(os.waitstatus_to_exitcode(status))
    if len(ends) == len(children):
        break
    time.sleep(0.05)
for child in children:
    if child not in ends:
        os.kill(child, 9)
        os.waitpid(child, 0)
        ends[child] = "hung"
print(" ".join(sorted(set(ends.values()))))
print(while_writing)
"""


@pytest.mark.skipif(SANITIZED, reason="a fork at any moment under AddressSanitizer can stop in its allocator")
@pytest.mark.parametrize("closed_stdin", [False, True])
@pytest.mark.parametrize("kind", sorted(FIRST_USES))
def test_a_child_forked_during_a_writers_first_use_writes_and_exits(q, tmp_path, kind, closed_stdin):
    # A table or registry built on first use is a guard another thread holds while it fills it, and a lock taken
    # over an open is held by another thread at the fork; a child forked meanwhile has no such thread, and would wait
    # on either for ever. The first use happens once a process, so each round is a fresh interpreter. A round none of
    # whose forks came during the write checks only a child forked after it, so rounds go on until eight had forks
    # land in their writes: tried for a while, not a count.
    landed, rounds = 0, 0
    while landed < 8 and rounds < 32:
        round, rounds = rounds, rounds + 1
        code = "\n".join([
            "REPO = " + repr(REPO),
            "PATCH = " + repr(PATCH),
            "TESTS = " + repr(TESTS),
            "folder = " + repr(str(tmp_path / ("round%d" % round))),
            "BODY = " + repr(FIRST_USES[kind]),
            "CLOSED_STDIN = " + repr(closed_stdin),
        ]) + FIRST_USE
        ends, while_writing = in_child(q, code, timeout=600)
        assert ends == "0", "round %d" % round
        # Up to forty children's files a round: a passed round's go, as the rounds would fill a gigabyte.
        shutil.rmtree(tmp_path / ("round%d" % round))
        landed += int(while_writing) > 0
    assert landed == 8, "the write was over before the first fork in %d rounds of %d" % (rounds - landed, rounds)
