"""A process forked after an evaluation, or while another thread evaluates: the child has none of the parent's
threads (the engine's release thread and its loops' workers among them), evaluates on its own and exits at once, its
interpreter shut down in full."""

import os

import pytest

from conftest import in_child

# Under AddressSanitizer a fork that lands while another thread holds a lock of the sanitizer's own allocator leaves
# the child waiting for it, whatever the engine does.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

REPO = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..", "..", ".."))
PATCH = os.path.join(REPO, "examples", "patch", "patch.groom")


def test_a_child_forked_after_an_evaluation_evaluates_and_exits(q):
    # The child ends through sys.exit, so that the interpreter and the
    # engine's statics shut down as at any exit; the wait is bounded, so that
    # a child that hangs fails the test instead of holding it up.
    lines = in_child(q, """
import os, sys, time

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
    status = None
    for _ in range(1200):
        ended, status = os.waitpid(child, os.WNOHANG)
        if ended:
            break
        time.sleep(0.05)
    else:
        os.kill(child, 9)
        os.waitpid(child, 0)
        status = None
    print(round, "hung" if status is None else os.waitstatus_to_exitcode(status))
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
    status = None
    for _ in range(1200):
        done, status = os.waitpid(child, os.WNOHANG)
        if done:
            break
        time.sleep(0.05)
    else:
        os.kill(child, 9)
        os.waitpid(child, 0)
        status = None
    ended.append("hung" if status is None else str(os.waitstatus_to_exitcode(status)))
stop.set()
worker.join()
print(" ".join(ended))
""", timeout=900)
    assert lines == [" ".join(["0"] * 12)]
