import pytest


def test_factories_and_text(q):
    assert repr(q.MapRef.color_set("paint", q.MapComponent.Luminance)) == (
        "MapRef(colorSet='paint', component='luminance', min=0, max=1)"
    )
    age = q.MapRef.attribute("age")
    assert repr(age) == "MapRef(attribute='age', component='r', min=0, max=1)"
    assert age.component == q.MapComponent.R
    assert repr(q.MapRef.texture("hair.png")) == "MapRef(texture='hair.png', component='r', min=0, max=1)"
    assert q.MapRef().source_key == "texture"
    assert q.MapRef.expression("$u", 0.5, 2).source_key == "expression"
    assert q.MapRef.guide("clump").source_key == "guide"
    ref = q.MapRef(q.MapSource.Attribute, "w", q.MapComponent.G, -1.5, 2.25)
    assert (ref.name, ref.component_name, ref.min, ref.max) == ("w", "g", -1.5, 2.25)


def test_enumeration_fields_read_as_values(q):
    """An enumeration member is a value: one read, kept and assigned back restores the field."""
    ref = q.MapRef()
    source = ref.source
    ref.source = q.MapSource.Expression
    assert source == q.MapSource.Texture and ref.source == q.MapSource.Expression
    saved = ref.component
    ref.component = q.MapComponent.Luminance
    assert saved == q.MapComponent.R and saved is not ref.component
    ref.component = saved
    assert ref.component == q.MapComponent.R
    with pytest.raises(TypeError):
        ref.source = 3
    with pytest.raises(TypeError):
        q.MapRef(2, "x")


def test_enumerations(q):
    assert q.MapSource(4) == q.MapSource.Guide
    assert q.MapSource.Texture != 0
    assert int(q.MapComponent.Luminance) == 4
    assert repr(q.MapComponent.B) == "<MapComponent.B: 2>"
    assert str(q.MapSource.Guide) == "MapSource.Guide"
    assert list(q.MapSource.__members__) == ["Texture", "ColorSet", "Attribute", "Expression", "Guide"]
    # A value outside the table reads as the first row.
    ref = q.MapRef()
    ref.source = q.MapSource(7)
    ref.component = q.MapComponent(9)
    assert (ref.source_key, ref.component_name) == ("texture", "r")


def test_equality(q):
    assert q.MapRef.texture("a.png") == q.MapRef.texture("a.png")
    assert q.MapRef.texture("a.png") != q.MapRef.texture("a.png", q.MapComponent.G)
    assert q.MapRef.texture("a.png", min=float("nan")) != q.MapRef.texture("a.png", min=float("nan"))
    assert (q.MapRef() == None) is False  # noqa: E711
    assert (q.MapRef() == 0) is False
    with pytest.raises(TypeError):
        hash(q.MapRef())
