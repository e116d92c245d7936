"""A script that ends while a daemon thread writes frames into a writer it holds open: no call finishes that writer,
and the end takes what it had in flight (its temporary, spools and note, hundreds of megabytes for a long export) as
an ending signal does. The folder is left with the user's old file, or a whole new one, and nothing else."""

import os
import subprocess
import sys

import pytest

from conftest import TESTS
from open_writers import WRITERS, finished_file

OLD = b"the user's old file\n"

# The thread writes frames big enough that the end often comes while one is being written; the script ends once
# FRAME_COUNT of them are in, by LAST.
CHILD = r"""
import os, sys, threading
import quorvane_core as q
from asset_fixtures import quad_scalp

path = PATH
strands = q.StrandSet()
for i in range(1500):
    strands.add_strand(i, [(i * 0.01, 0.1 * j, 0) for j in range(16)], [0.01] * 16)
scalp = quad_scalp(q)
written = threading.Semaphore(0)


def work():
    with MAKE as w:
        while True:
            ONE_FRAME
            written.release()


threading.Thread(target=work, daemon=True).start()
for _ in range(FRAME_COUNT):
    assert written.acquire(timeout=60)
print("ends", flush=True)
LAST
"""

# How the script ends and the status it gives.
ENDS = {"falling off the end": (0, "pass"), "sys.exit(3)": (3, "sys.exit(3)")}
# After how many frames: the first, or a few (the spools then hold some).
FRAME_COUNTS = (1, 4)


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_script_ends_while_a_daemon_thread_writes_frames(q, tmp_path, writer):
    make, frame = WRITERS[writer]
    env = dict(os.environ, PYTHONPATH=os.path.dirname(q.__file__) + os.pathsep + TESTS)
    runs = []
    for end, (status, last) in sorted(ENDS.items()):
        for frames in FRAME_COUNTS:
            folder = tmp_path / ("%s, %d" % (end, frames))
            folder.mkdir()
            (folder / "target").write_bytes(OLD)
            code = (CHILD.replace("PATH", repr(str(folder / "target"))).replace("MAKE", make)
                    .replace("ONE_FRAME", frame).replace("FRAME_COUNT", str(frames)).replace("LAST", last))
            child = subprocess.Popen([sys.executable, "-c", code], env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
            runs.append((end, frames, status, folder, child))
    wrong = []
    for end, frames, status, folder, child in runs:
        out, err = child.communicate(timeout=120)
        left = sorted(os.listdir(folder))
        target = folder / "target"
        kept = target.exists() and target.read_bytes() == OLD
        whole = target.exists() and not kept and finished_file(q, writer, str(target))
        if (child.returncode, out) != (status, "ends\n") or left != ["target"] or not (kept or whole):
            wrong.append((end, frames, child.returncode, out, left, kept, whole, err[-2000:]))
    assert not wrong, wrong
