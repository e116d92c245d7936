import array
import collections.abc

import numpy
import pytest

POINTS_MESSAGE = "^expected a sequence of points \\(Vec3 or 3 numbers\\) or a float buffer shaped \\(n, 3\\)$"


def test_points_from_buffers_and_sequences(q, probe):
    expected = [(0, 1, 2), (3, 4, 5)]
    forms = [
        numpy.float32(expected),
        numpy.float64(expected).ravel(),
        numpy.int32(expected),
        numpy.float32(expected)[:, ::-1][:, ::-1],  # strided
        numpy.array(expected, dtype=">f4"),  # big-endian: not a buffer here, read as rows
        numpy.float16(expected),
        [(0, 1, 2), q.Vec3(3, 4, 5)],
        [[0, 1, 2], [3, 4, 5]],
        array.array("f", [0, 1, 2, 3, 4, 5]),
    ]
    for form in forms:
        assert probe.read_points(form) == expected, repr(form)
    array_owner = probe.ProbeArray("f", [2, 3])
    numpy.asarray(array_owner.view(False))[:] = expected
    assert probe.read_points(array_owner.view(True)) == expected
    assert probe.read_points([]) == []
    assert probe.points_round_trip(expected) == expected
    assert all(isinstance(p, q.Vec3) for p in probe.points_round_trip(expected))


@pytest.mark.parametrize(
    "value, error, message",
    [
        (numpy.zeros((2, 4), numpy.float32), ValueError, "^point buffer length is not a multiple of 3$"),
        (numpy.zeros((3, 4), numpy.float32), ValueError, r"^point buffer must be shaped \(n, 3\)$"),
        ([(1, 2)], TypeError, POINTS_MESSAGE),
        (None, TypeError, POINTS_MESSAGE),
        ("abc", TypeError, POINTS_MESSAGE),
    ],
)
def test_points_refused(probe, value, error, message):
    with pytest.raises(error, match=message):
        probe.read_points(value)


def test_pairs_and_quads(probe):
    pairs = [(0.0, 1.0), (2.0, 3.0)]
    assert probe.read_pairs(numpy.float32(pairs)) == pairs
    assert probe.read_pairs(numpy.float32(pairs).ravel()) == pairs
    assert probe.read_pairs(numpy.int32(pairs)) == pairs
    assert probe.read_pairs([(0, 1), (2, 3)]) == pairs
    assert probe.read_pairs(bytearray()) == [] and probe.read_pairs([]) == []
    assert probe.read_quads(numpy.arange(8, dtype=numpy.float64)) == [(0, 1, 2, 3), (4, 5, 6, 7)]
    with pytest.raises(ValueError, match=r"^buffer must be shaped \(n, 2\)$"):
        probe.read_pairs(numpy.zeros((2, 3)))
    with pytest.raises(ValueError, match="^buffer length is not a multiple of 2$"):
        probe.read_pairs(numpy.zeros(3))
    for bad in [[(1, 2, 3)], "ab", b"ab", bytearray(b"ab"), 5]:
        with pytest.raises(TypeError, match="^expected a sequence of 2-tuples or a float buffer$"):
            probe.read_pairs(bad)


def test_floats(probe):
    assert probe.read_floats(numpy.float32([[1, 2], [3, 4]])) == [1, 2, 3, 4]
    assert probe.read_floats([1, 2.5, True]) == [1, 2.5, 1]
    assert probe.read_floats(bytearray(b"\x01\x02")) == [1, 2]
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        probe.read_floats([1, "a"])
    for bad in [None, "ab", b"ab"]:
        with pytest.raises(TypeError, match="^expected a sequence of numbers or a numeric buffer$"):
            probe.read_floats(bad)


