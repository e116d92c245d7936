import numpy
import pytest


def grid(q, strands=6, points=4):
    s = q.StrandSet()
    s.resize_uniform(strands, points)
    s.set_ids(list(range(100, 100 + strands)))
    s.set_positions([(i, i * 2, i * 3) for i in range(strands * points)])
    return s


def test_positions_views(q):
    s = grid(q)
    view = s.positions_view()
    assert (view.shape, view.format, view.itemsize, view.readonly) == ((24, 3), "f", 4, True)
    array = numpy.asarray(view)
    with pytest.raises(ValueError, match="read-only"):
        array[0, 0] = 5
    writable = numpy.asarray(s.mutable_positions())
    assert s.mutable_positions().readonly is False
    writable[1] = (7, 8, 9)
    assert (s.positions[1].x, s.positions[1].y, s.positions[1].z) == (7, 8, 9)
    assert array[1, 2] == 9  # the set owns the array alone: one array under both views


def test_other_views(q):
    s = grid(q, 3, 2)
    ids, offsets = s.ids_view(), s.offsets_view()
    assert (ids.format, ids.shape, offsets.format, offsets.shape) == ("Q", (3,), "Q", (4,))
    assert list(numpy.asarray(offsets)) == [0, 2, 4, 6]
    s.set_root(1, q.StrandRoot(5, 0.25, 0.5))
    roots = s.roots_view()
    assert (roots.itemsize, roots.format, roots.shape) == (12, "T{i:face:f:u:f:v:}", (3,))
    assert isinstance(roots[1], q.StrandRoot) and roots[1] == q.StrandRoot(5, 0.25, 0.5)
    assert s.widths_view().shape == (6,)
    strand = s.strand_points_view(1)
    assert strand.shape == (2, 3) and numpy.asarray(strand)[0, 0] == 2.0
    s.add_strand(1, [])
    assert s.strand_points_view(3).shape == (0, 3)
    with pytest.raises(IndexError, match="^strand index out of range$"):
        s.strand_points_view(4)


def test_writable_views_of_each_array(q):
    s = grid(q, 3, 2)
    numpy.asarray(s.mutable_ids())[:] = [5, 6, 7]
    numpy.asarray(s.mutable_widths())[:] = 0.5
    s.mutable_roots()[2] = q.StrandRoot(9, 0.5, 0.25)
    assert s.ids == [5, 6, 7] and s.widths == [0.5] * 6 and s.roots[2].face == 9
    # View members take the instance as an object, so the view can hold it.
    assert q.StrandSet.ids_view.__doc__.startswith("ids_view(self: object) -> quorvane_core.ArrayView")
    assert "(self: object, name: str) -> object" in q.StrandSet.strand_channel.__doc__


def test_mutable_view_on_copy_leaves_source(q):
    a = grid(q)
    old = numpy.asarray(a.widths_view())
    b = a.copy()
    numpy.asarray(b.mutable_widths())[:] = 3.0
    assert a.widths == [1.0] * 24
    assert list(old) == [1.0] * 24
    assert b.widths == [3.0] * 24


def test_copy_after_writable_view_is_private(q, probe):
    a = grid(q)
    w = numpy.asarray(a.mutable_widths())
    p = numpy.asarray(a.mutable_positions())
    copies = [a.copy(), q.StrandSet(a), a.__copy__(), a.__deepcopy__({}), probe.echo_value(a)]
    hashes = [c.content_hash() for c in copies]
    w[:] = 4.0
    p[:, 2] = -1.0
    assert a.widths == [4.0] * 24 and a.positions[0].z == -1.0
    for c, h in zip(copies, hashes):
        assert c.widths == [1.0] * 24
        assert c.positions[3].z == 9.0
        assert c.content_hash() == h


def test_channel_copy_after_writable_view_is_private(q):
    a = grid(q, 3, 2)
    a.add_strand_channel("age", 1.0)
    view = numpy.asarray(a.mutable_strand_channel("age"))
    b = a.copy()
    view[:] = 2.0
    assert list(a.strand_channel("age")) == [2.0] * 3
    assert list(b.strand_channel("age")) == [1.0] * 3


@pytest.mark.parametrize(
    "change",
    [
        lambda s: s.clear(),
        lambda s: s.resize([1, 2]),
        lambda s: s.resize_uniform(2, 2),
        lambda s: s.reserve(10000, 100000),
        lambda s: s.add_strand(1, [(0, 0, 0)] * 5),
        lambda s: s.append(s.copy()),
    ],
)
def test_views_outlive_structural_changes(q, change):
    s = grid(q, 6, 4)
    s.add_strand_channel("c", 1.5)
    s.add_point_channel("d", 2.5)
    views = [s.positions_view(), s.widths_view(), s.ids_view(), s.offsets_view(), s.roots_view(),
             s.strand_channel("c"), s.point_channel("d"), s.mutable_positions(), s.mutable_widths()]
    before = [bytes(memoryview(v)) for v in views]
    change(s)
    del s
    assert [bytes(memoryview(v)) for v in views] == before
    writable = numpy.asarray(views[7])
    writable[:] = 0.0  # writes into the old array, which the view keeps


