import pytest


def flat_mesh(q):
    return q.ScalpMesh([(-5, -5, 0), (5, -5, 0), (5, 5, 0), (-5, 5, 0)], [(0, 1, 2), (0, 2, 3)])


def test_empty_and_default(q):
    guides = q.GuideSet()
    assert len(guides) == 0 and guides.size == 0 and guides.empty and guides.guides == []
    assert repr(guides) == "<GuideSet guides=0>"
    guide = q.Guide()
    assert repr(guide) == "<Guide id=0 points=0>" and guide.root.face == -1
    assert q.Guide(7, []).points == []
    assert repr(q.Guide(2**64 - 1, [(0, 0, 0)])) == "<Guide id=18446744073709551615 points=1>"


def test_add_and_index_errors(q):
    guides = q.GuideSet()
    assert [guides.add(i, [(i, 0, 0), (i, 0, 1)]) for i in range(3)] == [0, 1, 2]
    with pytest.raises(TypeError, match="^expected a sequence of points"):
        guides.add(3, "x")
    assert len(guides) == 3
    for call in (
        lambda: guides.guide(3),
        lambda: guides.set_guide(3, q.Guide()),
        lambda: guides.set_points(3, "not points"),
        lambda: guides.set_attribute(3, "a", 1.0),
    ):
        with pytest.raises(IndexError, match="^guide index out of range$"):
            call()
    for index in (-1, 0.0):
        with pytest.raises(TypeError):
            guides.guide(index)


def test_guides_come_out_and_go_in_as_copies(q):
    guides = q.GuideSet()
    guides.add(1, [(0, 0, 0), (0, 0, 1)], {"w": 0.5})
    before = guides.content_hash()
    copy = guides.guide(0)
    copy.id = 9
    copy.points = [(1, 1, 1)]
    guides.guides[0].id = 8
    assert guides.guide(0).id == 1 and guides.content_hash() == before
    guides.set_guide(0, guides.guide(0))
    assert guides.content_hash() == before
    guides.set_guide(0, copy)
    copy.id = 10
    assert guides.guide(0).id == 9 and guides.content_hash() != before
    assert q.GuideSet(guides).content_hash() == guides.content_hash()


def test_fields(q):
    guide = q.Guide(1, [(0, 0, 0)])
    guide.root.face = 4
    assert guide.root.face == 4
    guide.attributes["x"] = 1.0
    assert guide.attributes == {}
    guide.attributes = {"b": 1.0, "a": 2.0}
    assert list(guide.attributes) == ["a", "b"]
    guide.point_attributes = {"w": [1.0, 2.0]}
    assert guide.point_attributes == {"w": [1.0, 2.0]}
    guides = q.GuideSet()
    guides.add(1, [(0, 0, 0)])
    guides.set_attribute(0, "a", 1.0)
    guides.set_attribute(0, "a", 3.0)
    assert guides.guide(0).attributes == {"a": 3.0}


def test_rooting_and_orientation(q):
    mesh = flat_mesh(q)
    guides = q.GuideSet()
    guides.add(1, [(1, 1, 2), (1, 1, 3)])
    guides.add(2, [(0, 0, 1)])
    guides.root_on_mesh(q.ScalpMesh())
    assert guides.guide(0).root.face == -1
    guides.root_on_mesh(mesh)
    assert [tuple(p) for p in guides.guide(0).points] == [pytest.approx((1, 1, 0)), pytest.approx((1, 1, 1))]
    assert guides.guide(0).root.face >= 0 and guides.guide(1).root.face >= 0


@pytest.mark.parametrize("height, reversed_", [(0.19, False), (0.21, True)])
def test_tip_first_guides_are_reversed_beyond_the_limit(q, height, reversed_):
    # Length 10 with the tip on the scalp: reversed when the root end is over 0.2 above it.
    mesh = q.ScalpMesh([(-20, -20, 0), (20, -20, 0), (20, 20, 0), (-20, 20, 0)], [(0, 1, 2), (0, 2, 3)])
    guides = q.GuideSet()
    guides.add(1, [(0, 0, height), ((100 - height * height) ** 0.5, 0, 0)])
    guides.add(2, [(0, 0, 5)])
    guides.orient_and_root(mesh)
    assert (guides.guide(0).points[0][0] > 9) == reversed_
    assert guides.guide(0).points[0][2] == pytest.approx(0.0, abs=1e-6)
    assert tuple(guides.guide(1).points[0]) == (0, 0, 0) and guides.guide(1).root.face >= 0
