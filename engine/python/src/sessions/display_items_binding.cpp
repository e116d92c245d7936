/*
 * Shows the engine's render geometry and the items that carry it to Python through read-only
 * properties. Geometry streams are not copied: each property wraps the stream's own memory as rows
 * and columns, with the geometry's Python object as owner, so an array kept by a script keeps the
 * geometry alive. An item hands out its geometry as a shared object. Its recolored property takes
 * another path, moving computed colors into an array that owns them.
 */
#include "display_unit.h"

#include <quorvane/display/display.h>

#include <pybind11/stl.h>

#include <memory>
#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using GeometryClass = py::class_<DisplayGeometry, std::shared_ptr<DisplayGeometry>>;

// A stream as (count / columns, columns) over its own memory, owned by the
// geometry's Python object.
template <typename T, typename Buffer>
ArrayView streamView(py::object owner, const Buffer& stream, int64_t columns) {
    // Twelve floats at 3 columns give 4 rows. Zero columns, which a geometry with uv_floats 0 asks
    // for, give the shape (0, 0) where the division would fail.
    const int64_t count = static_cast<int64_t>(stream.size());
    const int64_t rows = columns > 0 ? count / columns : 0;
    // The const_cast only fits the pointer type makeArrayView takes; the last argument makes the
    // view read-only, so the engine's const data is not written through it.
    return makeArrayView(std::move(owner), const_cast<T*>(stream.data()), {rows, columns}, true);
}

template <typename T, typename Buffer>
void streamProperty(GeometryClass& cls, const char* name, Buffer DisplayGeometry::*member, int64_t columns) {
    // The getter takes the Python object, not a C++ reference, because the view needs that object
    // as its owner. The member pointer and column count are captured by value, since the getter is
    // called long after this function has returned.
    cls.def_property_readonly(name, [member, columns](py::object self) {
        const DisplayGeometry& geometry = self.cast<const DisplayGeometry&>();
        return streamView<T>(self, geometry.*member, columns);
    });
}

void bindGeometry(py::module_& module) {
    GeometryClass cls(module, "DisplayGeometry",
                      "One render item's buffers (read-only views): positions (n, 3) float32, indices (m, 2) lines or "
                      "(m, 3) triangles uint32, colors (n, 4) or empty, normals, tangents (n, 3), uvs (n, uv_floats): "
                      "(n, 1) u root to tip for lit strands and ribbons, (n, 2) for cards, scales and the scalp map; "
                      "bitangents (n, 3) carry the cards' and scales' shading normal (empty for strands).");
    cls.def_property_readonly("uv_floats", [](const DisplayGeometry& self) { return self.uv_floats; });
    streamProperty<float>(cls, "positions", &DisplayGeometry::positions, 3);
    // The column count depends on the geometry read, so this cannot use streamProperty, which
    // fixes it at registration. Twelve indices are 4 rows of triangles or 6 rows of lines.
    cls.def_property_readonly("indices", [](py::object self) {
        const DisplayGeometry& geometry = self.cast<const DisplayGeometry&>();
        return streamView<uint32_t>(self, geometry.indices, geometry.triangles ? 3 : 2);
    });
    // A geometry without colors gives an array of shape (0, 4), not None, so callers test the row
    // count.
    streamProperty<float>(cls, "colors", &DisplayGeometry::colors, 4);
    streamProperty<float>(cls, "normals", &DisplayGeometry::normals, 3);
    streamProperty<float>(cls, "tangents", &DisplayGeometry::tangents, 3);
    streamProperty<float>(cls, "bitangents", &DisplayGeometry::bitangents, 3);
    // Columns vary per geometry here too: 8 floats are 8 rows with uv_floats 1 and 4 rows with
    // uv_floats 2.
    cls.def_property_readonly("uvs", [](py::object self) {
        const DisplayGeometry& geometry = self.cast<const DisplayGeometry&>();
        return streamView<float>(self, geometry.uvs, static_cast<int64_t>(geometry.uv_floats));
    });
    cls.def_property_readonly("triangles", [](const DisplayGeometry& self) { return self.triangles; })
        .def_property_readonly("surface", [](const DisplayGeometry& self) { return self.surface; })
        .def_property_readonly("card_textures", [](const DisplayGeometry& self) { return self.card_textures; })
        .def_property_readonly("overlay", [](const DisplayGeometry& self) { return self.overlay; })
        .def_property_readonly("map_texture", [](const DisplayGeometry& self) { return self.map_texture; })
        .def_property_readonly("lit", [](const DisplayGeometry& self) { return self.lit(); })
        .def_property_readonly("empty", [](const DisplayGeometry& self) { return self.empty(); })
        .def_property_readonly("vertex_count", [](const DisplayGeometry& self) { return self.vertexCount(); })
        .def_property_readonly(
            "digest", [](const DisplayGeometry& self) { return self.digest(); },
            "A hash of every stream's bytes and the flags.");
}

