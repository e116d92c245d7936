"""A name or side a script passes is shown whole in the message that refuses it, a NUL in it as \\0: read as a C
string, the message ended at the NUL, and a side "photo\\0x" read as "landmark side 'photo"."""

import pytest

from hierarchy_fixtures import primaries


def refusals(q):
    """(what, call given the text, the message for "a\\0b")."""
    hierarchy, _, ids = primaries(q, [0.0])
    profile = q.TubeProfile()
    return [
        ("photo side", lambda t: q.ReferencePhotoEditor().points(t), "landmark side 'a\\0b': photo/left or mesh/right"),
        ("marker side", lambda t: q.TransferMarkerEditor().points(t), "marker side 'a\\0b': old/left or new/right"),
        ("tube outline", q.tube_outline, "unknown tube shape 'a\\0b'"),
        ("tube shape points", q.builtin_tube_shape_points, "unknown tube shape 'a\\0b'"),
        ("tube profile", lambda t: q.TubeProfile(shape=t), "unknown tube shape 'a\\0b'"),
        ("tube profile shape", lambda t: setattr(profile, "shape", t), "unknown tube shape 'a\\0b'"),
        ("guide tube shape", lambda t: hierarchy.set_tube_shape_of(ids[0], t), "no tube shape named 'a\\0b'"),
        ("card map preset", q.save_card_map_preset, "no card map preset named 'a\\0b'"),
    ]


def test_a_text_holding_a_nul_is_shown_whole(q):
    for what, call, message in refusals(q):
        with pytest.raises(ValueError) as caught:
            call("a\0b")
        assert str(caught.value) == message, what
