"""A session no call is on gives its node results back before a write that ran short of memory runs again, and
makes them again, the same, when it is next evaluated."""

import json
import os

import pytest

from conftest import run_python, variant_dir

# The build whose allocations can be made to fail is not made beside a shared runtime (the sanitizers' tree).
SHARED_RUNTIME = os.environ.get("QUORVANE_PYTHON_SHARED_RUNTIME", "")

PATCH = os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "examples", "patch", "patch.groom")

# Runs in the build whose allocations can be made to fail: a groom file is written with its n-th allocation failing,
# for each of its first allocations, beside a session evaluated before each write.
CHILD = r"""
import json, os
import quorvane_core as q

idle = q.GroomSession.from_groom_file(PATCH)
data = q.read_groom_file(PATCH)
first = list(idle.evaluate(1.0, 0.0).positions)
path = os.path.join(FOLDER, "a.groom")


def write_failing_at(n):
    idle.evaluate(1.0, 0.0)
    count = idle.evaluation_count
    q.fail_allocation_at(n, False)
    try:
        data.write(path)
        outcome = "written"
    except MemoryError:
        outcome = "MemoryError"
    allocations, failed = q.stop_allocation_count()
    again = list(idle.evaluate(1.0, 0.0).positions)
    return {"failed": failed, "outcome": outcome, "made_again": idle.evaluation_count > count,
            "same": again == first}, allocations


# n = 0 fails none.
plain = write_failing_at(0)[0]
runs = [write_failing_at(n)[0] for n in range(1, 40)]
print(json.dumps({"plain": plain, "runs": runs}))
"""


@pytest.mark.skipif(bool(SHARED_RUNTIME), reason=SHARED_RUNTIME or "-")
def test_an_idle_session_gives_its_results_back_before_a_write_runs_again(tmp_path):
    tests = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    code = CHILD.replace("PATCH", repr(os.path.abspath(PATCH))).replace("FOLDER", repr(str(tmp_path)))
    out = run_python(code, variant_dir("allocation_walk") + os.pathsep + tests, timeout=300)
    assert out.returncode == 0, out.stderr[-3000:]
    report = json.loads(out.stdout)
    # A write that ran short of nothing leaves the idle session its results.
    assert report["plain"] == {"failed": False, "outcome": "written", "made_again": False, "same": True}
    # Every write that ran short and went through again let them go first; made again, they are the same.
    runs = report["runs"]
    again = [run for run in runs if run["failed"] and run["outcome"] == "written"]
    assert again
    assert all(run["made_again"] and run["same"] for run in again), again
    assert all(run["same"] for run in runs)
