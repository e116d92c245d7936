"""The module in the processes its users run: a script started with stdin, stdout or stderr closed (a cron job, a
daemon), one under a farm queue's file-size limit, and a host that put a comma-decimal locale in force
(locale.setlocale, as every Qt tool does at its start). Every writer writes the bytes of a normal run, a write past
the limit fails as an error and keeps the old file, and every text number reads as in the C locale."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import TESTS
from test_writes_that_did_not_happen import FILE_NAMES, WRITERS

ASSETS = os.path.dirname(os.path.abspath(__file__))
COMMA_LOCALE = "de_DE.UTF-8"

# The child's start: the module, the writers' table and the folder to write into.
PROLOGUE = """
import os, sys, threading
sys.path[:0] = [{tests!r}, {assets!r}]
import quorvane_core as q
from test_writes_that_did_not_happen import FILE_NAMES, WRITERS
folder = {folder!r}
"""


def run_child(q, code, folder, preexec_fn=None, env=None, timeout=300):
    prologue = PROLOGUE.format(tests=TESTS, assets=ASSETS, folder=str(folder))
    environment = dict(os.environ, PYTHONPATH=os.path.dirname(q.__file__), **(env or {}))
    return subprocess.run([sys.executable, "-c", prologue + code], env=environment, capture_output=True,
                          timeout=timeout, preexec_fn=preexec_fn)


def written_normally(q, folder):
    """Each writer's bytes from this process, as a normal run writes them."""
    folder.mkdir()
    out = {}
    for name, (_, write) in WRITERS.items():
        path = str(folder / FILE_NAMES[name])
        write(q, path)
        with open(path, "rb") as f:
            out[name] = f.read()
    return out


def differing(expected, folder):
    wrong = []
    for name, data in expected.items():
        path = folder / FILE_NAMES[name]
        if not path.is_file() or path.read_bytes() != data:
            wrong.append(name)
    return wrong


# The child writes each file while a thread prints into the closed stream, as a script reporting its progress would.
# The inputs the test itself makes with open() are made while the null device holds the closed stream, so that only
# the module's own files are on trial.
WRITE_WHILE_PRINTING = """
import builtins
plain_open = builtins.open
def opener(path, flags):
    null = os.open(os.devnull, os.O_RDWR)
    try:
        return os.open(path, flags, 0o666)
    finally:
        os.close(null)
builtins.open = lambda file, mode="r", *args, **kwargs: plain_open(file, mode, *args, opener=opener, **kwargs)
closed = {closed}
printing = True
def printer():
    while printing:
        try:
            os.write(closed, b"frame 1: 8437 strands\\n")
        except OSError:
            pass
thread = threading.Thread(target=printer, daemon=True)
thread.start()
for name, (_, write) in WRITERS.items():
    write(q, os.path.join(folder, FILE_NAMES[name]))
printing = False
thread.join()
try:
    os.fstat(closed)
    sys.exit("descriptor {closed} was left open")
except OSError:
    pass
"""


@pytest.mark.parametrize("closed", [0, 1, 2])
def test_every_writer_with_a_standard_stream_closed_writes_the_bytes_of_a_normal_run(q, tmp_path, closed):
    expected = written_normally(q, tmp_path / "normal")
    folder = tmp_path / "closed"
    folder.mkdir()
    out = run_child(q, WRITE_WHILE_PRINTING.format(closed=closed), folder, preexec_fn=lambda: os.close(closed))
    assert out.returncode == 0, out.stderr.decode()[-3000:]
    assert differing(expected, folder) == []


def test_a_file_size_limit_fails_each_write_and_keeps_the_old_file(q, tmp_path):
    import resource
    import signal

    old = b"o" * 20000
    for name in WRITERS:
        (tmp_path / FILE_NAMES[name]).write_bytes(old)

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(resource.RLIMIT_FSIZE, (8, 8))

    out = run_child(q, """
failed = []
for name, (error, write) in WRITERS.items():
    try:
        write(q, os.path.join(folder, FILE_NAMES[name]))
    except Exception as e:
        if "File too large" not in str(e):
            failed.append(name + ": " + str(e))
    else:
        failed.append(name + " succeeded")
print("\\n".join(failed))
""", tmp_path, preexec_fn=limited)
    assert out.returncode == 0, out.stderr.decode()[-3000:]
    assert out.stdout.decode().split() == []
    for name in WRITERS:
        assert (tmp_path / FILE_NAMES[name]).read_bytes() == old, name
    assert [p.name for p in tmp_path.iterdir() if ".tmp" in p.name] == []