def test_views_outlive_channel_reset_and_detach(q):
    s = grid(q, 3, 2)
    s.add_strand_channel("c", 1.5)
    old = s.strand_channel("c")
    s.add_strand_channel("c", 0.0)
    removed = s.point_channel("missing")
    assert removed is None
    s.add_point_channel("d", 2.0)
    point_view = s.point_channel("d")
    s.remove_point_channel("d")
    assert list(old) == [1.5] * 3 and list(point_view) == [2.0] * 6

    a = grid(q, 3, 2)
    b = a.copy()
    shared = a.widths_view()
    numpy.asarray(a.mutable_widths())[:] = 7.0  # a detaches; b keeps the old array
    del b
    assert list(shared) == [1.0] * 6


def test_channels(q):
    s = grid(q, 3, 2)
    s.add_strand_channel("a", 2.5)
    assert list(s.strand_channel("a")) == [2.5] * 3
    s.add_strand_channel("a", 0)
    assert list(s.strand_channel("a")) == [0.0] * 3
    s.add_strand(9, [(0, 0, 0)])
    assert list(s.strand_channel("a")) == [0.0] * 4
    view = s.strand_channel("a")
    assert (view.format, view.readonly) == ("f", True)

    with pytest.raises(ValueError, match="^point channel: expected 7 values, got 2$"):
        s.set_point_channel("new", [1, 2])
    assert list(s.point_channel("new")) == [0.0] * 7
    with pytest.raises(ValueError, match="^strand channel: expected 4 values, got 1$"):
        s.set_strand_channel("a", [1])
    s.set_strand_channel("a", numpy.array([[1, 2], [3, 4]], dtype="f4"))
    assert list(s.strand_channel("a")) == [1, 2, 3, 4]

    s.add_strand_channel("B")
    assert s.strand_channel_names() == ["B", "a"]
    assert s.strand_channel("absent") is None and s.mutable_strand_channel("absent") is None
    s.remove_strand_channel("absent")
    s.remove_strand_channel("B")
    assert s.strand_channel_names() == ["a"]

    s.set_point_channel(b"raw", [0.5] * 7)
    assert s.point_channel_names() == ["new", "raw"]
    numpy.asarray(s.mutable_point_channel("raw"))[0] = 9
    assert s.point_channel("raw")[0] == 9
    assert s.is_valid()


def test_session(q):
    s = q.StrandSet()
    s.resize_uniform(1_000_000, 16)
    ids = numpy.asarray(s.mutable_ids())
    ids[:] = numpy.arange(1_000_000, dtype=numpy.uint64)
    positions = numpy.asarray(s.mutable_positions()).reshape(1_000_000, 16, 3)
    positions[:, :, 2] = numpy.linspace(0, 1, 16, dtype="f4")
    s.set_strand_channel("age", numpy.arange(1e6, dtype="f4"))
    kept = sum(1 for i in range(0, 1_000_000) if q.keep_at_density(i, 0.5))
    assert s.with_density(0.5).strand_count == kept
    assert numpy.shares_memory(numpy.asarray(s.positions_view()), positions)
    c = s.copy()
    positions[0, 0, 2] = 42.0
    assert s.strand_points(0)[0].z == 42.0
    assert c.strand_points(0)[0].z == 0.0
    s.validate()


def test_set_positions_from_buffers(q):
    s = grid(q, 2, 3)
    flat = numpy.arange(18, dtype="f4")
    s.set_positions(flat)
    assert [(p.x, p.y, p.z) for p in s.positions][5] == (15, 16, 17)
    s.set_positions(numpy.ones((6, 3), dtype="f8"))
    assert s.positions[0].x == 1.0
    s.set_positions(numpy.arange(36, dtype="f4").reshape(6, 6)[:, :3])  # not contiguous
    assert (s.positions[1].x, s.positions[1].z) == (6, 8)
    with pytest.raises(ValueError, match="^expected 6 points$"):
        s.set_positions(numpy.zeros((5, 3), dtype="f4"))
    with pytest.raises(ValueError, match="multiple of 3"):
        s.set_positions(numpy.zeros(17, dtype="f4"))
    with pytest.raises(ValueError, match=r"shaped \(n, 3\)"):
        s.set_positions(numpy.zeros((9, 2), dtype="f4"))
    assert s.positions[1].x == 6.0
