/*
 * Exposes ScalpMesh to Python: construction, surface queries, per-corner UVs and colors, rest
 * pose, polygons and subdivision settings. Accessors on the mesh go through readable() or
 * changeable(), which ask the busy guard about its address before its data is touched. Mutators
 * turn Python input into C++ vectors first, ask the guard next and hand the vectors to the mesh
 * last, so input that cannot be converted leaves the mesh as it was. Engine calls that outlive the
 * interpreter lock take a private copy from scalpForCall instead of the caller's mesh.
 */
#include "scalp_mesh_binding.h"

#include "core/busy_guard.h"
#include "core/converters.h"
#include "core/held_init.h"
#include "core/required_object.h"
#include "core/value_casters.h"

#include <quorvane/scalp/subdivision.h>

#include <pybind11/stl.h>

#include <limits>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

constexpr const char* kClassDoc =
    "Triangulated scalp surface that strands and guides are rooted on. Points and triangles come from sequences or "
    "buffers ((n, 3) floats; flat or (m, 3) ints). Do not mutate a mesh after handing it to a Groom or "
    "ExternalInputs: its hash was taken then.";

// A mesh its caller keeps that a call reads without the lock (a session's
// scalp or colliders, a mapping's meshes, external inputs' scalp): it may be
// read from any thread meanwhile, and is changed from none, the call's own
// thread (a callable it runs) included.
const ScalpMesh& readable(const ScalpMesh& mesh) {
    requireFreeToRead(&mesh);
    return mesh;
}

// The counterpart of readable() for mutators. Call it after the Python arguments are converted:
// the conversion can run Python code, so a check made earlier could be out of date by the time the
// mesh changes.
ScalpMesh& changeable(ScalpMesh& mesh) {
    requireFreeToChange(&mesh);
    return mesh;
}

// Wraps a const member function in a lambda that asks the guard first, for plain accessors that
// need no argument handling. Binding the member pointer directly would skip that check. Args keeps
// the method's own parameter types, references included, and std::forward passes them on
// unchanged.
template <typename Result, typename... Args>
auto reading(Result (ScalpMesh::*method)(Args...) const) {
    return [method](const ScalpMesh& self, Args... args) -> Result {
        return (readable(self).*method)(std::forward<Args>(args)...);
    };
}

// As reading(), for members that modify the mesh. Args are already converted by pybind11 when the
// lambda runs, so no argument conversion comes between the guard check and the change.
template <typename Result, typename... Args>
auto changing(Result (ScalpMesh::*method)(Args...)) {
    return [method](ScalpMesh& self, Args... args) -> Result {
        return (changeable(self).*method)(std::forward<Args>(args)...);
    };
}

// The engine reads the triangle list at root.face unchecked.
void requireTriangle(const ScalpMesh& mesh, int64_t face) {
    // The sign is tested before the cast because a negative face would turn into a huge unsigned
    // value. With 2 triangles, faces 0 and 1 pass, while -1 and 2 raise IndexError.
    if (face < 0 || static_cast<uint64_t>(face) >= mesh.triangles.size()) {
        throw py::index_error("triangle index out of range");
    }
}

// A new SurfacePoint: face -1 and zeros when nothing was found.
SurfacePoint answer(const SurfacePoint& found) {
    // A negative face marks a miss, whatever the other fields hold. A miss is rebuilt from a
    // default SurfacePoint, so Python sees the same result for each one and no leftovers of the
    // search.
    if (found.root.face >= 0) return found;
    SurfacePoint none;
    none.root.face = -1;
    return none;
}

// Builds a new Python list by passing each item through row, whose result is appended. The list is
// detached from the mesh: editing it in Python changes nothing here.
template <typename T, typename F>
py::list rowsToList(const std::vector<T>& rows, F&& row) {
    py::list list;
    for (const T& item : rows) list.append(row(item));
    return list;
}

py::list rgbaList(const Rgba& c) { return py::cast(std::vector<float>{c.r, c.g, c.b, c.a}); }

