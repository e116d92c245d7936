/*
 * Adds the editing half of the Python GuideHierarchy class: point and tube edits, the tube shape
 * library, attributes, flattening and JSON. An edit runs in a fixed order: refuse if the hierarchy
 * is busy, read and check the arguments, then make one engine call, so a refused argument leaves
 * the guides as they were. Readers that touch the hierarchy's containers directly refuse while it
 * is held. Four helpers add their methods to the same class object, which must already exist when
 * addHierarchyEditing receives it.
 */
#include "guide_hierarchy_binding.h"
#include "core/busy_guard.h"
#include "finite_arguments.h"
#include "hierarchy_binding.h"

#include "core/converters.h"
#include "core/value_casters.h"

#include <quorvane/guides/guide.h>
#include <quorvane/guides/tube.h>
#include <quorvane/guides/tube_shape.h>
#include <quorvane/foundation/path_nul.h>

#include <pybind11/stl.h>

#include <string>
#include <utility>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

void addPointEdits(GuideHierarchyClass& cls) {
    cls.def(
           "set_points",
           [](GuideHierarchy& self, uint64_t id, py::object points) {
               // Checked before the reading as well, so that a busy hierarchy is refused without
               // first running the Python code of the sequence.
               requireNotBusyElsewhere(&self);
               std::vector<Vec3f> read = readPoints(points);
               // The whole list is checked before setPoints sees any of it: one NaN among a
               // hundred points refuses the call, and no part of the new shape is applied.
               requireFinite("set_points", "points", read);
               // Again: reading the points runs Python (a sequence's own
               // items), which may have let another thread's call start.
               requireNotBusyElsewhere(&self);
               self.setPoints(id, std::move(read));
           },
           py::arg("id"), py::arg("points"), "Replaces a guide's world shape (a brush edit).")
        .def(
            "resample",
            [](GuideHierarchy& self, const std::vector<uint64_t>& ids, int32_t segments, bool groupWide) {
                // The count is taken as signed so that a negative int gets past pybind11's
                // argument conversion, which would answer a uint32_t parameter with a TypeError.
                // The cast turns -1 into 4294967295, and the engine's own range check then reports
                // it.
                requireNotBusyElsewhere(&self);
                // A negative count reaches the engine above 256 and is refused.
                return self.resample(ids, static_cast<uint32_t>(segments), groupWide);
            },
            py::arg("ids"), py::arg("segments"), py::arg("group_wide") = false,
            "Rebuilds guides with `segments` segments along their smooth curve, keeping their shape; frozen guides "
            "are left as they are. Picked guides get segments of their own (unless their group's count); "
            "group_wide leaves guides with their own as they are. Returns how many were rebuilt.")
        .def(
            "reset_group_segments",
            [](GuideHierarchy& self, uint32_t id) {
                requireNotBusyElsewhere(&self);
                // The id keeps its 32 bits: 4294967295 from Python looks up the group stored as
                // -1.
                return self.resetGroupSegments(storedGroupId(id));
            },
            py::arg("id"),
            "Every guide of the group (frozen ones kept) back to the group's segments, those with their own too. "
            "Returns the segments.")
        .def(
            "set_tube",
            [](GuideHierarchy& self, uint64_t id, const TubeProfile& tube) {
                requireNotBusyElsewhere(&self);
                // A TubeProfile's fields can be set freely from Python, so its numbers are checked
                // here, where the profile enters a guide.
                requireFinite("set_tube", "tube", tube);
                self.setTube(id, tube);
            },
            py::arg("id"), py::arg("tube"));
}