def test_triangles(probe):
    expected = [(0, 1, 2), (2, 1, 3)]
    for form in [[0, 1, 2, 2, 1, 3], [(0, 1, 2), (2, 1, 3)], numpy.int32(expected), numpy.float32(expected)]:
        assert probe.read_triangles(form) == expected
    assert probe.read_triangles([0.0, 1, 2.0]) == [(0, 1, 2)]  # integral values only
    for fraction in ([0.9, 1, 2], [0, 1.5, 2], numpy.float32([0, 1, 2.5])):
        with pytest.raises(ValueError, match="^triangle index is not a 32-bit integer$"):
            probe.read_triangles(fraction)
    assert probe.read_triangles([]) == []
    with pytest.raises(ValueError, match="^triangle index count is not a multiple of 3$"):
        probe.read_triangles([0, 1])
    with pytest.raises(ValueError, match="^each triangle needs 3 indices$"):
        probe.read_triangles([(0, 1)])
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        probe.read_triangles([(0, 1.5, 2)])
    with pytest.raises(TypeError, match="^expected triangle indices: a flat sequence or buffer of ints"):
        probe.read_triangles(None)


@pytest.mark.parametrize(
    "value",
    [[0, 1, 3e10], [0, 1, float("nan")], numpy.float32([0, 1, 3e10]), numpy.float64([0, float("nan"), 1])],
)
def test_a_triangle_index_past_32_bits_is_refused(probe, value):
    with pytest.raises(ValueError, match="^triangle index is not a 32-bit integer$"):
        probe.read_triangles(value)


@pytest.mark.parametrize(
    "make",
    [
        lambda values: numpy.array(values, dtype=numpy.int64),  # format "l", 8-byte items
        lambda values: numpy.array(values, dtype=numpy.uint64),  # "L"
        lambda values: numpy.array(values, dtype=numpy.longlong),  # "q"
        lambda values: array.array("l", values),
        lambda values: memoryview(array.array("L", values)),
    ],
)
def test_integer_buffers_are_read_at_their_item_size(probe, make):
    assert probe.read_triangles(make([0, 1, 2, 2, 1, 3])) == [(0, 1, 2), (2, 1, 3)]
    with pytest.raises(ValueError, match="^triangle index is not a 32-bit integer$"):
        probe.read_triangles(make([0, 1, 2**32 + 2]))
    wide = 2**33 + 5
    assert probe.read_points(make([wide, 0, 7])) == [(float(numpy.float32(wide)), 0, 7)]
    assert probe.read_floats(make([wide, 3])) == [float(numpy.float32(wide)), 3]


class FailingItems(collections.abc.Sequence):
    """Three items long, but reading an item fails."""

    def __len__(self):
        return 3

    def __getitem__(self, index):
        raise LookupError("x")


class FailingLength(collections.abc.Sequence):
    def __len__(self):
        raise LookupError("x")

    def __getitem__(self, index):
        return 1.0


def set_first_row(probe, value):
    probe.ProbeArray("f", [2, 3]).view(False)[0] = value


# Each reader of a vector or colour from a foreign sequence.
SEQUENCE_READERS = {
    "Vec3": lambda q, probe, s: q.Vec3(s),
    "Vec3 ==": lambda q, probe, s: q.Vec3() == s,
    "Vec3 +": lambda q, probe, s: q.Vec3() + s,
    "Vec3.dot": lambda q, probe, s: q.Vec3().dot(s),
    "a point of a list": lambda q, probe, s: probe.read_points([s]),
    "a parameter value": lambda q, probe, s: probe.echo_param(s),
    "a row of a float view": lambda q, probe, s: set_first_row(probe, s),
    "overlay camera": lambda q, probe, s: q.overlay_pull_limits([], s, 1.0, []),
    "card bake color": lambda q, probe, s: setattr(q.CardBakeSettings(), "color", s),
    "scalp bake color": lambda q, probe, s: setattr(q.ScalpBakeSettings(), "color", s),
}


@pytest.mark.parametrize("reader", SEQUENCE_READERS)
@pytest.mark.parametrize("sequence", [FailingItems, FailingLength])
def test_a_sequences_own_error_passes_through(q, probe, reader, sequence):
    with pytest.raises(LookupError, match="^x$"):
        SEQUENCE_READERS[reader](q, probe, sequence())


def test_json(probe):
    assert probe.json_text(None) == ""
    assert probe.json_text({"a": [1, 2], "b": "é"}) == '{"a": [1, 2], "b": "\\u00e9"}'
    assert probe.json_text("not json {") == "not json {"
    assert probe.json_to_python('{"x": [1, 2.5]}') == {"x": [1, 2.5]}