void addConstructionAndQueries(ScalpMeshClass& cls) {
    cls.def(initHeld<ScalpMesh>());
    cls.def(initHeld([](py::object points, py::object triangles) {
                // Two named locals fix the order of reading, which C++ leaves open for the
                // arguments of one call. Triangles are converted first, so when both inputs are
                // bad the error is the one about triangles.
                std::vector<ScalpMesh::Triangle> readTriangleList = readTriangles(triangles);
                std::vector<Vec3f> readPointList = readPoints(points);
                return std::make_shared<ScalpMesh>(std::move(readPointList), std::move(readTriangleList));
            }),
            py::arg("points"), py::arg("triangles"));
    cls.def_property_readonly("point_count", [](const ScalpMesh& self) { return readable(self).points.size(); })
        .def_property_readonly("triangle_count", [](const ScalpMesh& self) { return readable(self).triangles.size(); })
        .def_property_readonly(
            "points", [](const ScalpMesh& self) { return pointsToList(readable(self).points); },
            "Vertex positions as a list of Vec3.")
        .def_property_readonly(
            "triangles",
            [](const ScalpMesh& self) {
                return rowsToList(readable(self).triangles, [](const ScalpMesh::Triangle& t) {
                    // pybind11 turns a std::vector into a Python list, so a triangle arrives as
                    // [a, b, c].
                    return py::cast(std::vector<int32_t>{t[0], t[1], t[2]});
                });
            },
            "Triangles as a list of (a, b, c) index tuples.");
    addScalpMeshViews(cls);
    cls.def_property_readonly("total_area", [](const ScalpMesh& self) { return readable(self).totalArea; })
        .def(
            "contains",
            [](const ScalpMesh& self, const StrandRoot* root) { return readable(self).contains(requiredObject(root)); },
            py::arg("root"), "Whether a root lies on a valid triangle of this mesh.")
        .def(
            "position",
            [](const ScalpMesh& self, const StrandRoot* given) {
                const StrandRoot& root = requiredObject(given);
                // The face must be checked before positionAt, which indexes the triangle list
                // without a check of its own. The guard check made here also covers the direct use
                // of self on the next line.
                requireTriangle(readable(self), root.face);
                return self.positionAt(root);
            },
            py::arg("root"), "World position of a root.")
        .def(
            "normal",
            [](const ScalpMesh& self, const StrandRoot* given) {
                const StrandRoot& root = requiredObject(given);
                requireTriangle(readable(self), root.face);
                return self.normalAt(root);
            },
            py::arg("root"), "Smooth normal at a root.")
        .def(
            "closest_point",
            [](const ScalpMesh& self, const Vec3f* point, float maxDistance) {
                // The default max_distance is infinity, so without an argument the search has no
                // distance limit. answer() gives a miss its uniform form.
                return answer(readable(self).closestPoint(requiredObject(point), maxDistance));
            },
            py::arg("point"), py::arg("max_distance") = std::numeric_limits<float>::infinity(),
            "Closest surface point (face -1 when nothing is within max_distance).")
        .def(
            "closest_point_brute_force",
            [](const ScalpMesh& self, const Vec3f* point) {
                return answer(readable(self).closestPointBruteForce(requiredObject(point)));
            },
            py::arg("point"))
        .def(
            "intersect_ray",
            [](const ScalpMesh& self, const Vec3f* givenOrigin, const Vec3f* givenDirection) -> py::object {
                const Vec3f& origin = requiredObject(givenOrigin);
                const Vec3f& direction = requiredObject(givenDirection);
                SurfacePoint hit;
                hit.root.face = -1;
                float t = 0.0f;
                // A miss returns None before hit and t are looked at, so callers test for None and
                // not for a face of -1 as they do with closest_point.
                if (!readable(self).intersectRay(origin, direction, &hit, &t)) return py::none();
                return py::make_tuple(hit, t);
            },
            py::arg("origin"), py::arg("direction"),
            "Nearest hit of the ray with the surface as (SurfacePoint, t), or None on a miss.")
        .def("content_hash", [](const ScalpMesh& self) { return readable(self).contentHash; })
        .def(
            "topology_hash", [](const ScalpMesh& self) { return readable(self).topologyHash; },
            "Hash of the triangle list alone.")
        .def("topology_fingerprint", reading(&ScalpMesh::topologyFingerprint),
             "What a groom file keeps of the scalp it was made on (scalp.topology): the point count and triangles.");
}

