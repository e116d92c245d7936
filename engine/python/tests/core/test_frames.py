import numpy
import pytest


def test_frame_defaults_and_transforms(q):
    f = q.Frame()
    assert (f.tangent, f.normal, f.binormal) == ((0, 0, 1), (1, 0, 0), (0, 1, 0))
    assert f.to_world((1, 2, 3)) == (1, 2, 3) and f.to_local((1, 2, 3)) == (1, 2, 3)
    f.tangent, f.normal, f.binormal = (1, 0, 0), (0, 1, 0), (0, 0, 1)
    assert f.to_world((1, 0, 0)) == (0, 1, 0) and f.to_world((0, 0, 1)) == (1, 0, 0)
    with pytest.raises(TypeError):
        q.Frame(1)


def test_frame_fields_are_views_into_the_frame(q):
    f = q.Frame()
    tangent = f.tangent
    tangent.x = 5
    assert f.tangent.x == 5.0
    del f
    assert tangent.x == 5.0  # the view keeps its frame alive
    g = q.Frame()
    g.normal = (0, 1, 0)
    assert g.normal == (0, 1, 0)


def test_any_perpendicular_and_rotate_between(q):
    assert q.any_perpendicular((1, 0, 0)) == (0, 0, 1)
    assert q.any_perpendicular((0, 0, 1)) == (0, 1, 0)
    assert q.any_perpendicular((0, 0, 0)) == (0, 0, 0)
    assert q.rotate_between((1, 0, 0), (1, 0, 0), (-1, 0, 0)) == (-1, 0, 0)
    assert q.rotate_between((0.3, 0.4, 0.5), (0, 0, 1), (0, 0, 1)) == (0.3, 0.4, 0.5)
    turned = q.rotate_between((1, 0, 0), (1, 0, 0), (0, 1, 0))
    assert turned.x == pytest.approx(0, abs=1e-7) and turned.y == pytest.approx(1)


def frame_rows(frames):
    return [(f.tangent.to_tuple(), f.normal.to_tuple(), f.binormal.to_tuple()) for f in frames]


def test_rotation_minimizing_frames(q):
    assert q.rotation_minimizing_frames([]) == []
    (one,) = q.rotation_minimizing_frames([(0, 0, 0)])
    assert (one.normal, one.tangent, one.binormal) == ((1, 0, 0), (0, 1, 0), (0, 0, -1))
    first = q.rotation_minimizing_frames([(0, 0, 0), (1, 0, 0)])[0]
    assert (first.normal, first.binormal) == ((0, 0, 1), (0, -1, 0))
    a, b, c = q.rotation_minimizing_frames([(0, 0, 0), (0, 0, 0), (0, 0, 1)])
    for f in (a, b):
        assert (f.tangent, f.binormal, f.normal) == ((0, 0, 0), (0, 0, 0), (1, 0, 0))
    assert (c.tangent, c.normal, c.binormal) == ((0, 0, 1), (1, 0, 0), (0, 1, 0))
    bent = [(0, 0, 0), (0.2, 0.1, 1), (0.5, 0.4, 1.8), (1.1, 0.2, 2.2)]
    as_tuples = frame_rows(q.rotation_minimizing_frames(bent, initial_normal=(0, 1, 0)))
    as_array = frame_rows(q.rotation_minimizing_frames(numpy.float32(bent), (0, 1, 0)))
    assert as_tuples == as_array
    straight = q.rotation_minimizing_frames(numpy.float32([[0, 0, z] for z in range(3)]))
    assert frame_rows(straight) == [((0, 0, 1), (1, 0, 0), (0, 1, 0))] * 3
    for bad in [None, "abc"]:
        with pytest.raises(TypeError):
            q.rotation_minimizing_frames(bad)
    with pytest.raises(ValueError, match="^point buffer length is not a multiple of 3$"):
        q.rotation_minimizing_frames(numpy.zeros((2, 4), numpy.float32))
