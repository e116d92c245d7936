"""A writer entered and then left without its exit (an ExitStack dropped unclosed, __enter__ called by hand, a
reference cycle, the interpreter's end) holds frames the script wrote: collected, it finishes its file as close()
would, those frames in it, and leaves nothing else in the folder. One an error was raised past before any frame (the
function that made it raised, its generator was closed) wrote nothing and keeps the old file, as a with-block that
raised does; with frames it is finished all the same. Otherwise only where memory ran out is the old file kept."""

import os
import subprocess
import sys

import pytest

from conftest import TESTS
from open_writers import WRITERS

# What both children begin with: the strands and scalp a frame writes, the reports of errors raised past a writer,
# and each writer made over a user's old file.
WRITER_CHILD_START = r"""
import contextlib, gc, os, sys
import quorvane_core as q
from asset_fixtures import quad_scalp

folder = FOLDER
strands = q.StrandSet()
for i in range(3):
    strands.add_strand(i, [(i, 0, 0), (i, 1, 0), (i, 2, 0)], [0.1, 0.1, 0.1])
scalp = quad_scalp(q)
reported = []
sys.unraisablehook = lambda report: reported.append(str(report.exc_value))


def make(name):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(b"the user's old file\n")
    return MAKE
"""

# Each way of leaving a writer entered and unclosed, in one child: the reference file closed, then each way in
# turn; the last one's writer is held by the script's globals when it ends.
CHILD = WRITER_CHILD_START + r"""


def framed(w):
    FRAME
    return w


w = framed(make("closed"))
w.close()
del w

# An ExitStack that enters the writer and is dropped without its close.
stack = contextlib.ExitStack()
w = framed(stack.enter_context(make("exit_stack_dropped")))
del stack, w
gc.collect()

# __enter__ by hand, then the last reference dropped.
w = make("entered_by_hand")
framed(w.__enter__())
del w

# Entered, and held only by a cycle the collector frees.
w = make("in_a_cycle")
framed(w.__enter__())
cycle = [w]
cycle.append(cycle)
del w, cycle
gc.collect()

# Entered, and held by the script's globals as it ends.
stack_at_end = contextlib.ExitStack()
framed(stack_at_end.enter_context(make("entered_at_the_end")))
print("reported", reported, flush=True)
"""

def closed_in_child(q, tmp_path, script, writer):
    """Runs the child script for the writer in tmp_path, which must end with nothing reported, and gives the file
    its writer closed, which must have replaced the user's old one."""
    make, frame = WRITERS[writer]
    code = script.replace("FOLDER", repr(str(tmp_path))).replace("MAKE", make).replace("FRAME", frame)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(q.__file__) + os.pathsep + TESTS)
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0 and out.stdout == "reported []\n", out.stderr[-3000:]
    closed = (tmp_path / "closed").read_bytes()
    assert closed != b"the user's old file\n"
    return closed


WAYS = ["exit_stack_dropped", "entered_by_hand", "in_a_cycle", "entered_at_the_end"]


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_writer_left_entered_and_unclosed_finishes_its_file_with_its_frames(q, tmp_path, writer):
    closed = closed_in_child(q, tmp_path, CHILD, writer)
    assert {way: (tmp_path / way).read_bytes() == closed for way in WAYS} == {way: True for way in WAYS}
    assert sorted(os.listdir(tmp_path)) == sorted(WAYS + ["closed"])


def test_the_table_holds_every_writer_entered_as_a_context_manager(q):
    entered = {name for name in dir(q) if isinstance(getattr(q, name), type) and hasattr(getattr(q, name), "__exit__")}
    assert entered == set(WRITERS)


