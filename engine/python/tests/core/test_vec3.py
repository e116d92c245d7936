import copy
import math
import pickle

import numpy
import pytest


def test_construction_and_precision(q):
    assert q.Vec3(0.1, 0, 0).x == 0.10000000149011612
    assert q.Vec3(1e40, 0, 0).x == math.inf
    assert q.Vec3() == (0, 0, 0)
    assert q.Vec3(x=1, y=2, z=3) == [1, 2, 3]
    assert q.Vec3(numpy.float32([1, 2, 3])) == (1, 2, 3)
    assert q.Vec3(bytearray(b"\x01\x02\x03")) == (1, 2, 3)
    v = q.Vec3(1, 2, 3)
    w = q.Vec3(v)
    w.x = 9
    assert v.x == 1.0


@pytest.mark.parametrize("bad", ["abc", [1, 2], b"abc", [1, "a", 3]])
def test_a_sequence_that_is_no_vector_needs_3_numbers(q, bad):
    with pytest.raises(TypeError, match="^Vec3 needs 3 numbers$"):
        q.Vec3(bad)


def test_a_non_sequence_matches_no_constructor(q):
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        q.Vec3(5)
    with pytest.raises(TypeError, match="incompatible constructor arguments"):
        q.Vec3({})
    with pytest.raises(TypeError, match="incompatible"):
        q.Vec3(1, "a", 3)


@pytest.mark.parametrize(
    "v, text",
    [
        ((1, 2.5, -3), "Vec3(1, 2.5, -3)"),
        ((0.1, 1e-07, 1234567), "Vec3(0.1, 1e-07, 1.23457e+06)"),
    ],
)
def test_repr(q, v, text):
    assert repr(q.Vec3(*v)) == text


def test_negation_flips_signs(q):
    n = -q.Vec3()
    assert repr(n) == "Vec3(-0, -0, -0)"
    assert all(math.copysign(1.0, c) == -1.0 for c in n)
    assert n == q.Vec3()


def test_equality_and_hash(q):
    v = q.Vec3(1, 2, 3)
    assert hash(v) == hash((1.0, 2.0, 3.0))
    assert {v: "found"}[q.Vec3(1, 2, 3)] == "found"
    assert (v == (1, 2)) is False
    assert (q.Vec3() == "abc") is False and (q.Vec3() != "abc") is True
    nan = q.Vec3(math.nan, 0, 0)
    assert (nan == nan) is False and (nan != nan) is True


def test_indexing(q):
    v = q.Vec3(1, 2, 3)
    assert v[-1] == 3.0 and v[0] == 1.0 and len(v) == 3
    for bad in [3, -4]:
        with pytest.raises(IndexError, match="^Vec3 index out of range$"):
            v[bad]
        with pytest.raises(IndexError, match="^Vec3 index out of range$"):
            v[bad] = 5
    assert v == (1, 2, 3)
    with pytest.raises(TypeError):
        v[1.0]
    v[-3] = 7
    assert v.x == 7.0


def test_iteration_takes_the_values_at_its_start(q):
    v = q.Vec3(1, 2, 3)
    items = []
    for c in v:
        items.append(c)
        v.z = 10
    assert items == [1.0, 2.0, 3.0]


def test_arithmetic(q):
    v = q.Vec3(1, 2, 3)
    assert v + (1, 1, 1) == (2, 3, 4)
    assert v - q.Vec3(1, 2, 3) == (0, 0, 0)
    assert 2 * v == v * 2 == (2, 4, 6)
    assert v / 0 == (math.inf, math.inf, math.inf)
    assert v.dot((1, 1, 1)) == 6.0
    assert q.Vec3(1, 0, 0).cross((0, 1, 0)) == (0, 0, 1)
    assert q.Vec3(3, 4, 0).length() == 5.0
    assert q.Vec3().normalized() == (0, 0, 0)
    assert q.Vec3(0.1, 0.2, 0.3) + (0.1, 0.2, 0.3) == q.Vec3(numpy.float32(0.1) * 2, numpy.float32(0.2) * 2,
                                                              numpy.float32(0.3) * 2)
    with pytest.raises(TypeError, match="^Vec3 expected$"):
        v + 1
    with pytest.raises(TypeError, match="^Vec3 expected$"):
        v.dot("abc")
    with pytest.raises(TypeError, match="incompatible"):
        v * v
    with pytest.raises(TypeError):
        (1, 2, 3) + v
    w = v
    w += (1, 1, 1)
    assert v == (1, 2, 3) and w == (2, 3, 4)


def test_pickle_and_copies(q):
    v = q.Vec3(0.1, -2, 3e9)
    assert pickle.loads(pickle.dumps(v)) == v
    d = copy.deepcopy(v)
    assert d == v and d is not v
    assert v.to_tuple() == (v.x, v.y, v.z)
    r = q.Vec3.__new__(q.Vec3)
    r.__setstate__((1, 2, 3, 4))
    assert r == (1, 2, 3)
    with pytest.raises(IndexError):
        q.Vec3.__new__(q.Vec3).__setstate__((1, 2))
    with pytest.raises(RuntimeError):
        q.Vec3.__new__(q.Vec3).__setstate__((1, "a", 3))
    with pytest.raises(TypeError):
        q.Vec3.__new__(q.Vec3).__setstate__([1, 2, 3])


def test_sequences_stand_for_vectors_in_arguments(q):
    assert q.rotate_axis_angle([1, 0, 0], numpy.array([0.0, 0.0, 1.0]), 0.0) == (1, 0, 0)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        q.rotate_axis_angle("abc", (0, 0, 1), 0.0)
