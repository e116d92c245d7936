import json
import os

import pytest

from conftest import run_python, variant_dir

USAGE = (
    "Quorvane core (Maya-independent): build, edit and evaluate a groom from Python.\n\n"
    "Typical use: make a ScalpMesh, a GuideHierarchy (add_group, add_guide, generate_children, evaluate), "
    "then either a GroomSession(GroomData(graph_json, hierarchy.to_json(), scalp)) (also called Groom) kept "
    "evaluated through its setters and view(), or evaluate()d at a density and time, or a GraphDocument with "
    "ExternalInputs.set_groom(...) and an EvalContext for node-level control."
)

# Imports the module and reports what the import left behind.
IMPORT_REPORT = """
import json, sys
report = {}
try:
    import quorvane_core
    report["ok"] = True
except ImportError as error:
    report["ok"] = False
    report["message"] = str(error)
    report["cause"] = repr(error.__cause__)
report["in_modules"] = "quorvane_core" in sys.modules
report["version"] = sys.version
print(json.dumps(report))
"""


def import_report(module_dir):
    result = run_python(IMPORT_REPORT, module_dir)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def test_attributes(q):
    assert q.__version__ == "0.35.2"
    assert q.has_tbb is True
    assert q.__doc__ == USAGE
    assert q.__name__ == "quorvane_core"


def test_a_fresh_interpreter_prints_version_and_tbb(q):
    result = run_python("import quorvane_core as q; print(q.__version__, q.has_tbb)", os.path.dirname(q.__file__))
    assert result.returncode == 0, result.stderr
    assert result.stdout == "0.35.2 True\n"


@pytest.mark.parametrize(
    "build, runtime, fits",
    [
        ("3.13", "3.13.0 (main, Oct  7 2024, 05:02:14) [GCC 14.2.0]", True),
        ("3.13", "3.13.1", True),
        ("3.13", "3.12.4 (main)", False),
        ("3.9", "3.10.2 (main)", False),
        ("3.9", "3.9.18", True),
        ("3.10", "3.100", False),
        ("3.10", "3.10", True),
        ("3.11", "3.1", False),
    ],
)
def test_interpreter_version_rule(probe, build, runtime, fits):
    assert probe.interpreter_fits_build(build, runtime) is fits


def test_another_interpreter_version_is_refused():
    report = import_report(variant_dir("other_version"))
    assert report["ok"] is False
    assert report["message"] == (
        "Python version mismatch: module was compiled for Python 3.12, but the interpreter version is "
        "incompatible: " + report["version"] + "."
    )
    assert report["in_modules"] is False


def test_a_unit_that_throws_fails_the_import_with_its_text():
    report = import_report(variant_dir("throwing"))
    assert report["ok"] is False
    assert report["message"] == "reference bindings: refused by the test build"
    assert report["in_modules"] is False


def test_a_pending_python_error_fails_the_import_and_is_its_cause():
    report = import_report(variant_dir("pending"))
    assert report["ok"] is False
    assert report["message"] == "initialization failed"
    assert "AttributeError" in report["cause"]
    assert report["in_modules"] is False


def test_every_core_name_is_registered(q):
    for name in [
        "parse_version", "compare_versions", "GraphError", "GroomFileError", "TextureError", "UsdError",
        "VrsceneError", "hash64", "keep_at_density", "Vec3", "rotate_axis_angle", "smoothstep",
        "expression_functions", "StrandRoot", "Ramp", "MapSource", "MapComponent", "MapRef",
    ]:
        assert hasattr(q, name), name
    # Enumeration members are reached through their class only.
    # (The module's Texture is the texture class, not the map source.)
    assert getattr(q, "Texture", None) is not q.MapSource.Texture and not hasattr(q, "Luminance")
