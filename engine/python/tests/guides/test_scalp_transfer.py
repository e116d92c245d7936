import gc

import numpy as np
import pytest

from hierarchy_meshes import grid

SPREAD = [(0.1, 0.1, 0.0), (0.9, 0.1, 0.0), (0.1, 0.9, 0.0)]


def pairs(q, old_points, factor=2.0):
    return [q.TransferMarker(p, tuple(factor * c for c in p)) for p in old_points]


def test_transfer_methods(q):
    names = ["closest", "bounds", "markersAlign", "markersWarp", "uv"]
    first = q.transfer_methods()
    assert first == names and q.transfer_methods() is not first


def test_scalp_fit(q):
    for fit in (q.ScalpFit(), q.ScalpFit.identity()):
        assert fit.from_center == (0, 0, 0) and fit.to_center == (0, 0, 0) and fit.scale == 1.0
        assert fit.apply((1, 2, 3)) == (1, 2, 3)
    fit = q.ScalpFit()
    view = fit.from_center
    fit.from_center = (1, 0, 0)
    fit.to_center = q.Vec3(0, 2, 0)
    fit.scale = 2
    assert view == (1, 0, 0)
    assert fit.apply((2, 0, 0)) == (2, 2, 0)
    fit.to_center.x = 1.0
    assert fit.apply((2, 0, 0)) == (3, 2, 0)


def test_bounding_boxes(q):
    small, big = grid(q), grid(q, scale=2.0)
    fit = q.ScalpFit.bounding_boxes(small, big)
    assert fit.from_center == (0.5, 0.5, 0) and fit.to_center == (1, 1, 0) and fit.scale == pytest.approx(2.0)
    assert q.ScalpFit.bounding_boxes(from_mesh=small, to_mesh=big).scale == pytest.approx(2.0)
    empty = q.ScalpFit.bounding_boxes(q.ScalpMesh(), big)
    assert empty.from_center == (0, 0, 0) and empty.to_center == (0, 0, 0) and empty.scale == 1.0
    with pytest.raises(TypeError):
        q.ScalpFit.bounding_boxes(None, big)


def test_transfer_marker(q):
    blank = q.TransferMarker()
    assert blank.old_root.face == -1 and blank.new_root.face == -1
    assert blank.old_point == (0, 0, 0) and blank.new_point == (0, 0, 0)
    one = q.TransferMarker(q.Vec3(1, 2, 3))
    assert one.old_point == (1, 2, 3) and one.new_point == (0, 0, 0)
    full = q.TransferMarker((1, 0, 0), (2, 0, 0), q.StrandRoot(3, 0.25, 0.5), new_root=q.StrandRoot(4))
    assert full.old_root.face == 3 and full.new_root.face == 4 and full.new_point == (2, 0, 0)
    full.old_root.u = 0.75
    assert full.old_root.u == 0.75


def test_marker_json(q):
    assert q.transfer_markers_to_json([]) == "[]"
    for blank in ("", "  \n\t\r\n"):
        assert q.transfer_markers_from_json(blank) == []
    with pytest.raises(ValueError, match="^transfer markers: not a list of marker pairs$"):
        q.transfer_markers_from_json("{}")
    with pytest.raises(ValueError, match="^transfer markers: "):
        q.transfer_markers_from_json("[")
    with pytest.raises(TypeError):
        q.transfer_markers_to_json("[]")
    with pytest.raises(TypeError):
        q.transfer_markers_to_json([q.TransferMarker(), 3])


def test_marker_pairs_round_trip_through_json(q):
    markers = [
        q.TransferMarker((0.25, 0.5, 0.0), (1.5, 2.0, 0.0), q.StrandRoot(2, 0.25, 0.125)),
        q.TransferMarker((1, 2, 3), (4, 5, 6), new_root=q.StrandRoot(7, 0.5, 0.25)),
    ]
    back = q.transfer_markers_from_json(q.transfer_markers_to_json(markers))
    assert len(back) == 2
    for a, b in zip(markers, back):
        assert a.old_root == b.old_root and a.new_root == b.new_root
        assert a.old_point == b.old_point and a.new_point == b.new_point


