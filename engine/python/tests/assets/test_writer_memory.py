import json
import os

from conftest import run_python, variant_dir

# Runs in the build whose output allocations can be made to fail: each
# writer writes once with the places noted, then fails at each place in turn.
CHILD = r"""
import json
import os
import quorvane_core as q

folder = FOLDER


def strands():
    s = q.StrandSet()
    for i in range(3):
        s.add_strand(i, [(i, 0, 0), (i, 1, 0), (i, 2, 0)], [0.1, 0.1, 0.1])
    return s


writers = {
    "AlembicCurvesWriter": ("a.abc", lambda p: q.AlembicCurvesWriter(p, "groom"), lambda w: w.write_frame(strands())),
    "UnrealGroomWriter": ("u.abc", lambda p: q.UnrealGroomWriter(p, "groom", "hair"), lambda w: w.write_frame(strands())),
    "UsdCurvesWriter": ("a.usda", lambda p: q.UsdCurvesWriter(p, "groom", q.UsdOptions()),
                        lambda w: w.write_frame(1.0, strands())),
    "VrsceneWriter": ("a.vrscene", lambda p: q.VrsceneWriter(p, "groom", q.VrsceneOptions()),
                      lambda w: w.write_frame(1.0, strands())),
}
report = {}
for name, (file_name, make, write) in writers.items():
    path = os.path.join(folder, file_name)
    q.fail_output_allocations_at("")
    with make(path) as w:
        write(w)
    places = q.reached_output_allocations()
    q.fail_output_allocations_at(None)
    with open(path, "rb") as f:
        before = f.read()
    runs = {}
    for place in places:
        q.fail_output_allocations_at(place)
        run = {}
        try:
            with make(path) as w:
                write(w)
            run["error"] = None
        except MemoryError as error:
            run["error"] = str(error)
        q.fail_output_allocations_at(None)
        # The dropped writer refuses more frames and closes to nothing.
        try:
            write(w)
            run["later"] = None
        except Exception as error:
            run["later"] = type(error).__name__
        w.close()
        del w
        with open(path, "rb") as f:
            run["kept"] = f.read() == before
        run["files"] = sorted(os.listdir(folder))
        runs[place] = run
    report[name] = {"path": path, "places": sorted(places), "runs": runs}

# The groom file, through both of its writes.
groom_path = os.path.join(folder, "a.groom")
q.fail_output_allocations_at("")
q.write_groom_file(groom_path, q.GroomFile())
groom_places = q.reached_output_allocations()
q.fail_output_allocations_at(None)
with open(groom_path, "rb") as f:
    before = f.read()
groom_runs = {}
for form, write in (("function", lambda: q.write_groom_file(groom_path, q.GroomFile())),
                    ("method", lambda: q.GroomFile().write(groom_path))):
    for place in groom_places:
        q.fail_output_allocations_at(place)
        try:
            write()
            error = None
        except MemoryError as e:
            error = str(e)
        q.fail_output_allocations_at(None)
        with open(groom_path, "rb") as f:
            groom_runs[form + ", " + place] = {"error": error, "kept": f.read() == before,
                                               "files": sorted(os.listdir(folder))}
report["groom file"] = {"path": groom_path, "places": sorted(groom_places), "runs": groom_runs}
print(json.dumps(report))
"""

PLACES = {
    "AlembicCurvesWriter": ["Alembic curves", "curve export data"],
    "UnrealGroomWriter": ["Unreal groom curves", "curve export data"],
    "UsdCurvesWriter": ["USD curves", "curve export data"],
    "VrsceneWriter": ["V-Ray curves", "curve export data"],
}


def test_memory_that_runs_out_past_the_graph_says_what_ran_out(tmp_path):
    tests = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = run_python(CHILD.replace("FOLDER", repr(str(tmp_path))), variant_dir("output_failures") + os.pathsep + tests)
    assert out.returncode == 0, out.stderr[-3000:]
    report = json.loads(out.stdout)
    assert sorted(report) == sorted(PLACES) + ["groom file"]
    written = []
    for name, places in PLACES.items():
        result = report[name]
        written.append(os.path.basename(result["path"]))
        assert result["places"] == places, name
        expected = ("not enough memory to write frame 1 to '" + result["path"] +
                    "': fewer strands or points, or more memory")
        for place in places:
            run = result["runs"][place]
            assert run["error"] == expected, (name, place)
            assert run["later"] is not None and run["later"] != "MemoryError", (name, place)
            assert run["kept"], (name, place)
            assert run["files"] == sorted(written), (name, place)
    groom = report["groom file"]
    assert groom["places"] == ["groom file"]
    expected = "not enough memory to write '" + groom["path"] + "': fewer strands or points, or more memory"
    assert sorted(groom["runs"]) == ["function, groom file", "method, groom file"]
    for form, run in groom["runs"].items():
        assert run["error"] == expected, form
        assert run["kept"], form
        assert run["files"] == sorted(written + ["a.groom"]), form
