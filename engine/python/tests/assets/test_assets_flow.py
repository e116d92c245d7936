import math

import pytest

from asset_fixtures import QUAD_POINTS, QUAD_TRIANGLES


@pytest.fixture
def scalp(q):
    return q.ScalpMesh(QUAD_POINTS, QUAD_TRIANGLES)


@pytest.fixture
def flow(q, scalp):
    f = q.FlowSet()
    f.add_pin(scalp, scalp.closest_point((0.3, 0.3, 0)), (1, 0, 0), 4, 2)
    f.add_pin(scalp, scalp.closest_point((0.7, 0.6, 0)), (0, 1, 0))
    f.add_sink(q.StrandRoot(0, 0.3, 0.3), 180.0, 0.5)
    return f


def test_defaults(q):
    pin, sink, f = q.FlowPin(), q.FlowSink(), q.FlowSet()
    assert (pin.root.face, pin.local, pin.line, pin.seq) == (-1, (0, 0, 0), -1, 0)
    assert (sink.root.face, sink.angle, sink.radius) == (-1, 70.0, 1.0)
    assert f.empty and f.pins == [] and f.sinks == []
    assert q.FlowSet.from_json("").empty and q.FlowSet.from_json(" \n").empty


def test_add_pin_sink_and_make_pin(q, scalp):
    f = q.FlowSet()
    assert f.add_sink(q.StrandRoot(0)) == 0 and not f.empty
    assert f.add_sink(q.StrandRoot(1), -70.0) == 1
    assert (f.sinks[0].angle, f.sinks[0].radius) == (70.0, 1.0)
    at = scalp.closest_point((0.5, 0.2, 0))
    assert f.add_pin(scalp, at, (1, 1, 0)) == 0
    made = q.FlowSet.make_pin(scalp, at, (1, 1, 0))
    pin = f.pins[0]
    assert (pin.line, pin.seq) == (-1, 0) and (made.line, made.seq) == (-1, 0)
    assert pin.local == made.local and pin.local.length() == pytest.approx(1.0)
    assert len(f.pins) == 1


@pytest.mark.parametrize(
    "point, direction, message",
    [
        ((0.5, 0.5, 5), (1, 0, 0), None),
        (None, (1, 0, 0), "flow pin: not a point on the scalp"),
        ((0.5, 0.2, 0), (0, 0, 1), "flow pin: the direction is along the surface normal"),
    ],
)
def test_pin_errors_leave_the_set(q, scalp, flow, point, direction, message):
    before = flow.content_hash()
    at = q.SurfacePoint() if point is None else scalp.closest_point(point)
    if message is None:
        flow.add_pin(scalp, at, direction)
        assert len(flow.pins) == 3
        return
    with pytest.raises(ValueError, match=message):
        flow.add_pin(scalp, at, direction)
    with pytest.raises(ValueError, match=message):
        q.FlowSet.make_pin(scalp, at, direction)
    assert flow.content_hash() == before


def test_json_round_trip(q, flow):
    back = q.FlowSet.from_json(flow.to_json())
    assert back.content_hash() == flow.content_hash()
    assert [(p.line, p.seq) for p in back.pins] == [(4, 2), (-1, 0)]
    with pytest.raises(ValueError, match="^flow: "):
        q.FlowSet.from_json("[")


def test_views_edit_the_set(q, flow):
    flow.pins[0].line = 9
    flow.pins[0].root.u = 0.25
    flow.pins[1].local.x = 0.5
    flow.sinks[0].root = q.StrandRoot(1, 0.1, 0.2)
    assert flow.pins[0].line == 9 and flow.pins[0].root.u == 0.25
    assert flow.pins[1].local.x == 0.5
    assert flow.sinks[0].root == q.StrandRoot(1, 0.1, 0.2)
    copy = q.FlowPin()
    copy.line = 3
    flow.pins = [copy]
    copy.line = 4
    assert [p.line for p in flow.pins] == [3]


@pytest.mark.parametrize("attribute", ["pins", "sinks"])
def test_stale_mark_views_raise(q, flow, attribute):
    mark = getattr(flow, attribute)[0]
    root = mark.root
    setattr(flow, attribute, getattr(flow, attribute))
    for read in (lambda: mark.root, lambda: root.face, lambda: repr(root)):
        with pytest.raises(IndexError):
            read()
    with pytest.raises(IndexError):
        root.u = 0.5
    assert len(getattr(flow, attribute)) >= 1


def test_stale_local_view_and_growth(q, scalp, flow):
    pin = flow.pins[0]
    local = pin.local
    for i in range(50):
        flow.add_pin(scalp, scalp.closest_point((0.1 + i * 0.01, 0.2, 0)), (1, 0, 0))
    assert pin.line == 4 and local.x == pytest.approx(1.0)
    flow.pins = []
    with pytest.raises(IndexError):
        local.x
    with pytest.raises(IndexError):
        list(local)


def test_flow_field(q, scalp, flow):
    field = q.FlowField(flow, scalp)
    assert not field.empty
    assert len(field.positions) == len(field.directions) == len(field.lines) == len(field.seqs) == 2
    assert field.lines == [4, -1] and field.seqs == [2, 0]
    assert field.sink_angles == [pytest.approx(math.pi)] and field.sink_radii == [0.5]
    assert len(field.sink_positions) == len(field.sink_normals) == 1
    direction = field.at((0.3, 0.3, 0), (0, 0, 1))
    assert direction.length() == pytest.approx(1.0, abs=1e-5) or direction == (0, 0, 0)
    d, w = field.sink_direction(0, (0.5, 0.5, 0), (0, 0, 1))
    assert isinstance(d, q.Vec3) and 0.0 <= w <= 1.0
    assert field.content_hash() == q.FlowField(flow, scalp).content_hash()


