import math

import numpy
import pytest

MASK = (1 << 64) - 1


def splitmix64(x):
    z = (x + 0x9E3779B97F4A7C15) & MASK
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK
    return z ^ (z >> 31)


@pytest.mark.parametrize(
    "text, parts",
    [
        ("1.2.0", (("1", "2"), ())),
        ("v1.3.0-beta.2", (("1", "3"), ("beta", "2"))),
        ("1.2.0+build.5", (("1", "2"), ())),
        ("01.002.000", (("1", "2"), ())),
        ("0.0.0", (("0",), ())),
        ("10.0.1", (("10", "0", "1"), ())),
        ("1-2-3", (("1",), ("2-3",))),
        ("1.0-rc.01", (("1",), ("rc", "01"))),
        (" \t1.2\n", (("1", "2"), ())),
        (b"1.2", (("1", "2"), ())),
        (bytearray(b"2.0-a"), (("2",), ("a",))),
    ],
)
def test_parse_version(q, text, parts):
    assert q.parse_version(text) == parts


@pytest.mark.parametrize(
    "text", ["", "v", "V1.0", "1..0", "1.0.", "1.x", "1.0-", "1.0+", "1.0-beta..1", "1.0-beta_1", "1.0+a+b"]
)
def test_parse_version_of_no_version_is_none(q, text):
    assert q.parse_version(text) is None


@pytest.mark.parametrize(
    "a, b, order",
    [
        ("1.2", "1.2.0", 0),
        ("1.10.0", "1.9.9", 1),
        ("1.2.0-beta.2", "1.2.0-beta.10", -1),
        ("1.0.0-1", "1.0.0-alpha", -1),
        ("1.0.0-Beta", "1.0.0-alpha", -1),
        ("1.0.0-alpha", "1.0.0", -1),
        ("1.0.0-alpha", "1.0.0-alpha.1", -1),
        ("2.0", "10.0", -1),
        ("1.0.0+a", "1.0.0+b", 0),
        ("1.0-rc.01", "1.0-rc.1", 0),
        ("1234567890123456789012345", "1234567890123456789012344", 1),
        (b"1.1", bytearray(b"1.0"), 1),
    ],
)
def test_compare_versions(q, a, b, order):
    assert q.compare_versions(a, b) == order
    assert q.compare_versions(b, a) == -order


def test_compare_versions_names_the_first_argument_that_is_no_version(q):
    with pytest.raises(ValueError, match=r"^not a version: ' x '$"):
        q.compare_versions(" x ", "y")
    with pytest.raises(ValueError, match=r"^not a version: 'y'$"):
        q.compare_versions("1.0", "y")


@pytest.mark.parametrize("bad", [1.0, None, 2])
def test_version_functions_take_only_text(q, bad):
    with pytest.raises(TypeError):
        q.parse_version(bad)


def test_hash64(q):
    assert q.hash64(0) == 0xE220A8397B1DCDAF
    for value in [1, 12345, (1 << 63), MASK]:
        assert q.hash64(value) == splitmix64(value)
    assert q.hash64(value=7) == splitmix64(7)
    for bad in [-1, 1 << 64, 1.0]:
        with pytest.raises(TypeError):
            q.hash64(bad)


def test_keep_at_density(q):
    for strand_id in [0, 1, 99, 123456789, MASK]:
        fraction = (splitmix64(strand_id) >> 40) * 2.0**-24
        assert q.keep_at_density(strand_id, fraction) is False
        assert q.keep_at_density(strand_id, float(numpy.nextafter(numpy.float32(fraction), numpy.float32(2)))) is True
        assert q.keep_at_density(strand_id, 0.0) is False
        assert q.keep_at_density(strand_id, -1.0) is False
        assert q.keep_at_density(strand_id, float("nan")) is False
        assert q.keep_at_density(strand_id, 1.0) is True
    assert q.keep_at_density(strand_id=5, density=1) is True


def test_smoothstep(q):
    assert q.smoothstep(0, 1, 0.5) == 0.5
    assert q.smoothstep(1, 1, 1) == 1.0
    assert q.smoothstep(1, 1, 0.999) == 0.0
    assert q.smoothstep(1, 0, 0.25) == 0.84375
    assert q.smoothstep(0, 1, 0.1) == 0.02800000086426735
    assert q.smoothstep(e0=0, e1=2, x=3) == 1.0


def test_rotate_axis_angle(q):
    r = q.rotate_axis_angle((1, 0, 0), (0, 0, 1), math.pi / 2)
    assert isinstance(r, q.Vec3)
    assert r.x == pytest.approx(-4.371139e-08, rel=1e-6) and r.x == float(q.Vec3(-4.371139e-08, 0, 0).x)
    assert (r.y, r.z) == (1.0, 0.0)
    # A zero axis scales v by the cosine.
    c = q.rotate_axis_angle(q.Vec3(2, 0, 0), q.Vec3(), 1.0)
    assert c == q.Vec3(2 * math.cos(1.0), 0, 0)
    with pytest.raises(TypeError):
        q.rotate_axis_angle(None, (0, 0, 1), 1.0)


def test_expression_functions(q):
    first = q.expression_functions()
    assert len(first) == 105
    assert first[0]["name"] == "sin"
    for entry in first:
        assert list(entry) == ["name", "arguments", "about", "min_args", "max_args", "vector", "gpu"]
        assert isinstance(entry["min_args"], int) and isinstance(entry["vector"], bool)
    first.clear()
    assert len(q.expression_functions()) == 105
