import pytest


def flat_mesh(q):
    return q.ScalpMesh([(-5, -5, 0), (5, -5, 0), (5, 5, 0), (-5, 5, 0)], [(0, 1, 2), (0, 2, 3)])


def test_external_inputs_entries(q):
    inputs = q.ExternalInputs()
    assert inputs.find("scalp") is None and inputs.hash_of("scalp") is None
    mesh = flat_mesh(q)
    inputs.set("scalp", mesh, 7)
    assert inputs.hash_of("scalp") == 7 and inputs.find("scalp") is mesh
    inputs.set("empty", None, 3)
    assert inputs.find("empty") is None and inputs.hash_of("empty") == 3
    strands = q.StrandSet()
    strands.add_strand(4, [(0, 0, 0), (0, 1, 0)])
    inputs.set("strands", strands, 1)
    strands.set_ids([9])
    assert inputs.find("strands").ids == [4]
    inputs.set("field", q.constant_field(0.5), 2**64 - 1)
    assert inputs.find("field").maximum() == 0.5 and inputs.hash_of("field") == 2**64 - 1
    for bad in [(lambda: inputs.set("x", 5, 1)), (lambda: inputs.set("x", None, -1)), (lambda: inputs.set("x", None))]:
        with pytest.raises(TypeError, match="incompatible function arguments"):
            bad()


def test_parents(q):
    child, parent = q.ExternalInputs(), q.ExternalInputs()
    parent.set("a", q.constant_field(1.0), 1)
    parent.set("b", q.constant_field(2.0), 2)
    child.set("b", q.constant_field(3.0), 3)
    child.set_parent(parent)
    assert child.find("a").maximum() == 1.0 and child.hash_of("b") == 3
    del parent
    assert child.hash_of("a") == 1  # the child keeps its parent alive
    child.set_parent(None)
    assert child.find("a") is None
    with pytest.raises(TypeError, match="incompatible function arguments"):
        child.set_parent(5)


def test_parent_loops_are_refused(q):
    a, b, c = q.ExternalInputs(), q.ExternalInputs(), q.ExternalInputs()
    message = "^set_parent: the inputs would be their own parent$"
    with pytest.raises(ValueError, match=message):
        a.set_parent(a)
    b.set_parent(a)
    with pytest.raises(ValueError, match=message):
        a.set_parent(b)
    c.set_parent(b)
    with pytest.raises(ValueError, match=message):
        a.set_parent(c)
    assert a.find("x") is None and c.find("x") is None


def test_set_groom_and_controls(q):
    inputs = q.ExternalInputs()
    inputs.set_groom()
    assert inputs.find("scalp") is None
    inputs.set_groom(guides=q.GuideSet())
    assert inputs.find("guides") is None
    mesh = flat_mesh(q)
    guides = q.GuideSet()
    guides.add(1, [(0, 0, 0), (0, 0, 1)], {})
    inputs.set_groom(scalp=mesh, guides=guides)
    assert inputs.find("scalp") is mesh and inputs.find("guides") is guides
    assert inputs.hash_of("guides") == guides.content_hash()
    with pytest.raises(TypeError):
        inputs.set_groom(scalp=guides)
    inputs.set_controls({"Length": 2.0})
    name = q.control_input_name("Length")
    assert inputs.find(name).maximum() == 2.0
    first = inputs.hash_of(name)
    inputs.set_controls({"Length": 2.0})
    assert inputs.hash_of(name) == first
    inputs.set_controls({"Other": 1.0})
    assert inputs.hash_of(name) == first
    inputs.set_controls({"Length": 3.0})
    assert inputs.hash_of(name) != first
    with pytest.raises(TypeError):
        inputs.set_controls({"Length": "long"})


def test_context_defaults_and_properties(q):
    ctx = q.EvalContext()
    values = (ctx.preview_density, ctx.time, ctx.frames_per_second, ctx.viewport, ctx.build_cards, ctx.max_points,
              ctx.strand_segments, ctx.externals, ctx.search_paths)
    assert values == (1.0, 0.0, 24.0, False, False, 0.0, 0, None, [])
    ctx.preview_density = 0.1
    assert ctx.preview_density == 0.10000000149011612
    ctx.max_points = 1.5
    assert ctx.max_points == 1.0
    for budget in [-3.0, float("inf"), float("nan")]:
        ctx.max_points = budget
        assert ctx.max_points == 0.0
    with pytest.raises(TypeError):
        ctx.strand_segments = 1.5
    with pytest.raises(TypeError):
        ctx.time = "now"
    assert ctx.external("scalp") is None


def test_context_hash(q):
    a, b = q.EvalContext(time=1.0), q.EvalContext(time=2.0)
    assert a.hash() == b.hash()
    b.max_points = 1000
    assert a.hash() != b.hash()
    b.max_points = 0
    b.preview_density = 0.5
    assert a.hash() != b.hash()


def test_context_externals(q):
    inputs = q.ExternalInputs()
    mesh = flat_mesh(q)
    inputs.set("scalp", mesh, 1)
    ctx = q.EvalContext(externals=inputs)
    assert ctx.externals is inputs and ctx.external("scalp") is mesh
    del inputs
    assert ctx.external("scalp") is mesh  # the context keeps its inputs alive
    ctx.externals = None
    assert ctx.externals is None and ctx.external("scalp") is None
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        ctx.externals = 5
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        q.EvalContext(externals="inputs")


def test_context_search_paths(q, tmp_path):
    ctx = q.EvalContext()
    ctx.search_paths = [str(tmp_path), "/b"]
    paths = ctx.search_paths
    paths.append("/c")
    assert ctx.search_paths == [str(tmp_path), "/b"]
    ctx.search_paths = []
    assert ctx.search_paths == []
