import pytest

ENGINE_CLASSES = ["GraphError", "GroomFileError", "TextureError", "UsdError", "VrsceneError"]


@pytest.mark.parametrize("name", ENGINE_CLASSES)
def test_engine_error_classes(q, probe, name):
    cls = getattr(q, name)
    assert cls.__module__ == "quorvane_core"
    assert cls.__bases__ == (RuntimeError,)
    assert cls.__doc__ is None
    message = name + ": 'x' went wrong"
    with pytest.raises(cls) as caught:
        probe.throw_error(name, message)
    assert str(caught.value) == message
    assert type(caught.value) is cls
    with pytest.raises(RuntimeError, match="^" + message + "$"):
        probe.throw_error(name, message)


@pytest.mark.parametrize(
    "kind, python_class",
    [
        ("SchemaError", RuntimeError),
        ("runtime_error", RuntimeError),
        ("invalid_argument", ValueError),
        ("domain_error", ValueError),
        ("length_error", ValueError),
        ("out_of_range", IndexError),
    ],
)
def test_other_errors_take_the_standard_classes(q, probe, kind, python_class):
    with pytest.raises(python_class) as caught:
        probe.throw_error(kind, "the engine's text")
    assert type(caught.value) is python_class
    assert str(caught.value) == "the engine's text"

