import gc
import weakref

import numpy
import pytest


def make(probe, fmt, shape, readonly):
    owner = probe.ProbeArray(fmt, shape)
    return owner, owner.view(readonly)


def test_read_only_float_rows(q, probe):
    owner, view = make(probe, "f", [4, 3], True)
    numpy.asarray(owner.view(False))[:] = numpy.arange(12, dtype=numpy.float32).reshape(4, 3)
    assert len(view) == 4 and view.shape == (4, 3) and view.itemsize == 4 and view.format == "f"
    assert view[-1] == (9.0, 10.0, 11.0)
    assert view.tolist()[1] == (3.0, 4.0, 5.0) and list(view) == view.tolist()
    for bad in [4, -5]:
        with pytest.raises(IndexError, match="^view index out of range$"):
            view[bad]
    with pytest.raises(TypeError, match=r"^the view is read-only; use the mutable_\* accessor$"):
        view[0] = (1, 2, 3)
    assert repr(view) == "<ArrayView format=f shape=(4, 3) readonly>"
    assert memoryview(view).readonly
    with pytest.raises(BufferError, match="^Writable buffer requested for readonly storage$"):
        probe.request_writable_buffer(view)
    with pytest.raises(TypeError):
        view[1.0]


def test_writable_rows(q, probe):
    owner, view = make(probe, "f", [3, 3], False)
    view[0] = q.Vec3(1, 2, 3)
    view[1] = (4, 5, 6)
    view[2] = numpy.float32([7, 8, 9])
    assert numpy.frombuffer(owner.bytes(), numpy.float32).tolist() == list(range(1, 10))
    for bad in [(1, 2), "abc"]:
        with pytest.raises(ValueError, match="^expected a sequence of 3 values$"):
            view[0] = bad
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        view[0] = ["a", "b", "c"]
    assert repr(view) == "<ArrayView format=f shape=(3, 3) writable>"
    arr = numpy.asarray(view)
    assert numpy.shares_memory(arr, numpy.asarray(owner.view(True)))
    arr[0, 0] = 42
    assert view[0][0] == 42.0
    probe.request_writable_buffer(view)


def test_element_formats(q, probe):
    _, unsigned = make(probe, "Q", [5], False)
    unsigned[0] = 2**64 - 1
    assert unsigned[0] == 2**64 - 1
    for bad in [-1, 1.5]:
        with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
            unsigned[1] = bad
    assert repr(unsigned) == "<ArrayView format=Q shape=(5) writable>"
    _, signed = make(probe, "b", [2], False)
    assert signed[0] == 0
    with pytest.raises(TypeError, match="^cannot assign into a view with format b$"):
        signed[0] = 1
    _, halves = make(probe, "e", [2], True)
    with pytest.raises(TypeError, match="^cannot index a view with format e$"):
        halves[0]


def test_roots_view(q, probe):
    _, roots = make(probe, "T{i:face:f:u:f:v:}", [2], False)
    roots[1] = q.StrandRoot(7, 0.25, 0.5)
    copy = roots[1]
    assert copy == q.StrandRoot(7, 0.25, 0.5)
    copy.face = 9
    assert roots[1].face == 7
    with pytest.raises(RuntimeError):
        roots[0] = (1, 0.5, 0.5)
    assert roots.tolist() == [q.StrandRoot(0, 0, 0), q.StrandRoot(7, 0.25, 0.5)]


def test_owner_and_empty_views(q, probe):
    owner, view = make(probe, "f", [2], True)
    assert view.owner is owner
    ref = weakref.ref(owner)
    arr = numpy.asarray(view)
    del owner, view
    gc.collect()
    assert ref() is not None  # the array keeps the view, the view its owner
    del arr
    gc.collect()
    assert ref() is None
    _, empty = make(probe, "f", [], True)
    assert len(empty) == 0 and empty.tolist() == []
    with pytest.raises(IndexError, match="^empty view$"):
        empty[0]
    with pytest.raises(TypeError, match=": No constructor defined!$"):
        q.ArrayView()


def test_a_view_keeps_the_array_it_was_made_over(q, probe):
    owner, view = make(probe, "f", [1000, 3], False)
    numpy.asarray(view)[:] = 1.5
    owner.replace()
    assert numpy.frombuffer(owner.bytes(), numpy.float32).max() == 0.0
    assert view[999] == (1.5, 1.5, 1.5)
    view[0] = (2, 2, 2)
    assert numpy.asarray(view)[0].tolist() == [2, 2, 2]
    assert numpy.frombuffer(owner.bytes(), numpy.float32).max() == 0.0


def test_a_large_view_goes_to_numpy_without_a_copy(q, probe):
    owner = probe.ProbeArray("f", [1_000_000 * 16, 3])
    read = numpy.asarray(owner.view(True))
    write = numpy.asarray(owner.view(False))
    assert numpy.shares_memory(read, write) and not read.flags.writeable
    write[123456] = (1, 2, 3)
    assert read[123456].tolist() == [1, 2, 3]
