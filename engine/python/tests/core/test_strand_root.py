import pickle

import pytest


def test_defaults_and_fields(q):
    root = q.StrandRoot()
    assert (root.face, root.u, root.v, root.rooted) == (-1, 0.0, 0.0, False)
    assert repr(root) == "StrandRoot(face=-1, u=0, v=0)"
    assert q.StrandRoot(0).rooted is True
    assert q.StrandRoot(-5).rooted is False
    assert q.StrandRoot(0, 0.1).u == 0.10000000149011612
    assert repr(q.StrandRoot(3, 0.25, 0.5)) == "StrandRoot(face=3, u=0.25, v=0.5)"
    assert q.StrandRoot(face=2, v=0.5).v == 0.5


@pytest.mark.parametrize("face", [2**31, 2**40, 1.0, "1"])
def test_a_face_that_is_no_32_bit_integer_is_refused(q, face):
    with pytest.raises(TypeError):
        q.StrandRoot(face)


def test_equality(q):
    assert q.StrandRoot(2, 0.25, 0.5) == q.StrandRoot(2, 0.25, 0.5)
    assert q.StrandRoot(2, 0.25, 0.5) != q.StrandRoot(2, 0.25, 0.75)
    nan = q.StrandRoot(0, float("nan"))
    assert nan != nan
    assert (q.StrandRoot() == None) is False  # noqa: E711
    assert (q.StrandRoot() == -1) is False and (q.StrandRoot() != -1) is True
    with pytest.raises(TypeError):
        hash(q.StrandRoot())


def test_pickling(q):
    root = q.StrandRoot(7, 0.125, 0.5)
    assert pickle.loads(pickle.dumps(root)) == root
    r = q.StrandRoot.__new__(q.StrandRoot)
    r.__setstate__((5, 0.5, 0.5, "extra"))
    assert r == q.StrandRoot(5, 0.5, 0.5)
    with pytest.raises(IndexError):
        q.StrandRoot.__new__(q.StrandRoot).__setstate__((5,))
