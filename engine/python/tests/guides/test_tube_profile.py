import math

import pytest


def test_default_profile_and_sections(q):
    default = q.TubeProfile()
    assert default == q.TubeProfile([], [], [], "round")
    assert default.width == pytest.approx([0.1, 0.1]) and default.aspect == [1.0] and default.twist == [0.0]
    assert default.roll == [] and default.shape == "round"
    assert repr(default) == "TubeProfile(shape='round', width=[0.1, 0.1], aspect=[1], twist=[0])"

    only_width = q.TubeProfile(width=[0.2])
    assert only_width.width == pytest.approx([0.2]) and only_width.aspect == [1.0] and only_width.twist == [0.0]
    only_width.width = []
    assert only_width.width == [] and only_width.width_at(0.5) == pytest.approx(0.1)

    first = default.width
    first.append(5.0)
    assert default.width == pytest.approx([0.1, 0.1]) and default.width is not default.width


def test_sampling_clamps(q):
    ramp = q.TubeProfile(width=[0.0, 1.0])
    assert ramp.width_at(0.25) == 0.25
    assert ramp.width_at(-1) == ramp.width_at(0) and ramp.width_at(2) == ramp.width_at(1)
    assert q.TubeProfile(aspect=[500.0]).aspect_at(0.3) == 100
    assert q.TubeProfile(twist=[0.0, 2.0]).twist_at(0.5) == 1.0


def test_shape_names(q):
    assert q.TubeProfile(shape="blade").shape == "blade"
    for name in ("Round", "my_shape"):
        with pytest.raises(ValueError, match="^unknown tube shape '%s'$" % name):
            q.TubeProfile(shape=name)
    with pytest.raises(TypeError):
        q.TubeProfile("ribbon")
    profile = q.TubeProfile(shape="ribbon")
    with pytest.raises(ValueError, match="unknown tube shape 'Round'"):
        profile.shape = "Round"
    assert profile.shape == "ribbon"
    profile.shape = "teardrop"
    assert profile.shape == "teardrop"
    with pytest.raises(ValueError, match="^unknown tube shape 'x'$"):
        q.tube_outline("x")
    with pytest.raises(ValueError, match="^unknown tube shape 'x'$"):
        q.builtin_tube_shape_points("x")


def test_equality_and_hash(q):
    assert q.TubeProfile() == q.TubeProfile()
    assert not (q.TubeProfile() == q.TubeProfile(shape="ribbon"))
    assert not (q.TubeProfile() == q.TubeProfile(twist=[0.0, 0.0]))
    assert not (q.TubeProfile(width=[float("nan")]) == q.TubeProfile(width=[float("nan")]))
    with pytest.raises(TypeError):
        q.TubeProfile() == 1
    with pytest.raises(TypeError):
        hash(q.TubeProfile())


def test_repr_writes_shortest_floats(q):
    blade = q.TubeProfile(shape="blade", twist=[0.5, 1.25])
    assert repr(blade) == "TubeProfile(shape='blade', width=[0.1, 0.1], aspect=[1], twist=[0.5, 1.25])"
    tiny = q.TubeProfile(width=[1e-05, 123456789.0], aspect=[], twist=[])
    assert repr(tiny) == "TubeProfile(shape='round', width=[1e-05, 1.23457e+08], aspect=[1], twist=[0])"


def test_shape_lists_and_outlines(q):
    assert q.tube_shapes() == ["round", "ribbon", "teardrop", "blade"]
    outline = q.tube_outline("round")
    assert len(outline) == 96 and outline[0] == pytest.approx((1.0, 0.0))
    assert all(isinstance(p, tuple) and len(p) == 2 for p in outline)
    points, smooth = q.builtin_tube_shape_points("blade")
    assert smooth is False and len(points) >= 3
    assert q.builtin_tube_shape_points("round")[1] is True


def test_tube_shape_curve_sampling(q):
    two = [(0.0, 0.0), (1.0, 0.5)]
    assert q.tube_shape_curve(two) == two
    square = [(0, 0), (1, 0), (1, 1), (0, 1)]
    assert len(q.tube_shape_curve(square)) == 64
    assert q.tube_shape_curve(square) == q.tube_shape_curve(square, True)
    assert q.tube_shape_curve(points=square, smooth=False)[16] == (1.0, 0.0)
    many = [(i * 0.01, (i % 2) * 0.5) for i in range(200)]
    assert len(q.tube_shape_curve(many)) == 800
    with pytest.raises(TypeError):
        q.tube_shape_curve([(0, 0, 0)])


TRIANGLE = [(0.0, 1.0), (-1.0, -1.0), (1.0, -1.0)]


def test_make_tube_shape(q):
    shape = q.make_tube_shape("tri", TRIANGLE)
    assert list(shape) == ["name", "points", "smooth", "outline", "corners"]
    assert shape["name"] == "tri" and shape["smooth"] is True and len(shape["outline"]) == 96
    assert shape == q.make_tube_shape("tri", TRIANGLE, smooth=True)
    sharp = q.make_tube_shape(name="tri", points=TRIANGLE, smooth=False)
    assert sharp["smooth"] is False and sharp["corners"] == sorted(sharp["corners"]) and len(sharp["corners"]) == 3


def test_make_tube_shape_errors(q):
    cases = [
        ("", [(0.0, 0.0)] * 65, "a tube shape needs a name"),
        ("round", TRIANGLE, "'round' is a built-in tube shape: pick another name"),
        ("x", [(0.0, 0.0)] * 65, "tube shape 'x': 64 points at most"),
        ("n" * 65, TRIANGLE, "tube shape names: 64 characters at most"),
        (" x", TRIANGLE, "tube shape ' x': no spaces at the ends"),
        ("x", [(0.0, 0.0), (1.0, 1.0)], "tube shape 'x': at least 3 points, apart"),
    ]
    for name, points, message in cases:
        with pytest.raises(ValueError) as caught:
            q.make_tube_shape(name, points)
        assert str(caught.value) == message
    assert q.make_tube_shape("n" * 64, TRIANGLE)["name"] == "n" * 64
    # 64 points pass the count check (and fail later on what they draw, if at all).
    circle = [(math.cos(i * math.pi / 32), math.sin(i * math.pi / 32)) for i in range(64)]
    assert len(q.make_tube_shape("circle", circle)["points"]) == 64
