"""A call that waits for something another Python thread of the process holds waits without the interpreter lock.

Every file the module writes goes through a temporary beside the target, and a writer waits (for up to two minutes)
for a temporary another live writer holds, and for its turn at a target another writer is still moving a file onto.
When the holder is a Python thread it needs the interpreter lock to let go (to close its writer): a wait that kept
the lock lasted the whole bound and failed, and every other thread of the interpreter stood still meanwhile.

Each case holds the file a call waits for on another thread for a second, then lets it go: the call must wait for
it and then succeed. A holder is a writer of the same path (which holds the path's temporary) or a lock on a file
(as a writer checking its move holds the target, and as a writer holds its temporary). Each case runs in a child
interpreter, so one whose wait keeps the lock ends in the child's time limit instead of the test run's."""

import concurrent.futures
import os
import subprocess
import sys
import textwrap

from conftest import TESTS

# The child's frame: `folder` for its files; the case then defines `target` (the file held), `call` (run on a
# thread of its own) and optionally `check` (run once the call returned), `HOLDER` and `HOLD_SECONDS`.
PRELUDE = """
import fcntl, os, sys, threading, time
import quorvane_core as q

folder = sys.argv[1]
os.makedirs(folder)
HOLDER, HOLD_SECONDS, check = "writer", 1.0, None
problems = []
sys.unraisablehook = lambda raised: problems.append("unraisable: " + str(raised.exc_value))


def strands(count=3):
    s = q.StrandSet()
    for i in range(count):
        s.add_strand(i, [(i, 0, 0), (i, 1, 0), (i, 2, 0)], [0.1, 0.1, 0.1])
    return s
"""

RUN = """
times = {}
if HOLDER == "writer":
    # Another thread's writer of the same path: it holds the path's temporary until it is closed.
    holding = q.UsdCurvesWriter(target, "held")

    def release():
        times["released"] = time.monotonic()
        holding.close()
else:
    # A lock on the file, as the writer that holds it keeps it.
    with open(target, "ab"):
        pass
    held_fd = os.open(target, os.O_RDONLY)
    fcntl.flock(held_fd, fcntl.LOCK_EX)

    def release():
        times["released"] = time.monotonic()
        fcntl.flock(held_fd, fcntl.LOCK_UN)
        os.close(held_fd)


def hold():
    time.sleep(HOLD_SECONDS)
    release()


def wait():
    try:
        call()
        times["done"] = time.monotonic()
    except BaseException as error:
        problems.append(type(error).__name__ + ": " + str(error))


holder = threading.Thread(target=hold)
waiter = threading.Thread(target=wait, daemon=True)
holder.start()
waiter.start()
waiter.join(30)
holder.join(30)
if waiter.is_alive():
    problems.append("still waiting 30 s on")
elif "done" in times and times["done"] < times["released"]:
    problems.append("did not wait for the holder")
elif "done" in times and check is not None:
    check()
print("; ".join(problems) if problems else "waited, then done")
"""

# Each writer class: the expression that makes one at `path`, and a statement that writes a frame with `w`.
WRITER_KINDS = {
    "UsdCurvesWriter": ("q.UsdCurvesWriter(path, 'hair')", "w.write_frame(1.0, strands())"),
    "VrsceneWriter": ("q.VrsceneWriter(path, 'hair')", "w.write_frame(1.0, strands())"),
    "AlembicCurvesWriter": ("q.AlembicCurvesWriter(path, 'hair')", "w.write_frame(strands())"),
    "UnrealGroomWriter": ("q.UnrealGroomWriter(path, 'groom', 'hair')", "w.write_frame(strands())"),
    "AlembicMeshWriter": (
        "q.AlembicMeshWriter(path, 'scalp')",
        "w.write_frame(q.ScalpMesh([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 1, 2)]))",
    ),
}

SUFFIXES = {"UsdCurvesWriter": ".usda", "VrsceneWriter": ".vrscene"}


def writer_cases():
    cases = {}
    for kind, (make, frame) in WRITER_KINDS.items():
        path = f"path = os.path.join(folder, 'shot{SUFFIXES.get(kind, '.abc')}')\n"
        # A new writer of a path another thread's writer holds.
        cases[kind + "()"] = path + f"""
target = path
def call():
    w = {make}
    {frame}
    w.close()
"""
        # Finishing: the move onto the target waits while another writer holds the target.
        finished = path + f"""
HOLDER = "lock"
target = path
w = {make}
{frame}
box = [w]
del w
def check():
    if os.path.getsize(target) == 0:
        problems.append("the target was not written")
"""
        cases[kind + ".close"] = finished + "def call():\n    box[0].close()\n"
        cases[kind + ".__exit__"] = finished + "def call():\n    box[0].__exit__(None, None, None)\n"
        # Collected unclosed: the close its collection makes waits the same way.
        cases[kind + " collected"] = finished + "def call():\n    box.clear()\n"
    return cases


