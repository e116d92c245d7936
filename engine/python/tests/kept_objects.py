"""Every method of the classes whose objects a binding keeps from its caller and reads later without the interpreter
lock (guide sets, scalp meshes, texture paints, a strand set's instances), each called with arguments that work on an object nothing holds; and
the refusals a held one answers with."""
import os
import types

READS, CHANGES = "reads", "changes"


def held_elsewhere(noun, call, verb="reads"):
    return "RuntimeError: {} is busy in another thread: {} {} it".format(noun, call, verb)


def held_here(noun, call):
    return "RuntimeError: {} is busy in a call on this thread: {} reads it, and a callable it runs may not change " \
           "it".format(noun, call)


def outcome(call):
    """None when the call returns, else '<error type>: <message>'."""
    try:
        call()
    except Exception as error:
        return type(error).__name__ + ": " + str(error)
    return None


def spare(q, scratch):
    """What the methods are called with: a guide, a mesh nothing holds, a root on face 0, a file to save to."""
    from hierarchy_fixtures import grid_scalp, standing

    s = types.SimpleNamespace(q=q)
    s.guide = q.Guide(7, standing(0.2, 0.2))
    s.free_mesh = grid_scalp(q, n=2)
    s.root = q.StrandRoot()
    s.root.face, s.root.u, s.root.v = 0, 0.25, 0.25
    s.png = os.path.join(scratch, "paint.png")
    s.free_strands = q.StrandSet()
    s.free_strands.add_strand(1, [(0, 0, 0), (0, 0, 1)])
    return s


GUIDE_SET = {
    "__init__": (READS, lambda g, s: s.q.GuideSet(g)),
    "__len__": (READS, lambda g, s: len(g)),
    "__repr__": (READS, lambda g, s: repr(g)),
    "content_hash": (READS, lambda g, s: g.content_hash()),
    "empty": (READS, lambda g, s: g.empty),
    "guide": (READS, lambda g, s: g.guide(0)),
    "guides": (READS, lambda g, s: g.guides),
    "size": (READS, lambda g, s: g.size),
    "add": (CHANGES, lambda g, s: g.add(90001, [(0, 0, 0), (0, 0, 1)])),
    "orient_and_root": (CHANGES, lambda g, s: g.orient_and_root(s.free_mesh)),
    "root_on_mesh": (CHANGES, lambda g, s: g.root_on_mesh(s.free_mesh)),
    "set_attribute": (CHANGES, lambda g, s: g.set_attribute(0, "clump", 0.5)),
    "set_guide": (CHANGES, lambda g, s: g.set_guide(0, s.guide)),
    "set_points": (CHANGES, lambda g, s: g.set_points(0, [(0, 0, 0), (0, 0, 0.5)])),
}


def _corners(m):
    return len(m.triangles) * 3


