/*
 * Registers DisplayBuilder and ScalpMapView, and adds scalp_map_view to the GroomSession class. An
 * update first turns its Python arguments into plain C++ inputs under the interpreter lock, then
 * marks the builder busy, runs the engine without the lock, and takes it again to wrap the items.
 * Since other threads run meanwhile, the getters and setters check the builder's state before they
 * touch it. Bad selections, prototypes or maps raise before the builder is changed.
 */
#include "core/busy_guard.h"
#include "core/converters.h"
#include "core/finite_numbers.h"
#include "core/held_init.h"
#include "core/interpreter_unlock.h"
#include "display_unit.h"
#include "session_busy.h"
#include "session_unit.h"

#include <quorvane/cards/buffer_digest.h>
#include <quorvane/display/display.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/foundation/instance_prototype.h>
#include <quorvane/session/scalp_map_view.h>

#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

constexpr const char* kUpdateDoc =
    "The items for a GroomSession.view() result. stroke: a brush stroke is live (sculpt_display). selection: {guide "
    "id: weight} (1 selected, below soft), with a selection_hash that changes with it. prototypes: {name: (points, "
    "normals, triangles)} for the Instance nodes' meshes (per face-vertex). scalp_map: a ScalpMapView "
    "(GroomSession.scalp_map_view) shown on the scalp; scalp_map_texture: the host holds its image as a texture (and "
    "scalp_map_texture_generation counts the textures it made).";

// Turns one (points, normals, triangles) entry into an engine mesh, and throws before returning
// anything if a part is wrong. The number of parts, then each part, then the normal count are
// checked in that order, so the first of these errors is the one reported.
InstancePrototype prototypeOf(py::handle value) {
    // A tuple is used as it is; any other iterable is copied into one, so a list of three parts
    // works too. Something that cannot be iterated raises Python's own TypeError.
    py::tuple parts = py::isinstance<py::tuple>(value) ? py::reinterpret_borrow<py::tuple>(value)
                                                       : py::tuple(py::reinterpret_borrow<py::object>(value));
    if (parts.size() != 3) throw py::value_error("a prototype is (points, normals, triangles)");
    InstancePrototype prototype;
    prototype.points = readPoints(parts[0]);
    prototype.normals = readPoints(parts[1]);
    // The corners are laid out flat, three to a triangle: (0, 1, 2) and (0, 2, 3) become 0, 1, 2,
    // 0, 2, 3.
    for (const Triangle& t : readTriangles(parts[2]))
        for (int32_t corner : t) prototype.triangles.push_back(static_cast<uint32_t>(corner));
    if (prototype.normals.size() != prototype.points.size())
        throw py::value_error("a prototype needs a normal per point");
    // The normals do not enter the hash: a host's re-lit mesh is the same shape.
    const uint64_t points = bufferDigest(prototype.points.data(), prototype.points.size() * sizeof(Vec3f));
    // The triangles are digested as well as the points, because the same points joined in another
    // way are another shape. Both sizes are in bytes, not in items.
    const uint64_t triangles = bufferDigest(prototype.triangles.data(), prototype.triangles.size() * sizeof(uint32_t));
    prototype.hash = hashCombine(points, triangles);
    // Set last, when all the parts have been read and checked.
    prototype.usable = true;
    return prototype;
}

std::map<std::string, InstancePrototype> prototypesOf(py::handle prototypes) {
    std::map<std::string, InstancePrototype> named;
    // Builds a dict from whatever was passed, so a list of (name, prototype) pairs is accepted as
    // well as a dict.
    py::dict entries(py::reinterpret_borrow<py::object>(prototypes));
    for (const auto& entry : entries) {
        // The mesh is read before the name, so with both bad the mesh's error is the one raised. A
        // key that is not text fails in the cast below it.
        InstancePrototype prototype = prototypeOf(entry.second);
        named[entry.first.cast<std::string>()] = std::move(prototype);
    }
    return named;
}

// Makes a new dict on each call, keyed by item name; if two items shared a name, the later one
// would stay.
py::dict itemsDict(const DisplayBuilder& builder) {
    py::dict items;
    for (const DisplayItem& item : builder.items) items[py::str(item.name)] = py::cast(item);
    return items;
}

