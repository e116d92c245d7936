"""A script that ends while a daemon thread is inside a call into the engine: the interpreter shuts down and the
process exits with the script's own status. The thread's call finishes with the interpreter lock released; asking
for it back then would end the thread by unwinding the call's frames, which aborts the process."""

import os
import subprocess
import sys

import pytest

from conftest import TESTS, in_child, run_python

REPO = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
PATCH_LINE = "import os\nPATCH = " + repr(os.path.join(REPO, "examples", "patch", "patch.groom")) + "\n"

SIMULATION = """
from session_fixtures import simulate_session
"""

# Each kind of call a daemon thread may be inside at the end: what it sets up once, and the call it repeats.
CALLS = {
    "an evaluation": ("", "q.GroomSession.from_groom_file(PATCH).view(time=1.0 / 24.0)"),
    "a simulation calling its progress callable":
        (SIMULATION + "s = simulate_session(q)", "s.simulate_to(400, progress=lambda done, count: None)"),
    "a simulation whose progress callable takes its time":
        (SIMULATION + "s = simulate_session(q)\nimport time",
         "s.simulate_to(400, progress=lambda done, count: inside.set() or time.sleep(0.01))"),
    # Waited for within a bound at the end, then left to the process's end.
    "a simulation whose progress callable does not return":
        (SIMULATION + "s = simulate_session(q)\nimport time",
         "s.simulate_to(400, progress=lambda done, count: inside.set() or time.sleep(3600))"),
    # Outlasts the bound, asking for the lock again and again while the interpreter finalizes.
    "a simulation whose progress callable keeps sleeping":
        (SIMULATION + "s = simulate_session(q)\nimport time",
         "s.simulate_to(400, progress=lambda done, count: inside.set() or [time.sleep(0.0005) for _ in iter(int, 1)])"),
    "an evaluation calling its feed":
        (SIMULATION + "s = simulate_session(q)\ns.set_simulation_feed(lambda t: True)",
         "s.view(time=8.0)"),
    "a writer's frame": ("s = q.GroomSession.from_groom_file(PATCH)\nstrands = s.view(time=1.0 / 24.0).strands\n"
                         "import tempfile\nfolder = tempfile.mkdtemp()\n"
                         "w = q.UsdCurvesWriter(os.path.join(folder, 'a.usda'), 'hair')",
                         "w.write_frame(1.0, strands)"),
    "a writer opened and closed": ("import tempfile\nfolder = tempfile.mkdtemp()",
                                   "q.AlembicCurvesWriter(os.path.join(folder, 'a.abc'), 'hair').close()"),
    "a groom file read": ("", "q.read_groom_file(PATCH)"),
    "a release of the process caches": ("", "q.release_process_caches()"),
}


@pytest.mark.parametrize("kind", sorted(CALLS))
def test_a_script_ends_while_a_daemon_thread_is_inside_a_call(q, kind):
    setup, call = CALLS[kind]
    lines = in_child(q, PATCH_LINE + setup + """
import threading, time
inside = threading.Event()

def work():
    while True:
        """ + call + """
        inside.set()

threading.Thread(target=work, daemon=True).start()
inside.wait(60)
print("ends", inside.is_set())
""")
    assert lines == ["ends True"]


# What a script still does at its end while a daemon thread is inside an evaluation: each case's lines run ahead of
# the import (THREAD starts the thread) and print what the script must see.
THREAD = """
import quorvane_core as q, threading
from session_fixtures import simulate_session
g = q.GroomSession.from_groom_file(PATCH)
inside = threading.Event()

def work():
    while True:
        g.view(time=1.0 / 24.0)
        inside.set()

threading.Thread(target=work, daemon=True).start()
inside.wait(60)
"""
ENDS = {
    # Runs after the end's mark, which the module registered later: its calls, and those of a thread it starts,
    # still run their callables.
    "an atexit function registered before the import": ("""
import atexit

def late():
    ran = simulate_session(q).simulate_to(10, progress=lambda done, count: None)
    print("late", ran["frames"], ran["errors"])
    t = simulate_session(q)
    other = threading.Thread(target=lambda: print("other", t.simulate_to(10, progress=lambda d, c: None)["errors"]))
    other.start()
    other.join()

atexit.register(late)
""" + THREAD, ["late 10 []", "other []"]),
    # Not the end: a thread inside a call returns from it, and the real end is marked still.
    "atexit._run_exitfuncs() by hand": (THREAD + """
import atexit
s = simulate_session(q)
done = []
entered = threading.Event()
worker = threading.Thread(
    target=lambda: done.append(s.simulate_to(20000, progress=lambda d, c: entered.set())["frames"]))
worker.start()
entered.wait(60)
atexit._run_exitfuncs()
worker.join()
t = simulate_session(q)
other = threading.Thread(target=lambda: done.append(t.simulate_to(10, progress=lambda done, count: None)["errors"]))
other.start()
other.join()
print(done)
""", ["[20000, []]"]),
}


