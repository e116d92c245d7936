"""A session that simulates three guides in the wind, for the tests that run or stop a simulation."""


def simulate_session(q, extra=None):
    params = {"groomedUnderGravity": False, "windSpeed": 40}
    params.update(extra or {})
    graph = {
        "nodes": [{"name": "g", "type": "Guides"}, {"name": "sim", "type": "Simulate", "params": params}],
        "connections": [{"from": "g", "to": "sim", "input": "guides"}],
        "output": "sim",
    }
    guides = q.GuideSet()
    for g in range(3):
        guides.add(g + 1, [(float(g), 0.0, float(j)) for j in range(6)])
    s = q.GroomSession()
    s.set_graph_json(graph)
    s.set_guides(guides)
    return s
