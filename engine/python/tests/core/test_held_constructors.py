"""Every constructor of the module goes through the module's own helper, which hands pybind11 the class's holder:
with pybind11's own forms a constructor that gives a value or a pointer has its instance registered and its holder
made after the call's error handling, where a shortage can only end the interpreter."""

import os
import re

from conftest import TESTS

SOURCES = os.path.normpath(os.path.join(TESTS, "..", "src"))
HELPER = os.path.join("core", "held_init.h")
PYBIND11_CONSTRUCTOR = re.compile(r"\b(py|pybind11)::init(_alias)?\b|\"__init__\"")


def test_every_constructor_of_the_module_goes_through_the_holder_helper():
    found = []
    for folder, _, names in os.walk(SOURCES):
        for name in sorted(names):
            path = os.path.join(folder, name)
            if not name.endswith((".cpp", ".h")) or os.path.relpath(path, SOURCES) == HELPER:
                continue
            with open(path, encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    if PYBIND11_CONSTRUCTOR.search(line):
                        found.append("%s:%d: %s" % (os.path.relpath(path, SOURCES), number, line.strip()))
    assert not found, "constructors made with pybind11's own forms, not initHeld:\n" + "\n".join(found)