@pytest.mark.parametrize("index", [1, 7, -1])
def test_sink_direction_refuses_a_sink_not_kept(q, scalp, flow, index):
    field = q.FlowField(flow, scalp)
    with pytest.raises(IndexError, match="out of range"):
        field.sink_direction(index, (0.5, 0.5, 0), (0, 0, 1))


def test_field_drops_marks_off_the_scalp(q, scalp):
    f = q.FlowSet()
    f.pins = [q.FlowPin()]
    f.add_sink(q.StrandRoot(0), radius=0.0)
    field = q.FlowField(f, scalp)
    assert field.empty and field.positions == [] and field.sink_radii == []
    with pytest.raises(IndexError):
        field.sink_direction(0, (0, 0, 0), (0, 0, 1))


def test_surface_frame(q, scalp):
    x, y, z = q.surface_frame(scalp, q.StrandRoot(0, 0.2, 0.2))
    assert z == (0, 0, 1) and x.length() == pytest.approx(1.0)
    assert y == z.cross(x)
    for face in (-1, 2, 99):
        with pytest.raises(ValueError, match="is not on the scalp"):
            q.surface_frame(scalp, q.StrandRoot(face))


def test_transferred(q, scalp, flow):
    moved = flow.transferred(scalp, q.ScalpMesh(QUAD_POINTS, QUAD_TRIANGLES))
    assert len(moved.pins) == 2 and len(moved.sinks) == 1
    with pytest.raises(ValueError, match="transfer: the new scalp has no faces"):
        flow.transferred(scalp, q.ScalpMesh())


def test_flow_sink_angle(q):
    assert [q.flow_sink_angle(k) for k in ("whorl", "whorlcw", "converge", "part")] == [70.0, -70.0, 180.0, 0.0]
    with pytest.raises(ValueError) as error:
        q.flow_sink_angle("Whorl")
    assert str(error.value) == "flow sink: unknown kind 'Whorl' (whorl, whorlcw, converge, part)"


SCULPTS = '{"grp":{"guides":{"1":[0,0.1,0,1]}},"grp/inner":{"guides":{"2":[0,0.2,0,1]}},"grpx":{"guides":{"3":[0,0.3,0,1]}}}'


def test_sculpt_texts(q):
    renamed = q.rename_sculpt_node(SCULPTS, "grp", "g2")
    assert q.sculpted_nodes(renamed) == ["g2", "g2/inner", "grpx"]
    for unchanged in (
        q.rename_sculpt_node(SCULPTS, "grp", "grp"),
        q.rename_sculpt_node(SCULPTS, "", "x"),
        q.move_sculpt_nodes(SCULPTS, []),
        q.clear_sculpt_node(SCULPTS, "nothing"),
        q.copy_sculpt_node(SCULPTS, "missing", "x"),
    ):
        assert unchanged == SCULPTS
    copied = q.copy_sculpt_node(SCULPTS, "grpx", "c")
    assert q.sculpted_nodes(copied) == ["c", "grp", "grp/inner", "grpx"]
    moved = q.move_sculpt_nodes(SCULPTS, [("grpx", "b"), ("b", "c")])
    assert q.sculpted_nodes(moved) == ["c", "grp", "grp/inner"]
    assert q.sculpted_nodes(q.clear_sculpt_node(SCULPTS, "grp")) == ["grp/inner", "grpx"]
    assert q.sculpted_nodes("") == []
    with pytest.raises(ValueError, match="^sculptData: not an object"):
        q.sculpted_nodes("[1]")


def test_transferred_by_fit_and_mapping(q, scalp, flow):
    other = q.ScalpMesh(QUAD_POINTS, QUAD_TRIANGLES)
    assert flow.transferred(scalp, other, q.ScalpFit()).content_hash() == flow.transferred(scalp, other).content_hash()
    mapped = flow.transferred(mapping=q.ScalpMapping(scalp, other))
    assert len(mapped.pins) == 2 and len(mapped.sinks) == 1


def test_flow_field_node_values_are_shared(q, probe, scalp, flow):
    field = q.FlowField(flow, scalp)
    assert probe.value_index(field) == 8
    assert probe.echo_value(field) is field
    with pytest.raises(TypeError):
        probe.echo_value(flow)


def test_wrong_items_are_refused_and_change_nothing(q, flow):
    before = flow.content_hash()
    part = q.Part()
    cases = [
        (lambda: setattr(flow, "pins", [flow.pins[0], q.FlowSink()]), "pins: expected FlowPin items, not FlowSink"),
        (lambda: setattr(flow, "sinks", [3]), "sinks: expected FlowSink items, not int"),
        (lambda: setattr(flow.pins[0], "root", (0, 0.1, 0.1)), "expected a StrandRoot, not tuple"),
        (lambda: setattr(q.PartSet(), "parts", [part, None]), "parts: expected Part items, not NoneType"),
        (lambda: setattr(part, "points", [q.StrandRoot(), 1]), "expected a StrandRoot, not int"),
    ]
    for assign, message in cases:
        with pytest.raises(TypeError) as error:
            assign()
        assert str(error.value) == message
    assert flow.content_hash() == before and part.points == []
