import copy

import pytest


def two_strands(q):
    s = q.StrandSet()
    s.add_strand(10, [(0, 0, 0), (0, 1, 0)])
    s.add_strand(11, [(1, 0, 0), (1, 1, 0), (1, 2, 0)], widths=[0.5, 0.25, 0.125], root=q.StrandRoot(3, 0.25, 0.5))
    return s


def grid(q, strands=6, points=4):
    s = q.StrandSet()
    s.resize_uniform(strands, points)
    s.set_ids(list(range(100, 100 + strands)))
    return s


def test_new_set(q):
    s = q.StrandSet()
    assert (s.strand_count, s.point_count, s.empty, len(s)) == (0, 0, True, 0)
    assert s.offsets == [0]
    assert (s.uniform_point_count(), s.max_point_count()) == (0, 0)
    assert repr(s) == "<StrandSet strands=0 points=0>"
    assert s.is_valid()
    s.validate()
    assert s.strand_channel_names() == [] and s.point_channel_names() == []
    assert s.card_layers() == []
    assert q.StrandSet.__doc__.startswith("Structure-of-arrays set of strands")


def test_registered_order_and_identity(q):
    names = list(vars(q.StrandSet))
    assert names.index("copy") < names.index("strand_count") < names.index("ids_view") < names.index("set_positions")
    assert names.index("set_root") < names.index("add_strand_channel") < names.index("card_layers")
    a, b = q.StrandSet(), q.StrandSet()
    assert a == a and a != b
    assert hash(a) != hash(b)


def test_add_strand(q):
    s = q.StrandSet()
    assert s.add_strand(7, [(0, 0, 0), (0, 1, 0)]) == 0
    assert s.widths == [1.0, 1.0]
    assert s.roots[0].face == -1
    assert s.add_strand(8, []) == 1
    assert s.offsets == [0, 2, 2]
    assert s.strand_points(1) == []
    with pytest.raises(ValueError, match=r"^StrandSet::addStrand: widths must be empty or match points$"):
        s.add_strand(9, [(0, 0, 0), (0, 1, 0)], widths=[1.0])
    assert s.strand_count == 2
    assert s.is_valid()


def test_per_strand_access(q):
    s = two_strands(q)
    assert s.ids == [10, 11]
    assert (s.strand_point_count(1), s.strand_begin(1)) == (3, 2)
    assert [p.y for p in s.strand_points(1)] == [0.0, 1.0, 2.0]
    assert s.strand_widths(1) == [0.5, 0.25, 0.125]
    assert s.roots[1] == q.StrandRoot(3, 0.25, 0.5)
    assert (s.uniform_point_count(), s.max_point_count()) == (0, 3)
    for call in (s.strand_points, s.strand_widths, s.strand_point_count, s.strand_begin, s.strand_points_view):
        with pytest.raises(IndexError, match="^strand index out of range$"):
            call(2)
    with pytest.raises(IndexError, match="^strand index out of range$"):
        s.set_root(2, q.StrandRoot())
    with pytest.raises(IndexError, match="^strand index out of range$"):
        s.set_strand_points(2, [])
    with pytest.raises(TypeError):
        s.strand_points(-1)
    with pytest.raises(TypeError):
        s.set_root(0, None)
    with pytest.raises(ValueError, match="^point count must match the strand's$"):
        s.set_strand_points(0, [(1, 1, 1), (2, 2, 2), (3, 3, 3)])
    assert [p.y for p in s.strand_points(0)] == [0.0, 1.0]
    s.set_strand_points(0, [(5, 5, 5), (6, 6, 6)])
    assert s.positions[1].x == 6.0
    s.set_root(0, q.StrandRoot(4, 0.5, 0.5))
    assert s.roots[0].face == 4


def test_resize(q):
    s = two_strands(q)
    s.resize([2, 0, 5])
    assert s.offsets == [0, 2, 2, 7]
    s.resize_uniform(3, 4)
    assert s.ids == [0, 0, 0]
    assert all(r.face == -1 for r in s.roots)
    assert s.widths == [1.0] * 12
    assert all((p.x, p.y, p.z) == (0, 0, 0) for p in s.positions)
    assert s.uniform_point_count() == 4
    s.reserve(100, 1000)
    assert s.point_count == 12
    with pytest.raises(TypeError):
        s.resize("12")


def test_setter_sizes(q):
    s = grid(q, 6, 4)
    assert s.point_count == 24
    with pytest.raises(ValueError, match="^expected 24 points$"):
        s.set_positions([(0, 0, 0)] * 23)
    with pytest.raises(ValueError, match="^widths: expected 24 values, got 3$"):
        s.set_widths([1, 2, 3])
    with pytest.raises(ValueError, match="^expected one ID per strand$"):
        s.set_ids([1, 2])
    with pytest.raises(ValueError, match="^expected one root per strand$"):
        s.set_roots([q.StrandRoot()])
    s.set_positions([(i, 0, 0) for i in range(24)])
    assert s.positions[23].x == 23.0
    s.set_widths([0.5] * 24)
    assert s.widths == [0.5] * 24
    for bad in ([1.5] * 6, [-1] * 6, ["a"] * 6, "abcdef"):
        with pytest.raises(TypeError):
            s.set_ids(bad)
    numpy = pytest.importorskip("numpy")
    s.set_ids(numpy.arange(6, dtype="u8") + 3)
    assert s.ids == [3, 4, 5, 6, 7, 8]
    assert s.subset(numpy.array([5, 0])).ids == [8, 3]
    s.set_roots([q.StrandRoot(i) for i in range(6)])
    assert [r.face for r in s.roots] == list(range(6))


