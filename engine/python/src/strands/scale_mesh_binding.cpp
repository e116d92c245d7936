/*
 * Turns the scales among a strand set's instances into one mesh for Python, exposes its arrays and
 * per-scale records read-only, and bakes it into image files. A script calls build_scale_mesh and
 * passes the result, with the skin it lies on, to bake_scale_maps. The build releases the
 * interpreter lock and therefore works on copies, while in the bake only the writing of files is
 * wrapped that way. The prototype functions need no mesh: they report the built-in names and the
 * meshes that a graph or parameter asks for beyond them.
 */
#include "scale_mesh_binding.h"

#include "core/collector_links.h"
#include "core/converters.h"
#include "core/finite_numbers.h"
#include "core/memory_short_writes.h"
#include "core/unlocked_waits.h"
#include "core/value_casters.h"
#include "scalp_mesh_binding.h"
#include "strand_set_binding.h"

#include <quorvane/foundation/instance_set.h>
#include <quorvane/scales/scale_maps.h>
#include <quorvane/scales/scale_plates.h>
#include <quorvane/scales/scales.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using Scale = ScaleMesh::Scale;

// Converts each value with `item`, keeping the order, so index i in Python is index i in the
// vector. An empty vector gives an empty list, not None.
template <typename T, typename F>
py::list listOf(const std::vector<T>& items, F&& item) {
    py::list list;
    for (const T& value : items) list.append(item(value));
    return list;
}

// Returns a new list of plain floats, so changing it in Python leaves the mesh untouched.
py::list vec2List(const Vec2f& v) { return py::cast(std::vector<float>{v.x, v.y}); }
py::list vec3List(const Vec3f& v) { return py::cast(std::vector<float>{v.x, v.y, v.z}); }

void bindScale(py::module_& module) {
    // No constructor is bound, so scripts get a Scale only from ScaleMesh.scales.
    py::class_<Scale>(module, "Scale", collectorLinks<Scale>(), "One scale of a ScaleMesh: its frame and its shader data.")
        .def_readonly("id", &Scale::id)
        .def_readonly("strand", &Scale::strand)
        .def_readonly("prototype", &Scale::prototype)
        .def_readonly("variant", &Scale::variant)
        .def_readonly("material", &Scale::material)
        .def_readonly("first_vertex", &Scale::firstVertex)
        .def_readonly("vertex_count", &Scale::vertexCount)
        .def_readonly("random", &Scale::random)
        .def_property_readonly("root_uv", [](const Scale& self) { return vec2List(self.rootUv); })
        .def_property_readonly("color", [](const Scale& self) { return vec3List(self.color); })
        .def_readonly("quad", &Scale::quad)
        .def_property_readonly(
            "matrix",
            [](const Scale& self) {
                const Vec3f rows[4] = {self.x, self.y, self.z, self.origin};
                std::vector<float> m;
                for (int r = 0; r < 4; ++r) {
                    // The fourth column is 0 for the three axes and 1 for the origin, which sits
                    // in the last row. The matrix therefore multiplies row vectors: (1, 0, 0, 1)
                    // times it gives x + origin, with a last component of 1.
                    m.insert(m.end(), {rows[r].x, rows[r].y, rows[r].z, r == 3 ? 1.0f : 0.0f});
                }
                return m;
            },
            "Row-major 4x4 matrix (rows x, y, z, origin): tilted and raised, before the bend.");
}

// Array properties are converted afresh on every read, so a script that loops over points should
// read the list once and keep it. `triangles` is flat, three entries to a triangle: 12 entries
// make a triangle_count of 4.
void bindScaleMeshClass(py::module_& module) {
    py::class_<ScaleMesh, std::shared_ptr<ScaleMesh>>(module, "ScaleMesh",
                                                      "The scales' geometry (scales): bent onto the skin.")
        .def_property_readonly("points", [](const ScaleMesh& self) { return pointsToList(self.points); })
        .def_property_readonly("normals", [](const ScaleMesh& self) { return pointsToList(self.normals); })
        .def_property_readonly("uvs", [](const ScaleMesh& self) { return listOf(self.uvs, vec2List); })
        .def_property_readonly("colors", [](const ScaleMesh& self) { return listOf(self.colors, vec3List); })
        .def_property_readonly("triangles", [](const ScaleMesh& self) { return self.triangles; })
        .def_property_readonly("scales",
                               [](py::object self) {
                                   // Each element refers to the mesh's record, which never changes.
                                   const ScaleMesh& mesh = self.cast<const ScaleMesh&>();
                                   // The getter takes the Python object and not just the mesh,
                                   // because reference_internal needs it as the parent that each
                                   // element keeps alive. One Scale held by a script thus holds
                                   // the whole mesh.
                                   py::list list;
                                   // Iterates by reference on purpose: the address of a loop copy
                                   // would dangle as soon as the iteration ended.
                                   for (const Scale& scale : mesh.scales) {
                                       list.append(py::cast(&scale, py::return_value_policy::reference_internal, self));
                                   }
                                   return list;
                               })
        .def_property_readonly("vertex_count", [](const ScaleMesh& self) { return self.points.size(); })
        .def_property_readonly("triangle_count", [](const ScaleMesh& self) { return self.triangles.size() / 3; });
}