void addDecorations(ScalpMeshClass& cls) {
    cls.def(
           "set_corner_uvs",
           [](ScalpMesh& self, py::object uvs) {
               // The pairs are collected in a local vector before the guard is asked, since
               // walking a Python sequence may run its own code. Two triangles need 6 pairs, the
               // first 3 for triangle 0 and the rest for triangle 1.
               std::vector<ScalpMesh::Uv> read;
               for (const auto& pair : readFloatPairs(uvs)) read.emplace_back(pair[0], pair[1]);
               // Goes through replaceCornerUvs and not straight to setCornerUvs: a view from
               // corner_uvs_view may still point into the current array, which must outlive the
               // replacement.
               replaceCornerUvs(changeable(self), std::move(read));
           },
           py::arg("uvs"),
           "Per-corner UVs: 3 per triangle in triangle order, as (u, v) pairs or a flat/(n, 2) float buffer.")
        .def_property_readonly("has_uvs", reading(&ScalpMesh::hasUvs))
        .def_property_readonly("corner_uvs",
                               [](const ScalpMesh& self) {
                                   return rowsToList(readable(self).cornerUvs, [](const ScalpMesh::Uv& uv) {
                                       return py::cast(std::vector<float>{uv.x, uv.y});
                                   });
                               })
        .def(
            "uv_at",
            [](const ScalpMesh& self, const StrandRoot* given) {
                const StrandRoot& root = requiredObject(given);
                // Unlike position and normal, a root outside the mesh raises nothing here:
                // contains() is tested first and a default Uv is returned. The test also keeps
                // uvAt from being called with a face the mesh lacks.
                const ScalpMesh::Uv uv = readable(self).contains(root) ? self.uvAt(root) : ScalpMesh::Uv();
                return std::vector<float>{uv.x, uv.y};
            },
            py::arg("root"), "UV at a root ((0, 0) without UVs).")
        .def(
            "set_corner_colors",
            [](ScalpMesh& self, const std::string& name, py::object colors) {
                std::vector<Rgba> read;
                for (const auto& quad : readFloatQuads(colors))
                    read.push_back(Rgba{quad[0], quad[1], quad[2], quad[3]});
                changeable(self).setColorSet(name, std::move(read));
            },
            py::arg("name"), py::arg("colors"), "A named color set: 3 RGBA corners per triangle.")
        .def("has_color_set", reading(&ScalpMesh::hasColorSet), py::arg("name"))
        .def(
            "color_at",
            [](const ScalpMesh& self, const std::string& name, const StrandRoot* given) {
                const StrandRoot& root = requiredObject(given);
                // The same rule as uv_at: a root that is not on the mesh yields a default Rgba
                // instead of an IndexError.
                return rgbaList(readable(self).contains(root) ? self.colorAt(name, root) : Rgba{});
            },
            py::arg("name"), py::arg("root"), "RGBA of a color set at a root (zeros if absent).")
        .def("color_set_names", reading(&ScalpMesh::colorSetNames))
        .def(
            "corner_colors",
            [](const ScalpMesh& self, const std::string& name) -> py::object {
                // A null pointer means there is no set of that name and becomes None, so a missing
                // set can be told from one that is present but empty.
                const std::vector<Rgba>* colors = readable(self).colorSet(name);
                if (!colors) return py::none();
                return rowsToList(*colors, rgbaList);
            },
            py::arg("name"))
        .def(
            "set_rest_points",
            [](ScalpMesh& self, py::object points) {
                // None is mapped to an empty vector, the value that clears the rest pose, and so
                // never reaches readPoints.
                std::vector<Vec3f> read = points.is_none() ? std::vector<Vec3f>() : readPoints(points);
                changeable(self).setRestPoints(std::move(read));
            },
            py::arg("points"), "The same vertices in an undeformed pose (None or empty clears).")
        .def_property_readonly("has_rest", reading(&ScalpMesh::hasRest))
        .def_property_readonly("rest_points",
                               [](const ScalpMesh& self) { return pointsToList(readable(self).restPoints); })
        .def(
            "rest_triangle_area",
            [](const ScalpMesh& self, uint64_t triangle) {
                // The parameter is unsigned, so pybind11 already refuses a negative index with a
                // TypeError and only the upper bound is left to test.
                if (triangle >= readable(self).triangles.size()) throw py::index_error("triangle index out of range");
                return self.restTriangleArea(triangle);
            },
            py::arg("triangle"))
        .def("rest_total_area", reading(&ScalpMesh::restTotalArea))
        .def(
            "rest_position_or",
            [](const ScalpMesh& self, const StrandRoot* root, const Vec3f* fallback) {
                return readable(self).restPositionOr(requiredObject(root), requiredObject(fallback));
            },
            py::arg("root"), py::arg("fallback"))
        .def(
            "with_points",
            [](const ScalpMesh& self, py::object points) {
                std::vector<Vec3f> read = readPoints(points);
                // The result is a new mesh with its own storage. This one is only read, so the
                // read guard is enough even though positions differ in the result.
                return std::make_shared<ScalpMesh>(readable(self).withPoints(std::move(read)));
            },
            py::arg("points"), "The same topology, UVs, color sets and rest pose with new positions.")
        .def("set_polygons", changing(&ScalpMesh::setPolygons), py::arg("triangles_per_polygon"),
             "The host's polygons the triangles came from: polygon i made the next counts[i] triangles (what "
             "Catmull-Clark refines; empty: every triangle a face).")
        .def_property_readonly("polygons", [](const ScalpMesh& self) { return readable(self).trianglesPerPolygon; })
        .def("set_render_subdivision", changing(&ScalpMesh::setRenderSubdivision), py::arg("levels"),
             py::arg("source") = std::string(),
             "The Catmull-Clark levels a renderer refines this mesh by: what match render takes.")
        .def_property_readonly("render_subdivision",
                               [](const ScalpMesh& self) { return readable(self).renderSubdivision; })
        .def_property_readonly("render_subdivision_from",
                               [](const ScalpMesh& self) { return readable(self).renderSubdivisionFrom; })
        .def_property_readonly(
            "subdivision_level", [](const ScalpMesh& self) { return readable(self).subdivisionLevel; },
            "Levels this mesh was refined by (0: a cage).")
        .def("__repr__", [](const ScalpMesh& self) {
            return "<ScalpMesh points=" + std::to_string(readable(self).points.size()) +
                   " triangles=" + std::to_string(self.triangles.size()) + ">";
        });
}

}  // namespace

