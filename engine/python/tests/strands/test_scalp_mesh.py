import re

import pytest

TRIANGLE_POINTS = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]


@pytest.fixture
def tri(q):
    return q.ScalpMesh(TRIANGLE_POINTS, [0, 1, 2])


def test_surface_point(q):
    point = q.SurfacePoint()
    assert repr(point) == "SurfacePoint(face=-1, position=(0, 0, 0))"
    assert not point.valid
    point.position.x = 2.5
    assert point.position == (2.5, 0, 0)
    point.root = q.StrandRoot(3)
    assert point.valid
    point.root.face = -2
    assert not point.valid
    point.normal = (0, 0, 1)
    point.position = q.Vec3(1234567.0, 0.5, 2.0)
    assert repr(point) == "SurfacePoint(face=-2, position=(1.23457e+06, 0.5, 2))"


def test_empty_mesh(q):
    mesh = q.ScalpMesh()
    assert repr(mesh) == "<ScalpMesh points=0 triangles=0>"
    assert mesh.content_hash() == 0 and mesh.topology_hash() == 0
    assert mesh.topology_fingerprint() != 0
    missed = mesh.closest_point((1, 2, 3))
    assert missed.root.face == -1 and missed.position == (0, 0, 0) and missed.normal == (0, 0, 0)
    assert mesh.intersect_ray((0, 0, 1), (0, 0, -1)) is None


def test_one_triangle_queries(q, tri):
    assert tri.total_area == 0.5
    root = q.StrandRoot(0, 0.25, 0.5)
    assert tri.position(root) == (0.25, 0.5, 0)
    assert tri.normal(root) == (0, 0, 1)
    assert tri.contains(root) and not tri.contains(q.StrandRoot(1))
    hit = tri.closest_point((0.2, 0.2, 5))
    assert hit.root.face == 0 and tuple(hit.position) == pytest.approx((0.2, 0.2, 0))
    assert hit.root.u == pytest.approx(0.2) and hit.root.v == pytest.approx(0.2)
    assert hit.normal == (0, 0, 1)
    assert tri.closest_point((0.2, 0.2, 5), max_distance=1.0).root.face == -1
    assert tri.closest_point_brute_force((0.2, 0.2, 5)).root.face == 0
    ray = tri.intersect_ray((0.2, 0.2, 1), (0, 0, -2))
    assert isinstance(ray, tuple) and ray[1] == 0.5 and ray[0].root.face == 0
    assert tri.intersect_ray((0.2, 0.2, 1), (0, 0, 1)) is None
    assert tri.points == [(0, 0, 0), (1, 0, 0), (0, 1, 0)] and tri.triangles == [[0, 1, 2]]
    assert repr(tri) == "<ScalpMesh points=3 triangles=1>"


@pytest.mark.parametrize("face", [-1, 1, 5])
def test_roots_off_the_mesh_raise(q, tri, face):
    root = q.StrandRoot(face)
    for query in (tri.position, tri.normal):
        with pytest.raises(IndexError, match="^triangle index out of range$"):
            query(root)
    assert tri.uv_at(root) == [0.0, 0.0]
    assert tri.color_at("a", root) == [0.0, 0.0, 0.0, 0.0]
    assert tri.rest_position_or(root, (7, 8, 9)) == (7, 8, 9)


def test_rest_triangle_area_checks_its_index(tri):
    assert tri.rest_triangle_area(0) == 0.5
    for triangle in (1, 5):
        with pytest.raises(IndexError, match="^triangle index out of range$"):
            tri.rest_triangle_area(triangle)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        tri.rest_triangle_area(-1)


def test_construction_errors(q):
    with pytest.raises(IndexError, match="^ScalpMesh: triangle index out of range$"):
        q.ScalpMesh(TRIANGLE_POINTS, [0, 1, 3])
    message = "expected triangle indices: a flat sequence or buffer of ints, or a sequence of 3-tuples"
    with pytest.raises(TypeError, match="^" + re.escape(message) + "$"):
        q.ScalpMesh(None, None)
    tri = q.ScalpMesh(TRIANGLE_POINTS, [0, 1, 2])
    with pytest.raises(TypeError, match="incompatible function arguments"):
        q.subdivide_scalp(5, 1)


