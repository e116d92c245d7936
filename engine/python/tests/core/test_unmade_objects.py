"""An object that __new__ made alone (its __init__ never ran) holds no value: every method, property and operator of it
once ran on memory pybind11 allocated and never constructed, and the process crashed. pybind11's common base, made by
itself (also by pickling with protocols 0 and 1, which goes through it), ended the process in a C++ exception. Each now
raises TypeError, and objects made the ordinary way are untouched."""

import importlib.util
import os
import subprocess
import sys

import pytest

from conftest import TESTS, in_child, variant_dir

SHARED_RUNTIME = os.environ.get("QUORVANE_PYTHON_SHARED_RUNTIME", "")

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
    "memoryview(q.ArrayView.__new__(q.ArrayView))",
    "memoryview(View.__new__(View))",
    # Read through the holder a card mesh or an input is shared by, not by reference.
    "q.StrandSet().add_card_layer(q.CardMesh.__new__(q.CardMesh))",
    "q.CardMesh.__new__(q.CardMesh).cards",
    "q.CardMesh.__new__(q.CardMesh).positions_view()",
    "q.layout_cards(q.CardMesh.__new__(q.CardMesh), 0.0)",
    "q.ExternalInputs().set_groom(scalp=q.ScalpMesh.__new__(q.ScalpMesh))",
    "q.ExternalInputs().set_groom(guides=q.GuideSet.__new__(q.GuideSet))",
])
def test_an_unmade_object_as_the_object_or_an_argument_raises_type_error(q, tmp_path, call):
    lines = in_child(q, """
import os
root = %r
class Derived(q.ParamSet):
    pass
class View(q.ArrayView):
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


# Made short of the interpreter's memory: the object itself, the list of a Python subclass's bound bases (made the
# first time the class makes an object) and the values of a class with two bound bases each fail in turn.
@pytest.mark.parametrize("cls", ["q.Vec3", "Derived", "Both"])
def test_an_object_made_short_of_memory_raises_memory_error_and_its_class_works_after(q, cls):
    pytest.importorskip("_testcapi")
    lines = in_child(q, """
import _testcapi
class Derived(q.ParamSet):
    pass
class Both(q.ParamSet, q.Vec3):
    def __init__(self):
        q.ParamSet.__init__(self)
        q.Vec3.__init__(self, 1, 2, 3)
cls = %s
failures = set()
for n in range(12):
    _testcapi.set_nomemory(n, n + 1)
    try:
        cls.__new__(cls)
    except MemoryError:
        failures.add("MemoryError")
    except Exception as e:
        failures.add(type(e).__name__)
    finally:
        _testcapi.remove_mem_hooks()
made = cls()
print(sorted(failures), type(made).__name__, made.x if cls is not Derived else len(made))
""" % cls)
    expected = {"q.Vec3": "Vec3 0.0", "Derived": "Derived 0", "Both": "Both 1.0"}[cls]
    assert lines == ["['MemoryError'] " + expected]


# A C++ allocation failing while pybind11 lists a new Python subclass's bound bases once left the list as far as it
# got, empty, for the class for good: each call of it then said it had no bound class among its bases. Also with
# another module sharing pybind11's state imported first.
@pytest.mark.skipif(bool(SHARED_RUNTIME), reason=SHARED_RUNTIME or "-")
@pytest.mark.parametrize("first", [False, True])
def test_a_subclass_whose_first_object_ran_short_of_memory_makes_objects_after(first):
    code = """
if %r:
    import quorvane_core_probe
import quorvane_core as q
q.fail_allocation_at(0, False)
counted = type("Counted", (q.ParamSet,), {})
counted.__new__(counted)
count = q.stop_allocation_count()[0]
answers = set()
for n in range(1, count + 1):
    cls = type("Derived%%d" %% n, (q.ParamSet,), {})
    q.fail_allocation_at(n, False)
    try:
        cls.__new__(cls)
        first = "made"
    except MemoryError:
        first = "MemoryError"
    failed = q.stop_allocation_count()[1]
    made = cls()
    made["a"] = float(n)
    answers.add((first if failed else "made", made["a"] == n))
print(count > 0, sorted(answers))
""" % first
    path = [variant_dir("allocation_walk"), TESTS]
    if first:
        path.append(os.path.dirname(importlib.util.find_spec("quorvane_core_probe").origin))
    out = subprocess.run([sys.executable, "-c", code], env=dict(os.environ, PYTHONPATH=os.pathsep.join(path)),
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.splitlines() == ["True [('MemoryError', True)]"]


# Every bound class has the layout Python asks of a __class__ assignment, so a script could give an object another
# bound class, whose methods then took the value the object holds as their own (and crashed). Refused as a TypeError
# for a class over other bound classes, whichever way it is set; a class over the same ones is taken.
@pytest.mark.parametrize("assign, expected", [
    ("o = q.Vec3(1, 2, 3); o.__class__ = q.ParamSet", "TypeError"),
    ("o = q.Vec3(1, 2, 3); object.__setattr__(o, '__class__', q.ParamSet)", "TypeError"),
    ("o = SlottedParams(); o.__class__ = SlottedVec3", "TypeError"),
    ("o = q.Vec3(1, 2, 3); object.__dict__['__class__'].__set__(o, q.ParamSet)", "TypeError"),
    ("o = SlottedParams(); object.__dict__['__class__'].__set__(o, SlottedVec3)", "TypeError"),
    ("o = q.Vec3(1, 2, 3); o.__class__ = Loose", "TypeError"),
    ("o = q.Vec3(1, 2, 3); o.__class__ = int", "TypeError"),
    ("o = SlottedParams(); o['a'] = 2.0; o.__class__ = q.ParamSet; o.__class__ = OtherParams; o = o['a']", "2.0"),
    ("o = q.Vec3(1, 2, 3); o.__class__ = SlottedVec3; o = (type(o).__name__, o.x)", "('SlottedVec3', 1.0)"),
])
def test_an_object_takes_no_class_bound_over_other_classes(q, assign, expected):
    lines = in_child(q, """
Loose = type("Loose", (type(q.ParamSet()).__mro__[1],), {})
class SlottedParams(q.ParamSet):
    __slots__ = ()
class OtherParams(q.ParamSet):
    __slots__ = ()
class SlottedVec3(q.Vec3):
    __slots__ = ()
try:
    %s
    print(o)
except TypeError:
    print("TypeError")
    print(o.__class__ is type(o), repr(o)[:40] != "")
""" % assign)
    assert lines[0] == expected
    if expected == "TypeError":
        assert lines[1] == "True True"
