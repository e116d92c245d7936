import math
import re

import numpy as np
import pytest

from reference_fixtures import QUICK, front_camera, head_mask, sphere_scalp, striped_photo, write_png

NAN = math.nan
FOCAL = "camera focal length is not a positive finite number"


@pytest.mark.parametrize("change, end", [
    ({"focal_px": 0.0}, FOCAL),
    ({"focal_px": -5.0}, FOCAL),
    ({"focal_px": NAN}, FOCAL),
    ({"focal_px": 1e300}, FOCAL),
    ({"focal_mm": 35.0, "aperture_in": 0.0}, FOCAL),
    ({"position": [0, NAN, 5]}, "camera position is not finite"),
    ({"rotation": [[1, 0, 0], [0, 1, NAN], [0, 0, 1]]}, "camera rotation is not finite"),
    ({"rotation": [[0, 0, 0], [0, 0, 0], [0, 0, 0]]}, "camera rotation is not a rotation"),
    ({"rotation": [[1e6, 0, 0], [0, 1e6, 0], [0, 0, 1e6]]}, "camera rotation is not a rotation"),
    ({"width": math.inf}, "camera width is not finite"),
    ({"height": NAN}, "camera height is not finite"),
    ({"position": [0, 0, 0.1]}, "camera is inside the head"),
    ({"rotation": [[-1, 0, 0], [0, 1, 0], [0, 0, -1]]}, "camera does not look at the scalp"),
])
def test_cameras_that_see_nothing_are_refused_by_view(q, tmp_path, change, end):
    photo = striped_photo(tmp_path / "photo.png", 48, 48)
    good = front_camera(40.0, 48, 48)
    bad = dict(good, **change)
    if "focal_mm" in change:
        del bad["focal_px"]
    views = [{"camera": good, "image": photo}, {"camera": bad, "image": photo}]
    with pytest.raises(ValueError, match=r"^guidesFromReference: view 1's " + end + "$"):
        q.guides_from_reference(sphere_scalp(q), views, **QUICK)


INF = math.inf
# A camera number that is not finite, or a focal length of 0, the words naming it, and who refuses it: "all";
# "overlay" for a width that guides_from_reference and its preview replace by the photo's (one not above 0, with
# the height), so only the overlay, which has no photo, refuses it; "views" for a focal length of 0, which a view
# must not have and the overlay draws (every point at the centre, as the default camera's 0 does); "none" for a
# focal length in millimetres without a width, which is 0 pixels for the overlay and the photo's width gives the
# views.
CAMERA_NUMBERS = [
    *[({"focal_px": v}, FOCAL, "all") for v in (NAN, INF, -INF)],
    ({"focal_px": 0.0}, FOCAL, "views"),
    ({"focal_mm": 35.0, "aperture_in": 1.4, "width": 0}, FOCAL, "none"),
    *[({"focal_mm": 35.0, "aperture_in": v}, FOCAL, "all") for v in (NAN, INF, -INF)],
    ({"focal_mm": 35.0, "aperture_in": -1.0}, FOCAL, "views"),
    *[({"position": [0, v, 5]}, "camera position is not finite", "all") for v in (NAN, INF, -INF)],
    *[({"rotation": [[1, 0, 0], [0, 1, v], [0, 0, 1]]}, "camera rotation is not finite", "all")
      for v in (NAN, INF, -INF)],
    ({"matrix": [1, 0, 0, 0, 0, NAN, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1]}, "camera rotation is not finite", "all"),
    # The pixel maths runs in single precision: a size past its range is no size either.
    *[({"width": v}, "camera width is not finite", "all") for v in (INF, 1e39, 1e308)],
    *[({"width": v}, "camera width is not finite", "overlay") for v in (NAN, -INF, -1e39)],
    *[({"height": v}, "camera height is not finite", "all") for v in (NAN, INF, -INF, 1e39, -1e39, 1e308)],
]


