"""A map, buffer or set sized by a call's arguments that passes the check of what the process can hold, and then
cannot be made (the heap has no block that large, or the room went meanwhile): the MemoryError says what ran out,
never a bare "out of memory". In the build whose own operator new a test can arm, every allocation of a megabyte or
more fails for the call; the same call then works."""

import json
import os
import subprocess
import sys

import pytest

from conftest import TESTS, variant_dir

SHARED_RUNTIME = os.environ.get("QUORVANE_PYTHON_SHARED_RUNTIME", "")

CHILD = r"""
import array, json, os
import quorvane_core as q
from ptex_files import build_ptex
from tool_fixtures import grid_scalp

root = ROOT
scalp = grid_scalp(q, n=2, size=2.0, uvs=True)
alpha = os.path.join(root, "alpha.png")
q.TexturePaint(scalp, 8, 8, 0.5).save(alpha)
ptex = os.path.join(root, "one.ptx")
with open(ptex, "wb") as f:
    f.write(build_ptex([("constant", [255])]))
quads = 1 << 18
maps = bytes(4 * 1024 * 1024)
strands = q.StrandSet()
for i in range(3):
    strands.add_strand(i, [(i * 0.1, 0, 0), (i * 0.1, 0, 0.5), (i * 0.1, 0, 1)], [0.1, 0.1, 0.1])
cards = q.build_cards(strands, scalp)
card_bake = q.CardBakeSettings()
card_bake.size = 1024
scalp_bake = q.ScalpBakeSettings()
scalp_bake.size = 1024
# Scales enough that their own mesh (96 points and 108 triangles a scale) is
# made of blocks past a megabyte, on a skin baked at a resolution of few texels.
skin = q.ScalpMesh([(-2, 0, -2), (2, 0, -2), (2, 0, 2), (-2, 0, 2)], [(0, 2, 1), (0, 3, 2)])
skin.set_corner_uvs([(0, 0), (0.999, 0.999), (0.999, 0), (0, 0), (0, 0.999), (0.999, 0.999)])
scaled = q.StrandSet()
instances = q.InstanceSet()
instances.prototypes = ["quorvane:scale"]
records = []
for k in range(1000):
    hit = skin.closest_point((-1.9 + 0.038 * (k % 100), 1, -1.9 + 0.38 * (k // 100)))
    scaled.add_strand(k + 1, [tuple(hit.position), tuple(hit.position + (0, 1, 0))], None, hit.root)
    record = q.InstanceSet.Instance()
    record.strand, record.id, record.on_skin, record.scale = k + 1, 100 + k, True, 0.05
    records.append(record)
instances.instances = records
scaled.instances = instances
scales = q.build_scale_mesh(scaled, skin)
many = 1 << 18
floats = array.array("f", [0.5]) * (4 * many)
indices = array.array("i", [0, 1, 2]) * many

CALLS = {
    "TexturePaint": lambda: q.TexturePaint(scalp, 1024, 1024, 0.5),
    "TexturePaint(color)": lambda: q.TexturePaint(scalp, 1024, 1024, (1.0, 0.5, 0.25)),
    "brush_alpha_thumbnail": lambda: q.brush_alpha_thumbnail(alpha, 1024),
    "root_to_tip_ramp": lambda: q.root_to_tip_ramp(1 << 19),
    "combine_card_maps": lambda: q.combine_card_maps(maps, maps, None, 1024, 1024),
    "ptex_vertex_values": lambda: q.ptex_vertex_values(ptex, [4], [0, 1, 2, 3], 1 << 19),
    "StrandSet.reserve": lambda: q.StrandSet().reserve(1 << 16, 1 << 18),
    "StrandSet.resize_uniform": lambda: q.StrandSet().resize_uniform(1 << 12, 1 << 8),
    "StrandSet.resize": lambda: q.StrandSet().resize([1] * (1 << 18)),
    "bake_card_textures": lambda: q.bake_card_textures(strands, cards, card_bake),
    "bake_scalp_textures": lambda: q.bake_scalp_textures(strands, scalp, scalp_bake),
    "bake_scale_maps": lambda: q.bake_scale_maps(skin, scales, os.path.join(root, "scales_"), 16),
    # An argument's items, read into the engine's own arrays.
    "Texture": lambda: q.Texture(512, 512, floats),
    "ScalpMesh": lambda: q.ScalpMesh(floats[:3 * many], indices),
    "StrandSet.add_strand": lambda: q.StrandSet().add_strand(1, floats[:3 * many], None),
}
for name, call in CALLS.items():
    q.fail_allocations_from_size(1 << 20)
    try:
        call()
        outcome = None
    except BaseException as error:
        outcome = [type(error).__name__, str(error)]
    _, failed = q.stop_allocation_count()
    call()
    print(json.dumps({"name": name, "outcome": outcome, "failed": failed}), flush=True)
"""

SAID = {
    "TexturePaint": "make a texture map of width 1024 x height 1024",
    "TexturePaint(color)": "make a texture map of width 1024 x height 1024",
    "brush_alpha_thumbnail": "make a thumbnail of 1024 x 1024 pixels",
    "root_to_tip_ramp": "make a ramp of width 524288",
    "combine_card_maps": "combine card maps of width 1024 x height 1024",
    "ptex_vertex_values": "read '{root}/one.ptx' as values of 524288 vertices",
    "StrandSet.reserve": "reserve strands 65536 and points 262144",
    "StrandSet.resize_uniform": "make strands 4096 x points_per_strand 256",
    "StrandSet.resize": "read points_per_strand of 262144 strands",
    "bake_card_textures": "bake card textures of size 1024 x 1024",
    "bake_scalp_textures": "bake scalp textures of size 1024 x 1024",
    "bake_scale_maps": "make the scale maps' resolution 16 (1 tile)",
    "Texture": "read 1048576 items as numbers",
    "ScalpMesh": "read 786432 items as triangle indices",
    "StrandSet.add_strand": "read 786432 items as points",
}
# Said within the words of a writer whose maps could not be made.
WRITING = {"bake_scale_maps": "cannot write '{root}/scales_': out of memory: "}


@pytest.mark.skipif(bool(SHARED_RUNTIME), reason=SHARED_RUNTIME or "-")
def test_a_sized_making_that_runs_short_says_what_ran_out(tmp_path):
    code = CHILD.replace("ROOT", repr(str(tmp_path)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([variant_dir("allocation_walk"), TESTS]))
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr[-3000:]
    runs = {run["name"]: run for run in map(json.loads, out.stdout.splitlines())}
    said = {name: (run["failed"], run["outcome"]) for name, run in runs.items()}
    wanted = {
        name: (True, ["MemoryError", WRITING.get(name, "").format(root=tmp_path) + "not enough memory to " +
                      what.format(root=tmp_path) + ": fewer strands or points, or more memory"])
        for name, what in SAID.items()
    }
    assert said == wanted