def test_snap_transfer_markers(q):
    old, new = grid(q), grid(q, scale=2.0)
    markers = [q.TransferMarker((0.3, 0.3, 1.0), (1.0, 1.0, 0.0)), q.TransferMarker((0, 0, 0), (0, 0, 0))]
    markers[1].new_root = q.StrandRoot(0, 0.5, 0.25)
    snapped = q.snap_transfer_markers(markers, old, new)
    assert markers[0].old_root.face == -1 and markers[0].old_point == (0.3, 0.3, 1.0)
    assert snapped[0].old_root.face >= 0 and tuple(snapped[0].old_point) == pytest.approx((0.3, 0.3, 0.0))
    # A rooted side moves onto the surface at its root.
    assert snapped[1].new_root == q.StrandRoot(0, 0.5, 0.25)
    assert tuple(snapped[1].new_point) == pytest.approx((0.25, 0.125, 0.0))


def test_similarity(q):
    p = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)]
    doubled = [tuple(2 * c for c in point) for point in p]
    s = q.fit_similarity(p, doubled)
    assert s.scale == pytest.approx(2.0)
    inverse = s.inverse()
    assert inverse.scale == pytest.approx(0.5)
    for a, b in zip(p, doubled):
        assert tuple(s.apply(a)) == pytest.approx(b, abs=1e-5)
        assert tuple(inverse.apply(b)) == pytest.approx(a, abs=1e-5)
    first, second = s.rotation, s.rotation
    assert first is not second and first == second and len(first) == 3
    first[0].x = 9.0
    assert s.rotation[0] != first[0]
    with pytest.raises(AttributeError):
        s.scale = 3.0
    with pytest.raises(AttributeError):
        s.translation = (1, 1, 1)
    with pytest.raises(TypeError):
        q.Similarity()


def test_fit_similarity_errors(q):
    three, four = [(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)]
    with pytest.raises(ValueError, match="^fitSimilarity: as many points on each side$"):
        q.fit_similarity(three, four)
    with pytest.raises(ValueError, match=r"^aligning by markers needs at least 3 marker pairs \(2 given\)$"):
        q.fit_similarity(three[:2], four[:2])
    with pytest.raises(ValueError, match="^the markers on the old scalp lie on one line"):
        q.fit_similarity([(0, 0, 0), (1, 0, 0), (2, 0, 0)], three)
    with pytest.raises(ValueError, match=r"^point buffer must be shaped \(n, 3\)$"):
        q.fit_similarity(np.zeros((3, 4)), three)
    with pytest.raises(ValueError, match="^point buffer length is not a multiple of 3$"):
        q.fit_similarity(three, np.zeros(7, dtype=np.float32))
    message = r"^expected a sequence of points \(Vec3 or 3 numbers\) or a float buffer shaped \(n, 3\)$"
    with pytest.raises(TypeError, match=message):
        q.fit_similarity(None, three)
    # The target list is read first.
    with pytest.raises(ValueError, match="multiple of 3"):
        q.fit_similarity(None, np.zeros(7, dtype=np.float32))


def test_mapping_construction_errors(q):
    old, new = grid(q), grid(q, scale=2.0)
    with pytest.raises(ValueError) as caught:
        q.ScalpMapping(old, new, "Closest")
    assert str(caught.value) == "transfer method 'Closest': closest, bounds, markersAlign, markersWarp or uv"
    with pytest.raises(ValueError) as caught:
        q.ScalpMapping(old, new, "markersAlign", pairs(q, SPREAD[:2]))
    assert str(caught.value) == (
        "transfer by markers needs at least 3 marker pairs (2 given): add pairs, a point on the old scalp and "
        "the same point on the new one")
    with pytest.raises(ValueError, match="^transfer: the old scalp has no faces$"):
        q.ScalpMapping(q.ScalpMesh(), q.ScalpMesh())
    with pytest.raises(ValueError, match="^transfer: the new scalp has no faces$"):
        q.ScalpMapping(old, q.ScalpMesh())
    with pytest.raises(ValueError, match="^transfer by UVs: the old scalp has no UVs$"):
        q.ScalpMapping(old, new, "uv")
    with pytest.raises(ValueError, match="^markers 1 and 2 are at one point of the old scalp: move or remove one$"):
        q.ScalpMapping(old, new, "markersAlign", pairs(q, [SPREAD[0]] + SPREAD[:2]))
    with pytest.raises(TypeError):
        q.ScalpMapping(None, new)
    with pytest.raises(TypeError):
        q.ScalpMapping(old, new, "closest", [1, 2])