// The class must exist before the two helpers add members to it, and they extend the same cls
// object. subdivide_scalp is a module function, registered after the class its signature names.
void bindScalpMesh(py::module_& module) {
    ScalpMeshClass cls(module, "ScalpMesh", kClassDoc);
    addConstructionAndQueries(cls);
    addDecorations(cls);
    module.def(
        "subdivide_scalp",
        [](const std::shared_ptr<ScalpMesh>& cage, int32_t levels) {
            // The class is registered with a non-const shared_ptr holder, so the const result has
            // to be cast before pybind11 can return it. For level 0 the pointer is the cage's own,
            // and Python gets back the very object it passed in, not a copy.
            return std::const_pointer_cast<ScalpMesh>(subdivideScalp(cage, levels));
        },
        py::arg("cage"), py::arg("levels"),
        "The mesh refined by `levels` (0 to 3) of Catmull-Clark (subdivision): the cage itself for 0.");
}

std::shared_ptr<const ScalpMesh> scalpForCall(const ScalpMesh* source) {
    if (!source) return nullptr;
    // A full copy is made on each call, so its cost grows with the mesh. Make it while the
    // interpreter lock is still held, as the source may change once it is released.
    return std::make_shared<const ScalpMesh>(*source);
}

}  // namespace quorvane::py_bind
