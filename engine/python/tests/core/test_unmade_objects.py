"""An object that __new__ made alone (its __init__ never ran) holds no value: every method, property and operator of it
once ran on memory pybind11 allocated and never constructed, and the process crashed. pybind11's common base, made by
itself (also by pickling with protocols 0 and 1, which goes through it), ended the process in a C++ exception. Each now
raises TypeError, and objects made the ordinary way are untouched."""

import pytest

from conftest import in_child

UNMADE = "made by __new__ alone"


def test_every_class_made_by_new_alone_raises_instead_of_crashing(q, tmp_path):
    # One child walks every class of the module: a crash anywhere ends it before "done". Each member is read, called
    # with no argument and with None, and set; the operators and protocols run on the object; the objects are also
    # dropped through the cycle collector. Run in a folder of its own, as a call might write where it stands.
    lines = in_child(q, """
import copy, gc, os, pickle
os.chdir(%r)
classes = sorted((name, getattr(q, name)) for name in dir(q)
                 if isinstance(getattr(q, name), type) and not issubclass(getattr(q, name), BaseException))
nested = [(name + "." + inner, getattr(cls, inner)) for name, cls in classes for inner in dir(cls)
          if isinstance(getattr(cls, inner, None), type) and getattr(cls, inner).__module__ == "quorvane_core"]
kept = []
refused = set()

def attempt(name, action):
    try:
        action()
    except TypeError as e:
        if %r in str(e):
            refused.add(name)
    except Exception:
        pass

for name, cls in classes + nested:
    try:
        o = cls.__new__(cls)
    except TypeError:
        continue
    kept.append(o)
    for member in dir(o):
        if member in ("__class__", "__init__", "__new__", "__init_subclass__", "__subclasshook__", "__setattr__",
                      "__delattr__", "__reduce__", "__reduce_ex__", "__getstate__", "__dir__", "__sizeof__",
                      "__format__", "__getattribute__"):
            continue
        def read(member=member):
            value = getattr(o, member)
            if callable(value):
                attempt(name, value)
                attempt(name, lambda: value(None))
        attempt(name, read)
        attempt(name, lambda member=member: setattr(o, member, 0))
    for action in (lambda: len(o), lambda: list(iter(o)), lambda: repr(o), lambda: str(o), lambda: hash(o),
                   lambda: bool(o), lambda: o == o, lambda: o < o, lambda: 0 in o, lambda: o[0],
                   lambda: o.__setitem__(0, 0), lambda: o + o, lambda: -o, lambda: copy.copy(o),
                   lambda: copy.deepcopy(o)):
        attempt(name, action)
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        attempt(name, lambda: pickle.dumps(o, protocol))
gc.collect()
del kept, o
gc.collect()
print("refused", "StrandSet" in refused, "ParamSet" in refused, "Ramp" in refused, len(refused) > 50)
print("done")
""" % (str(tmp_path), UNMADE), timeout=600)
    assert lines == ["refused True True True True", "done"]


@pytest.mark.parametrize("call", [
    "q.StrandSet.__new__(q.StrandSet).strand_count",
    "len(q.StrandSet.__new__(q.StrandSet))",
    "q.ParamSet.__new__(q.ParamSet).keys()",
    "q.Ramp.__new__(q.Ramp).sort()",
    "Derived.__new__(Derived).keys()",
    "q.write_groom_file(os.path.join(root, 'a.groom'), q.GroomFile.__new__(q.GroomFile))",
    "q.GroomSession(q.GroomData.__new__(q.GroomData))",
])
def test_an_unmade_object_as_the_object_or_an_argument_raises_type_error(q, tmp_path, call):
    lines = in_child(q, """
import os
root = %r
class Derived(q.ParamSet):
    pass
try:
    %s
    print("ran")
except TypeError as e:
    print("TypeError", %r in str(e))
print(sorted(os.listdir(root)))
""" % (str(tmp_path), call, UNMADE))
    assert lines == ["TypeError True", "[]"]


@pytest.mark.parametrize("make", [
    "type(q.ParamSet()).__mro__[1]()",
    "type(q.ParamSet()).__mro__[1].__new__(type(q.ParamSet()).__mro__[1])",
    "q.ParamSet().__reduce_ex__(1)",
    "pickle.dumps(q.StrandSet(), 0)",
    "Loose()",
])
def test_the_common_base_made_alone_raises_type_error(q, make):
    # A Python class derived from the common base alone has no bound class among its bases either.
    lines = in_child(q, """
import pickle
Loose = type("Loose", (type(q.ParamSet()).__mro__[1],), {})
try:
    %s
    print("ran")
except TypeError as e:
    print("TypeError", "none of its bases is a class bound from C++" in str(e))
""" % make)
    assert lines == ["TypeError True"]


def test_objects_made_the_ordinary_way_are_untouched(q):
    # Calling the class, a Python subclass, pickling the classes that support it, and __new__ then __init__ by hand.
    lines = in_child(q, """
import copy, pickle
class Derived(q.ParamSet):
    pass
d = Derived()
d["a"] = 1.0
v = pickle.loads(pickle.dumps(q.Vec3(1, 2, 3)))
r = copy.deepcopy(q.StrandRoot(2, 0.25, 0.5))
by_hand = q.Vec3.__new__(q.Vec3)
q.Vec3.__init__(by_hand, 4, 5, 6)
s = q.StrandSet()
s.add_strand(1, [(0, 0, 0), (0, 1, 0)], [0.1, 0.1])
print(d["a"], (v.x, v.y, v.z), (r.face, r.u, r.v), (by_hand.x, by_hand.y, by_hand.z), s.strand_count,
      copy.copy(s).strand_count)
""")
    assert lines == ["1.0 (1.0, 2.0, 3.0) (2, 0.25, 0.5) (4.0, 5.0, 6.0) 1 1"]