@pytest.mark.parametrize("case", sorted(ENDS))
def test_the_end_leaves_the_script_what_it_does_last(q, case):
    code, expected = ENDS[case]
    out = run_python(PATCH_LINE + code, os.path.dirname(q.__file__) + os.pathsep + TESTS, timeout=60)
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.splitlines() == expected


# Simulate nodes over enough guides that a frame outlasts the interpreter's finalizing: a daemon thread stepping
# one is between two callables, asking for none, while the interpreter finalizes, and asks for the next after.
STEPPED = """
graph = {"nodes": [{"name": "g", "type": "Guides"},
                   {"name": "sim", "type": "Simulate", "params": {"groomedUnderGravity": False, "windSpeed": 40}}],
         "connections": [{"from": "g", "to": "sim", "input": "guides"}], "output": "sim"}
guides = q.GuideSet()
for g in range(400):
    guides.add(g + 1, [(float(g % 20), float(g // 20), float(j)) for j in range(12)])
s = q.GroomSession()
s.set_graph_json(graph)
s.set_guides(guides)
"""
FRAMES = "import itertools\nframes = itertools.count(10, 10)\n"
HIERARCHY = "from held_hierarchy_calls import scene, flow_scene\nh = scene(q, across=12)\nf = flow_scene(q)\n"
# Each kind of callable a binding runs, called by a daemon thread over and over: what it sets up once and the call
# that runs its callable (which calls touch() each time it runs).
DAEMON_CALLABLES = {
    # Ten frames a call: a stepping toward a far frame would be refused before its first, as more than memory holds.
    "progress": (STEPPED + FRAMES, "s.simulate_to(next(frames), progress=lambda done, count: touch())"),
    "feed, simulate_to": (STEPPED + FRAMES + "s.set_simulation_feed(lambda t: touch() or True)",
                          "s.simulate_to(next(frames))"),
    # Ten frames a view, the feed called for the nine before the viewed one.
    "feed, view": (STEPPED + FRAMES + "s.set_simulation_feed(lambda t: touch() or True)",
                   "s.view(time=next(frames) / 24.0)"),
    "lasso": (HIERARCHY, "q.guides_in_lasso(h.h, h.ids, lambda p: touch() or (p.x, p.y), [(-9, -9), (9, -9), (9, 9)])"),
    "stroke on a hierarchy": (HIERARCHY,
                              "q.apply_brush_stamp(h.h, None, h.brush, (0, 0, 0.5), (0.1, 0, 0), lambda p: touch() or 1)"),
    "stroke on a flow set": (HIERARCHY, "q.apply_brush_stamp_to_flow(f.flow, f.scalp, f.brush, (0, 0.2, 0), (0.2, 0, 0), "
                                        "lambda p: touch() or 1)"),
    "stroke on parts": (HIERARCHY, "q.apply_brush_stamp_to_parts(f.parts, f.scalp, f.brush, (0, 0.1, 0), (0.2, 0, 0), "
                                   "lambda p: touch() or 1)"),
    "a prototype lookup": ("", "q.missing_instance_prototypes('a, b, c, d, e, f, g', lambda name: touch() or False)"),
}
# Runs of each kind: the window (a callable asked for after the interpreter is through, in a process that takes its
# time to exit) is met in most runs, so a few show a thread that would touch the interpreter then.
ENDS_PER_KIND = 6


@pytest.mark.parametrize("kind", sorted(DAEMON_CALLABLES))
def test_a_daemon_thread_between_two_callables_at_the_end(q, probe, kind):
    setup, call = DAEMON_CALLABLES[kind]
    code = PATCH_LINE + "import quorvane_core as q, quorvane_core_probe as probe, sys, threading\n" + setup + """
inside = threading.Event()

def touch():
    inside.set()

def work():
    while True:
        """ + call + """

threading.Thread(target=work, daemon=True).start()
inside.wait(60)
# The process stays a while after its interpreter: as long as a slow library clean-up would keep it.
probe.hold_process_end(0.3)
print("ends", inside.is_set())
sys.exit(3)
"""
    path = os.pathsep.join([os.path.dirname(q.__file__), TESTS, os.path.dirname(probe.__file__)])
    for _ in range(ENDS_PER_KIND):
        out = run_python(code, path, timeout=60)
        assert (out.returncode, out.stdout) == (3, "ends True\n"), out.stderr[-3000:]