# The functions that write a file, each with the file it writes.
FUNCTION_CASES = {
    "write_groom_file": """
target = os.path.join(folder, "a.groom")
def call():
    q.write_groom_file(target, q.GroomFile())
""",
    "GroomFile.write": """
target = os.path.join(folder, "a.groom")
def call():
    q.GroomFile().write(target)
""",
    "write_tga": """
target = os.path.join(folder, "a.tga")
def call():
    q.write_tga(target, 2, 2, 1, bytes([1, 2, 3, 4]))
""",
    "TexturePaint.save": """
from tool_fixtures import grid_scalp
paint = q.TexturePaint(grid_scalp(q, uvs=True), 4, 4, 0.5)
target = os.path.join(folder, "paint.png")
def call():
    paint.save(target)
""",
    "ptex_to_png": """
from ptex_files import build_ptex
source = os.path.join(folder, "one.ptx")
with open(source, "wb") as out:
    out.write(build_ptex([("constant", [255, 0, 128])], channels=3))
target = os.path.join(folder, "ptex.png")
def call():
    q.ptex_to_png(source, [4], [0, 1, 2, 3], [0, 1, 1, 0], [0, 0, 1, 1], target, 8, 8, 4)
""",
    "save_node_file": """
os.environ["QUORVANE_USER_NODES"] = folder
os.environ["QUORVANE_NODE_PATH"] = ""
template = q.script_node_template("Soft Frizz", "Hair Team")
target = os.path.join(folder, "hair_team.soft_frizz.qvnode")
def call():
    assert q.save_node_file(template, folder) == target
""",
    "import_node_file": """
os.environ["QUORVANE_USER_NODES"] = folder
os.environ["QUORVANE_NODE_PATH"] = ""
source = os.path.join(folder, "source.qvnode")
with open(source, "w") as out:
    out.write(q.script_node_template("Soft Frizz", "Hair Team"))
library = os.path.join(folder, "library")
target = os.path.join(library, "hair_team.soft_frizz.qvnode")
os.makedirs(library)
def call():
    assert q.import_node_file(source, library) == target
""",
    "add_brush_alpha": """
from tool_fixtures import grid_scalp
source = os.path.join(folder, "Dots.png")
q.TexturePaint(grid_scalp(q, uvs=True), 8, 8, 0.5).save(source, 0)
user = os.path.join(folder, "alphas")
os.makedirs(user)
os.environ["QUORVANE_USER_ALPHAS"] = user
os.environ["QUORVANE_ALPHA_PATH"] = ""
target = os.path.join(user, "Dots.png")
def call():
    assert q.add_brush_alpha(source) == target
""",
    "save_card_map_preset": """
user = os.path.join(folder, "presets")
os.environ["QUORVANE_USER_CARD_PRESETS"] = user
os.environ["QUORVANE_CARD_PRESET_PATH"] = ""
preset = dict(q.card_map_presets()[0], name="Mine", builtin=False)
target = os.path.join(user, "Mine.json")
os.makedirs(user)
def call():
    assert q.save_card_map_preset(preset) == target
""",
    "write_card_maps": """
from asset_fixtures import clumped_strands
hair = clumped_strands(q)
cards = q.build_cards(hair, None)
settings = q.CardBakeSettings()
settings.size = 8
preset = q.card_map_presets()[0]["name"]
target = q.write_card_maps(hair, cards, settings, preset, folder, "hero")[0]
def call():
    q.write_card_maps(hair, cards, settings, preset, folder, "hero")
""",
    "bake_scale_maps": """
from asset_fixtures import scaled_skin
mesh, scales = scaled_skin(q)
prefix = os.path.join(folder, "one_")
target = prefix + "ScaleNormal.png"
def call():
    q.bake_scale_maps(mesh, scales, prefix, resolution=16)
""",
    "look_measures": """
from reference_fixtures import striped_photo
photo = striped_photo(os.path.join(folder, "photo.png"), 64, 32)
target = os.path.join(folder, "strays.png")
def call():
    q.look_measures(photo, picture=target)
""",
    "orientation_field_image": """
from reference_fixtures import striped_photo
photo = striped_photo(os.path.join(folder, "photo.png"), 64, 32)
target = os.path.join(folder, "field.png")
def call():
    q.orientation_field_image(photo, out=target, orientations=8, scales=2)
""",
    "guides_from_reference": """
from reference_fixtures import QUICK, front_camera, head_mask, sphere_scalp, striped_photo
size = 160
view = {"camera": front_camera(size * 0.8, size, size),
        "image": striped_photo(os.path.join(folder, "photo.png"), size, size),
        "mask": head_mask(os.path.join(folder, "mask.png"), size, size, int(size * 0.8 / 5) + 6)}
head = sphere_scalp(q)
fields = os.path.join(folder, "fields")
os.makedirs(fields)
target = os.path.join(fields, "field_0.png")
# The growth runs before the files are written: the holder waits past it.
HOLD_SECONDS = 3.0
def call():
    result = q.guides_from_reference(head, [view], fields_dir=fields, **QUICK)
    assert result["field_files"][0][0] == target
""",
}


