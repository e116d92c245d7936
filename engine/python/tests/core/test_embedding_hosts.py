"""The module inside programs that embed the interpreter, as applications do: a C host that runs subinterpreters
or ends the interpreter and starts it again, and a C++ host that links another C++ runtime (LLVM's libc++). Each
host is built here from testing/embedding_host.c; an alarm inside it turns a hang into a failure of its own."""

import os
import re
import shutil
import signal
import subprocess
import sys
import sysconfig
import textwrap

import pytest

from conftest import TESTS, in_child

HOST_SOURCE = os.path.join(os.path.dirname(TESTS), "testing", "embedding_host.c")
PATCH = os.path.join(os.path.dirname(TESTS), "..", "..", "examples", "patch", "patch.groom")
ALARM_SECONDS = 60


def embedding_flags():
    config = sys.executable + "-config"
    if not os.path.exists(config):
        pytest.skip("no " + config + " to build an embedding host with")
    flags = []
    for what in ("--cflags", "--ldflags"):
        out = subprocess.run([config, what, "--embed"], capture_output=True, text=True, check=True)
        flags += out.stdout.split()
    # The interpreter's own library, also where a library path set for another Python comes first.
    libdir = sysconfig.get_config_var("LIBDIR")
    return flags + ["-Wl,--disable-new-dtags", "-Wl,-rpath," + libdir]


@pytest.fixture(scope="module")
def host_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("embedding_hosts")


@pytest.fixture(scope="module")
def c_host(host_dir):
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        pytest.skip("no C compiler to build an embedding host with")
    target = str(host_dir / "c_host")
    flags = [f for f in embedding_flags() if f != "-Werror=format-security"]
    built = subprocess.run([compiler, "-x", "c", HOST_SOURCE, "-o", target] + flags, capture_output=True, text=True)
    assert built.returncode == 0, built.stderr
    return target


@pytest.fixture(scope="module")
def libcxx_host(host_dir):
    shared_runtime = os.environ.get("QUORVANE_PYTHON_SHARED_RUNTIME")
    if shared_runtime:
        pytest.skip("the module shares the process's C++ runtime here: " + shared_runtime)
    compiler = shutil.which("clang++")
    if not compiler:
        pytest.skip("no clang++ to build a host on LLVM's libc++ with")
    target = str(host_dir / "libcxx_host")
    flags = [f for f in embedding_flags() if not f.startswith("-W") or f.startswith("-Wl,")]
    built = subprocess.run([compiler, "-stdlib=libc++", "-x", "c++", HOST_SOURCE, "-o", target] + flags,
                           capture_output=True, text=True)
    if built.returncode != 0:
        pytest.skip("the system has no LLVM libc++ to build a host with: " + built.stderr.strip()[-300:])
    linked = subprocess.run(["ldd", target], capture_output=True, text=True).stdout
    assert "libc++abi" in linked and "libstdc++" not in linked, linked
    return target


def run_host(host, q, *steps, probe=None):
    """Runs the host's steps with the module (and the probe) importable; answers (status, output lines, errors)."""
    path = [os.path.dirname(q.__file__), TESTS]
    if probe is not None:
        path.append(os.path.dirname(probe.__file__))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path), EMBEDDING_HOST_ALARM=str(ALARM_SECONDS))
    steps = [s.split(":", 1)[0] + ":" + textwrap.dedent(s.split(":", 1)[1]) if ":" in s else s for s in steps]
    out = subprocess.run([host] + steps, env=env, capture_output=True, text=True, timeout=ALARM_SECONDS + 60)
    assert out.returncode != -signal.SIGALRM, "the host hung: " + out.stdout[-2000:] + out.stderr[-2000:]
    assert out.returncode >= 0, "the host died of signal %d: %s" % (-out.returncode, out.stderr[-3000:])
    return out.returncode, out.stdout.splitlines(), out.stderr


SUBINTERPRETER_FIRST = (
    "ImportError: quorvane_core cannot be imported first in a subinterpreter: its binding library (pybind11) "
    "registers the module's types through the main interpreter; import quorvane_core in the main interpreter first"
)

IMPORT_REPORT = """
import sys
try:
    import quorvane_core
    print("imported", quorvane_core.Vec3(1, 2, 3))
except ImportError as error:
    print("ImportError:", error)
print("kept", "quorvane_core" in sys.modules)
"""


