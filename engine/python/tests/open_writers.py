"""The module's writers that hold a file open across calls (each entered as a context manager), for tests that
leave one open: the Python that makes one over `path`, the Python of its one frame (of `strands`, or of `scalp` for
the mesh writer), and whether a file at a path is one of its own, finished."""

WRITERS = {
    "UsdCurvesWriter": ("q.UsdCurvesWriter(path, 'hair')", "w.write_frame(float(w.frame_count() + 1), strands)"),
    "VrsceneWriter": ("q.VrsceneWriter(path, 'hair')", "w.write_frame(float(w.frame_count() + 1), strands)"),
    "AlembicCurvesWriter": ("q.AlembicCurvesWriter(path, 'hair')", "w.write_frame(strands)"),
    "UnrealGroomWriter": ("q.UnrealGroomWriter(path, 'groom', 'hair')", "w.write_frame(strands)"),
    "AlembicMeshWriter": ("q.AlembicMeshWriter(path, 'scalp')", "w.write_frame(scalp)"),
}


def finished_file(q, writer, path):
    """Whether the file at `path` is a whole one of the writer's: an archive its reader opens, a text whose head
    is the writer's and whose braces all close."""
    if writer == "AlembicMeshWriter":
        try:
            return bool(q.AlembicMeshReader(path).mesh_name)
        except q.AlembicError:
            return False
    if writer in ("AlembicCurvesWriter", "UnrealGroomWriter"):
        try:
            return len(q.read_alembic_curves(path)) > 0
        except q.AlembicError:
            return False
    with open(path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    head = "#usda 1.0\n" if writer == "UsdCurvesWriter" else "// Quorvane "
    depth = 0
    for c in text:
        depth += {"{": 1, "}": -1}.get(c, 0)
        if depth < 0:
            return False
    return text.startswith(head) and depth == 0 and text.rstrip().endswith("}")
