import math
import pickle

import pytest


def test_evaluation(q):
    assert q.Ramp()(0.3) == 1.0
    peak = q.Ramp([(0, 0), (0.5, 1), (1, 0)])
    assert peak(0.5) == 1.0
    assert max(peak(i / 1000) for i in range(1001)) == 1.0
    step = q.Ramp([(0.5, 1), (0.5, 2)])
    assert step.keys == [(0.5, 1.0), (0.5, 2.0)]
    assert (step(0.5), step(0.6)) == (1.0, 2.0)
    linear = q.Ramp.linear(2, 4)
    assert (linear(-1), linear(3)) == (2.0, 4.0)
    assert q.Ramp.linear(1, 3)(0.5) == 2.0 and q.Ramp([(0, 1), (1, 3)], straight=True)(0.5) == 2.0
    constant = q.Ramp.constant(0.25)
    assert [constant(t) for t in (0.0, 0.7, -3)] == [0.25] * 3
    assert q.Ramp([(0, 0), (1, 1)])(0.5) == 0.5


def test_keys_sort_and_are_copies(q):
    ramp = q.Ramp([(1, 5), (0, 2)])
    assert ramp.keys == [(0.0, 2.0), (1.0, 5.0)]
    ramp.keys = [(1, 0), (0, 1)]
    assert ramp.keys == [(0.0, 1.0), (1.0, 0.0)]
    ramp.keys.append((2, 2))
    assert len(ramp.keys) == 2
    for bad in [[(0, 1, 2)], "ab", [(0, "a")]]:
        with pytest.raises(TypeError):
            q.Ramp(bad)


@pytest.mark.parametrize(
    "ramp, text",
    [
        (lambda q: q.Ramp.linear(0, 1), "Ramp([(0, 0), (1, 1)])"),
        (lambda q: q.Ramp([], straight=True), "Ramp([], straight=True)"),
        (lambda q: q.Ramp([(0, 0), (1, 1)], True), "Ramp([(0, 0), (1, 1)], straight=True)"),
        (lambda q: q.Ramp([(0, 0.1), (1, 1234567)]), "Ramp([(0, 0.1), (1, 1.23457e+06)])"),
        (lambda q: q.Ramp(), "Ramp([])"),
    ],
)
def test_repr(q, ramp, text):
    assert repr(ramp(q)) == text


def test_equality(q):
    assert q.Ramp() == q.Ramp()
    assert q.Ramp.constant(1) != q.Ramp()
    assert q.Ramp.linear(0, 1) != q.Ramp([(0, 0), (1, 1)], straight=True)
    nan = q.Ramp([(0, math.nan)])
    assert nan != nan
    assert (q.Ramp() == 1) is False
    with pytest.raises(TypeError):
        hash(q.Ramp())


def test_pickling_keeps_the_order_it_was_given(q):
    ramp = q.Ramp([(0, 0), (0.5, 1), (1, 0)], straight=True)
    assert pickle.loads(pickle.dumps(ramp)) == ramp
    raw = q.Ramp.__new__(q.Ramp)
    raw.__setstate__(([(1, 1), (0, 0)], False))
    assert raw.keys == [(1.0, 1.0), (0.0, 0.0)]
    raw.sort()
    assert raw.keys == [(0.0, 0.0), (1.0, 1.0)]
    with pytest.raises(TypeError):
        q.Ramp.__new__(q.Ramp).__setstate__([[], False])
    with pytest.raises(IndexError):
        q.Ramp.__new__(q.Ramp).__setstate__(([],))
    with pytest.raises(RuntimeError):
        q.Ramp.__new__(q.Ramp).__setstate__(("ab", False))


def test_numpy_values_and_pickle_in_a_session(q):
    import numpy

    ramp = q.Ramp([(numpy.float32(1), 5), (0, numpy.float64(2))])
    assert ramp.keys == [(0.0, 2.0), (1.0, 5.0)]
    v = pickle.loads(pickle.dumps(q.Vec3(numpy.float32([1, 2, 3]))))
    assert v == (1, 2, 3)