def test_a_first_import_in_a_subinterpreter_is_refused_and_the_main_interpreter_still_imports(q, c_host):
    status, lines, errors = run_host(c_host, q, "new", "sub:" + IMPORT_REPORT, "end", "main:" + IMPORT_REPORT,
                                     "new", "sub:" + IMPORT_REPORT)
    assert status == 0, errors
    assert lines == [SUBINTERPRETER_FIRST, "kept False", "imported Vec3(1, 2, 3)", "kept True",
                     "imported Vec3(1, 2, 3)", "kept True"]


# Every way the module takes the interpreter lock for a callable, run inside a subinterpreter (on the host's main
# thread, whose first thread state is the main interpreter's, and on a thread the subinterpreter starts): the
# lock taken back through the state a call gave up, a callable dropped and a lookup called with it held, a Python
# error the binding library drops, and a destructor that gives the lock up where it is held.
SUBINTERPRETER_WALK = """
import gc, os, sys, threading
import quorvane_core as q
from session_fixtures import simulate_session

s = simulate_session(q)
seen = []
print("progress", s.simulate_to(3, progress=lambda done, count: seen.append((done, count)))["frames"], seen)
def fails(done, count):
    raise ValueError("no more")
print("progress raising", s.simulate_to(6, progress=fails)["errors"])
def interrupts(done, count):
    raise KeyboardInterrupt
try:
    s.simulate_to(9, progress=interrupts)
    print("interrupting progress", "returned")
except KeyboardInterrupt:
    print("interrupting progress", "raised")
times = []
s.set_simulation_feed(lambda t: times.append(t))
print("feed", s.simulate_to(12)["frames"], len(times) > 0)
s.set_simulation_feed(None)
s.set_simulation_feed(lambda t: None)
del s
gc.collect()
print("lookup", q.missing_instance_prototypes("a b", lambda name: name == "a"))
try:
    q.missing_instance_prototypes("a b", lambda name: 1 / 0)
    print("lookup raising", "returned")
except ZeroDivisionError:
    print("lookup raising", "raised")
strands = q.StrandSet()
strands.add_strand(0, [(0, 0, 0), (0, 1, 0)], [0.1, 0.1])
writer = q.UsdCurvesWriter(TARGET, "x")
writer.write_frame(1.0, strands)
del writer
gc.collect()
print("collected writer", os.path.exists(TARGET))
frames = []
thread = threading.Thread(
    target=lambda: frames.append(simulate_session(q).simulate_to(4, progress=lambda d, c: None)["frames"]))
thread.start()
thread.join()
print("thread", frames)
"""


SUBINTERPRETER_WALK_LINES = [
    "progress 3 [(1, 3), (2, 3), (3, 3)]",
    "progress raising ['simulation: ValueError: no more']",
    "interrupting progress raised",
    "feed 7 True",
    "lookup ['b']",
    "lookup raising raised",
    "collected writer True",
    "thread [4]",
]


def test_a_subinterpreter_after_the_main_import_runs_every_callable_and_both_go_on(q, c_host, tmp_path):
    target = str(tmp_path / "sub.usda")
    status, lines, errors = run_host(
        c_host, q, "main:import quorvane_core as q", "new",
        "sub:TARGET = %r\n" % target + textwrap.dedent(SUBINTERPRETER_WALK),
        "main:print('main', q.Vec3(0, 0, 1), q.missing_instance_prototypes('a', lambda name: False))",
        "end", "main:print('after', q.GuideSet().__class__.__name__)")
    assert status == 0, errors
    assert lines == SUBINTERPRETER_WALK_LINES + ["main Vec3(0, 0, 1) ['a']", "after GuideSet"]


def test_a_subinterpreter_run_from_another_thread_under_a_state_made_elsewhere_runs_every_callable(q, c_host, tmp_path):
    # The host's second thread runs the subinterpreter under the state its main thread made it with, as a
    # subinterpreter's runner borrows its creator's: that state names the main thread, not the one holding the lock.
    # The subinterpreter's threading module is imported on the main thread first: imported under a borrowed state,
    # a thread it starts keeps the interpreter's end waiting for ever (Python 3.11's own, without this module).
    target = str(tmp_path / "lent.usda")
    status, lines, errors = run_host(
        c_host, q, "main:import quorvane_core as q", "new", "sub:import threading",
        "lent:TARGET = %r\n" % target + textwrap.dedent(SUBINTERPRETER_WALK),
        "sub:print('sub', q.Vec3(1, 0, 0))", "end", "main:print('after', q.Vec3(0, 0, 1))")
    assert status == 0, errors
    assert lines == SUBINTERPRETER_WALK_LINES + ["sub Vec3(1, 0, 0)", "after Vec3(0, 0, 1)"]