// Changes only which shape a guide's tube takes. The present profile is copied, its two shape
// fields are replaced, and the result goes back through setTube, so its other settings survive.
// Unknown guide and shape names both raise ValueError before anything is stored.
void setTubeShapeOf(GuideHierarchy& self, uint64_t id, const std::string& shape) {
    requireNotBusyElsewhere(&self);
    const HierarchyGuide* guide = self.findGuide(id);
    if (guide == nullptr) throw py::value_error("no guide " + std::to_string(id));
    // A copy, since the guide is only reachable as const here; a throw further down leaves the
    // guide's own profile as it was.
    TubeProfile tube = guide->tube;
    // Built-in names are tried first, so a library shape with the same name cannot be chosen
    // through this method. The condition tests whether an index was found, not its value: index 0
    // is a hit too.
    if (const std::optional<int> builtin = builtinTubeShapeIndex(shape)) {
        tube.shape = static_cast<TubeShape>(*builtin);
        // Drops the library shape the guide may have had; otherwise the profile would name a
        // built-in shape and still carry a custom one.
        tube.customShape.reset();
    } else {
        // Shared, not copied: the profile holds a reference to the library's const shape, which
        // therefore lives at least as long as a profile uses it.
        std::shared_ptr<const CustomTubeShape> custom = self.tubeShape(shape);
        // A Python string may contain a NUL character, at which the C string behind the
        // exception's message would end, so the name is passed through withNulShown first.
        if (!custom) throw py::value_error("no tube shape named '" + withNulShown(shape) + "'");
        // The two fields are set as a pair: a library shape goes with Round and a non-null
        // customShape, a built-in one with its own index and a null customShape.
        tube.shape = TubeShape::Round;
        tube.customShape = std::move(custom);
    }
    self.setTube(id, std::move(tube));
}

void addTubeShapes(GuideHierarchyClass& cls) {
    cls.def(
           "tube_shapes",
           [](const GuideHierarchy& self) {
               // The loop below walks the hierarchy's own map while building Python objects, so it
               // must not start while a call holds the hierarchy.
               requireHierarchyFree(&self);
               py::list shapes;
               for (const auto& [name, shape] : self.tubeShapes) {
                   py::dict entry = tubeShapeDict(*shape);
                   // Counted afresh on each call and written into a new dict: the list is a
                   // snapshot, and changing it in Python does not change the library.
                   entry["users"] = self.tubeShapeUseCount(name);
                   shapes.append(entry);
               }
               return shapes;
           },
           "The library's custom tube shapes, by name: dicts of name, points, smooth, outline, corners, users.")
        .def(
            "set_tube_shape",
            [](GuideHierarchy& self, const std::string& name, const std::vector<std::pair<float, float>>& points,
               bool smooth) {
                // One check is enough here, unlike in set_points: pybind11 has already turned the
                // points into C++ pairs before this body starts, so no Python code runs between
                // the check and the edit.
                requireNotBusyElsewhere(&self);
                std::vector<Vec2f> read;
                read.reserve(points.size());
                for (const auto& [x, y] : points) read.emplace_back(x, y);
                self.setTubeShape(name, std::move(read), smooth ? 1 : 0);
            },
            py::arg("name"), py::arg("points"), py::arg("smooth") = true,
            "Adds a library shape or gives it new points (every guide taking it follows; evaluate after).")
        .def("rename_tube_shape", refusedWhileBusy(&GuideHierarchy::renameTubeShape), py::arg("old"), py::arg("new"))
        .def("remove_tube_shape", refusedWhileBusy(&GuideHierarchy::removeTubeShape), py::arg("name"),
             "Removes a library shape; its guides become round. Returns how many did.")
        .def("set_tube_shape_of", &setTubeShapeOf, py::arg("id"), py::arg("shape"),
             "Gives a guide a built-in or library shape by name.")
        .def_property_readonly(
            "load_warnings",
            [](const GuideHierarchy& self) {
                requireHierarchyFree(&self);
                // Returned by value, so Python gets its own copy of the warnings and can keep it
                // after the hierarchy changes.
                return self.loadWarnings;
            },
            "What from_json could not read as saved (guides whose library shape was missing load "
            "round).");
}

void setAttributeOf(GuideHierarchy& self, uint64_t id, const std::string& name, float value) {
    requireNotBusyElsewhere(&self);
    requireFinite("set_attribute", "value", value);
    self.setAttribute(id, name, value);
}

// The values are taken by value so that the vector can be moved into the engine. An empty list
// passes the finite check, having nothing to refuse, and so reaches setPointAttribute, where it
// removes the layer.
void setPointAttributeOf(GuideHierarchy& self, uint64_t id, const std::string& name, std::vector<float> values) {
    requireNotBusyElsewhere(&self);
    requireFinite("set_point_attribute", "values", values);
    self.setPointAttribute(id, name, std::move(values));
}