def test_uvs_and_colors(q, tri):
    tri.set_corner_uvs([(0, 0), (1, 0), (0, 1)])
    assert tri.has_uvs and tri.uv_at(q.StrandRoot(0, 0.25, 0.5)) == [0.25, 0.5]
    assert tri.corner_uvs == [[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]
    with pytest.raises(ValueError, match="^ScalpMesh: expected one UV per triangle corner$"):
        tri.set_corner_uvs([(0, 0), (1, 0)])
    assert tri.has_uvs
    tri.set_corner_uvs([])
    assert not tri.has_uvs and tri.uv_at(q.StrandRoot(0, 0.25, 0.5)) == [0.0, 0.0]

    with pytest.raises(ValueError, match="^ScalpMesh: expected one color per triangle corner$"):
        tri.set_corner_colors("a", [])
    before = tri.content_hash()
    tri.set_corner_colors("b", [(1, 0, 0, 1)] * 3)
    tri.set_corner_colors("a", [(0, 0, 1, 1), (0, 0, 1, 1), (0, 1, 1, 1)])
    assert tri.color_set_names() == ["a", "b"] and tri.has_color_set("b")
    assert tri.content_hash() != before
    assert tri.color_at("a", q.StrandRoot(0, 0, 1)) == [0.0, 1.0, 1.0, 1.0]
    assert tri.color_at("c", q.StrandRoot(0)) == [0.0] * 4 and tri.corner_colors("c") is None
    assert tri.corner_colors("b") == [[1.0, 0.0, 0.0, 1.0]] * 3


def test_rest_points(q, tri):
    tri.set_rest_points([(0, 0, 0), (2, 0, 0), (0, 2, 0)])
    assert tri.has_rest and tri.rest_total_area() == 2.0 and tri.rest_triangle_area(0) == 2.0
    assert tri.rest_position_or(q.StrandRoot(0, 0.5, 0), (9, 9, 9)) == (1, 0, 0)
    with pytest.raises(ValueError, match="^ScalpMesh: rest points must match the mesh's point count$"):
        tri.set_rest_points([(0, 0, 0)])
    for clear in (None, []):
        tri.set_rest_points([(0, 0, 0), (2, 0, 0), (0, 2, 0)])
        tri.set_rest_points(clear)
        assert not tri.has_rest and tri.rest_points == []
        assert tri.rest_total_area() == tri.total_area
        assert tri.rest_position_or(q.StrandRoot(0), (9, 9, 9)) == (9, 9, 9)


def test_polygons_and_render_subdivision(q):
    quad = q.ScalpMesh([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [(0, 1, 2), (0, 2, 3)])
    before = quad.content_hash()
    with pytest.raises(ValueError, match="^ScalpMesh: a polygon with a negative triangle count$"):
        quad.set_polygons([1, -1])
    with pytest.raises(ValueError, match=re.escape("ScalpMesh: the polygons' triangles (3) are not the mesh's (2)")):
        quad.set_polygons([3])
    quad.set_polygons([2])
    assert quad.polygons == [2] and quad.content_hash() == before
    quad.set_polygons([])
    assert quad.polygons == []
    with pytest.raises(TypeError):
        quad.set_polygons("2")

    quad.set_render_subdivision(-2)
    assert quad.render_subdivision == 0 and quad.render_subdivision_from == ""
    quad.set_render_subdivision(0, "maya")
    assert quad.render_subdivision_from == "maya" and quad.content_hash() == before
    quad.set_render_subdivision(2, "maya")
    assert quad.render_subdivision == 2 and quad.content_hash() != before


def test_polygons_message_for_one_triangle(tri):
    with pytest.raises(ValueError, match=re.escape("ScalpMesh: the polygons' triangles (2) are not the mesh's (1)")):
        tri.set_polygons([2])


def test_subdivide_scalp(q):
    quad = q.ScalpMesh([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [(0, 1, 2), (0, 2, 3)])
    quad.set_polygons([2])
    assert q.subdivide_scalp(quad, 0) is quad and q.subdivide_scalp(quad, -4) is quad
    assert q.subdivide_scalp(None, 2) is None
    empty = q.ScalpMesh()
    assert q.subdivide_scalp(empty, 2) is empty
    fine = q.subdivide_scalp(quad, 9)
    assert fine.subdivision_level == 3 and quad.subdivision_level == 0
    assert fine.triangle_count > quad.triangle_count
    assert q.subdivide_scalp(quad, 1) is not q.subdivide_scalp(quad, 1)


def test_with_points_keeps_decorations(q, tri):
    tri.set_corner_uvs([(0, 0), (1, 0), (0, 1)])
    tri.set_corner_colors("a", [(1, 1, 1, 1)] * 3)
    tri.set_rest_points(TRIANGLE_POINTS)
    tri.set_polygons([1])
    tri.set_render_subdivision(1, "s")
    moved = tri.with_points([(0, 0, 1), (2, 0, 1), (0, 2, 1)])
    assert moved is not tri and moved.total_area == 2.0 and tri.total_area == 0.5
    assert moved.topology_hash() == tri.topology_hash()
    assert moved.topology_fingerprint() == tri.topology_fingerprint()
    assert moved.corner_uvs == tri.corner_uvs and moved.color_set_names() == ["a"]
    assert moved.rest_points == tri.rest_points and moved.polygons == [1]
    assert moved.render_subdivision == 1 and moved.render_subdivision_from == "s"
    assert tri.points == [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
    with pytest.raises(ValueError, match="^ScalpMesh: new points must match the mesh's point count$"):
        tri.with_points(TRIANGLE_POINTS + [(1, 1, 1)])


def test_views(q, tri):
    points = tri.points_view()
    assert points.shape == (3, 3) and points.format == "f" and points.readonly and points.owner is tri
    triangles = tri.triangles_view()
    assert triangles.shape == (1, 3) and triangles.format == "i" and triangles.tolist() == [(0, 1, 2)]
    assert tri.corner_uvs_view().shape == (0, 2)
    assert memoryview(points).tolist()[1] == [1.0, 0.0, 0.0]
    with pytest.raises(TypeError):
        memoryview(points)[0, 0] = 5.0


def test_uv_view_keeps_the_uvs_it_shows(q, tri):
    tri.set_corner_uvs([(0, 0), (1, 0), (0, 1)])
    view = tri.corner_uvs_view()
    again = tri.corner_uvs_view()
    with pytest.raises(ValueError):
        tri.set_corner_uvs([(0, 0)])
    assert view.tolist() == [(0, 0), (1, 0), (0, 1)]
    tri.set_corner_uvs([(0.5, 0.5)] * 3)
    junk = [bytearray(24) for _ in range(1000)]
    assert view.tolist() == [(0, 0), (1, 0), (0, 1)] and again.tolist() == view.tolist()
    fresh = tri.corner_uvs_view()
    tri.set_corner_uvs([])
    assert fresh.tolist() == [(0.5, 0.5)] * 3 and tri.corner_uvs_view().shape == (0, 2)
    del junk


def test_numpy_grid_session(q):
    np = pytest.importorskip("numpy")
    n = 10
    xs, ys = np.meshgrid(np.arange(n + 1, dtype=np.float32), np.arange(n + 1, dtype=np.float32))
    points = np.stack([xs.ravel(), ys.ravel(), np.zeros((n + 1) ** 2, np.float32)], axis=1)
    triangles = []
    for j in range(n):
        for i in range(n):
            a = j * (n + 1) + i
            triangles += [(a, a + 1, a + n + 2), (a, a + n + 2, a + n + 1)]
    triangles = np.array(triangles, dtype=np.int32)
    assert points.shape == (121, 3) and triangles.shape == (200, 3)
    mesh = q.ScalpMesh(points, triangles)
    uvs = points[triangles.ravel(), :2] / n
    mesh.set_corner_uvs(uvs)
    mesh.set_polygons([2] * 100)
    assert mesh.total_area == pytest.approx(100.0)
    assert np.array_equal(np.asarray(mesh.points_view()), points)
    assert np.array_equal(np.asarray(mesh.triangles_view()), triangles)
    assert np.allclose(np.asarray(mesh.corner_uvs_view()), uvs)
    assert q.subdivide_scalp(mesh, 1).subdivision_level == 1
    guides = q.GuideSet()
    for k in range(9):
        x, y = 1 + k % 3 * 4, 1 + k // 3 * 4
        guides.add(k, [(x, y, 3), (x, y, 2), (x, y, 1), (x, y, 0)])
    guides.orient_and_root(mesh)
    for guide in guides.guides:
        assert guide.points[0][2] == 0 and guide.points[-1][2] == 3 and mesh.contains(guide.root)
