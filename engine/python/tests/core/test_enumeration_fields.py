"""Every field of an enumeration type reads as a value."""

import pytest

# The fields the walk must reach, on the classes that make them with no argument.
KNOWN = {
    ("MapRef", "source"),
    ("MapRef", "component"),
    ("PortSpec", "type"),
    ("PortSpec", "value_kind"),
    ("BrushSettings", "mode"),
    ("BrushSettings", "tube_channel"),
    ("InstanceSet.Instance", "orient"),
    ("CardSettings", "cross_style"),
    ("CardSettings", "feather_mode"),
}


def is_member(value):
    return hasattr(type(value), "__members__") and type(value).__members__.get(getattr(value, "name", None)) is not None


def made_classes(q):
    """Every class of the module (and the classes nested in them) with an object made without arguments."""
    for name in sorted(dir(q)):
        cls = getattr(q, name)
        if not isinstance(cls, type) or hasattr(cls, "__members__"):
            continue
        for label, kind in [(name, cls)] + [
            (name + "." + inner, getattr(cls, inner))
            for inner in sorted(vars(cls))
            if isinstance(getattr(cls, inner), type) and not hasattr(getattr(cls, inner), "__members__")
        ]:
            try:
                made = kind()
            except Exception:
                continue
            yield label, kind, made


def test_an_enumeration_field_kept_aside_keeps_what_was_read(q):
    walked = set()
    for label, kind, made in made_classes(q):
        for attr in sorted(dir(kind)):
            if not isinstance(getattr(kind, attr, None), property):
                continue
            try:
                read = getattr(made, attr)
            except Exception:
                continue
            if not is_member(read):
                continue
            others = [m for m in type(read).__members__.values() if m != read]
            try:
                setattr(made, attr, others[0])
            except AttributeError:
                continue  # read-only
            walked.add((label, attr))
            assert read != others[0], (label, attr)
            assert read is not getattr(made, attr), (label, attr)
            setattr(made, attr, read)
            assert getattr(made, attr) == read and getattr(made, attr) != others[0], (label, attr)
    assert KNOWN <= walked, KNOWN - walked