def test_closest_mapping(q):
    old, new = grid(q), grid(q)
    mapping = q.ScalpMapping(old, new)
    assert mapping.method == "closest" and mapping.uv_misses == 0
    assert mapping.apply((0.3, 0.4, 5.0)) == (0.3, 0.4, 5.0) and mapping.unapply((1, 2, 3)) == (1, 2, 3)
    assert q.scalp_mapping_warnings(old, new, "closest", []) == []
    off = mapping.map(q.StrandRoot())
    assert off.target.root.face == -1 and off.target.position == (0, 0, 0) and off.mapped == (0, 0, 0)
    assert off.rotation == [q.Vec3(1, 0, 0), q.Vec3(0, 1, 0), q.Vec3(0, 0, 1)] and off.scale == 1.0
    hit = mapping.map(q.StrandRoot(0, 0.25, 0.25))
    assert hit.target.root.face == 0 and tuple(hit.target.position) == pytest.approx((0.0625, 0.0625, 0))
    target = hit.target
    del hit
    gc.collect()
    assert target.root.face == 0
    with pytest.raises(AttributeError):
        mapping.map_point((0, 0, 0)).scale = 2.0
    with pytest.raises(TypeError):
        q.MappedPoint()


def test_warp_falls_back_to_align(q):
    old, new = grid(q), grid(q, scale=2.0)
    markers = pairs(q, SPREAD)
    mapping = q.ScalpMapping(old, new, "markersWarp", markers)
    assert mapping.method == "markersAlign"
    warnings = q.scalp_mapping_warnings(old, new, "markersWarp", markers)
    assert len(warnings) == 1
    assert warnings[0].startswith("the warp needs 4 or more marker pairs spread off one plane (")
    assert warnings[0].endswith("): aligned by the markers instead")
    with pytest.raises(ValueError, match="^transfer method 'warp'"):
        q.scalp_mapping_warnings(old, new, "warp", markers)


def test_uv_mapping(q):
    old, new = grid(q, uvs=True), grid(q, scale=2.0, uvs=True)
    mapping = q.ScalpMapping(old, new, "uv")
    assert mapping.method == "uv" and mapping.apply((1, 2, 3)) == (1, 2, 3)
    landed = mapping.map(q.StrandRoot(5, 0.25, 0.25))
    expected = tuple(2 * c for c in old.position(q.StrandRoot(5, 0.25, 0.25)))
    assert tuple(landed.target.position) == pytest.approx(expected, abs=1e-5)
    back = mapping.back((1.0, 1.0, 0.0))
    assert tuple(back.position) == pytest.approx((0.5, 0.5, 0.0), abs=1e-5)
    assert mapping.uv_misses == 0


def test_mapping_keeps_meshes_alive(q):
    old, new = grid(q), grid(q, scale=2.0)
    mapping = q.ScalpMapping(from_mesh=old, to_mesh=new, method="markersAlign", markers=pairs(q, SPREAD),
                             keep_lengths=True)
    del old, new
    gc.collect()
    landed = mapping.map_point((0.5, 0.5, 0.0))
    assert tuple(landed.mapped) == pytest.approx((1.0, 1.0, 0.0), abs=1e-5)
    assert landed.scale == pytest.approx(2.0)
    assert tuple(mapping.unapply(mapping.apply((0.2, 0.3, 0.0)))) == pytest.approx((0.2, 0.3, 0.0), abs=1e-5)
