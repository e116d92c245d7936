"""Small scenes the asset tests share: clumped strands, a unit quad scalp and scales on a skin."""

QUAD_POINTS = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)]
QUAD_TRIANGLES = [(0, 1, 2), (0, 2, 3)]


def quad_scalp(q):
    return q.ScalpMesh(QUAD_POINTS, QUAD_TRIANGLES)


def clumped_strands(q, count=40, per_clump=5, offset=0.05):
    """Rows of 8 standing strands of 4 points, `per_clump` to a clumpId."""
    s = q.StrandSet()
    for i in range(count):
        x, z = (i % 8) * 0.1 + offset, (i // 8) * 0.1 + offset
        s.add_strand(i, [(x, 0, z), (x, 0.5, z), (x, 1, z), (x, 1.5, z)], [0.01] * 4)
    s.add_strand_channel("clumpId")
    channel = s.mutable_strand_channel("clumpId")
    for i in range(count):
        channel[i] = i // per_clump
    return s


def scaled_skin(q):
    """A 4-unit skin with UVs and three scales standing on it: (skin, scale mesh)."""
    skin = q.ScalpMesh([(-2, 0, -2), (2, 0, -2), (2, 0, 2), (-2, 0, 2)], [(0, 2, 1), (0, 3, 2)])
    skin.set_corner_uvs([(0, 0), (0.999, 0.999), (0.999, 0), (0, 0), (0, 0.999), (0.999, 0.999)])
    scaled = q.StrandSet()
    instances = q.InstanceSet()
    instances.prototypes = ["quorvane:scale"]
    records = []
    for k in range(3):
        hit = skin.closest_point((-1 + k, 1, 0.5))
        scaled.add_strand(k + 1, [tuple(hit.position), tuple(hit.position + (0, 1, 0))], None, hit.root)
        record = q.InstanceSet.Instance()
        record.strand, record.id, record.on_skin, record.scale = k + 1, 100 + k, True, 0.5
        records.append(record)
    instances.instances = records
    scaled.instances = instances
    return skin, q.build_scale_mesh(scaled, skin)


def write_frames(writer, strands, timed=False, times=(1.0, 2.0)):
    """Writes `strands` at each time through a writer used as a context manager; `timed` writers take the time."""
    with writer as w:
        for time in times:
            if timed:
                w.write_frame(time, strands)
            else:
                w.write_frame(strands)


def write_mesh_frames(writer, scalp):
    with writer as w:
        w.write_frame(scalp)


def file_state(folder):
    """Every file under `folder` by its path there, with a digest of its bytes."""
    import hashlib
    import os

    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(base, name)
            with open(full, "rb") as f:
                files[os.path.relpath(full, folder)] = hashlib.sha256(f.read()).hexdigest()[:16]
    return files
