import math

import pytest

ROWS = [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [5, 6, 7, 1]]


def strands(q, n):
    s = q.StrandSet()
    for i in range(n):
        s.add_strand(i, [(i, 0, 0), (i, 1, 0), (i, 2, 0)], [0.1, 0.2, 0.3])
    return s


def test_defaults(q):
    camera, settings, plan = q.LodCamera(), q.LodSettings(), q.LodPlan()
    assert camera.matrix == [[1.0 if r == c else 0.0 for c in range(4)] for r in range(4)]
    assert camera.tan_half_fov_x == pytest.approx(0.414) and camera.tan_half_fov_y == pytest.approx(0.311)
    assert (settings.distance, settings.frustum, settings.backface) == (False, False, False)
    assert (settings.near_distance, settings.far_distance, settings.backface_angle) == (10.0, 100.0, 20.0)
    assert settings.min_density == pytest.approx(0.1) and settings.margin == pytest.approx(0.1)
    assert settings.width_compensation == 1.0
    assert (plan.kept, plan.width_scale, plan.culled, plan.thinned, plan.backfacing) == ([], [], 0, 0, 0)


@pytest.mark.parametrize(
    "value",
    [ROWS, [x for row in ROWS for x in row], [[1, 0, 0, 0, 0, 1, 0, 0], [0, 0, 1, 0, 5, 6, 7, 1], [], []]],
)
def test_matrix_forms(q, value):
    camera = q.LodCamera()
    camera.matrix = value
    assert camera.matrix == ROWS


class FreshItems:
    """A sequence that makes each item anew when asked (as numpy rows and
    scalars are), so nothing else holds it while the binding reads it."""

    def __init__(self, items):
        self.items = items

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        item = self.items[i]
        if isinstance(item, list):
            return FreshItems(item)
        return float(item) + 0.0


@pytest.mark.parametrize("value", [ROWS, [x for row in ROWS for x in row]])
def test_matrix_from_items_made_when_asked(q, value):
    camera = q.LodCamera()
    for _ in range(50):
        camera.matrix = FreshItems(value)
        assert camera.matrix == ROWS


def test_matrix_from_numpy(q):
    np = pytest.importorskip("numpy")
    camera = q.LodCamera()
    camera.matrix = np.array(ROWS, dtype=np.float32)
    assert camera.matrix == ROWS
    camera.matrix = np.arange(16, dtype=np.float64)
    assert camera.matrix[3] == [12, 13, 14, 15]


@pytest.mark.parametrize("value", [list(range(15)), [[1, 2, 3]] * 4, [1, 2, 3, 4]])
def test_matrix_needs_16_values(q, value):
    camera = q.LodCamera()
    with pytest.raises(ValueError) as error:
        camera.matrix = value
    assert str(error.value) == "matrix needs 16 values"
    assert camera.matrix[0] == [1, 0, 0, 0]


@pytest.mark.parametrize("value, type_name", [(None, "NoneType"), ("abcd" * 4, "str"), ([1] * 15 + ["x"], "str")])
def test_matrix_cast_errors(q, value, type_name):
    camera = q.LodCamera()
    with pytest.raises(RuntimeError) as error:
        camera.matrix = value
    assert str(error.value).startswith("Unable to cast Python instance of type <class '" + type_name + "'> to C++ type '?'")


def test_default_plan_keeps_everything(q):
    s = strands(q, 5)
    plan = q.plan_lod(s, q.LodCamera(), q.LodSettings())
    assert plan.kept == [0, 1, 2, 3, 4] and plan.width_scale == [1.0] * 5
    assert (plan.culled, plan.thinned, plan.backfacing) == (0, 0, 0)
    same = q.apply_lod(s, plan)
    assert same is not s and len(same) == 5 and same.widths == s.widths
    empty = q.plan_lod(q.StrandSet(), q.LodCamera(), q.LodSettings(), None)
    assert empty.kept == [] and empty.culled == 0
    settings = q.LodSettings()
    settings.backface = True
    assert isinstance(q.plan_lod(s, q.LodCamera(), settings, scalp=None), q.LodPlan)


def test_apply_lod_scales_and_orders(q):
    s = strands(q, 3)
    plan = q.LodPlan()
    plan.kept = [2, 0]
    plan.width_scale = [2.0, 1.0]
    out = q.apply_lod(s, plan)
    assert len(out) == 2 and out.widths == pytest.approx([0.2, 0.4, 0.6, 0.1, 0.2, 0.3])
    plan.kept = []
    plan.width_scale = []
    assert len(q.apply_lod(s, plan)) == 0
    with pytest.raises(TypeError):
        plan.kept = [1, "x"]
    assert plan.kept == []


@pytest.mark.parametrize("kept, scales", [([3], [1.0]), ([0, 1], [1.0]), ([2**40], [1.0])])
def test_apply_lod_refuses_a_plan_that_does_not_fit(q, kept, scales):
    plan = q.LodPlan()
    plan.kept = kept
    plan.width_scale = scales
    with pytest.raises(ValueError, match="the plan does not fit"):
        q.apply_lod(strands(q, 3), plan)


def test_class_arguments(q):
    # Another class fails the argument matching; None the reference conversion, with no message.
    with pytest.raises(TypeError):
        q.plan_lod(q.StrandSet(), q.LodSettings(), q.LodSettings())
    with pytest.raises(RuntimeError, match="^$"):
        q.plan_lod(q.StrandSet(), None, q.LodSettings())
