"""A thread the engine's work starts makes its thread-local data as it starts, before it takes any work: a module
loaded by dlopen has that data made at a thread's first touch, and the C library's loader ends the process when there
is no room for it. A child starts its loop's workers under a shortage that only its own thread escapes: the workers
take no work, the loop is done on the thread that asked, and the process lives on."""

import os
import subprocess
import sys

import pytest

from conftest import TESTS

SHORTAGE = os.environ.get("QUORVANE_THREAD_DATA_SHORTAGE", "")

CHILD = r"""
import ctypes, os
import quorvane_core as q

shortage = ctypes.CDLL(os.environ["QUORVANE_THREAD_DATA_SHORTAGE"])
# Nothing of the engine has run on a thread of its own yet: the first wide
# loop starts the workers, under the shortage.
shortage.qv_arm_thread_data_shortage()
strands = q.StrandSet()
# Widths of 1 filled in blocks on the loop.
strands.resize_uniform(400000, 8)
shortage.qv_lift_thread_data_shortage()
widths = strands.widths
print(len(strands), len(widths), all(w == 1.0 for w in widths[::997]), widths[-1])
# Memory back, the workers take their share again.
again = q.StrandSet()
again.resize_uniform(400000, 8)
print(len(again), again.widths[-1])
"""


@pytest.mark.skipif(not SHORTAGE, reason="the shortage library is built with the tests")
@pytest.mark.skipif(bool(os.environ.get("LD_PRELOAD")), reason="a preloaded sanitizer runtime serves every allocation")
@pytest.mark.parametrize("threads", ["", "4"])
def test_workers_started_short_of_their_thread_local_data_take_no_work(q, threads):
    env = dict(os.environ, LD_PRELOAD=SHORTAGE,
               PYTHONPATH=os.path.dirname(q.__file__) + os.pathsep + TESTS)
    env.pop("QUORVANE_THREADS", None)
    if threads:
        env["QUORVANE_THREADS"] = threads
    out = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, (out.returncode, out.stderr[-3000:])
    assert "thread-local data" not in out.stderr, out.stderr[-3000:]
    assert out.stdout.split("\n")[:2] == ["400000 3200000 True 1.0", "400000 1.0"], out.stdout