def test_copies_share_until_written(q):
    a = two_strands(q)
    before = a.content_hash()
    b = a.copy()
    assert b is not a and b.content_hash() == before
    b.set_positions([(9, 9, 9)] * 5)
    assert a.positions[0].x == 0.0
    assert a.content_hash() == before != b.content_hash()
    for made in (q.StrandSet(a), copy.copy(a), copy.deepcopy(a)):
        assert isinstance(made, q.StrandSet) and made is not a
        assert made.content_hash() == before
    # None for the other set: the binding library's failed reference conversion, with no message.
    with pytest.raises(RuntimeError, match="^$"):
        q.StrandSet(None)
    with pytest.raises(RuntimeError, match="^$"):
        a.append(None)
    with pytest.raises(TypeError):
        a.__deepcopy__([])


def test_append(q):
    a = two_strands(q)
    a.append(two_strands(q))
    assert a.ids == [10, 11, 10, 11]
    assert a.offsets == [0, 2, 5, 7, 10]


def test_density(q):
    s = q.StrandSet()
    for i in range(200):
        s.add_strand(i * 7919, [(0, 0, 0)])
    assert s.with_density(1.0).strand_count == 200
    assert s.with_density(0.0).strand_count == 0
    low, high = set(s.with_density(0.3).ids), set(s.with_density(0.6).ids)
    assert low <= high and 0 < len(low) < len(high) < 200
    assert low == {i for i in s.ids if q.keep_at_density(i, 0.3)}


def test_subset(q):
    s = two_strands(q)
    s.add_strand(12, [(2, 0, 0)])
    s.set_strand_channel("age", [1.0, 2.0, 3.0])
    s.add_point_channel("p", 0.5)
    sub = s.subset([2, 0])
    assert sub.ids == [12, 10]
    assert list(sub.strand_channel("age")) == [3.0, 1.0]
    assert sub.point_count == 3 and sub.is_valid()
    empty = s.subset([])
    assert empty.strand_count == 0
    assert empty.strand_channel_names() == ["age"] and empty.point_channel_names() == ["p"]
    with pytest.raises(IndexError, match="^strand index out of range$"):
        s.subset([0, 3])
    with pytest.raises(TypeError):
        s.subset([-1])


def test_clear_keeps_channel_names(q):
    s = two_strands(q)
    s.add_strand_channel("a", 1.0)
    s.add_point_channel("b", 2.0)
    s.clear()
    assert (s.strand_count, s.point_count, s.offsets) == (0, 0, [0])
    assert s.strand_channel_names() == ["a"] and s.point_channel_names() == ["b"]
    assert list(s.strand_channel("a")) == []
    assert s.card_layers() == []
    s.add_strand(1, [(0, 0, 0)])
    assert list(s.strand_channel("a")) == [1.0]


def test_add_card_layer_refuses_none(q):
    s = q.StrandSet()
    with pytest.raises(TypeError, match="^layer is None$"):
        s.add_card_layer(None)
    assert s.card_layers() == []


VALIDATE_RULES = [
    ("offsets size", "offsets size must be strandCount + 1"),
    ("roots size", "roots size must equal strandCount"),
    ("offsets start", "offsets must start at 0"),
    ("last offset", "last offset must equal pointCount"),
    ("offsets order", "offsets must be non-decreasing"),
    ("widths size", "widths size must equal pointCount"),
    ("strand channel", "strand channel 'x' has wrong size"),
    ("point channel", "point channel 'x' has wrong size"),
]


@pytest.mark.parametrize("rule,text", VALIDATE_RULES)
def test_validate_rules(q, probe, rule, text):
    s = probe.broken_strand_set(rule)
    assert not s.is_valid()
    with pytest.raises(ValueError) as error:
        s.validate()
    assert str(error.value) == text
    assert probe.broken_strand_set("none").is_valid()


def test_invalid_sets_refuse_point_access(q, probe):
    short = probe.broken_strand_set("last offset")
    for call in (short.strand_points, short.strand_widths, short.strand_points_view):
        with pytest.raises(ValueError, match="^last offset must equal pointCount$"):
            call(1)
    with pytest.raises(ValueError, match="^last offset must equal pointCount$"):
        short.set_strand_points(1, [(0, 0, 0)] * 3)
    assert len(short.strand_points(0)) == 3  # a strand inside the arrays still reads

    unrooted = probe.broken_strand_set("roots size")
    assert unrooted.roots_view().shape == (1,)
    with pytest.raises(ValueError, match="^roots size must equal strandCount$"):
        unrooted.set_root(1, q.StrandRoot())
    unrooted.set_roots([q.StrandRoot(1), q.StrandRoot(2)])
    assert unrooted.is_valid()

    extra = probe.broken_strand_set("offsets size")
    with pytest.raises(ValueError, match="^offsets size must be strandCount \\+ 1$"):
        extra.strand_point_count(2)