def cases():
    table = writer_cases()
    table.update(FUNCTION_CASES)
    return table


def run_case(q, folder, case):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(q.__file__) + os.pathsep + TESTS)
    code = PRELUDE + textwrap.dedent(case) + RUN
    try:
        # A wait that kept the interpreter lock stops the child's own 30 s bound too: it ends only when the
        # writer's two minutes are up, past this limit.
        child = subprocess.run([sys.executable, "-c", code, str(folder)], env=env, capture_output=True, text=True,
                               timeout=60)
    except subprocess.TimeoutExpired:
        return "hung: the wait kept the interpreter lock"
    return child.stdout.strip() if child.returncode == 0 else "exit %d: %s" % (child.returncode, child.stderr[-2000:])


def test_every_call_that_waits_for_another_thread_waits_without_the_interpreter_lock(q, tmp_path):
    table = cases()
    # The children mostly sleep: a few at a time keep the whole table to seconds.
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        answers = {name: pool.submit(run_case, q, tmp_path / name.replace(" ", "_"), case)
                   for name, case in sorted(table.items())}
    failed = {name: answer.result() for name, answer in answers.items() if answer.result() != "waited, then done"}
    assert not failed, "\n".join(name + ": " + answer for name, answer in sorted(failed.items()))


# Two sessions that reference one groom share its loaded record, and one evaluates it under the record's lock. The
# other's reads_time asks each Reference node under that lock too, so it waits while the first evaluates: it waits
# unlocked. A wait that kept the interpreter lock would stop every other thread for its whole length, so a ticker
# thread counts while each call waits; the call that waited longest must have seen it tick.
SESSION_LOCK = """
import json, os, sys, threading, time
import quorvane_core as q
from alembic_fixtures import PATCH

folder = sys.argv[1]
os.makedirs(folder)
groom = q.read_groom_file(PATCH)
graph = json.loads(groom.data.graph_json)
for node in graph["nodes"]:
    if node["type"] == "Scatter":
        node["params"]["density"] = 3000  # long enough an evaluation to be waited for
groom.data.graph_json = json.dumps(graph)
path = os.path.join(folder, "shared.groom")
q.write_groom_file(path, groom)
reference = json.dumps({"version": 1, "nodes": [{"name": "ref", "type": "Reference", "params": {"path": path}}],
                        "output": "ref"})
evaluating, asking = q.GroomSession(), q.GroomSession()
evaluating.set_graph_json(reference)
asking.set_graph_json(reference)

ticks = [0]
stop = threading.Event()
def tick():
    while not stop.is_set():
        ticks[0] += 1
        time.sleep(0.001)

def evaluate():
    # Each density is a new evaluation of the referenced groom.
    for step in range(20):
        evaluating.evaluate(1.0 - 0.001 * step)
    stop.set()

calls = []
def ask():
    while not stop.is_set():
        before, start = ticks[0], time.monotonic()
        asking.reads_time
        calls.append((time.monotonic() - start, ticks[0] - before))

threads = [threading.Thread(target=f) for f in (tick, evaluate, ask)]
for t in threads:
    t.start()
for t in threads:
    t.join()
longest, ticked = max(calls)
print("waited" if longest >= 0.02 else "no call waited", "and ticked" if ticked > 0 else "without a tick")
"""


def test_a_session_call_waiting_for_another_evaluation_waits_without_the_interpreter_lock(q, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(q.__file__) + os.pathsep + TESTS)
    child = subprocess.run([sys.executable, "-c", SESSION_LOCK, str(tmp_path / "session")], env=env,
                           capture_output=True, text=True, timeout=300)
    assert child.returncode == 0, child.stderr[-3000:]
    assert child.stdout.strip() == "waited and ticked"


