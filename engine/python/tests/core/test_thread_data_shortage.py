"""A thread the engine's work starts makes its thread-local data as it starts, before it takes any work: a module
loaded by dlopen has that data made at a thread's first touch, and the C library's loader ends the process when there
is no room for it. A child starts its loop's workers under a shortage that only its own thread escapes: the workers
take no work, the loop is done on the thread that asked, and the process lives on."""

import os
import subprocess
import sys

import pytest

from conftest import TESTS

PATCH = os.path.abspath(os.path.join(TESTS, "..", "..", "..", "examples", "patch", "patch.groom"))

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


EVALUATING = r"""
import ctypes, os
import quorvane_core as q

shortage = ctypes.CDLL(os.environ["QUORVANE_THREAD_DATA_SHORTAGE"])
session = q.GroomSession.from_groom_file(os.environ["QV_PATCH_GROOM"])
shortage.qv_arm_thread_data_shortage()
# The first evaluation hands what it lets go to a thread of its own, which
# starts now, short of its thread-local data: it takes nothing, and the
# evaluation lets go of it on this thread.
first = len(session.evaluate(1.0, 0.0))
second = len(session.evaluate(2.0, 0.0))
shortage.qv_lift_thread_data_shortage()
print(first, second, len(session.evaluate(3.0, 0.0)))
"""


@pytest.mark.skipif(not SHORTAGE, reason="the shortage library is built with the tests")
@pytest.mark.skipif(bool(os.environ.get("LD_PRELOAD")), reason="a preloaded sanitizer runtime serves every allocation")
@pytest.mark.parametrize("threads", ["1", "4"])
def test_an_engine_thread_started_short_of_its_thread_local_data_refuses_without_a_throw(q, threads):
    # The refusal is no exception: a throw is the thread's first touch of the
    # C++ runtime's own thread-local data, which the module links in.
    env = dict(os.environ, LD_PRELOAD=SHORTAGE, QUORVANE_THREADS=threads, QV_PATCH_GROOM=PATCH,
               PYTHONPATH=os.path.dirname(q.__file__) + os.pathsep + TESTS)
    out = subprocess.run([sys.executable, "-c", EVALUATING], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, (out.returncode, out.stderr[-3000:])
    assert "thread-local data" not in out.stderr, out.stderr[-3000:]
    counts = out.stdout.split()
    assert len(counts) == 3 and len(set(counts)) == 1 and int(counts[0]) > 0, out.stdout