def camera_consumers(q, tmp_path):
    """Each function that takes a camera dict and draws or grows through it, and the words its refusal begins
    with."""
    photo = striped_photo(tmp_path / "photo.png", 48, 48)
    head = sphere_scalp(q)
    return {
        "reference_mesh_overlay": ("meshOverlay: ", lambda camera: q.reference_mesh_overlay(head, camera)),
        "guides_from_reference": ("guidesFromReference: view 0's ",
                                  lambda camera: q.guides_from_reference(head, [{"camera": camera, "image": photo}],
                                                                         **QUICK)),
        "preview_reference_view": ("guidesFromReference: view 0's ",
                                   lambda camera: q.preview_reference_view(head, {"camera": camera, "image": photo})),
    }


@pytest.mark.parametrize("call", ["reference_mesh_overlay", "guides_from_reference", "preview_reference_view"])
@pytest.mark.parametrize("change, end, refused_by", CAMERA_NUMBERS)
def test_camera_numbers_that_are_not_finite_are_refused_by_field(q, tmp_path, call, change, end, refused_by):
    prefix, take = camera_consumers(q, tmp_path)[call]
    camera = dict(front_camera(40.0, 48, 48), **change)
    if "focal_mm" in change:
        del camera["focal_px"]
    overlay = call == "reference_mesh_overlay"
    if refused_by == "none" or (refused_by == "overlay" and not overlay) or (refused_by == "views" and overlay):
        take(camera)
        return
    with pytest.raises(ValueError, match=r"^" + re.escape(prefix + end) + "$"):
        take(camera)


