import os
import subprocess
import sys

import pytest


@pytest.fixture(scope="session")
def q():
    import quorvane_core

    return quorvane_core


@pytest.fixture(scope="session")
def probe(q):
    import quorvane_core_probe

    return quorvane_core_probe


def run_python(code, module_dir):
    """Runs code in a fresh interpreter that finds quorvane_core in module_dir."""
    env = dict(os.environ, PYTHONPATH=module_dir)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)


def variant_dir(name):
    return os.path.join(os.environ["QUORVANE_PYTHON_VARIANTS"], name)