// An item named hair with 120 vertices and both flags set reads "<DisplayItem hair vertices=120
// rebuilt recolor>". The count is the item's own, so the text also works for an item that kept no
// geometry.
std::string itemRepr(const DisplayItem& item) {
    std::string text = std::string("<DisplayItem ") + item.name + " vertices=" + std::to_string(item.vertex_count);
    if (item.rebuilt) text += " rebuilt";
    if (item.recolor) text += " recolor";
    return text + ">";
}

// No constructor is bound, here or for DisplayGeometry, so Python receives these objects from the
// engine and does not make them.
void bindItem(py::module_& module) {
    py::class_<DisplayItem>(module, "DisplayItem",
                            "A render item: its geometry (None when not kept), style (color, line width, layer) and "
                            "versions that move when it was built again or recolored.")
        .def_property_readonly("name", [](const DisplayItem& self) { return std::string(self.name); })
        .def_property_readonly("part", [](const DisplayItem& self) { return std::string(DisplayBuilder::partName(self.part)); })
        .def_property_readonly("geometry",
                               [](const DisplayItem& self) -> py::object {
                                   // An item can carry its name, versions and vertex count without
                                   // geometry, so callers must expect None. The const_pointer_cast
                                   // further down is needed because the class is held by a pointer
                                   // to mutable geometry; the properties bound for it have no
                                   // setters.
                                   if (!self.geometry) return py::none();
                                   // One Python object per engine geometry: pybind11 finds the live one.
                                   return py::cast(std::const_pointer_cast<DisplayGeometry>(self.geometry));
                               })
        .def_property_readonly(
            "recolored",
            [](const DisplayItem& self) -> py::object {
                // Null means there are no new colors to apply, which is different from an empty
                // array.
                if (!self.recolored) return py::none();
                // Worked out again at each access, so a caller that needs the colors twice should
                // keep the array. The values move into a FloatArray of their own and the view does
                // not depend on the item.
                return py::cast(floatArrayView(strandDisplayColors(*self.recolored), 4));
            },
            "New colors (n, 4) for the geometry's points when only they changed, else None.")
        .def_property_readonly("color", [](const DisplayItem& self) { return self.color; })
        .def_property_readonly("line_width", [](const DisplayItem& self) { return self.line_width; })
        .def_property_readonly("layer", [](const DisplayItem& self) { return std::string(displayLayerName(self.layer)); })
        .def_property_readonly("geometry_version", [](const DisplayItem& self) { return self.geometry_version; })
        .def_property_readonly("color_version", [](const DisplayItem& self) { return self.color_version; })
        .def_property_readonly("rebuilt", [](const DisplayItem& self) { return self.rebuilt; })
        .def_property_readonly("recolor", [](const DisplayItem& self) { return self.recolor; })
        .def_property_readonly("shown", [](const DisplayItem& self) { return self.shown; })
        .def_property_readonly("vertex_count", [](const DisplayItem& self) { return self.vertex_count; })
        .def("__repr__", &itemRepr);
}

}  // namespace

// The geometry property returns a generic object, so the DisplayGeometry type is looked up when an
// item is read. Both classes must be registered by then.
void bindDisplayItems(py::module_& module) {
    bindGeometry(module);
    bindItem(module);
}

}  // namespace quorvane::py_bind
