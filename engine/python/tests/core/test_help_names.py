"""help() of the module speaks Python: no C++ type names and no pybind11 `handle` in a signature or docstring."""
import inspect
import re

BANNED = re.compile(r"quorvane::|\bhandle\b")


def public_docs(owner, prefix):
    """(name, docstring) of every public class, function, method and property under owner, nested classes too."""
    for name in dir(owner):
        if name.startswith("_") and name != "__init__":
            continue
        try:
            member = inspect.getattr_static(owner, name)
        except AttributeError:
            continue
        label = prefix + name
        if isinstance(member, property):
            for accessor in (member.fget, member.fset):
                if accessor is not None:
                    yield label, accessor.__doc__
        elif inspect.isclass(member):
            if member.__module__.startswith("quorvane_core"):
                yield label, member.__doc__
                yield from public_docs(member, label + ".")
        elif isinstance(member, (staticmethod, classmethod)):
            yield label, member.__func__.__doc__
        elif callable(member):
            yield label, getattr(member, "__doc__", None)


def test_help_names_python_types(q):
    offending = [(name, line.strip()) for name, doc in public_docs(q, "") if doc
                 for line in doc.splitlines() if BANNED.search(line)]
    assert offending == []


def test_the_walk_reaches_signatures(q):
    docs = dict(public_docs(q, ""))
    assert "StrandSet" in docs["InstanceSet.resolve"] and "ScalpMesh" in docs["InstanceSet.resolve"]
    assert "flow: quorvane_core.FlowSet" in docs["apply_brush_stamp_to_flow"]
    assert docs["BrushMode.name"].startswith("(self: quorvane_core.BrushMode) -> str")
    assert "points: object" in docs["StrandSet.set_positions"]
