import os
import subprocess
import sys
import textwrap

import pytest

# The tests sit in one folder per unit of the module; the helpers they share
# (and this file, which some import) sit here. Pytest puts only each test's
# own folder on the path, and this one while it loads this file in its
# default import mode: put it there for every mode.
TESTS = os.path.dirname(os.path.abspath(__file__))
if TESTS not in sys.path:
    sys.path.insert(0, TESTS)


def pytest_configure(config):
    # Given the run's folder, this process's temporary folders go in a folder of its own under it, as the test
    # programs' do: two runs at once on one folder never meet.
    run = os.environ.get("QUORVANE_TEST_OUTPUT_DIR")
    if run and config.option.basetemp is None:
        config.option.basetemp = os.path.join(run, "pytest.%d" % os.getpid())


@pytest.fixture(scope="session")
def q():
    import quorvane_core

    return quorvane_core


@pytest.fixture(scope="session")
def probe(q):
    import quorvane_core_probe

    return quorvane_core_probe


def run_python(code, module_dir, timeout=120):
    """Runs code in a fresh interpreter that finds quorvane_core in module_dir."""
    env = dict(os.environ, PYTHONPATH=module_dir)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=timeout)


def in_child(q, code, timeout=120):
    """Runs code in a fresh interpreter, quorvane_core imported as q and the test helpers importable, for cases
    that once killed or hung the interpreter; it must exit normally within the timeout (seconds). Returns its output
    lines."""
    out = run_python("import quorvane_core as q\n" + textwrap.dedent(code),
                     os.path.dirname(q.__file__) + os.pathsep + TESTS, timeout)
    assert out.returncode == 0, out.stderr[-3000:]
    return out.stdout.splitlines()


def variant_dir(name):
    return os.path.join(os.environ["QUORVANE_PYTHON_VARIANTS"], name)