# Each way a Python error is raised past an unclosed writer, with no frame written and with one: the reference file
# closed with one frame, then each way in turn, writing FRAMES frames first.
RAISED_PAST = WRITER_CHILD_START + r"""
import collections


def framed(w, frames=1):
    for _ in range(frames):
        FRAME
    return w


framed(make("closed")).close()


# The function that made it raises; the writer goes with its traceback, once the caller handled the error.
def export(name, frames):
    w = framed(make(name), frames)
    raise RuntimeError("building the strands failed")


for frames in (0, 1):
    try:
        export("function_raised_after_%d" % frames, frames)
    except RuntimeError:
        pass


# The same with the writer a closure of the function shares: its frame holds it through a cell.
def export_with_a_report(name, frames):
    w = framed(make(name), frames)
    report = lambda: w.frame_count
    raise RuntimeError("building the strands failed")


for frames in (0, 1):
    try:
        export_with_a_report("closure_raised_after_%d" % frames, frames)
    except RuntimeError:
        pass


# The same with the writer inside what the function's frame holds: an exporter object made in it (or whose making
# raised), a list or a dictionary of writers, after a long list of the export's numbers.
class Exporter:
    def __init__(self, name, frames, fails=False):
        self.writers = {"hair": framed(make(name), frames)}
        if fails:
            raise RuntimeError("the exporter's settings are wrong")


def export_through(name, frames, kind):
    widths = [0.1] * 100000
    if kind == "object":
        exporter = Exporter(name, frames)
    elif kind == "list":
        writers = [framed(make(name), frames)]
    elif kind == "dict":
        writers = {"hair": framed(make(name), frames)}
    else:
        Exporter(name, frames, fails=True)
    raise RuntimeError("building the strands failed")


for kind in ("object", "list", "dict", "making"):
    for frames in (0, 1):
        try:
            export_through("held_by_%s_raised_after_%d" % (kind, frames), frames, kind)
        except RuntimeError:
            pass


# The same with the writer held in the ways the collector follows beyond those: an exporter in a reference cycle
# (which lives past the traceback, until the next collection), a deque, a closure another function made, a bound
# method of the writer.
class CycledExporter:
    def __init__(self, writer):
        self.writer = writer
        self.on_frame = self.write

    def write(self):
        pass


def keep(w):
    return lambda: w


def export_held(name, frames, holder):
    if holder == "a_cycle":
        exporter = CycledExporter(framed(make(name), frames))
    elif holder == "a_deque":
        writers = collections.deque([framed(make(name), frames)])
    elif holder == "a_closure":
        g = keep(framed(make(name), frames))
    else:
        cb = framed(make(name), frames).write_frame
    raise RuntimeError("building the strands failed")


for holder in ("a_cycle", "a_deque", "a_closure", "a_bound_method"):
    for frames in (0, 1):
        try:
            export_held("held_by_%s_raised_after_%d" % (holder, frames), frames, holder)
        except RuntimeError:
            pass
        gc.collect()


# The same in a frame that holds many more of the module's objects than the writer: the points of a long export.
def crowded(name, frames):
    CROWD = (q.Vec3(i, 0, 0) for i in range(40))
    w = framed(make(name), frames)
    raise RuntimeError("building the strands failed")


for frames in (0, 1):
    try:
        crowded("crowded_raised_after_%d" % frames, frames)
    except RuntimeError:
        pass


# A generator pipeline holds it through an ExitStack outside a with statement; closing the generator raises
# GeneratorExit in it, by close() or by dropping it.
def frames_from(name, frames):
    stack = contextlib.ExitStack()
    w = framed(stack.enter_context(make(name)), frames)
    yield w


for frames in (0, 1):
    g = frames_from("generator_closed_after_%d" % frames, frames)
    next(g)
    g.close()
    g = frames_from("generator_dropped_after_%d" % frames, frames)
    next(g)
    del g


# Ctrl-C in the export's loop.
def interrupted(name, frames):
    w = framed(make(name), frames)
    raise KeyboardInterrupt


for frames in (0, 1):
    try:
        interrupted("interrupted_after_%d" % frames, frames)
    except KeyboardInterrupt:
        pass

# A writer no name holds, whose next call is refused: it goes as the error leaves the statement.
for frames in (0, 1):
    try:
        framed(make("call_refused_after_%d" % frames), frames).write_frame(None)
    except TypeError:
        pass
print("reported", reported, flush=True)
""".replace("CROWD", ", ".join("p%d" % i for i in range(40)))

RAISED_WAYS = [
    "function_raised",
    "closure_raised",
    "held_by_object_raised",
    "held_by_list_raised",
    "held_by_dict_raised",
    "held_by_making_raised",
    "held_by_a_cycle_raised",
    "held_by_a_deque_raised",
    "held_by_a_closure_raised",
    "held_by_a_bound_method_raised",
    "crowded_raised",
    "generator_closed",
    "generator_dropped",
    "interrupted",
    "call_refused",
]


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_writer_an_error_left_keeps_the_old_file_without_frames_and_finishes_its_frames(q, tmp_path, writer):
    closed = closed_in_child(q, tmp_path, RAISED_PAST, writer)
    left = {name: (tmp_path / name).read_bytes() for name in os.listdir(tmp_path) if name != "closed"}
    wanted = {}
    for way in RAISED_WAYS:
        wanted[way + "_after_0"] = b"the user's old file\n"
        wanted[way + "_after_1"] = closed
    assert left == wanted


# More writers an error left than the module notes without allocating, each still held when its traceback goes: every
# one keeps its old file, and a writer no error concerns, dropped after them, is finished.
MANY_LEFT = WRITER_CHILD_START + r"""
make("closed").close()
left = []


def export(i):
    w = make("left_%d" % i)
    left.append(w)
    raise RuntimeError("building the strands failed")


for i in range(4200):
    try:
        export(i)
    except RuntimeError:
        pass
del left
gc.collect()
make("no_error")
print("reported", reported, flush=True)
"""


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_every_one_of_thousands_of_writers_an_error_left_keeps_its_old_file(q, tmp_path, writer):
    closed = closed_in_child(q, tmp_path, MANY_LEFT, writer)
    replaced = [name for name in os.listdir(tmp_path)
                if name.startswith("left_") and (tmp_path / name).read_bytes() != b"the user's old file\n"]
    assert replaced == []
    assert (tmp_path / "no_error").read_bytes() == closed