// The settings are copied for the unlocked update: another thread may edit
// the caller's meanwhile.
py::dict update(DisplayBuilder& self, const PyView& view, DisplaySettings settings, bool stroke, py::object selection,
                uint64_t selectionHash, py::object prototypes, py::object scalpMap, bool scalpMapTexture,
                uint64_t scalpMapTextureGeneration) {
    // The view supplies the base inputs, and the arguments below are laid over them. All reading
    // of Python objects happens here, while the lock is still held.
    DisplayInputs inputs = displayInputsFromView(view);
    inputs.stroke = stroke;
    // None means an empty selection. The map is shared with the callback below, which keeps it
    // alive for as long as the callback exists.
    auto selected = std::make_shared<const std::map<uint64_t, float>>(
        selection.is_none() ? std::map<uint64_t, float>() : selection.cast<std::map<uint64_t, float>>());
    // One weight that is not finite stops the call here, with the builder still as the last update
    // left it.
    for (const auto& entry : *selected) requireFinite("update", "selection", entry.second);
    // Touches only the C++ map and no Python object, so the engine may call it while the lock is
    // released.
    inputs.selection = [selected] { return *selected; };
    inputs.selection_hash = selectionHash;
    // Declared outside the branch because inputs keeps only a pointer to it: the map must live
    // until the update below has ended.
    std::map<std::string, InstancePrototype> named;
    if (!prototypes.is_none()) {
        named = prototypesOf(prototypes);
        inputs.prototypes = &named;
    }
    // Any object other than None that is not a ScalpMapView raises the cast error.
    if (!scalpMap.is_none()) inputs.scalp_map = scalpMap.cast<ScalpMapView>();
    inputs.scalp_map_texture = scalpMapTexture;
    inputs.scalp_map_texture_generation = scalpMapTextureGeneration;
    {
        // The order of these locals matters, as they end in reverse: the lock is taken back first,
        // then the hold on the scalp is given up, and the busy mark goes last. The same happens
        // when the update throws.
        BusyScope busy(&self);
        // The view's scalp is the session's own, which Python reaches
        // (ViewResult.scalp) and may change meanwhile.
        CallHolds holds("DisplayBuilder.update");
        holds.add(inputs.scalp.get(), kScalpMeshNoun);
        InterpreterUnlock released;
        self.update(inputs, settings);
    }
    // Stands after the block because it creates Python objects, which needs the lock back.
    return itemsDict(self);
}

// Joins the dot positions and colors into one float array with a row of six per dot.
py::object guideDots(const DisplayBuilder& self) {
    requireReadable(&self);
    // The shorter list decides, so no index runs past either: 3 positions and 2 colors give 2
    // rows, 12 floats in all.
    const std::size_t count = std::min(self.guide_dot_positions.size(), self.guide_dot_colors.size());
    std::vector<float> rows;
    rows.reserve(count * 6);
    for (std::size_t i = 0; i < count; ++i) {
        const Vec3f& p = self.guide_dot_positions[i];
        const Vec3f& c = self.guide_dot_colors[i];
        rows.insert(rows.end(), {p.x, p.y, p.z, c.x, c.y, c.z});
    }
    // The rows are moved into the array, which therefore does not depend on the builder's later
    // updates.
    return py::cast(floatArrayView(std::move(rows), 6));
}