py::dict bake(const ScalpMesh& skin, const ScaleMesh& scales, const std::string& prefix, int32_t resolution,
              float maxHeight, int32_t padding) {
    // Refuses NaN and infinity before any path is checked or any map is baked.
    requireFinite("bake_scale_maps", "max_height", maxHeight);
    ScaleMapSettings settings;
    settings.resolution = resolution;
    settings.maxHeight = maxHeight;
    settings.padding = padding;
    // A folder at a map's name is refused before the bake, not after it.
    requireScaleMapTargets(skin, prefix);
    // The maps are written all or none: a shortage may bake and write them again.
    ScaleMapsResult result;
    // `result` is declared outside the lambda because the lambda returns just the file names, and
    // the dictionary below still needs the bake's numbers. Should the lambda run a second time, it
    // assigns `result` again, so the numbers reported belong to the maps written last.
    const std::vector<std::string> files = writingWithinMemory(prefix, WriteRetry::once, [&] {
        result = bakeScaleMaps(skin, scales, settings);
        // The maps are the call's own; their files may wait for another writer.
        return withoutInterpreterLock([&] { return writeScaleMaps(result, prefix); });
    });
    py::dict out;
    out["files"] = files;
    // Taken from the result, not from the argument, so the caller sees the height that the bake
    // reports.
    out["max_height"] = result.maxHeight;
    out["udim"] = result.udim;
    // The share of the skin's texels that scales cover: 250 of 1000 gives 0.25. A skin without
    // texels reports 0 instead of dividing by zero, and the casts keep the division fractional.
    out["coverage"] =
        result.skinTexels == 0 ? 0.0 : static_cast<double>(result.scaleTexels) / static_cast<double>(result.skinTexels);
    return out;
}

}  // namespace

// The classes are registered before the functions, so the signature of build_scale_mesh can name
// the Python ScaleMesh.
void bindScaleMesh(py::module_& module) {
    bindScale(module);
    bindScaleMeshClass(module);
    module.def(
        "build_scale_mesh",
        [](const StrandSet& strands, const std::shared_ptr<ScalpMesh>& scalp) {
            // Conforming scales take the skin's distance field from the
            // process cache, whose lock another thread's evaluation holds
            // while it builds one: the build runs unlocked, on copies (the
            // strands' copy has an instance set of its own).
            const std::shared_ptr<const StrandSet> held = strandsForCall(strands);
            // Both copies are taken while the interpreter lock is still held; once it is released,
            // another Python thread may change the originals. Without a scalp, scalpForCall is
            // given null.
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(scalp.get());
            // Capturing by reference is enough, since the call returns only when the build is done
            // and both copies live until then.
            const std::shared_ptr<const ScaleMesh> mesh = withoutInterpreterLock(
                [&] { return buildScaleMesh(*held, heldScalp, PrototypeLookup(), ScaleMeshOptions()); });
            // The const is dropped only to match the class's holder type; the properties bound
            // above offer no setter. A null mesh becomes None in Python.
            return std::const_pointer_cast<ScaleMesh>(mesh);
        },
        py::arg("strands"), py::arg("scalp") = py::none(),
        "The scales among the strands' instances as one mesh (built-in prototypes only; None without scales).");
    module.def("builtin_prototypes", &builtinPrototypeNames, "The built-in scale plates' names.");
    module.def("graph_mesh_prototypes", &graphMeshPrototypes, py::arg("graph_json"),
               "The scene meshes a graph's Instance nodes name (not the built-in plates): what a groom file stores.");
    module.def(
        "missing_instance_prototypes",
        [](const std::string& prototype, py::object has) {
            // Stays empty when `has` is None, so the callee must test it before calling it.
            std::function<bool(const std::string&)> lookup;
            if (!has.is_none()) {
                // `has` is captured by reference, which is valid because the lookup is used only
                // during this call. The answer is converted by Python's truth rules, so a `has`
                // that returns None counts as not having the mesh.
                lookup = [&has](const std::string& name) {
                    return callHoldingLock(has, py::make_tuple(name)).cast<bool>();
                };
            }
            return missingInstancePrototypes(prototype, lookup);
        },
        py::arg("prototype"), py::arg("has") = py::none(),
        "The meshes an Instance's prototype param names that are not built in and that has(name) says the host "
        "lacks: what its note names.");
    // `prefix` is joined to the map names as it stands, with no separator added: "out/a_" gives
    // out/a_ScaleNormal.png, while "out" gives outScaleNormal.png beside that folder.
    module.def("bake_scale_maps", &bake, py::arg("skin"), py::arg("scales"), py::arg("prefix"),
               py::arg("resolution") = 2048, py::arg("max_height") = 0.0f, py::arg("padding") = 8,
               "Bakes the scales onto the skin's uvs (scale_maps) and writes "
               "<prefix>ScaleNormal/ScaleHeight/ScaleColor[.<tile>].png; returns {files, max_height, udim, "
               "coverage}.");
}

}  // namespace quorvane::py_bind
