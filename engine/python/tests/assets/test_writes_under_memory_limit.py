"""Every writer and save of the module under an address-space limit: each either writes or raises MemoryError that
names what it could not write (never a bare std::bad_alloc, never an abort), and once the limit is lifted each writes
again. The limit is lowered by the child process on itself, after its scenes are made."""

import json
import os
import re

import pytest

from conftest import in_child

# Under the sanitizers a failed allocation ends the process rather than
# raising bad_alloc, and their shadow memory does not fit an address-space
# limit: the walk runs in the release tree.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")

CHILD = r"""
import ctypes, hashlib, json, os, resource, sys
from asset_fixtures import clumped_strands, quad_scalp, scaled_skin, write_frames, write_mesh_frames
from ptex_files import build_ptex
from reference_fixtures import striped_photo
from session_fixtures import simulate_session
from tool_fixtures import grid_scalp

folder = FOLDER
os.environ["QUORVANE_USER_CARD_PRESETS"] = os.path.join(folder, "presets")
os.environ["QUORVANE_USER_NODES"] = os.path.join(folder, "nodes")

# Enough strands that a write needs memory of its own beyond the set.
strands = q.StrandSet()
for i in range(3000):
    x, z = (i % 60) * 0.05, (i // 60) * 0.05
    strands.add_strand(i, [(x, 0.1 * j, z) for j in range(24)], [0.01] * 24)
clumped = clumped_strands(q)
cards = q.build_cards(clumped, None)
card_settings = q.CardBakeSettings()
card_settings.size = 64
card_preset = q.card_map_presets()[0]["name"]
user_preset = dict(q.card_map_presets()[0], name="Mine", builtin=False)
scalp = quad_scalp(q)
paint = q.TexturePaint(grid_scalp(q, uvs=True), 256, 256, 0.5)
pixels = bytes(512 * 512 * 4)
ptx = os.path.join(folder, "one.ptx")
with open(ptx, "wb") as out:
    out.write(build_ptex([("constant", [255, 0, 128])], channels=3))
skin, scales = scaled_skin(q)
session = simulate_session(q)
session.simulate_to(3)
node_text = q.script_node_template()
node_file = os.path.join(folder, "import.qvnode")
with open(node_file, "w") as out:
    out.write(node_text)
groom = q.GroomFile()
photo = striped_photo(os.path.join(folder, "photo.png"), 256, 128)


def path(name):
    return os.path.join(folder, name)


def frames(writer, timed=False):
    write_frames(writer, strands, timed)


def mesh_frames(writer):
    write_mesh_frames(writer, scalp)


# Each writer: (what a refusal names, the write).
WRITERS = {
    "UsdCurvesWriter": (path("a.usda"), lambda: frames(q.UsdCurvesWriter(path("a.usda"), "hair"), True)),
    "VrsceneWriter": (path("a.vrscene"), lambda: frames(q.VrsceneWriter(path("a.vrscene"), "hair"), True)),
    "AlembicCurvesWriter": (path("a.abc"), lambda: frames(q.AlembicCurvesWriter(path("a.abc"), "hair"))),
    "UnrealGroomWriter": (path("u.abc"), lambda: frames(q.UnrealGroomWriter(path("u.abc"), "groom", "hair"))),
    "AlembicMeshWriter": (path("m.abc"), lambda: mesh_frames(q.AlembicMeshWriter(path("m.abc"), "scalp"))),
    "write_groom_file": (path("a.groom"), lambda: q.write_groom_file(path("a.groom"), groom)),
    "GroomFile.write": (path("b.groom"), lambda: groom.write(path("b.groom"))),
    "write_tga": (path("a.tga"), lambda: q.write_tga(path("a.tga"), 512, 512, 4, pixels)),
    "TexturePaint.save": (path("paint.png"), lambda: paint.save(path("paint.png"))),
    "ptex_to_png": (path("ptex.png"), lambda: q.ptex_to_png(ptx, [4], [0, 1, 2, 3], [0, 1, 1, 0], [0, 0, 1, 1],
                                                            path("ptex.png"), 256, 256, 4)),
    "write_card_maps": (path("maps") + "/m", lambda: q.write_card_maps(clumped, cards, card_settings, card_preset,
                                                                      path("maps"), "m")),
    "save_card_map_preset": ("Mine", lambda: q.save_card_map_preset(user_preset)),
    "bake_scale_maps": (path("scales_"), lambda: q.bake_scale_maps(skin, scales, path("scales_"), 256)),
    "save_node_file": (path("nodes"), lambda: q.save_node_file(node_text, path("nodes"))),
    "import_node_file": (path("imported"), lambda: q.import_node_file(node_file, path("imported"))),
    "write_simulation_cache": (path("sim.abc"),
                               lambda: q.write_simulation_cache(session, "sim", path("sim.abc"), 1, 3)),
    "orientation_field_image": (path("field.png"), lambda: q.orientation_field_image(photo, out=path("field.png"),
                                                                                     orientations=8, scales=2)),
}
os.makedirs(path("maps"))
os.makedirs(path("imported"))


def run(write):
    try:
        write()
        return None
    except MemoryError as error:
        return ["MemoryError", str(error)]
    except Exception as error:
        return [type(error).__name__, str(error)]


def digest(target):
    if not os.path.isfile(target):
        return None
    with open(target, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


libc = ctypes.CDLL("libc.so.6")
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
page = os.sysconf("SC_PAGESIZE")
report = {}
for name, (target, write) in WRITERS.items():
    first = run(write)  # made once unlimited: what a call under the limit must do again
    written = digest(target)
    outcomes = []
    for margin in MARGINS:
        # What malloc keeps free from the unlimited runs goes back first, so
        # the write under the limit needs new memory as a fresh process would.
        libc.malloc_trim(0)
        used = int(open("/proc/self/statm").read().split()[0]) * page
        resource.setrlimit(resource.RLIMIT_AS, (used + (margin << 10), hard))
        outcome = run(write)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        # A refused write leaves the file the last one wrote.
        outcomes.append(outcome and outcome + [digest(target) == written])
    report[name] = {"target": target, "first": first, "limited": outcomes, "after": run(write)}
print(json.dumps(report))
"""