# What an unlocked call reads is its own: the strands' copy shares only arrays nobody can change in place. The
# instance set is handed out by StrandSet.instances to edit (an append moves its records, a record's setter changes
# one), a writable view writes into its array, and layout_cards gives the cards a new mesh: a thread doing all of
# that while another walks every unlocked call that takes strands (with instances) or cards must crash nothing, and
# every call answers as for one state of its arguments. Run in a child: a call reading freed records ends it.
EDITED_DURING_CALLS = """
import os, sys, threading
import quorvane_core as q
from asset_fixtures import clumped_strands

folder = sys.argv[1]
os.makedirs(folder)
strands = clumped_strands(q, count=40)
instances = q.InstanceSet()
instances.prototypes = ["quorvane:scale"]
# Records enough that their storage is a mapping of its own, which a move unmaps: a call still reading it stops.
records = []
for k in range(2000):
    record = q.InstanceSet.Instance()
    record.strand, record.id, record.t, record.scale = k % 40, 100 + k, 0.5, 0.5
    records.append(record)
instances.instances = records
strands.instances = instances
guides = clumped_strands(q, count=4)
guides.instances = instances
positions = strands.mutable_positions()
scalp = q.ScalpMesh([(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)], [(0, 2, 1), (0, 3, 2)])
scalp.set_corner_uvs([(0, 0), (1, 1), (1, 0), (0, 0), (0, 1), (1, 1)])
cards = q.build_cards(strands, None)
bake = q.CardBakeSettings()
bake.size = 8
scalp_bake = q.ScalpBakeSettings()
scalp_bake.size = 4
preset = q.card_map_presets()[0]["name"]
plan = q.plan_lod(strands, q.LodCamera(), q.LodSettings())


def path(name):
    return os.path.join(folder, name)


def write(make, frame):
    w = make()
    frame(w)
    w.close()


CALLS = {
    "UsdCurvesWriter.write_frame": lambda: write(lambda: q.UsdCurvesWriter(path("a.usda"), "hair"),
                                                 lambda w: w.write_frame(1.0, strands)),
    "VrsceneWriter.write_frame": lambda: write(lambda: q.VrsceneWriter(path("a.vrscene"), "hair"),
                                               lambda w: w.write_frame(1.0, strands)),
    "AlembicCurvesWriter.write_frame": lambda: write(lambda: q.AlembicCurvesWriter(path("a.abc"), "hair"),
                                                     lambda w: w.write_frame(strands)),
    "UnrealGroomWriter.write_frame": lambda: write(lambda: q.UnrealGroomWriter(path("b.abc"), "groom", "hair"),
                                                   lambda w: w.write_frame(strands, guides)),
    "write_card_maps": lambda: q.write_card_maps(strands, cards, bake, preset, folder, "hero"),
    "bake_card_textures": lambda: q.bake_card_textures(strands, cards, bake),
    "bake_scalp_textures": lambda: q.bake_scalp_textures(strands, scalp, scalp_bake),
    "build_cards": lambda: q.build_cards(strands, None),
    "plan_lod": lambda: q.plan_lod(strands, q.LodCamera(), q.LodSettings()),
    "apply_lod": lambda: q.apply_lod(strands, plan),
    "auto_parts": lambda: q.auto_parts(strands, scalp, 45.0, 0.0),
    "build_scale_mesh": lambda: q.build_scale_mesh(strands, scalp),
}

stop = threading.Event()
edits = [0]


def edit():
    extra = q.InstanceSet()
    extra.prototypes = ["quorvane:scale"]
    extra.instances = records
    while not stop.is_set():
        instances.append(extra)
        if edits[0] % 16 == 0:
            live = instances.instances
            live[len(live) // 2].scale = 0.25 + (edits[0] % 4) * 0.25
            del live
        instances.prototype_index("p%d" % (edits[0] % 64))
        if len(instances) > 20000:
            instances.instances = records
        positions[edits[0] % len(positions)] = (0.5, 0.5, 0.5)
        q.layout_cards(cards, 0.004 + (edits[0] % 3) * 0.001)
        edits[0] += 1


problems = []
editor = threading.Thread(target=edit)
editor.start()
try:
    for _ in range(15):
        for name, call in CALLS.items():
            try:
                call()
            except Exception as error:
                problems.append(name + ": " + type(error).__name__ + ": " + str(error))
finally:
    stop.set()
    editor.join()
if not edits[0]:
    problems.append("the editor never ran")
print("; ".join(sorted(set(problems))) if problems else "every call ran beside the edits")
"""


def test_calls_run_unlocked_on_their_own_copy_of_strands_instances_and_cards(q, tmp_path):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(q.__file__) + os.pathsep + TESTS)
    child = subprocess.run([sys.executable, "-c", EDITED_DURING_CALLS, str(tmp_path / "edited")], env=env,
                           capture_output=True, text=True, timeout=240)
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.stdout.strip() == "every call ran beside the edits"