# A camera key whose value is no number, or an int past a double's range, each refused naming the key.
CAMERA_KEYS = {
    "focal_px": lambda v: {"focal_px": v},
    "width": lambda v: {"width": v},
    "height": lambda v: {"height": v},
    "position": lambda v: {"position": [0, v, 5]},
    "rotation": lambda v: {"rotation": [[1, 0, 0], [0, 1, v], [0, 0, 1]]},
    "matrix": lambda v: {"matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, v, 1]},
    "focal_mm": lambda v: {"focal_mm": v, "aperture_in": 1.4},
    "aperture_in": lambda v: {"focal_mm": 35.0, "aperture_in": v},
}
# The binding library's failed conversion, a RuntimeError, in words naming the key.
NOT_NUMBERS = [
    ("5", RuntimeError, "is a number, not str"),
    (None, RuntimeError, "is a number, not NoneType"),
    (10**400, RuntimeError, "is a finite number, not an int past the range of a double"),
    (-10**400, RuntimeError, "is a finite number, not an int past the range of a double"),
]


@pytest.mark.parametrize("call", ["reference_mesh_overlay", "guides_from_reference", "preview_reference_view"])
@pytest.mark.parametrize("key", sorted(CAMERA_KEYS))
@pytest.mark.parametrize("value, error, end", NOT_NUMBERS)
def test_a_camera_key_that_holds_no_number_is_refused_by_its_name(q, tmp_path, call, key, value, error, end):
    _, take = camera_consumers(q, tmp_path)[call]
    camera = dict(front_camera(40.0, 48, 48), **CAMERA_KEYS[key](value))
    if key in ("focal_mm", "aperture_in"):
        del camera["focal_px"]
    with pytest.raises(error) as raised:
        take(camera)
    assert str(raised.value) == "camera '%s' %s" % (key, end)


def test_an_overlay_through_a_camera_without_a_size_is_drawn_about_the_origin(q):
    segments = q.reference_mesh_overlay(sphere_scalp(q), front_camera(40.0))
    assert segments and all(math.isfinite(x) and abs(x) < 48 for s in segments for x in s)
    assert min(x for s in segments for x in s) < 0


def test_sizes_past_their_range_are_refused(q, tmp_path):
    photo = striped_photo(tmp_path / "photo.png", 64, 64)
    views = [{"camera": front_camera(50.0, 64, 64), "image": photo}]
    head = sphere_scalp(q)
    with pytest.raises(ValueError, match="^guidesFromReference: 'shell_resolution' must be at most 512$"):
        q.guides_from_reference(head, views, **dict(QUICK, shell_resolution=100000))
    with pytest.raises(ValueError, match="^guidesFromReference: 'orientations' must be at most 256$"):
        q.guides_from_reference(head, views, **dict(QUICK, orientations=100000))
    with pytest.raises(ValueError, match="^guidesFromReference: 'scales' must be at most 16$"):
        q.guides_from_reference(head, views, **dict(QUICK, scales=100000))
    for call in (q.orientation_field, q.orientation_field_image):
        keywords = {"out": str(tmp_path / "field.png")} if call is q.orientation_field_image else {}
        with pytest.raises(ValueError, match="^orientationField: the orientation count must be at most 256$"):
            call(photo, orientations=257, **keywords)
    for call in (q.orientation_field, q.orientation_field_image):
        keywords = {"out": str(tmp_path / "field.png")} if call is q.orientation_field_image else {}
        with pytest.raises(ValueError, match="^orientationField: the scale count must be at most 16$"):
            call(photo, scales=17, **keywords)
    assert q.orientation_field(photo, orientations=256, scales=1)["width"] == 64
    assert q.orientation_field(photo, orientations=8, scales=16)["width"] == 64


@pytest.mark.parametrize("keyword, value, end", [
    ("guide_count", 20001, "'guide_count' must be at most 20000"),
    ("guide_count", 10**9, "'guide_count' must be at most 20000"),
    ("points", 257, "'points' must be at most 256"),
    ("points", 10**9, "'points' must be at most 256"),
])
def test_counts_past_their_range_are_refused(q, tmp_path, keyword, value, end):
    photo = striped_photo(tmp_path / "photo.png", 64, 64)
    views = [{"camera": front_camera(50.0, 64, 64), "image": photo}]
    with pytest.raises(ValueError, match="^guidesFromReference: " + end + "$"):
        q.guides_from_reference(sphere_scalp(q), views, **dict(QUICK, **{keyword: value}))


def test_the_most_points_a_guide_takes(q, tmp_path):
    size = 160
    views = [{"camera": front_camera(size * 0.8, size, size),
              "image": striped_photo(tmp_path / "photo.png", size, size),
              "mask": head_mask(tmp_path / "mask.png", size, size, int(size * 0.8 / 5) + 6)}]
    result = q.guides_from_reference(sphere_scalp(q), views, **dict(QUICK, points=256))
    assert result["guides"] and all(len(guide["points"]) == 256 for guide in result["guides"])


def head_view(tmp_path, size=64, **more):
    view = {"camera": front_camera(size * 0.8, size, size),
            "image": striped_photo(tmp_path / "photo.png", size, size),
            "mask": head_mask(tmp_path / "mask.png", size, size, int(size * 0.8 / 5) + 6)}
    view.update(more)
    return view


def test_given_roots_take_any_guide_count(q, tmp_path):
    views = [head_view(tmp_path)]
    head = sphere_scalp(q)
    for count in (0, -5, 10**9):
        result = q.guides_from_reference(head, views, roots=[q.StrandRoot(40, 0.2, 0.2)],
                                         **dict(QUICK, guide_count=count))
        assert result["roots_tried"] == 1
    with pytest.raises(ValueError, match="^guidesFromReference: 'guide_count' must be at most 20000$"):
        q.guides_from_reference(head, views, roots=[], **dict(QUICK, guide_count=20001))


def test_counts_below_their_range_sample_nothing_or_give_two_points(q, tmp_path):
    views = [head_view(tmp_path)]
    head = sphere_scalp(q)
    for points in (2, 1, 0, -1):
        result = q.guides_from_reference(head, views, **dict(QUICK, points=points))
        assert result["guides"] and all(len(guide["points"]) == 2 for guide in result["guides"])
    for count in (0, -5):
        result = q.guides_from_reference(head, views, **dict(QUICK, guide_count=count))
        assert result["roots_tried"] == 0 and result["guides"] == []


GUIDE_NUMBERS = ["max_length", "min_length", "step", "scalp_offset", "symmetry_center", "inflate_factor",
                 "surface_prior", "continuity_prior", "gravity_prior", "orientation_weight", "down_bias",
                 "hint_radius", "hint_line_radius", "hint_weight", "length_trim", "look_quantile"]


@pytest.mark.parametrize("value", [NAN, math.inf, -math.inf])
@pytest.mark.parametrize("call, keyword, message", [
    *[("guides_from_reference", k, "guidesFromReference: '" + k + "' is not a finite number") for k in GUIDE_NUMBERS],
    ("guides_from_reference", "wavelength", "orientationField: the wavelength must be a positive number"),
    ("preview_reference_view", "line_spacing", "previewReferenceView: 'line_spacing' is not a finite number"),
    ("preview_reference_view", "max_length", "guidesFromReference: 'max_length' is not a finite number"),
    ("reference_arrow", "head_size", "reference_arrow: 'head_size' is not a finite number"),
])
def test_numbers_that_are_not_finite_are_refused_by_keyword(q, tmp_path, call, keyword, message, value):
    if call == "reference_arrow":
        arguments, keywords = ([(0, 0), (10, 0)],), {}
    else:
        arguments = (sphere_scalp(q), [head_view(tmp_path)] if call == "guides_from_reference" else head_view(tmp_path))
        keywords = dict(QUICK) if call == "guides_from_reference" else {}
    with pytest.raises(ValueError, match="^" + message + "$"):
        getattr(q, call)(*arguments, **dict(keywords, **{keyword: value}))


def test_wavelengths_past_half_the_image_are_refused(q, tmp_path):
    photo = striped_photo(tmp_path / "photo.png", 64, 48)
    message = "^orientationField: the wavelength must be at most 4 or half the image's larger side$"
    for call in (q.orientation_field, q.orientation_field_image):
        keywords = {"out": str(tmp_path / "field.png")} if call is q.orientation_field_image else {}
        with pytest.raises(ValueError, match=message):
            call(photo, wavelength=1e4, **keywords)
        with pytest.raises(ValueError, match=message):
            call(photo, wavelength=32.01, orientations=4, scales=1, **keywords)
    assert q.orientation_field(photo, wavelength=32.0, orientations=4, scales=1)["width"] == 64
    with pytest.raises(ValueError, match=message):
        q.guides_from_reference(sphere_scalp(q), [head_view(tmp_path)], **dict(QUICK, wavelength=1e4))


def test_a_tiny_line_spacing_draws_each_analysis_pixel_at_most_once(q, tmp_path):
    preview = q.preview_reference_view(sphere_scalp(q), head_view(tmp_path, 160), line_spacing=1e-3,
                                       crop_to_subject=False)
    assert 0 < len(preview["lines"]) <= preview["width"] * preview["height"]
    crop = preview["crop"]
    pixel = max(crop[2] / preview["width"], crop[3] / preview["height"])
    assert q.preview_reference_view(sphere_scalp(q), head_view(tmp_path, 160), line_spacing=pixel,
                                    crop_to_subject=False)["lines"] == preview["lines"]


def test_a_hint_stroke_of_far_apart_points_is_walked_only_near_the_image(q, tmp_path):
    far = [[0.0 if i % 2 == 0 else 9e6, 0.0] for i in range(100)]
    view = head_view(tmp_path, hints=[far])
    assert q.preview_reference_view(sphere_scalp(q), view, crop_to_subject=False)["lines"]
    assert q.guides_from_reference(sphere_scalp(q), [view], **QUICK)["roots_tried"] == 40


def test_a_hint_radius_over_a_fully_painted_view_is_refused_by_keyword(q, tmp_path):
    size = 768
    painted = np.full((size, size, 4), 255, dtype=np.uint8)
    painted[:, :, :3] = np.linspace(0, 255, size, dtype=np.uint8)[:, None, None]
    view = head_view(tmp_path, size, hint_image=write_png(tmp_path / "hints.png", painted))
    message = (r"^guidesFromReference: 'hint_radius' spreads \d+ hint samples over too many pixels; "
               r"lower 'hint_radius' or paint fewer hints$")
    for radius in (1.0, 1e6):
        with pytest.raises(ValueError, match=message):
            q.guides_from_reference(sphere_scalp(q), [view], **dict(QUICK, hint_radius=radius))