@pytest.fixture(scope="module")
def comma_locale(tmp_path_factory):
    """LOCPATH for a compiled comma-decimal locale: the machine's locale sources (Debian's locales package) through
    localedef into a scratch folder. Without it the tests fail, never pass."""
    root = tmp_path_factory.mktemp("locales")
    localedef = shutil.which("localedef")
    assert localedef, "localedef (Debian's locales package) is needed to make a comma-decimal locale"
    subprocess.run([localedef, "-i", "de_DE", "-f", "UTF-8", str(root / COMMA_LOCALE)], capture_output=True)
    assert (root / COMMA_LOCALE / "LC_NUMERIC").is_file(), "localedef could not compile de_DE"
    return {"LOCPATH": str(root)}


ENTER_COMMA_LOCALE = """
import locale
locale.setlocale(locale.LC_ALL, {name!r})
assert locale.localeconv()["decimal_point"] == ",", locale.localeconv()["decimal_point"]
""".format(name=COMMA_LOCALE)


def test_every_writer_under_a_comma_locale_writes_the_bytes_of_the_c_locale(q, tmp_path, comma_locale):
    expected = written_normally(q, tmp_path / "normal")
    folder = tmp_path / "comma"
    folder.mkdir()
    out = run_child(q, ENTER_COMMA_LOCALE + """
for name, (_, write) in WRITERS.items():
    write(q, os.path.join(folder, FILE_NAMES[name]))
""", folder, env=comma_locale)
    assert out.returncode == 0, out.stderr.decode()[-3000:]
    assert differing(expected, folder) == []


# Each text reader with a number in its text: what it made of it, as text the locale cannot change (repr of floats
# is locale-free in Python).
READERS = """
import json

def script_widths():
    graph = q.Graph()
    scalp = graph.add_node("Scalp")
    scatter = graph.add_node("Scatter")
    graph.connect(scalp, scatter, "scalp")
    graph.node(scatter).set_param("density", 2.0)
    script = graph.add_node("Script")
    graph.node(script).set_param("definition", json.dumps({
        "qvnode": 1, "id": "me.width", "version": 1, "label": "Width", "writes": ["width"],
        "script": "per point { width = 0.0035; }"}))
    graph.connect(scatter, script, "strands")
    from graph_fixtures import scalp_context
    return sorted(set(graph.evaluate(script, scalp_context(q)).widths))[:3]

NODE_FILE = json.dumps({"qvnode": 1, "id": "me.half", "version": 1, "label": "Half", "writes": ["width"],
                        "script": "per point { width = 0.5 * width; }"})

def outcome(read):
    try:
        return repr(read())
    except Exception as e:
        return "refused: " + str(e)

readers = {
    "script node": script_widths,
    "check_node_file": lambda: q.check_node_file(NODE_FILE),
    "save_node_file": lambda: os.path.basename(q.save_node_file(NODE_FILE, folder)),
    "card map constant": lambda: q.check_card_map_preset(
        {"name": "Half", "files": [{"map": "Mask", "channels": ["0.5", "coverage", "0.25"]}]}),
}
"""


def test_every_text_reader_under_a_comma_locale_reads_what_the_c_locale_reads(q, tmp_path, comma_locale):
    report = """
for name, read in sorted(readers.items()):
    print(name, "=", outcome(read))
"""
    plain = run_child(q, READERS + report, tmp_path)
    assert plain.returncode == 0, plain.stderr.decode()[-3000:]
    assert "refused" not in plain.stdout.decode(), plain.stdout.decode()
    comma = run_child(q, ENTER_COMMA_LOCALE + READERS + report, tmp_path, env=comma_locale)
    assert comma.returncode == 0, comma.stderr.decode()[-3000:]
    assert comma.stdout.decode().splitlines() == plain.stdout.decode().splitlines()
