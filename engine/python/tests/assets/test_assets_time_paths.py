import math

import pytest


@pytest.mark.parametrize(
    "frame, fps, seconds",
    [
        (1, 23.976, 1001 / 24000),
        (1, 23.98, 1 / 23.98),
        (48, 24, 2.0),
        (24, 0, 1.0),
        (24, -5, 1.0),
        (24, math.nan, 1.0),
        (24, math.inf, 1.0),
        (1, 0.999, 1.001),
        (-3.5, 25, -0.14),
    ],
)
def test_frame_to_seconds(q, frame, fps, seconds):
    assert q.frame_to_seconds(frame, fps) == pytest.approx(seconds, rel=1e-15)
    assert q.seconds_to_frame(q.frame_to_seconds(frame, fps), fps) == pytest.approx(frame, rel=1e-12)


def test_seconds_to_frame(q):
    assert q.seconds_to_frame(1, 29.97) == 29.97002997002997
    assert q.seconds_to_frame(1.0, 30) == 30.0
    assert q.frame_to_seconds(1, 23.976) == 1001 / 24000
    with pytest.raises(TypeError):
        q.frame_to_seconds("1", 24)
    with pytest.raises(TypeError):
        q.seconds_to_frame(1.0)


def test_expand_environment(q, monkeypatch):
    monkeypatch.setenv("HOME_DIR", "/h")
    monkeypatch.delenv("NOPE", raising=False)
    cases = {
        "$HOME_DIR/x": "/h/x",
        "${HOME_DIR}x": "/hx",
        "%HOME_DIR%\\x": "/h\\x",
        "$NOPE/x": "$NOPE/x",
        "${HOME_DIR": "${HOME_DIR",
        "a$": "a$",
        "100%": "100%",
    }
    for text, expanded in cases.items():
        assert q.expand_environment(text) == expanded
        assert q.resolve_path(text) == expanded


def test_is_absolute_path(q):
    assert [q.is_absolute_path(p) for p in ["", "/x", "\\x", "x/y", "C:x"]] == [False, True, True, False, False]


# POSIX paths have no drive: the drive-letter cases drop the drive.
def test_portable_path(q):
    assert q.portable_path("/proj/maps/a.png", ["/proj"]) == "maps/a.png"
    assert q.portable_path("/proj/maps/a.png", ["/other"]) == "/proj/maps/a.png"
    assert q.portable_path("/proj/maps/a.png", ["/other"], True) == "../proj/maps/a.png"
    assert q.portable_path("/proj/maps/a.png", ["/other"], beside=True) == "../proj/maps/a.png"
    assert q.portable_path("$ROOT/a.png", ["/proj"]) == "$ROOT/a.png"
    assert q.portable_path("maps\\a.png", []) == "maps/a.png"
    assert q.portable_path("/proj/a.png", ["", "/proj"]) == "a.png"
    assert q.portable_path("/proj/a.png", ("/proj",)) == "a.png"
    assert q.path_from_groom_folder("/shots/s1/scalp.abc", "/shots/s1/grooms") == "../scalp.abc"
    assert q.path_from_groom_folder("/shots/s1/scalp.abc", "") == "/shots/s1/scalp.abc"
    with pytest.raises(TypeError):
        q.portable_path("/a", "/proj")
    with pytest.raises(TypeError):
        q.portable_path(None, [])
