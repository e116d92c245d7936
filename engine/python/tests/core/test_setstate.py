"""__setstate__ sets the state of the object it is called on: one made by __new__ alone (as pickle makes it) or one
made already, refusing a short state, a list and an item that does not convert as the failure lists give."""

import copy
import pickle

import pytest

# Every class the module pickles: a made object, a state for it, what it then reads as, a state too short and one
# with an item that does not convert.
PICKLED = {
    "Vec3": (lambda q: q.Vec3(1, 2, 3), (4, 5, 6), lambda v: v.to_tuple(), (4, 5), (4, "a", 6)),
    "StrandRoot": (lambda q: q.StrandRoot(1, 0.25, 0.25), (5, 0.5, 0.125), lambda r: (r.face, r.u, r.v), (5,),
                   ("a", 0.5, 0.5)),
    "Ramp": (lambda q: q.Ramp([(0, 0), (1, 1)]), ([(1, 1), (0, 0.5)], True), lambda r: (r.keys, r.straight), ([],),
             ("ab", False)),
}


def pickled_classes(q):
    found = set()
    for name in dir(q):
        cls = getattr(q, name)
        if not isinstance(cls, type):
            continue
        for label, kind in [(name, cls)] + [(name + "." + n, v) for n, v in vars(cls).items() if isinstance(v, type)]:
            # An enumeration member is a constant: its state is never set in place.
            if "__setstate__" in vars(kind) and not hasattr(kind, "__members__"):
                found.add(label)
    return found


def test_every_pickled_class_is_walked(q):
    assert pickled_classes(q) == set(PICKLED)


@pytest.mark.parametrize("name", sorted(PICKLED))
def test_setstate_on_a_made_object_sets_it(q, name):
    make, state, read, short, mistyped = PICKLED[name]
    made = make(q)
    made.__setstate__(state)
    expected = read(made)
    fresh = getattr(q, name).__new__(getattr(q, name))
    fresh.__setstate__(state)
    assert read(fresh) == expected and read(make(q)) != expected
    assert read(pickle.loads(pickle.dumps(made))) == expected and read(copy.deepcopy(made)) == expected

    for bad, error in [(short, IndexError), (mistyped, RuntimeError), (list(state), TypeError)]:
        with pytest.raises(error):
            made.__setstate__(bad)
        assert read(made) == expected, bad  # a refused state changes nothing


@pytest.mark.parametrize("name", sorted(PICKLED))
def test_setstate_of_another_class_is_refused(q, name):
    other = q.Vec3() if name != "Vec3" else q.StrandRoot()
    state = PICKLED[name][1]
    with pytest.raises(TypeError):
        getattr(q, name).__setstate__(other, state)
