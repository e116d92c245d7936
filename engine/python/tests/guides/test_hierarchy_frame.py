import subprocess
import sys

import numpy as np
import pytest

THREE = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]


def test_constants(q):
    assert q.NO_GUIDE == 0 and q.NO_GROUP == 0
    assert type(q.NO_GUIDE) is int and type(q.NO_GROUP) is int


def test_enumerations_stay_in_their_class(q):
    assert int(q.MarkerSide.NEW) == 1
    assert q.MarkerSide.NEW != 1 and q.MarkerSide(1) == q.MarkerSide.NEW
    assert not hasattr(q, "OLD")
    with pytest.raises(TypeError):
        q.MarkerSide(2**31)


def test_classes_registered_in_order(q):
    names = ["TubeProfile", "GuideGroup", "HierarchyGuide", "ChildGenerationParams", "ScalpFit", "TransferMarker",
             "Similarity", "MappedPoint", "ScalpMapping", "MarkerSide", "MarkerPoint", "TransferMarkerEditor"]
    functions = ["tube_shapes", "tube_outline", "tube_shape_curve", "make_tube_shape", "builtin_tube_shape_points",
                 "transfer_markers_to_json", "transfer_markers_from_json", "snap_transfer_markers",
                 "transfer_methods", "fit_similarity", "scalp_mapping_warnings", "marker_requirement", "mirror_x",
                 "pick_marker_point"]
    for name in names + functions:
        assert hasattr(q, name), name
    keys = list(vars(q))
    order = [keys.index(n) for n in ["TubeProfile", "builtin_tube_shape_points", "GuideGroup", "ScalpFit",
                                      "scalp_mapping_warnings", "MarkerSide", "pick_marker_point", "NO_GUIDE",
                                      "NO_GROUP"]]
    assert order == sorted(order)


def test_point_lists(q):
    with pytest.raises(ValueError, match=r"^point buffer must be shaped \(n, 3\)$"):
        q.fit_similarity(np.zeros((3, 4), dtype=np.float32), THREE)
    with pytest.raises(ValueError, match="^point buffer length is not a multiple of 3$"):
        q.fit_similarity(np.zeros(7, dtype=np.float32), np.zeros(7, dtype=np.float32))
    message = r"^expected a sequence of points \(Vec3 or 3 numbers\) or a float buffer shaped \(n, 3\)$"
    for bad in (None, "abc", [(0, 0, 0), (1, 2)]):
        with pytest.raises(TypeError, match=message):
            q.fit_similarity(bad, THREE)
    similarity = q.fit_similarity(np.array(THREE, dtype=np.float64), [q.Vec3(*p) for p in THREE])
    assert similarity.scale == pytest.approx(1.0)


def test_single_points_take_tuples(q):
    assert q.ScalpFit().apply((1, 2, 3)) == (1, 2, 3)
    assert q.mirror_x([1.0, 2.0, 3.0]) == (-1, 2, 3)
    with pytest.raises(TypeError):
        q.mirror_x((1, 2))


def test_done_when_line():
    code = ("import quorvane_core as q; print(repr(q.TubeProfile()), q.tube_shapes(), "
            "len(q.tube_shape_curve([(0, 0), (1, 0), (1, 1), (0, 1)])))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert out.stdout == ("TubeProfile(shape='round', width=[0.1, 0.1], aspect=[1], twist=[0]) "
                          "['round', 'ribbon', 'teardrop', 'blade'] 64\n")
