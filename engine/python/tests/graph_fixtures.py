"""Small grooms the graph tests evaluate."""


def flat_mesh(q, half=5.0):
    h = half
    return q.ScalpMesh([(-h, -h, 0), (h, -h, 0), (h, h, 0), (-h, h, 0)], [(0, 1, 2), (0, 2, 3)])


def four_guides(q):
    guides = q.GuideSet()
    for i, (x, y) in enumerate([(-3, -3), (3, -3), (3, 3), (-3, 3)]):
        guides.add(i + 1, [(x, y, 0), (x, y, 1), (x, y, 2)], {})
    return guides


# The patch groom's chain: scalp and guides in, scatter, interpolate, length, width, output.
PATCH_GRAPH = {
    "nodes": [
        {"name": "scalp", "type": "Scalp"},
        {"name": "guides", "type": "Guides"},
        {"name": "scatter", "type": "Scatter", "params": {"density": 2.0}},
        {"name": "interpolate", "type": "Interpolate"},
        {"name": "length", "type": "Length"},
        {"name": "width", "type": "Width"},
        {"name": "output", "type": "Output"},
    ],
    "connections": [
        {"from": "scalp", "to": "scatter", "input": "scalp"},
        {"from": "scatter", "to": "interpolate", "input": "strands"},
        {"from": "guides", "to": "interpolate", "input": "guides"},
        {"from": "scalp", "to": "interpolate", "input": "scalp"},
        {"from": "interpolate", "to": "length", "input": "strands"},
        {"from": "length", "to": "width", "input": "strands"},
        {"from": "width", "to": "output", "input": "strands"},
    ],
    "output": "output",
}


def scalp_context(q, mesh=None, guides=None, **kwargs):
    inputs = q.ExternalInputs()
    inputs.set_groom(scalp=mesh or flat_mesh(q), guides=guides or four_guides(q))
    return q.EvalContext(externals=inputs, **kwargs)


def scatter_chain(q):
    """A graph of Scalp feeding Scatter: (graph, scalp id, scatter id)."""
    graph = q.Graph()
    scalp = graph.add_node("Scalp")
    scatter = graph.add_node("Scatter")
    graph.connect(scalp, scatter, "scalp")
    return graph, scalp, scatter