# Python's own runner of subinterpreters (3.11's _xxsubinterpreters) lends each one the thread state made on the
# thread that created it: here the main thread creates them all and each runs on a thread of its own at once.
RUN_STRING_FROM_THREADS = """
import sys, threading
import _xxsubinterpreters as interpreters

interps = [interpreters.create(isolated=False) for _ in range(COUNT)]
# Imported under a borrowed state, threading keeps the interpreter's end waiting for a thread it started (Python
# 3.11's own, without this module): imported on the creating thread first.
for interp in interps:
    interpreters.run_string(interp, "import threading")
failures = []

def run(i, interp):
    try:
        # Each its own output, whole: the threads' prints would mix.
        interpreters.run_string(interp, "import io, sys\\nsys.stdout = io.StringIO()\\nTARGET = %r\\n" % (TARGET + str(i))
                                + WALK + "\\nopen(TARGET + '.out', 'w').write(sys.stdout.getvalue())\\n")
        print(open(TARGET + str(i) + ".out").read(), end="")
    except Exception as error:
        failures.append(repr(error))

threads = [threading.Thread(target=run, args=(i, interp)) for i, interp in enumerate(interps)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
for interp in interps:
    interpreters.destroy(interp)
print("failures", failures)
"""


@pytest.mark.parametrize("count", [1, 4])
def test_subinterpreters_run_from_threads_other_than_their_creators_run_every_callable(q, tmp_path, count):
    try:
        import _xxsubinterpreters  # noqa: F401
    except ImportError:
        pytest.skip("this Python has no _xxsubinterpreters to run subinterpreters from threads with")
    code = ("COUNT = %d\nTARGET = %r\nWALK = %r\n" % (count, str(tmp_path / "run"), textwrap.dedent(SUBINTERPRETER_WALK))
            + textwrap.dedent(RUN_STRING_FROM_THREADS))
    lines = in_child(q, code, timeout=ALARM_SECONDS)
    assert lines[-1] == "failures []"
    assert sorted(lines[:-1]) == sorted(SUBINTERPRETER_WALK_LINES * count)


RESTARTED = (
    "ImportError: quorvane_core cannot be loaded again after the Python interpreter that loaded it ended "
    "(Py_FinalizeEx): its binding library (pybind11) keeps that interpreter's types for the process; load it in "
    "a new process"
)


@pytest.mark.parametrize("first", [
    "import quorvane_core",
    "import threading; t = threading.Thread(target=lambda: __import__('quorvane_core')); t.start(); t.join()",
])
def test_after_the_interpreter_ended_the_module_is_refused_by_name(q, c_host, first):
    status, lines, errors = run_host(c_host, q, "main:" + first, "restart", "main:" + IMPORT_REPORT,
                                     "main:" + IMPORT_REPORT, "restart", "main:" + IMPORT_REPORT)
    assert status == 0, errors
    assert lines == [RESTARTED, "kept False"] * 3


def test_a_host_that_filled_the_interpreters_exit_functions_still_has_the_module_refused_after_the_end(q, c_host):
    status, lines, errors = run_host(c_host, q, "fill-exits", "main:import quorvane_core", "restart",
                                     "main:" + IMPORT_REPORT)
    assert status == 0, errors
    assert lines == [RESTARTED, "kept False"]


def test_an_interpreter_that_never_loaded_the_module_leaves_it_to_the_next(q, c_host):
    status, lines, errors = run_host(c_host, q, "new", "sub:" + IMPORT_REPORT, "end", "restart",
                                     "main:" + IMPORT_REPORT)
    assert status == 0, errors
    assert lines == [SUBINTERPRETER_FIRST, "kept False", "imported Vec3(1, 2, 3)", "kept True"]


# The C++ runtime's own symbols (and its exception handling) that a module with a runtime of its own neither
# exports nor takes from the process.
RUNTIME_SYMBOL = re.compile(r"^(__cxa_|__gxx_|_ZSt|_ZNSt|_ZNKSt|_ZTISt|_ZTVSt|_ZTSSt|_ZTVN10__cxxabiv|_Znw|_Zna|_Zdl"
                            r"|_Zda|_ZGVZNSt)")


