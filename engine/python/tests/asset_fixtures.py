"""Small scenes the asset tests share: clumped strands and a unit quad scalp."""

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