SCALP_MESH = {
    "__repr__": (READS, lambda m, s: repr(m)),
    "closest_point": (READS, lambda m, s: m.closest_point((0.1, 0.1, 0.5))),
    "closest_point_brute_force": (READS, lambda m, s: m.closest_point_brute_force((0.1, 0.1, 0.5))),
    "color_at": (READS, lambda m, s: m.color_at("c", s.root)),
    "color_set_names": (READS, lambda m, s: m.color_set_names()),
    "contains": (READS, lambda m, s: m.contains(s.root)),
    "content_hash": (READS, lambda m, s: m.content_hash()),
    "corner_colors": (READS, lambda m, s: m.corner_colors("c")),
    "corner_uvs": (READS, lambda m, s: m.corner_uvs),
    "corner_uvs_view": (READS, lambda m, s: m.corner_uvs_view()),
    "has_color_set": (READS, lambda m, s: m.has_color_set("c")),
    "has_rest": (READS, lambda m, s: m.has_rest),
    "has_uvs": (READS, lambda m, s: m.has_uvs),
    "intersect_ray": (READS, lambda m, s: m.intersect_ray((0.1, 0.1, 5), (0, 0, -1))),
    "normal": (READS, lambda m, s: m.normal(s.root)),
    "point_count": (READS, lambda m, s: m.point_count),
    "points": (READS, lambda m, s: m.points),
    "points_view": (READS, lambda m, s: m.points_view()),
    "polygons": (READS, lambda m, s: m.polygons),
    "position": (READS, lambda m, s: m.position(s.root)),
    "render_subdivision": (READS, lambda m, s: m.render_subdivision),
    "render_subdivision_from": (READS, lambda m, s: m.render_subdivision_from),
    "rest_points": (READS, lambda m, s: m.rest_points),
    "rest_position_or": (READS, lambda m, s: m.rest_position_or(s.root, (0, 0, 0))),
    "rest_total_area": (READS, lambda m, s: m.rest_total_area()),
    "rest_triangle_area": (READS, lambda m, s: m.rest_triangle_area(0)),
    "subdivision_level": (READS, lambda m, s: m.subdivision_level),
    "topology_fingerprint": (READS, lambda m, s: m.topology_fingerprint()),
    "topology_hash": (READS, lambda m, s: m.topology_hash()),
    "total_area": (READS, lambda m, s: m.total_area),
    "triangle_count": (READS, lambda m, s: m.triangle_count),
    "triangles": (READS, lambda m, s: m.triangles),
    "triangles_view": (READS, lambda m, s: m.triangles_view()),
    "uv_at": (READS, lambda m, s: m.uv_at(s.root)),
    "with_points": (READS, lambda m, s: m.with_points(m.points)),
    "set_corner_colors": (CHANGES, lambda m, s: m.set_corner_colors("c", [(1, 0, 0, 1)] * _corners(m))),
    "set_corner_uvs": (CHANGES, lambda m, s: m.set_corner_uvs([(0.5, 0.5)] * _corners(m))),
    "set_polygons": (CHANGES, lambda m, s: m.set_polygons([])),
    "set_render_subdivision": (CHANGES, lambda m, s: m.set_render_subdivision(0)),
    "set_rest_points": (CHANGES, lambda m, s: m.set_rest_points(None)),
}

INSTANCE_SET = {
    "__len__": (READS, lambda i, s: len(i)),
    "content_hash": (READS, lambda i, s: i.content_hash()),
    "empty": (READS, lambda i, s: i.empty),
    "instances": (CHANGES, lambda i, s: setattr(i.instances[0], "scale", 2.0)),
    "materials": (CHANGES, lambda i, s: setattr(i, "materials", i.materials + ["m"])),
    "prototypes": (CHANGES, lambda i, s: setattr(i, "prototypes", i.prototypes + ["p"])),
    "prototype_index": (CHANGES, lambda i, s: i.prototype_index("q")),
    "append": (CHANGES, lambda i, s: i.append(s.q.InstanceSet())),
    "resolve": (READS, lambda i, s: i.resolve(s.free_strands)),
    "Instance": (READS, lambda i, s: i.Instance()),
    "Placed": (READS, lambda i, s: i.Placed),
}

TEXTURE_PAINT = {
    "channels": (READS, lambda p, s: p.channels),
    "height": (READS, lambda p, s: p.height),
    "save": (READS, lambda p, s: p.save(s.png, 0)),
    "values": (READS, lambda p, s: p.values()),
    "width": (READS, lambda p, s: p.width),
}

NOUNS = {"GuideSet": "the guide set", "ScalpMesh": "the scalp mesh", "TexturePaint": "the texture paint"}
METHODS = {"GuideSet": GUIDE_SET, "ScalpMesh": SCALP_MESH, "TexturePaint": TEXTURE_PAINT, "InstanceSet": INSTANCE_SET}
# Constructors that make an object of their own from other things, not from one of the class.
NOT_ON_AN_OBJECT = {"ScalpMesh": {"__init__"}, "TexturePaint": {"__init__"}, "InstanceSet": {"__init__"}}


def members(q, kind):
    """A class's methods and properties as the tables name them (its own dunders among them)."""
    cls = getattr(q, kind)
    own = {"__init__", "__len__", "__repr__"}
    names = {name for name in dir(cls) if not name.startswith("__") or (name in own and name in vars(cls))}
    return names - NOT_ON_AN_OBJECT.get(kind, set())