def dynamic_symbols(library, which):
    out = subprocess.run(["nm", "-D", which, library], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    return [line.split()[-1].split("@")[0] for line in out.stdout.splitlines() if line.strip()]


def test_a_module_build_leaves_only_its_entry_and_takes_no_cxx_runtime(q, probe):
    shared_runtime = os.environ.get("QUORVANE_PYTHON_SHARED_RUNTIME")
    if shared_runtime:
        pytest.skip("the module shares the process's C++ runtime here: " + shared_runtime)
    if not shutil.which("nm"):
        pytest.skip("no nm to list the module's dynamic symbols")
    for module, entry in ((q, "PyInit_quorvane_core"), (probe, "PyInit_quorvane_core_probe")):
        assert dynamic_symbols(module.__file__, "--defined-only") == [entry]
        # What it takes from the process: nothing of a C++ runtime's, by version (libstdc++'s) or by name; a
        # weak reference (a pure virtual call's handler) is left unbound where the process lacks it.
        out = subprocess.run(["nm", "-D", "--undefined-only", module.__file__], capture_output=True, text=True)
        taken = [line.split()[-1] for line in out.stdout.splitlines() if line.split()[0] == "U"]
        assert [name for name in taken if re.search("@(GLIBCXX|CXXABI)_", name)
                or ("@" not in name and RUNTIME_SYMBOL.match(name))] == []


def thread_local_block_size(library):
    """The size in memory of a 64-bit ELF library's thread-local segment (0 for none)."""
    import struct

    with open(library, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2, library
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    for i in range(phnum):
        kind, = struct.unpack_from("<I", data, phoff + i * phentsize)
        if kind == 7:  # PT_TLS
            return struct.unpack_from("<Q", data, phoff + i * phentsize + 0x28)[0]
    return 0


def test_the_modules_thread_local_block_is_small(q):
    # The C library allocates a loaded module's thread-local block for each
    # thread the first time it touches it, and ends the process when it
    # cannot: a block of 18 KB ended one run in five under an address-space
    # limit. What a thread keeps of its own goes on the heap, where a
    # shortage is an error.
    assert thread_local_block_size(q.__file__) < 4096


# An engine error through each kind of entry in a host on LLVM's libc++: a reader, an evaluation (on the
# engine's worker threads too), a writer and a callable, then a call that works.
LIBCXX_WALK = """
import json
import quorvane_core as q, quorvane_core_probe as probe
from session_fixtures import simulate_session

def met(kind, call):
    try:
        call()
        print(kind, "returned")
    except Exception as error:
        print(kind, type(error).__name__, error)

met("reader", lambda: q.read_groom_file(MISSING))
session = q.GroomSession.from_groom_file(PATCH)
graph = json.load(open(PATCH))["graph"]
for node in graph["nodes"]:
    if node["name"] == "scatter":
        node["params"]["guideRadius"] = 1.0
session.set_graph_json(graph)
met("evaluation", lambda: session.evaluate(seconds=0.0))
met("graph", lambda: session.set_graph_json({"nodes": [{"name": "n", "type": "Nope"}], "connections": []}))
met("worker", lambda: probe.throw_error_in_loop("GraphError", "from a worker"))
met("writer", lambda: q.UsdCurvesWriter(UNWRITABLE, "x"))
def fails(done, count):
    raise ValueError("no more")
print("callable", simulate_session(q).simulate_to(3, progress=fails)["errors"])
print("after", simulate_session(q).simulate_to(3)["frames"])
"""


def test_a_host_on_libcxx_meets_engine_errors_through_every_entry(q, probe, libcxx_host, tmp_path):
    missing = str(tmp_path / "missing.groom")
    unwritable = str(tmp_path / "no" / "such" / "folder" / "x.usda")
    status, lines, errors = run_host(
        libcxx_host, q, "main:MISSING = %r\nUNWRITABLE = %r\nPATCH = %r\n" % (missing, unwritable, PATCH)
        + textwrap.dedent(LIBCXX_WALK), probe=probe)
    assert status == 0, errors
    assert lines[0] == "reader GroomFileError cannot read '%s': No such file or directory" % missing
    assert lines[1].startswith("evaluation GraphError Scatter: guideRadius needs guides")
    assert lines[2] == "graph GraphError unknown operator type 'Nope'"
    assert lines[3] == "worker GraphError from a worker"
    assert lines[4].startswith("writer UsdError ") and unwritable in lines[4]
    assert lines[5:] == ["callable ['simulation: ValueError: no more']", "after 3"]