# Plain calls into the engine (no callable) that daemon threads repeat while the script ends, several threads each,
# each thread on a session of its own: what it sets up and the call, which varies with `i` so that no call is answered
# from what the last one kept. (Every call that gives the lock up is counted by the same guard; these two keep the
# engine's own threads busiest.)
PLAIN_CALLS = {
    "evaluate": ("s = q.GroomSession.from_groom_file(PATCH)", "s.evaluate(0.2 + i % 7 * 0.1, i % 13 / 24.0)"),
    "view": ("s = q.GroomSession.from_groom_file(PATCH)", "s.view(density=0.2 + i % 5 * 0.15, time=i % 11 / 24.0)"),
}
# How the script ends, the status it gives, and the last line that ends it.
SCRIPT_ENDS = {"sys.exit(3)": (3, "sys.exit(3)"), "an uncaught exception": (1, "raise RuntimeError('the end')"),
               "falling off the end": (0, "pass")}
# Runs of each end: the exit reads what it destroys under a thread in a few runs in a hundred at most, so each end is
# run often, with freed memory filled with garbage (as the C library's allocator does when asked) and kept out of
# its per-thread caches, so that a read of it meets the garbage rather than what was there.
RUNS_PER_END = 40
THREADS_PER_CALL = 6
# Seconds a run may take: an exit that hangs is no end either.
CHILD_TIMEOUT = 60
FREED_MEMORY_FILLED = "glibc.malloc.tcache_count=0:glibc.malloc.perturb=165"


# A library of the process's, loaded ahead of the module, whose exit function says it ran: the process's own end runs
# every exit function and destructor, the library's with them, also while threads are inside the engine.
EXIT_LIBRARY_SOURCE = r"""
#include <stdlib.h>
#include <unistd.h>
static void said(void) {
    static const char line[] = "the library's exit function ran\n";
    if (write(1, line, sizeof line - 1) < 0) _exit(9);
}
__attribute__((constructor)) static void registered(void) { atexit(said); }
"""
EXIT_LIBRARY_LINE = "the library's exit function ran\n"


@pytest.fixture(scope="module")
def exit_library(tmp_path_factory):
    import shutil

    compiler = shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        pytest.skip("no C compiler to build a library with an exit function")
    folder = tmp_path_factory.mktemp("exit_library")
    source = folder / "exit_library.c"
    source.write_text(EXIT_LIBRARY_SOURCE)
    target = str(folder / "libexit_library.so")
    built = subprocess.run([compiler, "-shared", "-fPIC", str(source), "-o", target], capture_output=True, text=True)
    assert built.returncode == 0, built.stderr
    return target


def plain_calls_child(last_line, library):
    code = [PATCH_LINE, "import ctypes\nctypes.CDLL(%r)\n" % library,
            "import quorvane_core as q, sys, threading\ninside = threading.Event()\n"]
    for setup, call in PLAIN_CALLS.values():
        code.append("""
def work():
    """ + setup.replace("\n", "\n    ") + """
    i = 0
    while True:
        """ + call + """
        i += 1
        inside.set()

for _ in range(""" + str(THREADS_PER_CALL) + """):
    threading.Thread(target=work, daemon=True).start()
""")
    # The end comes while most threads are in their first calls, and some past them.
    code.append('print("inside", inside.wait(60), flush=True)\n' + last_line + "\n")
    return "".join(code)


def test_every_end_gives_the_scripts_status_while_daemon_threads_run_plain_calls(q, exit_library):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(q.__file__), GLIBC_TUNABLES=FREED_MEMORY_FILLED)
    runs = []
    for end, (status, last_line) in sorted(SCRIPT_ENDS.items()):
        runs += [(end, status, plain_calls_child(last_line, exit_library))] * RUNS_PER_END
    ends = []
    # A few children at a time: most of a run is the import and the first calls, the machine's other cores idle.
    for batch in range(0, len(runs), 4):
        children = [(end, status, subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE,
                                                   stderr=subprocess.PIPE, text=True))
                    for end, status, code in runs[batch:batch + 4]]
        for end, status, child in children:
            try:
                out, err = child.communicate(timeout=CHILD_TIMEOUT)
                code = child.returncode
            except subprocess.TimeoutExpired:
                child.kill()
                out, err = child.communicate()
                code = "hung"
            ends.append((end, status, code, out, err))
    wrong = [(end, code, out, err[-2000:]) for end, status, code, out, err in ends
             if code != status or out != "inside True\n" + EXIT_LIBRARY_LINE]
    assert not wrong, (len(wrong), len(ends), wrong[:2])
