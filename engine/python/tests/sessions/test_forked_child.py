"""A process forked after an evaluation: the child has none of the parent's threads (the engine's release thread
among them), evaluates on its own and exits at once, its interpreter shut down in full."""

import os

from conftest import in_child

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