// In the members below, each getter calls requireReadable and each setter requireNotBusyElsewhere
// as its first step. A new member that reads or changes the builder needs the same, as an update
// can be running on another thread without the interpreter lock.
void bindBuilder(py::module_& module) {
    py::class_<DisplayBuilder>(module, "DisplayBuilder",
                               "Builds the viewport's buffers from a GroomSession view and DisplaySettings, again only "
                               "for what changed: update() returns {item name: DisplayItem}.")
        .def(initHeld<DisplayBuilder>())
        .def("update", &update, py::arg("view"), py::arg("settings"), py::arg("stroke") = false,
             py::arg("selection") = py::none(), py::arg("selection_hash") = 0, py::arg("prototypes") = py::none(),
             py::arg("scalp_map") = py::none(), py::arg("scalp_map_texture") = false,
             py::arg("scalp_map_texture_generation") = 0, kUpdateDoc)
        .def_property_readonly(
            "items",
            [](const DisplayBuilder& self) {
                requireReadable(&self);
                return itemsDict(self);
            },
            "The items of the last update.")
        .def_property_readonly("rebuilt_parts",
                               [](const DisplayBuilder& self) {
                                   requireReadable(&self);
                                   std::vector<std::string> parts;
                                   // The flags are indexed by part code, so the names come out in
                                   // code order, whatever order the parts were built in. With no
                                   // part rebuilt the list is empty.
                                   for (int part = 0; part < DisplayBuilder::kPartCount; ++part)
                                       if (self.rebuilt_parts[static_cast<std::size_t>(part)])
                                           parts.emplace_back(DisplayBuilder::partName(part));
                                   return parts;
                               })
        .def_property_readonly("guide_dots", &guideDots,
                               "Guide point dots (k, 6): x y z r g b, drawn facing the camera at point_size pixels.")
        .def_property_readonly("point_size",
                               [](const DisplayBuilder& self) {
                                   requireReadable(&self);
                                   return self.point_size;
                               })
        .def_property_readonly(
            "overlay_pull",
            [](const DisplayBuilder& self) {
                requireReadable(&self);
                return self.overlay_pull;
            },
            "How far overlays are pulled toward the camera (scene units): the longest strand.")
        .def(
            "invalidate",
            [](DisplayBuilder& self, const std::string& part) {
                // Checked before the change, so a refused call leaves the builder's parts as they
                // were.
                requireNotBusyElsewhere(&self);
                self.invalidate(part);
            },
            py::arg("part"), "The part builds again on the next update.")
        .def("invalidate_all",
             [](DisplayBuilder& self) {
                 requireNotBusyElsewhere(&self);
                 self.invalidateAll();
             })
        .def(
            "set_retain",
            [](DisplayBuilder& self, bool retain) {
                requireNotBusyElsewhere(&self);
                self.setRetain(retain);
            },
            py::arg("retain"), "Off: an item holds its geometry only in the update that built it.");
}

// ScalpMapView has no constructor for Python, and its properties are read-only and return copies;
// objects of it come from the session method added at the end.
void bindScalpMapView(py::module_& module) {
    py::class_<ScalpMapView>(module, "ScalpMapView",
                             "What a scalp shows of a painted map (GroomSession.scalp_map_view).")
        .def_property_readonly("name", [](const ScalpMapView& self) { return self.name; })
        .def_property_readonly("kind", [](const ScalpMapView& self) { return self.kind; })
        .def_property_readonly("channels", [](const ScalpMapView& self) { return self.channels; })
        .def_property_readonly("channel", [](const ScalpMapView& self) { return self.channel; })
        .def_property_readonly("texture", [](const ScalpMapView& self) { return self.texture; })
        .def_property_readonly("version", [](const ScalpMapView& self) { return self.version; });
    // The class must already be on the module, or the attribute lookup throws. The borrow only
    // adds a reference and does not check the type, so the name has to belong to the class bound
    // as GroomSessionClass.
    auto session = py::reinterpret_borrow<GroomSessionClass>(module.attr("GroomSession"));
    session.def(
        "scalp_map_view",
        [](GroomSession& self, const std::string& name, const std::string& channel) {
            // The session is checked before its map is read, as the builder's getters do with the
            // builder.
            requireSessionReadable(self);
            return self.scalpMapView(name, channel);
        },
        py::arg("name"), py::arg("channel") = "rgb",
        "A painted map (or guide layer) as the scalp shows it, for DisplayBuilder.update(scalp_map=...).");
}

}  // namespace

// The builder can come first, since its update takes the map as a plain object and casts it only
// when called.
void bindDisplayBuilder(py::module_& module) {
    bindBuilder(module);
    bindScalpMapView(module);
}

}  // namespace quorvane::py_bind