# Writers no error concerns, collected while another error's traceback is freed: the local whose end runs the
# collection or a weak reference's callback belongs to a function that raised, but the writer is held by none of its
# frames. Each is finished as any writer collected open is.
UNRELATED_ERROR = WRITER_CHILD_START + r"""
import weakref

make("closed").close()


def in_a_cycle(name):
    cycle = [make(name)]
    cycle.append(cycle)


class CollectsAtItsEnd:
    def __del__(self):
        gc.collect()


def raises_with_a_collecting_local():
    local = CollectsAtItsEnd()
    raise ValueError("unrelated")


gc.disable()
in_a_cycle("collected_by_a_local_end")
try:
    raises_with_a_collecting_local()
except ValueError:
    pass

# A weak reference's callback drops the only reference to a writer held outside the function.
held = [make("dropped_by_a_weak_reference")]


class Watched:
    pass


def raises_with_a_watched_local():
    local = Watched()
    watch = weakref.ref(local, lambda _: held.clear())
    raise ValueError("unrelated")


try:
    raises_with_a_watched_local()
except ValueError:
    pass

gc.enable()
gc.collect()

# A writer of the script's globals, which the raising frame reaches only through a function's globals, the module
# and a class, and one an object in a cycle holds that the frame never held: dropped after the error, each is
# finished.
kept = [make("held_by_the_globals")]
cycled = make("in_a_cycle_beside_the_error")


class Settings:
    pass


def raises_reaching_the_globals():
    here = sys.modules[__name__]
    again = raises_reaching_the_globals
    kind = Settings
    settings = Settings()
    settings.on_error = lambda: kept
    raise ValueError("unrelated")


class Holder:
    def __init__(self, writer):
        self.writer = writer
        self.me = self


Holder(cycled)
del cycled
try:
    raises_reaching_the_globals()
except ValueError:
    pass
kept.clear()
gc.collect()
print("reported", reported, flush=True)
"""

UNRELATED_WAYS = ["collected_by_a_local_end", "dropped_by_a_weak_reference", "held_by_the_globals",
                  "in_a_cycle_beside_the_error"]


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_writer_another_error_passed_by_is_finished(q, tmp_path, writer):
    closed = closed_in_child(q, tmp_path, UNRELATED_ERROR, writer)
    left = {name: (tmp_path / name).read_bytes() == closed for name in os.listdir(tmp_path) if name != "closed"}
    assert left == {way: True for way in UNRELATED_WAYS}


# The traceback of a deep recursion is freed a bounded depth at a time, as the interpreter frees it: the writer its
# deepest frame made keeps the old file, and the process lives.
DEEP_RECURSION = WRITER_CHILD_START + r"""
make("closed").close()
sys.setrecursionlimit(400000)


def deep(n):
    if n:
        return deep(n - 1)
    w = make("deepest_frame_raised")
    raise ValueError("at the bottom")


try:
    deep(300000)
except ValueError:
    pass
print("reported", reported, flush=True)
"""


@pytest.mark.parametrize("writer", ["AlembicCurvesWriter", "UsdCurvesWriter"])
def test_a_deep_recursions_traceback_goes_and_its_writer_keeps_the_old_file(q, tmp_path, writer):
    closed_in_child(q, tmp_path, DEEP_RECURSION, writer)
    assert (tmp_path / "deepest_frame_raised").read_bytes() == b"the user's old file\n"


# The traceback's end frees its chain a bounded depth at a time: at that bound's last level the frame's own end would
# wait for the unwound stack too. A writer made at every depth to a few times that bound keeps the old file.
AT_EVERY_DEPTH = WRITER_CHILD_START + r"""
make("closed").close()


def deep(n, name):
    if n:
        return deep(n - 1, name)
    w = make(name)
    raise ValueError("at the bottom")


for depth in range(160):
    try:
        deep(depth, "raised_at_depth_%d" % depth)
    except ValueError:
        pass
print("reported", reported, flush=True)
"""


@pytest.mark.parametrize("writer", sorted(WRITERS))
def test_a_writer_raised_past_at_any_depth_keeps_the_old_file(q, tmp_path, writer):
    closed_in_child(q, tmp_path, AT_EVERY_DEPTH, writer)
    replaced = [name for name in os.listdir(tmp_path)
                if name != "closed" and (tmp_path / name).read_bytes() != b"the user's old file\n"]
    assert sorted(replaced) == []