void addAttributes(GuideHierarchyClass& cls) {
    // The two setters carry their own busy check, as they also check numbers; the engine members
    // below get theirs from the refusedWhileBusy wrapper. A member added here needs one or the
    // other.
    cls.def("set_attribute", &setAttributeOf, py::arg("id"), py::arg("name"), py::arg("value"))
        .def("set_point_attribute", &setPointAttributeOf, py::arg("id"), py::arg("name"), py::arg("values"),
             "Sets a per-point layer (resampled to the guide's points; empty removes it).")
        .def("flatten", refusedWhileBusy(&GuideHierarchy::flatten), py::arg("level") = -1,
             "Guides of every group at a level (-1: deepest) as a GuideSet.")
        .def(
            "flatten_group",
            [](const GuideHierarchy& self, uint32_t group) {
                requireHierarchyFree(&self);
                return self.flattenGroup(storedGroupId(group));
            },
            py::arg("group"))
        .def("effective_attributes", refusedWhileBusy(&GuideHierarchy::effectiveAttributes), py::arg("guide"))
        .def(
            "effective_attribute",
            [](const GuideHierarchy& self, uint64_t id, const std::string& name) -> std::optional<float> {
                // There are three outcomes: an unknown guide raises KeyError, a guide without the
                // attribute gives None, and otherwise the number is returned. Note the KeyError:
                // set_tube_shape_of raises ValueError for an unknown guide, so callers cannot
                // catch both the same way.
                requireHierarchyFree(&self);
                const HierarchyGuide* guide = self.findGuide(id);
                if (guide == nullptr) throw py::key_error("unknown guide " + std::to_string(id));
                float value = 0.0f;
                // The bool says whether a value was found, and the number comes back through the
                // pointer. An attribute that is really 0.0 therefore reaches Python as 0.0 and not
                // as None; the initial 0.0f is never returned as a default.
                if (!self.effectiveAttribute(guide, name, &value)) return std::nullopt;
                return value;
            },
            py::arg("id"), py::arg("name"), "An attribute as inherited down the chain, or None.")
        .def("has_attributes", refusedWhileBusy(&GuideHierarchy::hasAttributes))
        .def("effective_point_attributes", refusedWhileBusy(&GuideHierarchy::effectivePointAttributes), py::arg("guide"),
             "Per-point layers, own over inherited, each resampled to the guide's points.")
        .def("has_point_attributes", refusedWhileBusy(&GuideHierarchy::hasPointAttributes))
        .def("point_attribute_names", refusedWhileBusy(&GuideHierarchy::pointAttributeNames))
        .def("attribute_names", refusedWhileBusy(&GuideHierarchy::attributeNames))
        .def("remove_attribute", refusedWhileBusy(&GuideHierarchy::removeAttribute), py::arg("name"))
        .def("rename_attribute", refusedWhileBusy(&GuideHierarchy::renameAttribute), py::arg("old"), py::arg("new"));
}

void addTextAndProtocol(GuideHierarchyClass& cls) {
    // Python's content_hash is the engine's changeHash. from_json needs no busy check, since it
    // builds a new hierarchy that no other call can hold yet, and it returns a shared_ptr because
    // that is the class's holder type.
    cls.def("content_hash", refusedWhileBusy(&GuideHierarchy::changeHash))
        .def("to_json", refusedWhileBusy(&GuideHierarchy::toJson))
        .def_static(
            "from_json",
            [](const std::string& text) { return std::make_shared<GuideHierarchy>(GuideHierarchy::fromJson(text)); },
            py::arg("text"))
        .def("__len__",
             [](const GuideHierarchy& self) {
                 // The length counts guides, not groups. A hierarchy with three groups and no
                 // guides has length 0, which Python's truth test takes as false unless the class
                 // defines __bool__; test for None explicitly.
                 requireHierarchyFree(&self);
                 return self.guides.size();
             })
        .def("__repr__", [](const GuideHierarchy& self) {
            // Even printing is refused while the hierarchy is held, because both sizes are read
            // from live containers. With 2 groups and 5 guides the text shows groups=2 guides=5.
            requireHierarchyFree(&self);
            return "<GuideHierarchy groups=" + std::to_string(self.groups.size()) +
                   " guides=" + std::to_string(self.guides.size()) + ">";
        });
}

}  // namespace

void addHierarchyEditing(GuideHierarchyClass& cls) {
    addPointEdits(cls);
    addTubeShapes(cls);
    addAttributes(cls);
    addTextAndProtocol(cls);
}

}  // namespace quorvane::py_bind