# Kilobytes over what the child has mapped: from none (only what malloc holds
# already) to plenty.
MARGINS = [0, 64, 256, 1024, 4096, 16384, 65536, 262144]


UP_FRONT = re.compile(r"^.* needs [0-9.]+ (GB|MB|bytes) of memory, more than the [0-9.]+ (GB|MB|bytes) this process can take$")


def refusal_pattern(target):
    path = re.escape(target)
    # Under the limit the blocks freed before may hold what it leaves: a large block then finds no address space.
    return re.compile(r"^(cannot write '" + path + r"': out of memory(: .+)?|not enough (memory|address space) to write "
                      r"(frame \S+ to )?'"
                      + path + r"': .+)$")


@pytest.mark.skipif(SANITIZED, reason="allocation failures end a sanitized process")
def test_every_writer_under_a_memory_limit_writes_or_says_what_it_could_not(q, tmp_path):
    code = CHILD.replace("FOLDER", repr(str(tmp_path))).replace("MARGINS", repr(MARGINS))
    lines = in_child(q, code, timeout=600)
    report = json.loads(lines[-1])
    refused = []
    for name, result in report.items():
        assert result["first"] is None, (name, result["first"])
        pattern = refusal_pattern(result["target"])
        for margin, outcome in zip(MARGINS, result["limited"]):
            if outcome is None:
                continue
            kind, message, kept = outcome
            # Or refused before anything is made, by what the process can take.
            up_front = kind == "ValueError" and UP_FRONT.match(message)
            assert up_front or (kind == "MemoryError" and pattern.match(message)), (name, margin, outcome)
            assert kept, (name, margin, outcome)
            refused.append(name)
        assert result["after"] is None, (name, result["after"])
    # The limits bit: some writers were refused, so the walk saw refusals.
    assert refused, report
